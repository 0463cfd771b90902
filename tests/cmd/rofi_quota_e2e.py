"""tarnwick rofi with the kernel key quota of a normal user really full: the records of other databases
go first, least recently stored first, and a cache that still cannot be stored asks again, saying why."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import e2e as n
from e2e import harness as s

MASTER = "quota-master-3"
TREE = n.group("Personal", n.entry("Wifi", "wifi-pw"))
LISTING = "Personal/Wifi\n"
ASK = "Enter Master Password\n"
FULL = ("Master password not cached: the kernel keyring of this user is full: keyctl show @u lists its keys and "
        "keyctl invalidate frees one, or raise /proc/sys/kernel/keys/maxkeys and maxbytes\0nonselectable\x1ftrue\n")

# Run as the throw-away user: works on that user's own keyring.
USER_KEYS = r'''
import ctypes, os, struct, subprocess, sys, time
k = ctypes.CDLL("libkeyutils.so.1", use_errno=True)
USER = -4
k.keyctl_link(USER, -2)  # possessed through the process keyring, as the program makes it, while there is room

def ids():
    buf = ctypes.create_string_buffer(65536)
    n = k.keyctl_read(USER, buf, len(buf))
    return list(struct.unpack("<%di" % (n // 4), buf.raw[:n])) if n > 0 else []

def quota_keys():
    """qnkeys of this user in /proc/key-users: the keys held against the quota, destroyed ones not."""
    with open("/proc/key-users") as f:
        for line in f:
            fields = line.split()
            if fields[0] == "%d:" % os.getuid():
                return int(fields[3].split("/")[0])
    return 0

command = sys.argv[1]
if command == "fill":
    # "bytes": large keys until the bytes run out, then smaller ones for the last bytes; "keys": the
    # smallest keys until their number runs out.
    count = 0

    def add(size):
        global count
        serial = k.add_key(b"user", b"filler:%d" % count, b"x" * size, size, USER)
        if serial < 0:
            if ctypes.get_errno() != 122:  # EDQUOT
                sys.exit("filling: errno %d" % ctypes.get_errno())
            return False
        # Removable without possessing it: with a full quota, no process keyring can be made.
        k.keyctl_setperm(serial, 0x3f3f0000)
        count += 1
        return True

    sizes = (1000, 100, 10, 1) if sys.argv[2] == "bytes" else (1,)
    for size in sizes:
        while add(size):
            pass
    # Keyrings of processes that ended just before (our own caller's, say) are given back a little
    # later by the kernel's garbage collector: fill what they free until nothing has come free for a while.
    quiet_since = time.monotonic()
    while time.monotonic() - quiet_since < 0.3:
        time.sleep(0.01)
        if add(sizes[-1]):
            quiet_since = time.monotonic()
    # The command that follows runs while this process and its session keyring still hold their keys:
    # once they end, their keyrings would free two.
    if len(sys.argv) > 3:
        sys.exit(subprocess.run(sys.argv[3:]).returncode)
elif command == "plant":
    name, payload = sys.argv[2].encode(), bytes.fromhex(sys.argv[3])
    serial = k.add_key(b"user", name, payload, len(payload), USER)
    if serial < 0 or k.keyctl_setperm(serial, 0x3f0b0000) < 0:
        sys.exit("planting: errno %d" % ctypes.get_errno())
elif command == "names":
    for serial in ids():
        buf = ctypes.create_string_buffer(4096)
        if k.keyctl_describe(serial, buf, len(buf)) > 0:
            print(buf.value.decode().split(";", 4)[4])
elif command == "free":
    before, freed = quota_keys(), 0
    for serial in ids():
        buf = ctypes.create_string_buffer(4096)
        k.keyctl_describe(serial, buf, len(buf))
        if buf.value.decode().split(";", 4)[4].startswith(sys.argv[2]):
            freed += k.keyctl_invalidate(serial) == 0
    # The kernel gives the quota back in its garbage collector, a little later.
    deadline = time.monotonic() + 5
    while quota_keys() > before - freed and time.monotonic() < deadline:
        time.sleep(0.01)
'''


class FullQuotaTest(unittest.TestCase):
    """As a throw-away uid with a user keyring of its own: a normal user's quota (maxkeys, maxbytes)."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to run as a throw-away user")
        n.require_tools(cls, "setpriv", "keyctl", "keepassxc-cli", "Xvfb")
        # The system's own interpreter: one under root's home is out of the user's reach.
        cls.python = "/usr/bin/python3"
        if not os.access(cls.python, os.X_OK):
            raise unittest.SkipTest("needs %s to run as the throw-away user" % cls.python)
        cls.uid = 61000 + os.getpid() % 4000
        # Everything the user reads: the program, a world-readable folder and the database in it.
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-quota-")
        os.chmod(cls.dir, 0o755)
        cls.script = os.path.join(cls.dir, "user_keys.py")
        with open(cls.script, "w") as f:
            f.write(USER_KEYS)
        cls.db = os.path.join(cls.dir, "quota.kdbx")
        n.make_db(cls.db, MASTER, TREE)
        os.chmod(cls.db, 0o644)
        cls.x = n.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.keys("free", "")
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.keys("free", "")
        self.home = os.path.join(self.dir, "home-" + self._testMethodName)
        os.makedirs(os.path.join(self.home, ".config", "tarnwick"))
        with open(os.path.join(self.home, ".config", "tarnwick", "tarnwick.yaml"), "w") as f:
            f.write("database: %s\n" % self.db)
        subprocess.run(["chown", "-R", "%d:%d" % (self.uid, self.uid), self.home], check=True)

    @classmethod
    def as_user(cls, args, env=None):
        """Runs args as the user, in a session keyring of its own as a login would give it."""
        return subprocess.run(["setpriv", "--reuid", str(cls.uid), "--regid", str(cls.uid), "--clear-groups",
                               "keyctl", "session", "-"] + args, capture_output=True, env=env, timeout=60)

    @classmethod
    def keys(cls, *args):
        r = cls.as_user([cls.python, cls.script] + list(args))
        if r.returncode != 0:
            raise AssertionError("user keys %s: %r" % (args, r.stderr))
        return r.stdout.decode().split("\n")[:-1]

    def rofi(self, *args, full=None):
        """The program as the user; with full ("bytes" or "keys"), once the quota is filled that way."""
        command = [os.path.abspath(s.BIN), "rofi"] + list(args)
        if full:
            command = [self.python, self.script, "fill", full] + command
        r = self.as_user(command, env=s.environment(self.home, self.x.env()))
        return r.returncode, r.stdout.decode()

    def plant_other(self, name, stored):
        """A record of ours for another database, stored at that time, at least as large as this one's."""
        record = n.pack_record(password=b"p" * 64, key=bytes(64), stored=stored)
        self.keys("plant", "tarnwick:" + name, record.hex())

    def test_a_full_quota_drops_the_least_recently_stored_database_first(self):
        older, newer = "/elsewhere/" + "o" * 80 + ".kdbx", "/elsewhere/" + "n" * 80 + ".kdbx"
        # With the number of keys used up, the process keyring through which the program makes its key
        # its own takes the first slot freed, so the newer record goes as well.
        for full, newer_stays in [("bytes", True), ("keys", False)]:
            with self.subTest(full=full):
                self.keys("free", "")
                self.plant_other(older, 1000)
                self.plant_other(newer, 2000)
                self.assertEqual(self.rofi(MASTER, full=full), (0, LISTING))
                names = self.keys("names")
                self.assertIn(n.key_description(self.db), names)
                self.assertNotIn("tarnwick:" + older, names)
                self.assertEqual("tarnwick:" + newer in names, newer_stays)
                # The cache serves the next call.
                self.assertEqual(self.rofi(), (0, LISTING))

    def test_a_quota_full_of_other_keys_says_so_and_asks_again(self):
        for full in ["bytes", "keys"]:
            with self.subTest(full=full):
                self.keys("free", "")
                self.assertEqual(self.rofi(MASTER, full=full), (0, FULL + ASK))
                self.assertEqual(self.rofi(), (0, ASK))
                self.assertNotIn(n.key_description(self.db), self.keys("names"))
                # Freed as the line says: cached, and the menu lists.
                self.keys("free", "filler:")
                self.assertEqual(self.rofi(MASTER), (0, LISTING))
                self.assertEqual(self.rofi(), (0, LISTING))

    def test_with_the_real_launcher(self):
        # The menu says why and asks again while the quota is full; freed meanwhile, the next answer opens
        # the database and the pick copies.
        n.require_tools(self, "rofi", "xdotool", "xclip")
        n.drop_key(self.db)
        log = os.path.join(self.home, "calls.log")
        wrapper = os.path.join(self.home, "counted-tarnwick")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n"%s" "$@"; rc=$?; echo exit >> "%s"; exit $rc\n' % (os.path.abspath(s.BIN), log))
        os.chmod(wrapper, 0o755)

        def await_calls(calls):
            """Waits until the launcher has made that many calls and shows what the last one printed."""
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if os.path.exists(log):
                    with open(log) as f:
                        if f.read().count("exit") >= calls:
                            break
                time.sleep(0.05)
            # The launcher reads a call's output before it takes the next key.

        env = s.environment(self.home, self.x.env())
        runner = ["setpriv", "--reuid", str(self.uid), "--regid", str(self.uid), "--clear-groups",
                  "keyctl", "session", "-", self.python, self.script, "fill", "bytes"]
        with n.RealLauncher(env, "%s rofi" % wrapper, runner=runner) as launcher:
            await_calls(1)
            launcher.answer(MASTER)
            await_calls(2)
            self.assertNotIn(n.key_description(self.db), self.keys("names"))
            self.keys("free", "filler:")
            launcher.answer(MASTER)
            await_calls(3)
            launcher.answer("Personal/Wifi")
            self.assertEqual(launcher.proc.wait(timeout=30), 0)
        with open(log) as f:
            self.assertEqual(f.read(), "exit\n" * 4)
        self.assertEqual(self.x.clipboard(), b"wifi-pw")

if __name__ == "__main__":
    s.main()
