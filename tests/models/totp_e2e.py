"""TOTP codes of every stored form, in a database that keepassxc-cli writes: ours (through the launcher's TOTP
code path) against `keepassxc-cli show -t` at the same stopped time, and against RFC 6238 computed here with
Python's hmac module. Where the peer reads a form otherwise, the table says how, and the RFC decides."""
import base64
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import e2e as n
from e2e import harness as s

DRIVER = os.environ.get("TARNWICK_AUTOTYPE_DRIVER",
                        os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests", "autotype_driver"))
MASTER = "totp-master-7"
AT = 1893456017  # 2030-01-01 00:00:17 UTC: inside every period, far from any step boundary of 30 s
AT_TEXT = "2030-01-01 00:00:17"
HELLO = "JBSWY3DPEHPK3PXP"  # Base32 of b"Hello!\xde\xad\xbe\xef"
STEAM = "23456789BCDFGHJKMNPQRTVWXY"

# (title, fields, (secret, hash, digits, period, steam) for the RFC, how the peer differs or None).
CASES = [
    ("otpauth defaults", {"otp": "otpauth://totp/x?secret=%s" % HELLO}, (HELLO, "sha1", 6, 30, False), None),
    ("otpauth SHA256 8 digits 60 s",
     {"otp": "otpauth://totp/Example:alice%%40example.com?secret=%s&issuer=Example&algorithm=SHA256&digits=8&period=60"
      % HELLO}, (HELLO, "sha256", 8, 60, False), None),
    ("otpauth SHA512 10 digits 1 s", {"otp": "otpauth://totp/x?secret=%s&digits=10&algorithm=SHA512&period=1" % HELLO},
     (HELLO, "sha512", 10, 1, False), None),
    ("otpauth lower-case sha512 7 digits", {"otp": "otpauth://totp/x?secret=%s&algorithm=sha512&digits=7" % HELLO},
     (HELLO, "sha512", 7, 30, False), None),
    ("otpauth secret lower case, spaces", {"otp": "otpauth://totp/x?secret=jbsw%20y3dp%20ehpk%203pxp"},
     (HELLO, "sha1", 6, 30, False), None),
    ("otpauth padded secret", {"otp": "otpauth://totp/x?secret=MZXW6%3D%3D%3D"}, ("MZXW6===", "sha1", 6, 30, False),
     None),
    ("otpauth unpadded secret", {"otp": "otpauth://totp/x?secret=MZXW6"}, ("MZXW6===", "sha1", 6, 30, False), None),
    ("otpauth Steam", {"otp": "otpauth://totp/Steam:me?secret=%s&issuer=Steam&encoder=steam" % HELLO},
     (HELLO, "sha1", 5, 30, True), None),
    ("otpauth HMAC-SHA-256 spelling", {"otp": "otpauth://totp/x?secret=%s&algorithm=HMAC-SHA-256" % HELLO},
     (HELLO, "sha256", 6, 30, False), "takes an unknown spelling for SHA-1"),
    ("otpauth period 3600", {"otp": "otpauth://totp/x?secret=%s&period=3600" % HELLO},
     (HELLO, "sha1", 6, 3600, False), "caps periods at 60 s"),
    ("otpauth period 86400", {"otp": "otpauth://totp/x?secret=%s&period=86400" % HELLO},
     (HELLO, "sha1", 6, 86400, False), "caps periods at 60 s"),
    ("TOTP Settings 30;8 with Seed", {"TOTP Seed": HELLO, "TOTP Settings": "30;8"}, (HELLO, "sha1", 8, 30, False),
     None),
    ("TOTP Settings 45;6 with Seed", {"TOTP Seed": HELLO, "TOTP Settings": "45;6"}, (HELLO, "sha1", 6, 45, False),
     None),
    ("TOTP Settings 30;S (Steam)", {"TOTP Seed": HELLO, "TOTP Settings": "30;S"}, (HELLO, "sha1", 5, 30, True), None),
    ("TOTP Settings before otp", {"TOTP Seed": HELLO, "TOTP Settings": "30;8", "otp": "otpauth://totp/x?secret=MZXW6"},
     (HELLO, "sha1", 8, 30, False), None),
    ("TOTP Seed alone", {"TOTP Seed": HELLO}, (HELLO, "sha1", 6, 30, False), "needs TOTP Settings beside it"),
    ("KeeOTP key= form", {"otp": "key=%s&size=8&step=45&otpHashMode=Sha256" % HELLO}, (HELLO, "sha256", 8, 45, False),
     None),
    ("KeeOTP key alone", {"otp": "key=%s" % HELLO}, (HELLO, "sha1", 6, 30, False), None),
]


def rfc6238(secret, hash_name, digits, period, steam):
    key = base64.b32decode(secret.upper().replace(" ", ""))
    mac = hmac.new(key, struct.pack(">Q", AT // period), getattr(hashlib, hash_name)).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    if steam:
        code = ""
        for _ in range(5):
            code += STEAM[value % len(STEAM)]
            value //= len(STEAM)
        return code, period - AT % period
    return str(value % 10 ** digits).zfill(digits), period - AT % period


class TotpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        n.require_tools(cls, "keepassxc-cli", "faketime")
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-totp-")
        cls.db = os.path.join(cls.dir, "totp.kdbx")
        n.make_db(cls.db, MASTER, n.group("Totp", *[n.entry(title, "pw", **fields) for title, fields, _, _ in CASES]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def ours(self, title):
        r = subprocess.run([DRIVER, "totp", self.db, "Totp/" + title], input=(MASTER + "\n").encode(),
                           capture_output=True, env=dict(os.environ, TOTP_AT=str(AT)), timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout)
        code, left = r.stdout.decode().split()
        return code, int(left)

    def peer(self, title):
        # The peer's clock stopped at AT; ours is told AT (a stopped clock would stall our key derivation's timing).
        r = subprocess.run(["faketime", "-f", AT_TEXT, "keepassxc-cli", "show", "-q", "-t", self.db, title],
                           input=(MASTER + "\n").encode(), capture_output=True, timeout=60)
        return r.stdout.decode().strip() if r.returncode == 0 else "(%s)" % r.stdout.decode().strip()

    def test_every_form_gives_the_peers_and_the_rfcs_code(self):
        rows = []
        for title, _, rfc, peer_differs in CASES:
            with self.subTest(title=title):
                ours, peer, expected = self.ours(title), self.peer(title), rfc6238(*rfc)
                self.assertEqual(ours, expected)
                if peer_differs:
                    self.assertNotEqual(peer, ours[0], "the peer now agrees: drop the note")
                else:
                    self.assertEqual(peer, ours[0])
                rows.append((title, ours[0], "%d s" % ours[1], peer, "" if not peer_differs else "peer " + peer_differs))
        width = max(len(r[0]) for r in rows)
        print("\n%s | ours       | left    | keepassxc-cli show -t | " % "stored form".ljust(width))
        for r in rows:
            print("%s | %-10s | %-7s | %-21s | %s" % (r[0].ljust(width), r[1], r[2], r[3], r[4]))


if __name__ == "__main__":
    s.main()
