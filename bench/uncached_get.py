#!/usr/bin/python3
"""Uncached opens: `tarnwick get` beside `keepassxc-cli show`, each deriving the key itself.

Makes two one-entry databases (never committed):
  argon2   pykeepass's blank database, which is KeePassXC's default: format 4, Argon2d of 64 MiB
           with 2 lanes; its passes set with --passes (default 22, about a second of keepassxc-cli);
  aes-kdf  made by keepassxc-cli db-create -t 1000: AES-KDF with the rounds it calibrates for 1 s.
Then, under a private X server (get copies to the clipboard), hyperfine of both programs in rounds
that alternate their order. For the AES-KDF file it also prints the latency bound of the two
AES chains, the rounds at the rate of kdf_bench's AesKdfReference (two bare aesenc chains), and
how far the whole get is from it.

  bench/uncached_get.py [--bin build/tarnwick] [--kdf-bench build/bench/kdf_bench] [--passes 22]
                        [--runs 10] [--dir /tmp/tarnwick-uncached]

Needs keepassxc-cli, python3-pykeepass, hyperfine, xvfb (Debian packages).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from doc_process import fresh_home

PASSWORD = "uncached-password"
SECRET = "uncached-entry-secret"
HERE = os.path.dirname(os.path.abspath(__file__))


def make_argon2(path, passes):
    from pykeepass import create_database
    kp = create_database(path, password=PASSWORD)
    kp.add_entry(kp.root_group, "Mail", "user", SECRET)
    kdf = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
    kdf["I"].value = passes
    kp.kdbx.header.pop("data")  # otherwise the header is written back as it was read
    kp.save()


def make_aes(path):
    subprocess.run(["keepassxc-cli", "db-create", "-q", "-p", "-t", "1000", path],
                   input=("%s\n%s\n" % (PASSWORD, PASSWORD)).encode(), check=True, capture_output=True)
    subprocess.run(["keepassxc-cli", "add", "-q", "-p", path, "Mail"],
                   input=("%s\n%s\n%s\n" % (PASSWORD, SECRET, SECRET)).encode(), check=True, capture_output=True)


def entry_path(path):
    from pykeepass import PyKeePass
    return PyKeePass(path, password=PASSWORD).root_group.name + "/Mail"


def kdf_parameters(path):
    from pykeepass import PyKeePass
    header = PyKeePass(path, password=PASSWORD).kdbx.header.value.dynamic_header
    if "kdf_parameters" not in header:
        return {"rounds": header.transform_rounds.data}
    kdf = {k: v.value for k, v in header.kdf_parameters.data.dict.items()}
    if "R" in kdf:
        return {"rounds": kdf["R"]}
    return {"memory KiB": kdf["M"] // 1024, "passes": kdf["I"], "lanes": kdf["P"]}


def hyperfine(commands, env, runs, rounds=2):
    times = [[] for _ in commands]
    per_round = max(1, -(-runs // rounds))
    for i in range(rounds):
        order = list(range(len(commands))) if i % 2 == 0 else list(reversed(range(len(commands))))
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(per_round),
                            "--export-json", out.name] + [commands[k] for k in order],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            with open(out.name) as f:
                for k, r in zip(order, json.load(f)["results"]):
                    times[k] += r["times"]
    return [statistics.median(t) for t in times]


def reference_rate(kdf_bench):
    """Rounds per second of two bare aesenc chains, from kdf_bench."""
    if not kdf_bench or not os.path.exists(kdf_bench):
        return None
    r = subprocess.run([kdf_bench, "--benchmark_filter=AesKdfReference", "--benchmark_format=json"],
                       capture_output=True, check=True)
    return json.loads(r.stdout)["benchmarks"][0]["items_per_second"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default=os.path.join(HERE, "..", "build", "tarnwick"))
    p.add_argument("--kdf-bench", default=os.path.join(HERE, "..", "build", "bench", "kdf_bench"))
    p.add_argument("--passes", default=22, type=int)
    p.add_argument("--runs", default=10, type=int)
    p.add_argument("--dir", default="/tmp/tarnwick-uncached")
    args = p.parse_args()
    if os.environ.get("TARNWICK_BENCH_INNER") != "1":
        env = dict(os.environ, TARNWICK_BENCH_INNER="1")
        sys.exit(subprocess.run(["xvfb-run", "-a", "-s", "-noreset", sys.executable] + sys.argv, env=env).returncode)

    os.makedirs(args.dir, exist_ok=True)
    files = {"argon2": os.path.join(args.dir, "argon2-%d.kdbx" % args.passes),
             "aes-kdf": os.path.join(args.dir, "aes-kdf.kdbx")}
    if not os.path.exists(files["argon2"]):
        make_argon2(files["argon2"], args.passes)
    if not os.path.exists(files["aes-kdf"]):
        make_aes(files["aes-kdf"])
    binary = os.path.abspath(args.bin)
    rate = reference_rate(args.kdf_bench)

    print("| file | KDF | tarnwick get ms | keepassxc-cli show ms | ratio |")
    print("|---|---|---|---|---|")
    bound_lines = []
    for name, db in files.items():
        home, env = fresh_home("database: %s\n" % db)
        try:
            with tempfile.NamedTemporaryFile("w", suffix=".pw") as pw:
                pw.write(PASSWORD + "\n")
                pw.flush()
                entry = entry_path(db)
                check = subprocess.run("%s get '%s' < %s" % (binary, entry, pw.name), shell=True, env=env,
                                       capture_output=True)
                if SECRET not in check.stdout.decode():
                    sys.exit("tarnwick get did not print the entry's password: %r" % (check.stdout + check.stderr))
                ours_cmd = "sh -c '%s get \"%s\" < %s'" % (binary, entry, pw.name)
                theirs_cmd = "sh -c 'keepassxc-cli show -q -s -a Password %s Mail < %s'" % (db, pw.name)
                ours, theirs = hyperfine([ours_cmd, theirs_cmd], env, args.runs)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        params = kdf_parameters(db)
        print("| %s | %s | %.0f | %.0f | %.3f |" % (
            name, ", ".join("%s %s" % kv for kv in params.items()), ours * 1e3, theirs * 1e3, ours / theirs))
        if "rounds" in params and rate:
            bound = params["rounds"] / rate
            bound_lines.append("%s: %d rounds at the two chains' %.2f M rounds/s: %.0f ms bound; tarnwick get %.2f "
                               "times that" % (name, params["rounds"], rate / 1e6, bound * 1e3, ours / bound))
    for line in bound_lines:
        print(line)


if __name__ == "__main__":
    main()
