#!/usr/bin/python3
"""Whole-process cost of a cached `tarnwick rofi` listing beside `keepassxc-cli ls -q -R -f`.

Makes the databases itself (never committed), in four shapes, each with N entries that hold a
title, user name, password, URL and notes:
  keepassxc     an XML export in the form KeePassXC writes, imported with keepassxc-cli (format 3.1,
                AES-KDF), then rewritten by pykeepass with 100 AES-KDF rounds; groups of 100, every
                tenth entry with one history item;
  pykeepass     format 4 as pykeepass writes it (no indentation, times in Base64, Argon2d of 1 MiB);
                groups of 100, every 25th entry with two history items;
  large-groups  as keepassxc, in groups of 2,000;
  history       as keepassxc, every entry with five history items.
So the key derivation costs next to nothing and the document is what is measured.

Then, under a private X server and a fresh session keyring, for every size: hyperfine of both
programs, peak RSS from /usr/bin/time -v, and the document stage alone: the time over that of a
one-entry database made the same way. tarnwick is timed on the launcher's cached path: one call
with the password caches it and the transformed key, and before and after the timed calls a plain
call must list every entry with the transformed key in the keyring, so no timed call asks for the
password or runs the key derivation.

  bench/doc_process.py [--bin build/tarnwick] [--baseline OTHER_BUILD] [--dir /tmp/tarnwick-bench]
                       [--shapes keepassxc,pykeepass,large-groups,history] [--sizes 5001,100001]
                       [--no-key-check]

With --baseline, an earlier build is timed in the same alternating rounds as well, and its time and
ratio are printed beside ours: separate runs of this script minutes apart may differ by more than a
change does, on a shared machine.

Needs keepassxc-cli, python3-pykeepass, hyperfine, keyutils, xvfb (Debian packages).
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

PASSWORD = "bench-password"
HERE = os.path.dirname(os.path.abspath(__file__))
SHAPES = {
    "keepassxc": {"format": 3, "per_group": 100, "history_every": 10, "history_items": 1},
    "pykeepass": {"format": 4, "per_group": 100, "history_every": 25, "history_items": 2},
    "large-groups": {"format": 3, "per_group": 2000, "history_every": 10, "history_items": 1},
    "history": {"format": 3, "per_group": 100, "history_every": 1, "history_items": 5},
}


def uuid_text(n):
    import base64
    return base64.b64encode(n.to_bytes(4, "little") + b"\x5a" * 12).decode()


def entry_xml(n, indent, rng, history, in_history=False, protect_attr="ProtectInMemory"):
    """history: how many history items the entry carries."""
    t = "\t"
    i1, i2 = indent + t, indent + t + t
    stamp = "2023-05-0%dT10:%02d:%02dZ" % (1 + n % 9, n % 60, (n * 7) % 60)
    password = "".join(rng.choice("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%") for _ in range(20))
    values = [
        ("Notes", "Account %d, created for the benchmark.\nSecond line of the note." % n, False),
        ("Password", password, True),
        ("Title", "Entry %d" % n, False),
        ("URL", "https://service%d.example.com/login" % n, False),
        ("UserName", "user%d@example.com" % n, False),
    ]
    out = [indent + "<Entry>", i1 + "<UUID>%s</UUID>" % uuid_text(n % 10_000_000), i1 + "<IconID>0</IconID>",
           i1 + "<ForegroundColor/>", i1 + "<BackgroundColor/>", i1 + "<OverrideURL/>", i1 + "<Tags/>",
           i1 + "<Times>"]
    for name in ("LastModificationTime", "CreationTime", "LastAccessTime", "ExpiryTime"):
        out.append(i2 + "<%s>%s</%s>" % (name, stamp, name))
    out += [i2 + "<Expires>False</Expires>", i2 + "<UsageCount>0</UsageCount>",
            i2 + "<LocationChanged>%s</LocationChanged>" % stamp, i1 + "</Times>"]
    for key, value, protect in values:
        attr = ' %s="True"' % protect_attr if protect else ""
        out += [i1 + "<String>", i2 + "<Key>%s</Key>" % key, i2 + "<Value%s>%s</Value>" % (attr, value), i1 + "</String>"]
    out += [i1 + "<AutoType>", i2 + "<Enabled>True</Enabled>",
            i2 + "<DataTransferObfuscation>0</DataTransferObfuscation>", i2 + "<DefaultSequence/>", i1 + "</AutoType>"]
    if history:
        out.append(i1 + "<History>")
        for h in range(history):
            out += entry_xml(n + 10_000_000 * (h + 1), i2, rng, 0, True, protect_attr)
        out.append(i1 + "</History>")
    elif not in_history:
        out.append(i1 + "<History/>")
    out.append(indent + "</Entry>")
    return out


def export_xml(entries, shape, protect_attr="ProtectInMemory"):
    rng = random.Random(entries)
    per_group = shape["per_group"]

    def history(n):
        return shape["history_items"] if n % shape["history_every"] == 0 else 0

    out = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', "<KeePassFile>", "\t<Meta>",
           "\t\t<Generator>KeePassXC</Generator>", "\t\t<DatabaseName>bench</DatabaseName>", "\t</Meta>",
           "\t<Root>", "\t\t<Group>", "\t\t\t<UUID>%s</UUID>" % uuid_text(0x7fffffff), "\t\t\t<Name>Root</Name>"]
    n = 1
    out += entry_xml(n, "\t\t\t", rng, 0, False, protect_attr)
    n += 1
    for g in range(-(-(entries - 1) // per_group)):
        out += ["\t\t\t<Group>", "\t\t\t\t<UUID>%s</UUID>" % uuid_text(0x70000000 + g), "\t\t\t\t<Name>Group %d</Name>" % g]
        for _ in range(min(per_group, entries - n + 1)):
            out += entry_xml(n, "\t\t\t\t", rng, history(n), False, protect_attr)
            n += 1
        out.append("\t\t\t</Group>")
    out += ["\t\t</Group>", "\t</Root>", "</KeePassFile>", ""]
    return "\n".join(out)


def walk_protected_values_by_iteration():
    """pykeepass finds the protected values with one XPath over the whole tree, which lxml refuses
    for a tree of tens of millions of nodes (100,000 entries with five history items each). The same
    values in the same (document) order, by walking the elements."""
    import base64
    import copy
    from pykeepass.kdbx_parsing import common

    def protected(tree):
        return [v for v in tree.iter("Value") if v.get("Protected") == "True" and v.text is not None]

    def decode(self, tree, con, path):
        cipher = self.get_cipher(self.protected_stream_key(con))
        for v in protected(tree):
            v.text = cipher.decrypt(base64.b64decode(v.text)).decode("utf-8")
        return tree

    def encode(self, tree, con, path):
        tree = copy.deepcopy(tree)
        cipher = self.get_cipher(self.protected_stream_key(con))
        for v in protected(tree):
            v.text = base64.b64encode(cipher.encrypt(v.text.encode("utf-8")))
        return tree

    common.UnprotectedStream._decode = decode
    common.UnprotectedStream._encode = encode


def lower_kdf(kp):
    """Next to no key derivation, so that the document is what is measured."""
    header = kp.kdbx.header.value.dynamic_header
    if "transform_rounds" in header:
        header.transform_rounds.data = 100
    else:
        kdf = header.kdf_parameters.data.dict
        kdf["I"].value, kdf["M"].value, kdf["P"].value = 1, 1 << 20, 1
    kp.kdbx.header.pop("data")  # otherwise the header is written back as it was read
    # The header changed, so its hash in the meta data no longer holds; without one none is checked.
    for stale in kp.tree.getroot().findall("Meta/HeaderHash"):
        stale.getparent().remove(stale)


def format4_times(root):
    """Times as format 4 stores them: Base64 of the seconds since the year 1, little-endian."""
    import base64
    import datetime
    year_one = datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc)
    for times in root.iter("Times"):
        for t in times:
            if t.text and t.text.endswith("Z"):
                when = datetime.datetime.strptime(t.text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
                seconds = int((when - year_one).total_seconds())
                t.text = base64.b64encode(seconds.to_bytes(8, "little")).decode()


def make_database(path, entries, shape):
    from lxml import etree
    from pykeepass import PyKeePass, create_database
    walk_protected_values_by_iteration()
    with tempfile.TemporaryDirectory() as tmp:
        if shape["format"] == 4:
            # pykeepass's own blank database (format 4), its Root replaced by ours, serialized by it.
            document = etree.fromstring(export_xml(entries, shape, "Protected").encode(),
                                        etree.XMLParser(remove_blank_text=True, huge_tree=True))
            format4_times(document)
            kp = create_database(os.path.join(tmp, "blank.kdbx"), password=PASSWORD)
            top = kp.tree.getroot()
            top.replace(top.find("Root"), document.find("Root"))
        else:
            xml = os.path.join(tmp, "export.xml")
            with open(xml, "w") as f:
                f.write(export_xml(entries, shape))
            imported = os.path.join(tmp, "imported.kdbx")
            subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", xml, imported],
                           input=("%s\n%s\n" % (PASSWORD, PASSWORD)).encode(), check=True, capture_output=True)
            kp = PyKeePass(imported, password=PASSWORD)
        lower_kdf(kp)
        kp.filename = path
        kp.save()
        return len(etree.tostring(kp.tree))


def make_all(directory, shape_name, sizes):
    os.makedirs(directory, exist_ok=True)
    info = {}
    for n in sizes:
        path = os.path.join(directory, "%s_%d.kdbx" % (shape_name, n))
        meta = path + ".json"
        if not (os.path.exists(path) and os.path.exists(meta)):
            print("making %s" % path, file=sys.stderr)
            xml_size = make_database(path, n, SHAPES[shape_name])
            with open(meta, "w") as f:
                json.dump({"entries": n, "xml_bytes": xml_size}, f)
        with open(meta) as f:
            info[n] = json.load(f)
        info[n]["path"] = path
    return info


def cached_key(db):
    """Whether the keyring holds a transformed key for the database, as the launcher keeps it: byte 16 of
    its record says what the record holds, 1 a key."""
    key = subprocess.run(["keyctl", "search", "@u", "user", "tarnwick:" + os.path.realpath(db)],
                         capture_output=True, text=True)
    if key.returncode != 0:
        return False
    record = subprocess.run(["keyctl", "pipe", key.stdout.strip()], capture_output=True).stdout
    return len(record) > 16 and record[16] & 1 == 1


def forget(db):
    # Earlier builds kept a keyring of that name, holding the password and the key.
    for kind in ("user", "keyring"):
        key = subprocess.run(["keyctl", "search", "@u", kind, "tarnwick:" + os.path.realpath(db)],
                             capture_output=True, text=True)
        if key.returncode == 0:
            subprocess.run(["keyctl", "invalidate", key.stdout.strip()], capture_output=True)


def fresh_home(config):
    """A throw-away HOME whose configuration file holds config, and an environment that uses it and
    no Wayland display."""
    home = tempfile.mkdtemp(prefix="tarnwick-bench-home-")
    os.makedirs(os.path.join(home, ".config", "tarnwick"))
    with open(os.path.join(home, ".config", "tarnwick", "tarnwick.yaml"), "w") as f:
        f.write(config)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = home
    env.pop("WAYLAND_DISPLAY", None)
    return home, env


def check_cached_listing(binary, db, env, n, when, key_check=True):
    """The timed call, once: it must list every entry from the cache."""
    p = subprocess.run([binary, "rofi"], env=env, capture_output=True)
    if p.returncode != 0 or p.stdout.count(b"\n") != n or (key_check and not cached_key(db)):
        sys.exit("%s, tarnwick rofi did not list %d entries from the cache: %r" % (when, n, p.stdout[:200]))


def hyperfine(commands, env, runs, rounds=4, warmup=1):
    """Median of each command over runs calls, taken in rounds that alternate the commands' order,
    so that a change in the machine's load between them weighs on both."""
    times = [[] for _ in commands]
    per_round = max(1, -(-runs // rounds))
    for i in range(rounds):
        order = list(range(len(commands))) if i % 2 == 0 else list(reversed(range(len(commands))))
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            cmd = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(per_round),
                   "--export-json", out.name]
            subprocess.run(cmd + [commands[k] for k in order], env=env, check=True, stdout=subprocess.DEVNULL)
            with open(out.name) as f:
                for k, r in zip(order, json.load(f)["results"]):
                    times[k] += r["times"]
    return [statistics.median(t) for t in times]


def peak_rss_kib(argv, env, stdin=b"", runs=3):
    peaks = []
    for _ in range(runs):
        p = subprocess.run(["/usr/bin/time", "-v"] + argv, env=env, input=stdin, capture_output=True, check=True)
        for line in p.stderr.decode().splitlines():
            if "Maximum resident set size" in line:
                peaks.append(int(line.split(":")[1]))
    return statistics.median(peaks)


def measure(args, shape_name):
    sizes = [1] + args.sizes
    info = make_all(args.dir, shape_name, sizes)
    binary = os.path.abspath(args.bin)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    rows = []
    for n in sizes:
        db = info[n]["path"]
        home, env = fresh_home("database: %s\ncache_timeout: 900\n" % db)
        try:
            # The first call caches the password afresh, so that the cache's deadline cannot fall
            # inside the timed calls (a cache left by another run of the same file keeps its own);
            # every later call lists from the cache.
            forget(db)
            first = subprocess.run([binary, "rofi", PASSWORD], env=env, capture_output=True)
            if first.returncode != 0:
                sys.exit("tarnwick rofi failed: %s" % (first.stdout + first.stderr).decode(errors="replace"))
            listing = first.stdout
            if listing.count(b"\n") != n:
                sys.exit("tarnwick listed %d entries of %d" % (listing.count(b"\n"), n))
            check_cached_listing(binary, db, env, n, "before the timed calls", args.key_check)
            # The baseline may refuse what it could not read then (a document beyond its bound).
            base = baseline
            if base and subprocess.run([base, "rofi"], env=env, capture_output=True).stdout.count(b"\n") != n:
                print("%s does not list %s from the cache: not timed" % (base, db), file=sys.stderr)
                base = None
            # Hundreds of megabytes take keepassxc-cli most of a minute each time.
            large = info[n]["xml_bytes"] > 300e6
            runs = args.runs if n < 50000 else 4 if large else max(5, args.runs // 3)
            with tempfile.NamedTemporaryFile("w", suffix=".pw") as pw:
                pw.write(PASSWORD + "\n")
                pw.flush()
                kxc = "sh -c 'keepassxc-cli ls -q -R -f %s < %s'" % (db, pw.name)
                commands = [binary + " rofi", kxc] + ([base + " rofi"] if base else [])
                times = hyperfine(commands, env, runs, warmup=0 if large else 1)
                ours, theirs = times[0], times[1]
                base_s = times[2] if base else None
                with open(pw.name, "rb") as f:
                    kxc_rss = peak_rss_kib(["keepassxc-cli", "ls", "-q", "-R", "-f", db], env, f.read(),
                                           runs=1 if large else 3)
            our_rss = peak_rss_kib([binary, "rofi"], env)
            check_cached_listing(binary, db, env, n, "after the timed calls", args.key_check)
            rows.append({"entries": n, "xml_bytes": info[n]["xml_bytes"], "ours_s": ours, "theirs_s": theirs,
                         "ours_rss_kib": our_rss, "theirs_rss_kib": kxc_rss, "base_s": base_s})
        finally:
            forget(db)
            shutil.rmtree(home, ignore_errors=True)

    base = rows[0]
    print("\n%s (%s)\n" % (shape_name, ", ".join("%s %s" % kv for kv in SHAPES[shape_name].items())))
    print("| entries | XML MB | tarnwick ms | peak RSS MiB (x XML) | µs/entry (doc stage) | keepassxc-cli ms | "
          "peak RSS MiB | µs/entry (doc stage) | ratio whole | ratio doc stage |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        xml_mb = r["xml_bytes"] / 1e6
        ours_doc = (r["ours_s"] - base["ours_s"]) / max(r["entries"] - 1, 1) * 1e6
        theirs_doc = (r["theirs_s"] - base["theirs_s"]) / max(r["entries"] - 1, 1) * 1e6
        ratio_doc = ours_doc / theirs_doc if r["entries"] > 1 and theirs_doc > 0 else float("nan")
        print("| %d | %.1f | %.1f | %.0f (%.2f) | %.2f | %.1f | %.0f | %.2f | %.3f | %.3f |" % (
            r["entries"], xml_mb, r["ours_s"] * 1e3, r["ours_rss_kib"] / 1024,
            r["ours_rss_kib"] * 1024 / r["xml_bytes"], ours_doc, r["theirs_s"] * 1e3, r["theirs_rss_kib"] / 1024,
            theirs_doc, r["ours_s"] / r["theirs_s"], ratio_doc))
    if baseline:
        print("\n| entries | baseline ms | tarnwick ms | keepassxc-cli ms | ratio baseline | ratio tarnwick |")
        print("|---|---|---|---|---|---|")
        for r in rows:
            if r["base_s"] is None:
                print("| %d | – | %.1f | %.1f | – | %.3f |" % (
                    r["entries"], r["ours_s"] * 1e3, r["theirs_s"] * 1e3, r["ours_s"] / r["theirs_s"]))
                continue
            print("| %d | %.1f | %.1f | %.1f | %.3f | %.3f |" % (
                r["entries"], r["base_s"] * 1e3, r["ours_s"] * 1e3, r["theirs_s"] * 1e3,
                r["base_s"] / r["theirs_s"], r["ours_s"] / r["theirs_s"]))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build", "tarnwick"))
    p.add_argument("--baseline", help="an earlier build of tarnwick, timed in the same rounds")
    p.add_argument("--dir", default="/tmp/tarnwick-bench")
    p.add_argument("--shapes", default=",".join(SHAPES), type=lambda s: s.split(","))
    p.add_argument("--sizes", default="5001,100001", type=lambda s: [int(x) for x in s.split(",")])
    p.add_argument("--runs", default=20, type=int)
    p.add_argument("--make-only", action="store_true", help="only make the databases")
    p.add_argument("--no-key-check", dest="key_check", action="store_false",
                   help="for a build whose keyring record this script cannot read: only its listing is checked")
    args = p.parse_args()
    unknown = [name for name in args.shapes if name not in SHAPES]
    if unknown:
        p.error("unknown shape %s; the shapes are %s" % (", ".join(unknown), ", ".join(SHAPES)))
    if args.make_only:
        for name in args.shapes:
            make_all(args.dir, name, [1] + args.sizes)
        return
    # A private X server for the display check, and a session keyring of our own for the cache.
    if os.environ.get("TARNWICK_BENCH_INNER") != "1":
        env = dict(os.environ, TARNWICK_BENCH_INNER="1")
        cmd = ["xvfb-run", "-a", "-s", "-noreset", "keyctl", "session", "-", sys.executable] + sys.argv
        sys.exit(subprocess.run(cmd, env=env).returncode)
    for name in args.shapes:
        measure(args, name)


if __name__ == "__main__":
    main()
