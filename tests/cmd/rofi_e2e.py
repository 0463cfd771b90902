"""tarnwick rofi: the launcher exchange, the cache of the master password and the transformed key in the
kernel keyring, and the real rofi."""
import os
import shutil
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor

import e2e as n
from e2e import harness as s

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
QUESTION = "Type the path of your KeePass database\n"
# The same questions as rows of rofi's script mode: the password question's info names it; the path
# question cannot be picked, only answered.
ASK_ROW = "Enter Master Password\0info\x1fquestion:master-password\n"
QUESTION_ROW = "Type the path of your KeePass database\0nonselectable\x1ftrue\x1finfo\x1fquestion:database\n"


def message(text):
    return "\0message\x1f%s\n" % text
WRONG = "Error: Wrong password? Database integrity check failed"
ADDED = LISTING + "Personal/Added\n"
# A menu line that cannot be picked, as rofi's script mode reads it.
NOTE = "%s\0nonselectable\x1ftrue\n"
CHANGED = NOTE % "The cached master password no longer opens the database: type the current one"
FULL = NOTE % ("Master password not cached: the kernel keyring of this user is full: keyctl show @u lists its "
               "keys and keyctl invalidate frees one, or raise /proc/sys/kernel/keys/maxkeys and maxbytes")


class OwnDatabaseTest(n.OwnDatabaseTest):
    prefix = "tarnwick-rofi-"
    master = MASTER
    tree = TREE


