"""Hand-written documents that readers have told apart, each sealed byte for byte in a KDBX 4 file:
the password that `tarnwick get` hands out for each, beside what keepassxc-cli show hands out for the
same file. Where we refuse a document that the peer reads, the table says so and why."""
import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
import e2e as n
from e2e import harness as s
import seal_support as seal  # noqa: E402

MASTER = "sealed-master-1"
REFUSED = None  # tarnwick ends with an error


def entry(title, password_value, extra=""):
    return ('<Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><String><Key>Title</Key><Value>%s</Value></String>'
            '<String><Key>Password</Key>%s</String>%s</Entry>' % (title, password_value, extra))


def after(title="after"):
    """A second entry whose protected password shows whether the stream is still in step."""
    return entry(title, '<Value Protected="True">{{in-step}}</Value>').replace("AAAg==", "AAAw==")


FAKE = seal.document(entry("e", '<Value>fake-password</Value>')).split(b"?>", 1)[1]

# (name, document, path, what tarnwick hands out (REFUSED: an error), what keepassxc-cli hands out)
CASES = [
    ("internal subset hiding a fake document in a comment",
     seal.document(entry("e", '<Value>real-password</Value>'),
                   before_root=b"<!DOCTYPE KeePassFile [ <!-- [ --> ]><!-- ]> " + FAKE + b" -->"),
     "e", REFUSED, "real-password"),
    # Kept as written, as our reader always read them; keepassxc-cli 2.7.4 refuses the file.
    ("undefined entity in Protected",
     seal.document(entry("e", '<Value Protected="&t;">plain-t</Value>')),
     "e", "plain-t", REFUSED),
    ("internal subset with an entity",
     seal.document(entry("e", '<Value Protected="&t;">{{secret}}</Value>'),
                   before_root=b'<!DOCTYPE KeePassFile [ <!ENTITY t "True"> ]>'),
     "e", REFUSED, "secret"),
    ("character reference with leading zeros", seal.document(entry("e", '<Value>x&#00000000065;y</Value>')),
     "e", "xAy", "xAy"),
    ("bare ampersands and an undefined entity", seal.document(entry("e", '<Value>a & b&c &pw;</Value>')),
     "e", "a & b&c &pw;", REFUSED),
    ("second Value of a String, plain after protected",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value>second</Value>') + after()),
     "e", "second", "second"),
    ("second Value of a String: the stream after it",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value>second</Value>') + after()),
     "after", "in-step", "in-step"),
    ("second Value of a String, both protected",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value Protected="True">{{second}}</Value>')
                   + after()),
     "e", "second", "second"),
    ("duplicate Protected attribute",
     seal.document(entry("e", '<Value Protected="True" Protected="False">{{secret}}</Value>')),
     "e", REFUSED, REFUSED),
    ("invalid byte in a tag name",
     seal.document(entry("e", '<Value>pw</Value>').encode().replace(b"<Key>Password", b"<Key\xff>Password")),
     "e", REFUSED, REFUSED),
    ("no-break space in a tag name",
     seal.document(entry("e", '<Value>pw</Value>').replace("<Key>Password</Key>", "<Ke\u00a0y>Password</Ke\u00a0y>")),
     "e", REFUSED, REFUSED),
    # The peer's Base64 decoder passes over bytes outside its alphabet; refused here, since a stray
    # byte inside a value would put every later value out of step.
    ("junk after Base64 padding",
     seal.document(entry("e", '<Value Protected="True">{{secret}}#</Value>') + after()),
     "e", REFUSED, "secret"),
    ("surrogate character reference", seal.document(entry("e", '<Value>a&#xD800;b</Value>')),
     "e", REFUSED, REFUSED),
    ("namespaced Protected attribute",
     seal.document(entry("e", '<Value xmlns:x="urn:x" x:Protected="True">plain</Value>') + after()),
     "e", "plain", "plain"),
    ("namespaced Protected attribute: the stream after it",
     seal.document(entry("e", '<Value xmlns:x="urn:x" x:Protected="True">plain</Value>') + after()),
     "after", "in-step", "in-step"),
    # Readings that every peer shares.
    ("white space around and inside protected Base64",
     seal.document(entry("e", '<Value Protected="True">\n\t {{secret-value}} </Value>').replace(
         "}} ", "}}\t ") + after()),
     "after", "in-step", "in-step"),
    ("History before the entry's own Strings",
     seal.document(entry("e", '<Value Protected="True">{{own}}</Value>').replace(
         "<String>", '<History>' + entry("e", '<Value Protected="True">{{old}}</Value>') + '</History><String>', 1)),
     "e", "own", "own"),
    ("unknown element inside a group holding a Name and an Entry",
     seal.document(entry("e", '<Value>real</Value>') +
                   '<Foo><Name>Evil</Name>' + entry("hidden", '<Value>hidden</Value>') + '</Foo>'),
     "e", "real", "real"),
    ("Protected=\"yes\" is not protected",
     seal.document(entry("e", '<Value Protected="yes">plain-yes</Value>') + after()),
     "e", "plain-yes", "plain-yes"),
    ("Protected with a Kelvin sign in checKed",
     seal.document(entry("e", '<Value Protected="chec\u212aed">plain-k</Value>') + after()),
     "after", "in-step", "in-step"),
    ("Protected=\"TRUE\" and \"1\" are protected",
     seal.document(entry("e", '<Value Protected="TRUE">{{upper}}</Value>') +
                   entry("one", '<Value Protected="1">{{one}}</Value>').replace("AAAg==", "AAAw==")),
     "one", "one", "one"),
    ("empty MasterKeyChanged, as kdbxweb writes it",
     seal.document(entry("e", '<Value>kw</Value>'), meta=b"<MasterKeyChanged/><SettingsChanged></SettingsChanged>"),
     "e", "kw", "kw"),
    ("time text that does not parse",
     seal.document(entry("e", '<Value>kw</Value>'), meta=b"<MasterKeyChanged>yesterday</MasterKeyChanged>"),
     "e", REFUSED, "kw"),
]


class SealedDocumentTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-sealed-"

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def peer(self, db, path):
        r = subprocess.run(["keepassxc-cli", "show", "-q", "-s", "-a", "Password", db, path],
                           input=(MASTER + "\n").encode(), capture_output=True, timeout=60)
        return r.stdout[:-1].decode() if r.returncode == 0 else REFUSED

    def ours(self, db, path):
        self.home.set_database(db)
        r = s.run(["get", "Top/" + path], self.home, stdin=(MASTER + "\n").encode(), extra_env=self.x.env())
        lines = r.stdout.decode(errors="replace").splitlines()
        return (lines[-1] if lines else "") if r.returncode == 0 else REFUSED, r

    def test_each_document_reads_as_the_table_says(self):
        rows, wrong = [], []
        for i, (name, document, path, want, peer_want) in enumerate(CASES):
            db = os.path.join(self.dir, "case%d.kdbx" % i)
            with open(db, "wb") as f:
                f.write(seal.seal(document, MASTER))
            got, r = self.ours(db, path)
            peer = self.peer(db, path)
            rows.append((name, got, peer))
            if got != want or peer != peer_want:
                wrong.append((name, got, want, peer, peer_want, r.stdout))
        width = max(len(r[0]) for r in rows)
        print("\ncase".ljust(width + 1), "| tarnwick get | keepassxc-cli show")
        for name, got, peer in rows:
            print(name.ljust(width), "|", "(error)" if got is REFUSED else repr(got), "|",
                  "(error)" if peer is REFUSED else repr(peer))
        self.assertEqual(wrong, [])

    def test_refusals_say_why_in_one_line(self):
        for name, document, path, want, _ in CASES:
            if want is not REFUSED:
                continue
            with self.subTest(name=name), tempfile.NamedTemporaryFile(dir=self.dir, suffix=".kdbx") as f:
                f.write(seal.seal(document, MASTER))
                f.flush()
                _, r = self.ours(f.name, path)
                error = [line for line in r.stdout.decode(errors="replace").splitlines() if line.startswith("Error:")]
                self.assertEqual(len(error), 1, r.stdout)


MIB = 1 << 20


def timed(args, env, stdin, limit=None):
    """Runs under /usr/bin/time -v (and prlimit when a limit on the address space is given); returns
    (status, stdout, seconds, peak RSS in MiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        prefix = ["prlimit", "--as=%d" % limit] if limit else []
        r = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + prefix + args, env=env, input=stdin,
                           capture_output=True, timeout=120)
        text = report.read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)) / 1024
    return r.returncode, r.stdout.decode(errors="replace"), seconds, rss


class InflationBoundTest(n.DisplayTest):
    """A payload that inflates beyond 1 GiB is a bomb: one line, at once. Memory that the process
    may not have ends the opening with one line too, never with an abort."""
    tools = ("Xvfb", "xclip", "prlimit")
    prefix = "tarnwick-bomb-"
    DOC = seal.document(entry("e", "<Value>bomb</Value>"))

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def run_get(self, sealed, limit=None):
        db = os.path.join(self.dir, "bomb.kdbx")
        with open(db, "wb") as f:
            f.write(sealed)
        self.home.set_database(db)
        return timed([s.BIN, "get", "Top/e"], s.environment(self.home, self.x.env()), (MASTER + "\n").encode(), limit)

    def test_beyond_the_bound_is_refused_in_one_line(self):
        too_large = "Error: gzip: the payload inflates to more than 1 GiB, more than any database holds"
        honest = seal.seal(self.DOC, MASTER, compress=True, filler=1100 * MIB)
        # A trailer that understates the size: the bound is met while inflating.
        lying = seal.seal(self.DOC, MASTER, compress=True, filler=1100 * MIB,
                          gzip_hook=lambda g: g[:-4] + (1000).to_bytes(4, "little"))
        # An understating trailer costs the bound itself and the copy of the growing buffer, and the
        # time to inflate 1 GiB (7 s alone, four times that on a loaded machine).
        for name, sealed, max_seconds, max_rss in [("honest trailer", honest, 5, 100),
                                                   ("understating trailer", lying, 120, 2200)]:
            with self.subTest(name=name):
                status, out, seconds, rss = self.run_get(sealed)
                self.assertEqual((status, out.splitlines()), (1, [too_large]))
                self.assertLess(seconds, max_seconds)
                self.assertLess(rss, max_rss)
                print("\n%s: %.2f s, %.0f MiB peak" % (name, seconds, rss))

    def test_just_below_the_bound_opens(self):
        sealed = seal.seal(self.DOC, MASTER, compress=True, filler=1023 * MIB)
        status, out, _, _ = self.run_get(sealed)
        self.assertEqual((status, out.splitlines()[-1:]), (0, ["bomb"]))

    def test_memory_that_cannot_be_had_is_an_error(self):
        sealed = seal.seal(self.DOC, MASTER, compress=True, filler=400 * MIB)
        status, out, _, _ = self.run_get(sealed, limit=300 * MIB)
        self.assertEqual((status, out.splitlines()), (1, ["Error: gzip: out of memory while inflating"]))


if __name__ == "__main__":
    s.main()
