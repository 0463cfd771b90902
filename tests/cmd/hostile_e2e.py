"""Hostile inputs through the launcher command: files that are no database, KDF parameters beyond
what a derivation can run or beyond ten minutes of it, and copies that fail. Each must end with one
line, status 1, in little time and memory (measured with /usr/bin/time -v)."""
import hashlib
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

import e2e as n
from e2e import harness as s

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
PASSWORD = "fixture-pass-12"
MAX_SECONDS = 5.0
MAX_RSS_KIB = 200 * 1024


def fixture(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def with_kdf(data, **values):
    """A format-4 file whose KDF parameters have the given values (same widths as stored), its
    header SHA-256 made to match again; the header HMAC then no longer does, which no case reaches."""
    pos, out = 12, bytearray(data[:12])
    while True:
        fid, length = struct.unpack_from("<BI", data, pos)
        value = data[pos + 5:pos + 5 + length]
        if fid == 11:
            value = patch_dictionary(value, values)
        out += struct.pack("<BI", fid, len(value)) + value
        pos += 5 + length
        if fid == 0:
            break
    return bytes(out) + hashlib.sha256(out).digest() + data[pos + 32:]


def patch_dictionary(d, values):
    out, pos = bytearray(d[:2]), 2
    while d[pos] != 0:
        typ, = struct.unpack_from("<B", d, pos)
        nlen, = struct.unpack_from("<i", d, pos + 1)
        name = d[pos + 5:pos + 5 + nlen].decode()
        vlen, = struct.unpack_from("<i", d, pos + 5 + nlen)
        value = d[pos + 9 + nlen:pos + 9 + nlen + vlen]
        if name in values:
            value = values[name].to_bytes(vlen, "little")
        out += struct.pack("<Bi", typ, nlen) + name.encode() + struct.pack("<i", vlen) + value
        pos += 9 + nlen + vlen
    return bytes(out) + d[pos:]


def with_rounds31(data, rounds):
    """A format-3.1 file asking for that many AES-KDF rounds (field 6)."""
    pos = 12
    while data[pos] != 6:
        pos += 3 + struct.unpack_from("<H", data, pos + 1)[0]
    return data[:pos + 3] + struct.pack("<Q", rounds) + data[pos + 11:]


def timed(args, env, timeout=60):
    """Runs under /usr/bin/time -v; returns (status, stdout, seconds, peak RSS in KiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        r = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + args, env=env, capture_output=True,
                           timeout=timeout)
        text = report.read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return r.returncode, r.stdout.decode(), seconds, rss


class HostileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        n.require_tools(cls, "Xvfb", "xclip")
        if not os.access("/usr/bin/time", os.X_OK):
            raise unittest.SkipTest("needs /usr/bin/time")
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-hostile-")
        cls.x = n.Xvfb()
        cls.rows = []

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)
        # The figures, for the record of what each case costs.
        width = max(len(r[0]) for r in cls.rows) if cls.rows else 0
        for name, rc, seconds, rss, line in cls.rows:
            sys.stderr.write("%-*s  exit %d  %5.2f s  %6d KiB  %s\n" % (width, name, rc, seconds, rss, line))

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def path(self, name, data=None):
        p = os.path.join(self.dir, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p

    def check(self, name, database, args, want, env_extra=None, more_config=""):
        """want: the exact line, or a compiled pattern it must match."""
        self.home.write_config("database: %s\n%s" % (database, more_config))
        env = s.environment(self.home, self.x.env(env_extra))
        rc, out, seconds, rss = timed([s.BIN, "rofi"] + args, env)
        self.rows.append((name, rc, seconds, rss, out.strip()))
        with self.subTest(case=name):
            self.assertEqual(rc, 1)
            lines = out.splitlines()
            self.assertEqual(len(lines), 1, out)
            if isinstance(want, str):
                self.assertEqual(lines[0], want)
            else:
                self.assertRegex(lines[0], want)
            self.assertLess(seconds, MAX_SECONDS)
            self.assertLess(rss, MAX_RSS_KIB)

    def test_files_that_are_no_database(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        sock_path = self.path("socket")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(sock_path)
        big = self.path("big.kdbx", b"")
        os.truncate(big, 2 << 30)
        try:
            for name, path, what in [("/dev/zero", "/dev/zero", "not a regular file (a character device)"),
                                     ("FIFO without a writer", fifo, "not a regular file (a FIFO)"),
                                     ("directory", self.dir, "not a regular file (a directory)"),
                                     ("socket", sock_path, "not a regular file (a socket)"),
                                     ("2 GiB file", big, "the file is larger than the limit of 512 MiB")]:
                self.check(name, path, [PASSWORD], "Error: open %s: %s" % (path, what))
        finally:
            sock.close()
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_kdf_parameters_beyond_what_can_run(self):
        argon2 = fixture("kdbx4_aes_argon2d.kdbx")
        aes4 = fixture("kdbx4_chacha20_aeskdf.kdbx")
        aes31 = fixture("kdbx31_aes_aeskdf.kdbx")
        cases = [
            ("Argon2 memory 64 GiB", with_kdf(argon2, M=64 << 30),
             "quarnel: kdf parameter 'M' (Argon2 memory) of 68719476736 bytes is above the limit of 4 GiB"),
            ("Argon2 passes 2^32+1", with_kdf(argon2, I=(1 << 32) + 1),
             "quarnel: kdf parameter 'I' (Argon2 passes) of 4294967297 is above the limit of 4294967295"),
            ("Argon2 lanes 2^24", with_kdf(argon2, P=1 << 24),
             "quarnel: kdf parameter 'P' (Argon2 lanes) of 16777216 is above the limit of 16777215"),
            ("Argon2 lanes 0", with_kdf(argon2, P=0),
             "quarnel: kdf parameter 'P' (Argon2 lanes) of 0 is below the minimum of 1"),
            ("AES-KDF rounds 2^64-1", with_kdf(aes4, R=(1 << 64) - 1),
             "quarnel: kdf parameter 'R' (AES-KDF rounds) of 18446744073709551615 is above the limit of "
             "1099511627776"),
            ("3.1 rounds 2^64-1", with_rounds31(aes31, (1 << 64) - 1),
             "quarnel: header field 6 (transform rounds) of 18446744073709551615 is above the limit of "
             "1099511627776"),
        ]
        for name, data, message in cases:
            self.check(name, self.path(name.replace(" ", "_") + ".kdbx", data), [PASSWORD], "Error: " + message)

    def test_derivations_beyond_ten_minutes(self):
        argon2 = fixture("kdbx4_aes_argon2d.kdbx")
        aes4 = fixture("kdbx4_chacha20_aeskdf.kdbx")
        refused = r" would take about [0-9]+ (min|h|days|years) on this machine; more than 10 min is refused$"
        cases = [
            ("AES-KDF 10^11 rounds", with_kdf(aes4, R=10 ** 11), r"AES-KDF, 100000000000 rounds"),
            ("Argon2 2^32-1 passes", with_kdf(argon2, I=(1 << 32) - 1),
             r"Argon2d, 4294967295 passes over 1024 KiB in 2 lanes"),
            ("Argon2 4 GiB, 1000 passes", with_kdf(argon2, M=4 << 30, I=1000),
             r"Argon2d, 1000 passes over 4194304 KiB in 2 lanes"),
        ]
        for name, data, what in cases:
            self.check(name, self.path(name.replace(" ", "_") + ".kdbx", data), [PASSWORD],
                       re.compile(r"^Error: quarnel: the key derivation \(" + what + r"\)" + refused))

    def test_a_slow_derivation_shows_progress_on_a_terminal_only(self):
        # About 5 s of AES-KDF rounds: more than the 2 s above which progress is shown on any
        # machine slower than 150 M rounds/s. The changed rounds no longer give the stored HMAC.
        db = self.path("slow.kdbx", with_kdf(fixture("kdbx4_chacha20_aeskdf.kdbx"), R=3 * 10 ** 8))
        self.home.set_database(db)
        wrong = "Error: Wrong password? HMAC-SHA256 of header mismatching"
        p = s.Pty(["get", "Root/Bank"], self.home, extra_env=self.x.env())
        try:
            p.expect("Master Password")
            p.send(PASSWORD + "\n")
            p.expect("Deriving the master key: ")
            self.assertEqual(p.wait(timeout=120), 1)
            out = p.output.decode()
        finally:
            p.close()
        shown = re.findall(r"\r\x1b\[KDeriving the master key: (\d+)%", out)
        self.assertTrue(shown, out)
        self.assertEqual([int(v) for v in shown], sorted(int(v) for v in shown))
        # Erased before the error line: nothing of it is left on the screen.
        self.assertIn("\r\x1b[K" + wrong, out.replace("\r\n", "\n"))
        # On pipes, as under the launcher, nothing is shown at all.
        r = s.run(["rofi", PASSWORD], self.home, extra_env=self.x.env(), timeout=120)
        self.assertEqual((r.returncode, r.stdout.decode().splitlines()), (1, [wrong, n.key_file_hint(self.home)]))
        self.assertNotIn(b"Deriving", r.stderr)

    def test_a_failed_copy_says_why(self):
        db = self.path("copy.kdbx", fixture("kdbx4_chacha20_aeskdf.kdbx"))
        # A password file written by hand is read first, so the call names the entry.
        self.home.write_config("", name="pw")
        with open(os.path.join(self.home.config_dir, "pw"), "w") as f:
            f.write(PASSWORD)
        bare = tempfile.mkdtemp(prefix="tarnwick-no-tools-", dir=self.dir)
        failing = tempfile.mkdtemp(prefix="tarnwick-failing-tool-", dir=self.dir)
        tool = os.path.join(failing, "xclip")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\nexit 1\n")
        os.chmod(tool, 0o755)
        # Our own selection owner needs no tool: these force one.
        self.check("copy tool missing", db, ["Root/Bank"],
                   "Error: password not copied: copy_tool: xclip is not installed (not found on PATH)", {"PATH": bare},
                   "copy_tool: xclip\n")
        self.check("copy tool exits 1", db, ["Root/Bank"], "Error: password not copied: %s: exit status 1" % tool,
                   {"PATH": failing}, "copy_tool: xclip\n")


if __name__ == "__main__":
    s.main()