class RofiTest(OwnDatabaseTest):
    def setUp(self):
        super().setUp()
        self.config("")

    def config(self, more):
        self.home.write_config("database: %s\n%s" % (self.db, more))

    def rofi(self, *args, extra_env=None):
        # Pipes, as the launcher runs it: a copy tool left holding them would hang this call.
        r = s.run(["rofi"] + list(args), self.home, extra_env=self.x.env(extra_env), timeout=30)
        return r.returncode, r.stdout.decode()

    def counted(self, *args):
        """Runs the test build; returns the exit status, the output and how many key derivations ran."""
        return n.counted_rofi(self.home, self.x, *args, timeout=30)

    def resave_elsewhere(self):
        """Adds the entry Personal/Added with keepassxc-cli (Personal is the file's root group), which writes a
        new KDF salt."""
        subprocess.run(["keepassxc-cli", "add", "-q", self.db, "Added"], input=(MASTER + "\n").encode(),
                       check=True, capture_output=True)

    def assertCached(self, password):
        """The database's record holds this password (None: none) and a transformed key."""
        self.assertEqual(n.cached_password(self.db), password)
        key = n.cached_key(self.db)
        self.assertIsNotNone(key)
        self.assertEqual(len(key), 64)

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
            self.assertEqual((rc, out.splitlines()[-2:]), (1, [WRONG, n.key_file_hint(self.home)]))
            self.assertIsNone(n.cache_key(self.db))
        # The password opens the database: cached, then the listing.
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        self.assertCached(MASTER.encode())
        self.assertNothingOnDisk()
        # From now on the cache serves every call.
        self.assertEqual(self.rofi(), (0, LISTING))
        self.assertEqual(self.rofi("Personal/Banking/Bank"), (0, ""))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        # A "/" inside a name: the printed line names the entry all the same.
        self.x.set_clipboard(b"before")
        self.assertEqual(self.rofi("Personal/with/slash"), (0, ""))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"slash-pw")
        # Only the exact lines it printed name entries.
        for line in ["personal/banking/bank", "Personal/Banking/Ban", "Personal/with/slas", "Personal"]:
            self.x.set_clipboard(b"before")
            rc, out = self.rofi(line)
            self.assertEqual((rc, out.splitlines()[-1]), (1, "Error: Invalid Path"))
            self.assertEqual(self.x.clipboard(), b"before")
        self.assertNothingOnDisk()

    def test_a_cached_password_that_no_longer_opens_is_dropped(self):
        # Changed in KeePassXC: the menu asks again at once, saying why, and a pick from the old menu is
        # not taken for the new password.
        for args in [(), ("Personal/Wifi",)]:
            with self.subTest(args=args):
                n.drop_key(self.db)
                n.make_db(self.db, MASTER, TREE)
                self.assertEqual(self.rofi(MASTER), (0, LISTING))
                n.make_db(self.db, "changed-master", TREE)
                self.assertEqual(self.counted(*args), (0, CHANGED + ASK, 1))
                # The password and the transformed key are forgotten together.
                self.assertIsNone(n.cache_key(self.db))
                self.assertEqual(self.rofi(), (0, ASK))
                self.assertEqual(self.rofi("changed-master"), (0, LISTING))
                self.assertCached(b"changed-master")

    def test_a_password_changed_elsewhere_with_the_real_launcher(self):
        # The menu opens on the line saying why and the question; the new password typed there opens the
        # database, which the pick then copies from.
        n.require_tools(self, "rofi", "xdotool")
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        n.make_db(self.db, "changed-master", TREE)
        env = s.environment(self.home, self.x.env())
        with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.BIN)) as launcher:
            n.wait_until(lambda: n.cache_key(self.db) is None, 30)
            self.assertIsNone(n.cache_key(self.db))
            self.assertEqual(launcher.unlock_then_pick(self.db, "changed-master", "Banking/Bank"), 0)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        self.assertCached(b"changed-master")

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
        # A stale cache in the keyring is not even tried while the file is there.
        n.plant_cache(self.db, password=b"stale")
        wrong = [WRONG, n.key_file_hint(self.home)]
        for content, want in [(MASTER.encode(), (0, LISTING)), (MASTER.encode() + b"\n", (1, wrong))]:
            with open(pw, "wb") as f:
                f.write(content)
            rc, out = self.rofi()
            self.assertEqual((rc, out if rc == 0 else out.splitlines()[-2:]), want)
            with open(pw, "rb") as f:
                self.assertEqual(f.read(), content)
            self.assertEqual(n.cached_password(self.db), b"stale")
        os.remove(pw)
        self.assertEqual(self.rofi(), (0, CHANGED + ASK))
        self.assertIsNone(n.cache_key(self.db))

    def test_cache_timeout(self):
        # /proc/keys shows the time left in its largest unit, rounded down: 6 hours just set read "6h",
        # a second later "5h".
        six_hours = {"6h", "5h"}
        cases = [("", six_hours), ("cache_timeout: 5400\n", {"1h"}), ("cache_timeout: 0\n", {"perm"})]
        for more, expiry in cases:
            with self.subTest(config=more):
                self.config(more)
                n.drop_key(self.db)
                self.assertEqual(self.rofi(MASTER), (0, LISTING))
                # One key holds the password and the transformed key, and expires at the deadline it holds.
                self.assertIn(proc_keys_expiry(n.cache_key(self.db)), expiry)
                record = n.cache_record(self.db)
                self.assertEqual(record["deadline"] == 0, expiry == {"perm"})
        # A value that is not seconds is said, and nothing is asked for or cached.
        for bad in ["soon", "-5"]:
            self.config("cache_timeout: %s\n" % bad)
            n.drop_key(self.db)
            self.assertEqual(self.rofi(MASTER), (1, 'Error: %s: cache_timeout takes a whole number of seconds from 0 '
                                                    'to 999999999, not "%s"\n' % (self.home.config_file, bad)))
            self.assertIsNone(n.cache_key(self.db))
        self.config("cache_timeout: 1\n")
        n.drop_key(self.db)
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        # The kernel ends an expired key by itself: the cache is gone once the keyring says so.
        n.wait_until(lambda: n.cached_password(self.db) is None, 10, what="the cached password's expiry")
        self.assertEqual(self.rofi(), (0, ASK))

    def test_without_a_keyring_it_says_so_and_asks_again(self):
        shim = keyring_failing_shim(self.dir)
        if shim is None:
            self.skipTest("needs a C compiler for the keyring-failing shim")
        env = {"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"}
        rc, out = self.rofi(MASTER, extra_env=env)
        # No menu that the next call could not serve: it would take the line picked for the password.
        self.assertEqual(rc, 0)
        self.assertEqual(out, NOTE % "Master password not cached: the kernel keyring is not available "
                                     "(Function not implemented)" + ASK)
        self.assertIsNone(n.cache_key(self.db))
        self.assertNothingOnDisk()
        self.assertEqual(self.rofi(extra_env=env), (0, ASK))

    def test_with_the_real_launcher(self):
        n.require_tools(self, "rofi", "xdotool")
        log = os.path.join(self.home.path, "kdf.log")
        env = s.environment(self.home, self.x.env({"TARNWICK_TEST_KDF_LOG": log}))
        with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.HOOKS_BIN)) as launcher:
            # The copy prints nothing, so the launcher closes.
            self.assertEqual(launcher.unlock_then_pick(self.db, MASTER, "Banking/Bank"), 0)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        self.assertCached(MASTER.encode())
        self.assertNothingOnDisk()
        # The password typed into the menu was derived from once; the pick took the cached key.
        with open(log) as f:
            self.assertEqual(len(f.readlines()), 1)

    def test_a_cached_call_runs_no_key_derivation(self):
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        self.assertEqual(self.counted(), (0, LISTING, 0))
        self.assertEqual(self.counted("Personal/Banking/Bank"), (0, "", 0))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        # The program that is installed never reads the test build's variables.
        n.drop_key(self.db)
        log = os.path.join(self.home.path, "kdf.log")
        self.assertEqual(self.rofi(MASTER, extra_env={"TARNWICK_TEST_KDF_LOG": log}), (0, LISTING))
        self.assertFalse(os.path.exists(log))

    def test_a_save_elsewhere_costs_one_derivation(self):
        # The password is cached for 90 minutes; the re-derived key expires with it, not 6 hours later.
        self.config("cache_timeout: 5400\n")
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        before = n.cache_record(self.db)
        self.resave_elsewhere()
        self.config("")
        self.assertEqual(self.counted(), (0, ADDED, 1))
        after = n.cache_record(self.db)
        self.assertNotEqual(after["key"][:32], before["key"][:32])
        self.assertEqual(after["deadline"], before["deadline"])
        self.assertEqual(self.counted(), (0, ADDED, 0))
        self.assertEqual(self.counted("Personal/Added"), (0, "", 0))
        self.assertCached(MASTER.encode())
        self.assertEqual(proc_keys_expiry(n.cache_key(self.db)), "1h")

    def test_parallel_calls_while_the_file_is_re_saved_keep_the_cache(self):
        # Calls that each find the kept key stale (keepassxc-cli writes a new salt on every save) store
        # their new keys at once: the record is updated in place, never lost.
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        stop = threading.Event()
        saves = []

        def resave():
            while not stop.is_set():
                subprocess.run(["keepassxc-cli", "add", "-q", self.db, "Added %d" % len(saves)],
                               input=(MASTER + "\n").encode(), check=True, capture_output=True)
                saves.append(1)

        def call(i):
            log = os.path.join(self.home.path, "kdf-%d.log" % i)
            r = s.run(["rofi"], self.home, extra_env=self.x.env({"TARNWICK_TEST_KDF_LOG": log}), timeout=60,
                      binary=s.HOOKS_BIN)
            derived = 0
            if os.path.exists(log):
                with open(log) as f:
                    derived = len(f.readlines())
                os.remove(log)
            return r.returncode, r.stdout.decode(), derived

        saver = threading.Thread(target=resave)
        saver.start()
        results = []
        try:
            with ThreadPoolExecutor(max_workers=20) as pool:
                # Ten rounds at least, and on until two saves fell among them: the calls may well
                # be quicker than keepassxc-cli's saves.
                round_ = 0
                while round_ < 10 or (len(saves) < 2 and round_ < 200):
                    results += pool.map(call, range(round_ * 20, round_ * 20 + 20))
                    round_ += 1
        finally:
            stop.set()
            saver.join()
        print("\n%d calls, 20 at a time, during %d saves; derivations per call: %s" % (
            len(results), len(saves), {d: sum(1 for r in results if r[2] == d) for d in sorted({r[2] for r in results})}))
        self.assertGreaterEqual(len(saves), 2)
        for rc, out, derived in results:
            self.assertEqual(rc, 0, out)
            self.assertTrue(out.startswith(LISTING), out)
            self.assertLessEqual(derived, 1, out)
        self.assertCached(MASTER.encode())
        # The key kept at the end is the file's, or one call derives it once.
        rc, out, derived = self.counted()
        self.assertEqual((rc, derived <= 1), (0, True), out)
        self.assertEqual(self.counted()[2], 0)

    def test_a_wrong_transformed_key_is_replaced_from_the_password(self):
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        good = n.cached_key(self.db)
        wrong = good[:32] + bytes(b ^ 0x5a for b in good[32:])
        n.plant_cache(self.db, password=MASTER.encode(), key=wrong)
        self.assertEqual(self.counted(), (0, LISTING, 1))
        self.assertEqual(n.cached_key(self.db), good)
        self.assertEqual(self.counted(), (0, LISTING, 0))

    def test_without_cache_password_only_the_transformed_key_is_kept(self):
        self.config("cache_password: false\n")
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        self.assertCached(None)
        printed = subprocess.run(["keyctl", "print", n.cache_key(self.db)], capture_output=True, check=True).stdout
        self.assertNotIn(MASTER.encode(), printed)
        self.assertNotIn(MASTER.encode().hex().encode(), printed)
        self.assertEqual(self.counted(), (0, LISTING, 0))
        self.assertEqual(self.counted("Personal/Wifi"), (0, "", 0))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"wifi-pw")
        # A new salt: the key no longer fits and there is no password to derive from, so ask again.
        self.resave_elsewhere()
        self.assertEqual(self.counted(), (0, ASK, 0))
        self.assertIsNone(n.cache_key(self.db))
        self.assertEqual(self.counted(MASTER), (0, ADDED, 1))
        # A key that the file refuses counts as nothing cached, as well.
        key = n.cached_key(self.db)
        n.plant_cache(self.db, key=key[:32] + bytes(32))
        self.assertEqual(self.counted(), (0, ASK, 0))
        self.assertIsNone(n.cache_key(self.db))

    def test_a_damaged_or_half_written_file_keeps_the_cache(self):
        self.assertEqual(self.counted(MASTER), (0, LISTING, 1))
        cache = n.cache_payload(self.db)
        with open(self.db, "rb") as f:
            good = f.read()
        cases = [("empty", b"", "Error: %s is empty" % self.db),
                 ("cut inside the header", good[:100], "Error: unexpected EOF"),
                 ("half written", good[:len(good) // 2], None),
                 ("a payload byte changed", good[:-300] + bytes([good[-300] ^ 1]) + good[-299:], None),
                 ("a header byte changed", good[:20] + bytes([good[20] ^ 1]) + good[21:], None)]
        for name, data, message in cases:
            with self.subTest(name):
                with open(self.db, "wb") as f:
                    f.write(data)
                rc, out, derived = self.counted()
                self.assertEqual((rc, derived), (1, 0), out)
                self.assertTrue(out.splitlines()[-1].startswith("Error: "), out)
                self.assertNotIn("Wrong password?", out)
                if message:
                    self.assertEqual(out.splitlines()[-1], message)
                self.assertEqual(n.cache_payload(self.db), cache)
        with open(self.db, "wb") as f:
            f.write(good)
        self.assertEqual(self.counted(), (0, LISTING, 0))

    def test_the_password_argument_leaves_the_command_line(self):
        cmdline, rc, out = n.cmdline_while_deriving(["rofi", MASTER], s.environment(self.home, self.x.env()))
        self.assertIsNotNone(cmdline)
        self.assertNotIn(MASTER.encode(), cmdline)
        self.assertEqual(cmdline.strip(b"\0").split(b"\0"), [s.HOOKS_BIN.encode(), b"rofi"])
        self.assertEqual((rc, out), (0, LISTING))
        self.assertCached(MASTER.encode())


    def test_get_never_reads_the_launchers_cache(self):
        self.assertEqual(self.rofi(MASTER), (0, LISTING))
        cache = n.cache_payload(self.db)
        for typed, status in [("wrong", 1), (MASTER, 0)]:
            p = s.Pty(["get", "Personal/Wifi"], self.home, extra_env=self.x.env())
            try:
                p.expect("Master Password")
                n.wait_for_no_echo(p)
                p.send(typed + "\n")
                self.assertEqual(p.wait(timeout=30), status, p.output)
            finally:
                p.close()
        self.assertEqual(n.cache_payload(self.db), cache)


class FirstRunTest(OwnDatabaseTest):
    """A fresh account, no configuration at all, and the first thing run is the launcher."""
    config_dir = False

    def launcher_call(self, *args, retv="2"):
        r = s.run(["rofi"] + list(args), self.home, extra_env=self.x.env({"ROFI_RETV": retv}), timeout=30)
        return r.returncode, r.stdout.decode()

    def config_text(self):
        with open(self.home.config_file) as f:
            return f.read()

    def test_the_path_is_asked_for_in_the_menu(self):
        self.assertEqual(self.launcher_call(retv="0"), (0, QUESTION_ROW))
        self.assertEqual(mode(os.path.join(self.home.path, ".config")), 0o700)
        self.assertEqual(mode(self.home.config_dir), 0o755)
        self.assertEqual(self.config_text(), "{}\n")
        # Refused with one line above the question, which never repeats what was typed (it may be a
        # password typed into the wrong question): no file there, a folder, a FIFO (at once, though
        # no writer comes), a relative path, a blank answer, two arguments.
        missing = os.path.join(self.dir, "missing.kdbx")
        fifo = os.path.join(self.dir, "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        cases = [([missing], message("No database there: No such file or directory") + QUESTION_ROW),
                 ([self.dir], message("No database there: not a regular file (a directory)") + QUESTION_ROW),
                 ([fifo], message("No database there: not a regular file (a FIFO)") + QUESTION_ROW),
                 (["hunter2"], message("Not a database path: type the full path, beginning with / or ~/") + QUESTION_ROW),
                 (["   "], QUESTION_ROW),
                 (["a", "b"], QUESTION_ROW)]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.launcher_call(*args), (0, want))
                self.assertEqual(self.config_text(), "{}\n")
        # A file: saved, trimmed as the terminal's answer would be; then the master password, then the menu.
        self.assertEqual(self.launcher_call("  %s " % self.db), (0, ASK_ROW))
        self.assertEqual(self.config_text(), "database: %s\n" % self.db)
        rc, out = self.launcher_call(MASTER)
        self.assertEqual((rc, lines_of(out)), (0, LISTING))
        self.assertEqual(self.launcher_call("Personal/Banking/Bank", retv="1"), (0, ""))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        self.assertEqual(self.config_text(), "database: %s\n" % self.db)

    def test_a_path_typed_from_the_home_directory_is_checked_there_and_saved_as_typed(self):
        kp = os.path.join(self.home.path, "kp")
        os.mkdir(kp)
        shutil.copy(self.db, os.path.join(kp, "db.kdbx"))
        self.assertEqual(self.launcher_call(retv="0"), (0, QUESTION_ROW))
        cases = [("~/kp/nothing.kdbx", message("No database there: No such file or directory") + QUESTION_ROW),
                 ("~/kp", message("No database there: not a regular file (a directory)") + QUESTION_ROW),
                 ("~kp/db.kdbx", message("Not a database path: type the full path, beginning with / or ~/")
                  + QUESTION_ROW)]
        for typed, want in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.launcher_call(typed), (0, want))
                self.assertEqual(self.config_text(), "{}\n")
        self.assertEqual(self.launcher_call("~/kp/db.kdbx"), (0, ASK_ROW))
        self.assertEqual(self.config_text(), "database: ~/kp/db.kdbx\n")
        rc, out = self.launcher_call(MASTER)
        self.assertEqual((rc, lines_of(out)), (0, LISTING))

    def test_off_the_launcher_the_terminal_is_asked(self):
        # Without a terminal nothing is asked at start-up, so the command's own question comes; on a
        # terminal start-up asks, with or without ROFI_RETV.
        r = s.run(["rofi"], self.home, stdin=b"", extra_env=self.x.env())
        self.assertEqual((r.returncode, r.stdout.decode()), (0, QUESTION))
        self.home.cleanup()
        self.home = s.Home(with_config_dir=False)
        p = s.Pty(["rofi"], self.home, extra_env=self.x.env({"ROFI_RETV": "0"}))
        try:
            p.expect("Path to KeePass Database:")
            p.send(self.db + "\r")
            p.expect("Enter Master Password\r\n")
            self.assertEqual(p.wait(), 0)
        finally:
            p.close()
        self.assertEqual(self.config_text(), "database: %s\n" % self.db)

    def test_with_the_real_launcher(self):
        n.require_tools(self, "rofi", "xdotool")
        log = os.path.join(self.dir, "transcript.log")
        wrapper = os.path.join(self.dir, "logged-tarnwick")
        with open(wrapper, "w") as f:
            f.write(TRANSCRIBING_WRAPPER % {"log": log})
        os.chmod(wrapper, 0o755)
        env = s.environment(self.home, self.x.env({"TW_BIN": os.path.abspath(s.BIN), "TW_MASK": MASTER}))

        def calls():
            if not os.path.exists(log):
                return 0
            with open(log) as f:
                return f.read().count("    exit ")

        def answer(text, after):
            n.wait_until(lambda: calls() >= after, 30, interval=0.1)
            # The launcher reads a call's output before it takes the next key.
            launcher.answer(text)

        with n.RealLauncher(env, "%s rofi" % wrapper, mode="tarnwick") as launcher:
            answer(os.path.join(self.dir, "no-such.kdbx"), 1)
            answer(self.db, 2)
            answer(MASTER, 3)
            answer("Banking/Bank", 4)
            self.assertEqual(launcher.proc.wait(timeout=30), 0)
        with open(log) as f:
            transcript = f.read()
        print("\nfirst run under rofi (menu lines after each call):\n" + transcript)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        self.assertEqual(self.config_text(), "database: %s\n" % self.db)
        self.assertEqual(mode(os.path.join(self.home.path, ".config")), 0o700)
        self.assertNotIn(MASTER, transcript)
        self.assertEqual(n.files_containing(self.home.path, MASTER.encode()), [])
        self.assertEqual(transcript.count("    exit 0\n"), 5, transcript)


