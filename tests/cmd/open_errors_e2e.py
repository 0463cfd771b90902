"""Files that are not KDBX databases: each is refused at once with one line that says what it is."""
import os
import struct
import subprocess
import zlib

import e2e as n
from e2e import harness as s

MASTER = "errors-master-2"
NOT_KEEPASS = "quarnel: not a KeePass database"
KEEPASS_1 = "quarnel: KeePass 1 databases (.kdb) are not supported; they can be imported into KeePassXC"


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\x00")) + chunk(b"IEND", b""))


def keepass1_header():
    # Signatures, flags (SHA-2, AES), version 3.4, master seed, IV, group and entry counts, content hash,
    # transform seed, rounds: the 124 bytes that begin every KeePass 1 file.
    return (bytes.fromhex("03d9a29a65fb4bb5") + struct.pack("<II", 3, 0x00030004) + os.urandom(32) +
            struct.pack("<II", 1, 1) + os.urandom(64) + struct.pack("<I", 6000))


class NotKdbxTest(n.DisplayTest):
    prefix = "tarnwick-errors-"

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_error_table(self):
        cases = [
            ("notes.txt", b"my passwords are elsewhere\n", NOT_KEEPASS),
            ("empty.kdbx", b"", None),
            ("export.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<KeePassFile><Root/></KeePassFile>\n',
             NOT_KEEPASS),
            ("old.kdb", keepass1_header(), KEEPASS_1),
            ("picture.png", png(), NOT_KEEPASS),
            ("one byte", b"\x03", "unexpected EOF"),  # the start of a KDBX signature: a cut-off file
        ]
        rows = []
        for name, data, message in cases:
            path = self.file(name, data)
            want = "Error: " + (message or "%s is empty" % path)
            self.home.set_database(path)
            r = s.run(["rofi", MASTER], self.home, extra_env=self.x.env(), timeout=30)
            rows.append((name, r.returncode, r.stdout.decode()))
            with self.subTest(file=name):
                self.assertEqual((r.returncode, r.stdout.decode()), (1, want + "\n"))
                self.assertTrue(r.stderr.decode().startswith(want + "\n"), r.stderr)
        print()
        for name, rc, out in rows:
            print("%-12s exit %d  %s" % (name, rc, out.strip()))

    def test_get_says_the_same(self):
        path = self.file("old.kdb", keepass1_header())
        self.home.set_database(path)
        p = s.Pty(["get", "any"], self.home, extra_env=self.x.env())
        try:
            p.expect("Master Password")
            n.wait_for_no_echo(p)
            p.send(MASTER + "\n")
            self.assertEqual(p.wait(timeout=30), 1)
        finally:
            p.close()
        self.assertEqual(p.output.replace(b"\r\n", b"\n").decode().splitlines()[-1], "Error: " + KEEPASS_1)

    def test_a_cut_off_database_still_says_where_it_ends(self):
        n.require_tools(self, "keepassxc-cli")
        whole = os.path.join(self.dir, "whole.kdbx")
        n.make_db(whole, MASTER, n.group("Top", n.entry("a", "b")))
        with open(whole, "rb") as f:
            data = f.read()
        for size, message in [(7, "unexpected EOF"), (12, "EOF")]:
            with self.subTest(size=size):
                self.home.set_database(self.file("cut-%d.kdbx" % size, data[:size]))
                r = s.run(["rofi", MASTER], self.home, extra_env=self.x.env(), timeout=30)
                self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: %s\n" % message))


if __name__ == "__main__":
    s.main()
