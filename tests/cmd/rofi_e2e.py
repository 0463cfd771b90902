"""tarnwick rofi: the launcher exchange, the password cache in the kernel keyring, and the real rofi."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as s  # noqa: E402
import nav_support as n  # noqa: E402

MASTER = "rofi-master-7"

TREE = n.group(
    "Personal",
    n.group("Email", n.entry("Gmail", "gmail-pw"), n.entry("Work mail", "work-pw")),
    n.group("Banking", n.entry("Bank", "bank-pw")),
    n.entry("Wifi", "wifi-pw"),
    n.entry("with/slash", "slash-pw"),
)
LISTING = ("Personal/Email/Gmail\nPersonal/Email/Work mail\nPersonal/Banking/Bank\nPersonal/Wifi\n"
           "Personal/with/slash\n")
ASK = "Enter Master Password\n"
WRONG = "Error: Wrong password? Database integrity check failed"


class RofiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        n.require_tools(cls, "keepassxc-cli", "Xvfb", "xclip", "keyctl")
        if not n.keyring_available():
            raise unittest.SkipTest("no kernel keyring here")
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-rofi-")
        cls.base = os.path.join(cls.dir, "base.kdbx")
        n.make_db(cls.base, MASTER, TREE)
        cls.x = n.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        # Each test has a database path, and so a keyring entry, of its own.
        self.db = os.path.join(self.dir, self._testMethodName + ".kdbx")
        shutil.copy(self.base, self.db)
        n.drop_key(self.db)
        self.home = s.Home()
        self.config("")
        self.x.set_clipboard(b"before")

    def tearDown(self):
        n.drop_key(self.db)
        self.home.cleanup()

    def config(self, more):
        self.home.write_config("database: %s\n%s" % (self.db, more))

    def rofi(self, *args, extra_env=None):
        # Pipes, as the launcher runs it: a copy tool left holding them would hang this call.
        r = s.run(["rofi"] + list(args), self.home, extra_env=self.x.env(extra_env), timeout=30)
        return r.returncode, r.stdout.decode()

    def assertNothingOnDisk(self):
        self.assertEqual(n.files_containing(self.home.path, MASTER.encode()), [])
        self.assertFalse(os.path.exists(os.path.join(self.home.config_dir, "pw")))

    def test_the_launcher_exchange(self):
        # Nothing cached: ask through the menu, unless there is exactly one argument.
        self.assertEqual(self.rofi(), (0, ASK))
        self.assertEqual(self.rofi("two", "args"), (0, ASK))
        # A wrong password, or a path given before anything is cached, is tried as the password.
        for wrong in ["nope", "Personal/Wifi"]:
            rc, out = self.rofi(wrong)
            self.assertEqual((rc, out.splitlines()[-1]), (1, WRONG))
            self.assertIsNone(n.keyring_payload(self.db))
        # The password opens the database: cached, then the listing.
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        self.assertEqual(n.keyring_payload(self.db), b"\0" + MASTER.encode())
        self.assertNothingOnDisk()
        # From now on the cache serves every call.
        self.assertEqual(self.rofi(), (0, LISTING))
        self.assertEqual(self.rofi("Personal/Banking/Bank"), (0, ""))
        self.assertEqual(self.x.clipboard(), b"bank-pw")
        # A "/" inside a name: the printed line names the entry all the same.
        self.assertEqual(self.rofi("Personal/with/slash"), (0, ""))
        self.assertEqual(self.x.clipboard(), b"slash-pw")
        # Only the exact lines it printed name entries.
        for line in ["personal/banking/bank", "Personal/Banking/Ban", "Personal/with/slas", "Personal"]:
            self.x.set_clipboard(b"before")
            rc, out = self.rofi(line)
            self.assertEqual((rc, out.splitlines()[-1]), (1, "Error: Invalid Path"))
            self.assertEqual(self.x.clipboard(), b"before")
        self.assertNothingOnDisk()

    def test_a_cached_password_that_no_longer_opens_is_dropped(self):
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        n.make_db(self.db, "changed-master", TREE)
        rc, out = self.rofi()
        self.assertEqual((rc, out.splitlines()[-1]), (1, WRONG))
        self.assertIsNone(n.keyring_payload(self.db))
        self.assertEqual(self.rofi(), (0, ASK))
        self.assertEqual(self.rofi("changed-master"), (0, LISTING))
        self.assertEqual(n.keyring_payload(self.db), b"\0changed-master")

    def test_a_missing_file_keeps_the_cached_password(self):
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        os.rename(self.db, self.db + ".away")
        try:
            rc, out = self.rofi()
            self.assertEqual((rc, out.splitlines()[-1]), (1, "Error: open %s: No such file or directory" % self.db))
        finally:
            os.rename(self.db + ".away", self.db)
        self.assertEqual(self.rofi(), (0, LISTING))

    def test_a_hand_written_pw_file_comes_first_and_is_never_changed(self):
        pw = os.path.join(self.home.config_dir, "pw")
        # A stale key in the keyring is not even tried while the file is there.
        subprocess.run(["keyctl", "padd", "user", n.key_description(self.db), "@u"], input=b"\0stale",
                       check=True, capture_output=True)
        for content, want in [(MASTER.encode(), (0, LISTING)), (MASTER.encode() + b"\n", (1, WRONG))]:
            with open(pw, "wb") as f:
                f.write(content)
            rc, out = self.rofi()
            self.assertEqual((rc, out if rc == 0 else out.splitlines()[-1]), want)
            with open(pw, "rb") as f:
                self.assertEqual(f.read(), content)
            self.assertEqual(n.keyring_payload(self.db), b"\0stale")
        os.remove(pw)
        rc, out = self.rofi()
        self.assertEqual((rc, out.splitlines()[-1]), (1, WRONG))
        self.assertIsNone(n.keyring_payload(self.db))

    def test_cache_timeout(self):
        # /proc/keys shows the time left in its largest unit, rounded down: 6 hours just set read "6h",
        # a second later "5h".
        six_hours = {"6h", "5h"}
        cases = [("", six_hours), ("cache_timeout: 5400\n", {"1h"}), ("cache_timeout: 0\n", {"perm"}),
                 ("cache_timeout: soon\n", six_hours), ("cache_timeout: -5\n", six_hours)]
        for more, expiry in cases:
            with self.subTest(config=more):
                self.config(more)
                n.drop_key(self.db)
                self.assertEqual(self.rofi(MASTER), (0, LISTING))
                self.assertIn(proc_keys_expiry(n.key_description(self.db)), expiry)
        self.config("cache_timeout: 1\n")
        n.drop_key(self.db)
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        time.sleep(2.2)
        self.assertEqual(self.rofi(), (0, ASK))

    def test_without_a_keyring_it_says_so_and_lists(self):
        shim = keyring_failing_shim(self.dir)
        if shim is None:
            self.skipTest("needs a C compiler for the keyring-failing shim")
        env = {"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"}
        rc, out = self.rofi(MASTER, extra_env=env)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "Master password not cached: the kernel keyring is not available "
                              "(Function not implemented)\n" + LISTING)
        self.assertIsNone(n.keyring_payload(self.db))
        self.assertNothingOnDisk()
        self.assertEqual(self.rofi(extra_env=env), (0, ASK))

    def test_with_the_real_launcher(self):
        n.require_tools(self, "rofi", "xdotool")
        env = s.environment(self.home, self.x.env())
        launcher = subprocess.Popen(["rofi", "-modi", "tw:%s rofi" % os.path.abspath(s.BIN), "-show", "tw"],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            xdotool(env, "search", "--sync", "--onlyvisible", "--class", "rofi")
            time.sleep(0.5)
            xdotool(env, "type", "--delay", "30", MASTER)
            xdotool(env, "key", "Return")
            # The launcher runs the command, which caches the password once it has opened the
            # database and then prints the listing.
            deadline = time.monotonic() + 30
            while n.keyring_payload(self.db) is None and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(1.0)
            xdotool(env, "type", "--delay", "30", "Banking/Bank")
            xdotool(env, "key", "Return")
            # The copy prints nothing, so the launcher closes.
            self.assertEqual(launcher.wait(timeout=30), 0)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()
        self.assertEqual(self.x.clipboard(), b"bank-pw")
        self.assertEqual(n.keyring_payload(self.db), b"\0" + MASTER.encode())
        self.assertNothingOnDisk()


def xdotool(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, check=True, timeout=20, capture_output=True)


def proc_keys_expiry(description):
    """The expiry column of /proc/keys for the key: "perm", or the time left in its largest unit."""
    with open("/proc/keys") as f:
        for line in f:
            fields = line.split(None, 8)
            if len(fields) == 9 and fields[8].rstrip("\n").split(": ")[0] == description:
                return fields[3]
    return None


def keyring_failing_shim(dir):
    """A preload library whose add_key fails as on a kernel without keys, or None without a compiler."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        return None
    src = os.path.join(dir, "nokeys.c")
    lib = os.path.join(dir, "nokeys.so")
    with open(src, "w") as f:
        f.write("#include <errno.h>\n"
                "int add_key(const char *t, const char *d, const void *p, unsigned long n, int r) {\n"
                "  (void)t; (void)d; (void)p; (void)n; (void)r; errno = ENOSYS; return -1;\n}\n")
    subprocess.run([cc, "-shared", "-fPIC", "-o", lib, src], check=True)
    return lib


if __name__ == "__main__":
    s.main()