# Stands between the launcher and the program, noting each call's environment and arguments (the master
# password masked) and the menu lines printed back, with the protocol's \0 and \x1f bytes made visible. The
# output goes through a file: a shell variable would drop the NUL bytes.
TRANSCRIBING_WRAPPER = """#!/bin/sh
{ printf 'call ROFI_RETV=%%s ROFI_INFO=%%s' "$ROFI_RETV" "$ROFI_INFO"
  for a in "$@"; do [ "$a" = "$TW_MASK" ] && a='<master password>'; printf ' [%%s]' "$a"; done
  echo; } >> %(log)s
out=$(mktemp)
"$TW_BIN" "$@" > "$out"; rc=$?
sed -e 's/\\x00/\\\\0/g' -e 's/\\x1f/\\\\x1f/g' -e 's/^/    | /' "$out" >> %(log)s
echo "    exit $rc" >> %(log)s
cat "$out"; rm -f "$out"
exit $rc
"""


def lines_of(out):
    """The rows' texts of a page of rofi's script mode, mode options and row options left out, each ended by a
    line end: what the bare listing prints."""
    return "".join(line.split("\0", 1)[0] + "\n" for line in out.splitlines() if line and not line.startswith("\0"))


def mode(path):
    return os.stat(path).st_mode & 0o777


def proc_keys_expiry(key):
    """The expiry column of /proc/keys for the key id: "perm", or the time left in its largest unit."""
    with open("/proc/keys") as f:
        for line in f:
            fields = line.split()
            if fields and int(fields[0], 16) == int(key):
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
