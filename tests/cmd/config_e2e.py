"""End-to-end tests of the configuration at start-up: the path question (only on a terminal), search,
key case, refused and broken files, warnings and bad values, and the write-back."""
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import e2e as n
from e2e import harness as e2e

QUESTION = "Path to KeePass Database:"
HELP_END = 'Use "tarnwick [command] --help" for more information about a command.'
MASTER = "config-master-7"
FLAT = ": the file holds one plain value per key"


def key_file_hint(home):
    return 'If the database also needs a key file, add "keyfile: <path of the key file>" to %s' % home.config_file


def not_configured(home):
    return "Error: no database configured: set database: in %s\n" % home.config_file


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def throwaway_uid():
    """A uid that no account has: a new user with nothing of its own."""
    for uid in range(61000 + os.getpid() % 500, 62000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise unittest.SkipTest("no free uid")


class Terminal(e2e.Pty):
    """The program on a pseudo-terminal, answering questions as a person would: each answer only once
    its question has been asked, so that the echo of the answers comes in the order of the output."""

    def answer(self, question, text, timeout=30):
        asked = self.answered.get(question, 0) + 1
        deadline = time.monotonic() + timeout
        while self.output.count(question.encode()) < asked:
            if time.monotonic() > deadline or (not self._read(0.1) and self.proc.poll() is not None):
                raise AssertionError("%r not asked %d times; output so far: %r" % (question, asked, self.output))
        self.answered[question] = asked
        self.send(text + "\r")

    @property
    def answered(self):
        if not hasattr(self, "_answered"):
            self._answered = {}
        return self._answered


class ConfigTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-config-")
        cls.db = os.path.join(cls.dir, "db.kdbx")
        with open(cls.db, "wb") as f:
            f.write(b"not opened by these tests\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        os.umask(0o022)
        self.home = e2e.Home()

    def tearDown(self):
        self.home.cleanup()

    def on_terminal(self, args, answers, home=None, extra_env=None):
        """Runs on a pseudo-terminal, answering each path question in turn; returns (status, output)."""
        p = Terminal(args, home or self.home, extra_env=extra_env)
        try:
            for text in answers:
                p.answer(QUESTION, text)
            rc = p.wait()
        finally:
            p.close()
        return rc, p.output.decode().replace("\r\n", "\n")

    def test_first_run_on_a_terminal_asks_until_a_database_is_named(self):
        missing = os.path.join(self.dir, "missing.kdbx")
        shutil.copy(self.db, os.path.join(self.home.path, "my db.kdbx"))
        rc, out = self.on_terminal(["--help"], ["", "  ", missing, self.dir, "  ~/my db.kdbx  "])
        self.assertEqual(rc, 0, out)
        want = ("Config file not found.\n" + QUESTION + "\n\n" + QUESTION + "\n  \nCannot be blank\n" + QUESTION + "\n" +
                missing + "\nopen %s: No such file or directory\n" % missing + QUESTION + "\n" + self.dir +
                "\nopen %s: not a regular file (a directory)\n" % self.dir + QUESTION + "\n  ~/my db.kdbx  \n" +
                key_file_hint(self.home) + "\nCLI for Managing KeePass Files\n")
        self.assertTrue(out.startswith(want), out)
        self.assertTrue(out.endswith(HELP_END + "\n"), out)
        self.assertEqual(mode(self.home.config_dir), 0o755)
        self.assertEqual(mode(self.home.config_file), 0o644)
        # Saved as typed: "~/" stays, and means the home directory at every start.
        self.assertEqual(read(self.home.config_file), b"database: ~/my db.kdbx\n")
        self.assertEqual(os.listdir(self.home.config_dir), ["tarnwick.yaml"])

    def test_end_of_input_at_the_question_ends_with_status_1(self):
        p = Terminal(["test"], self.home)
        try:
            p.expect(QUESTION)
            p.send(b"\x04")
            self.assertEqual(p.wait(), 1)
        finally:
            p.close()
        self.assertEqual(read(self.home.config_file), b"{}\n")

    def test_an_empty_database_value_is_asked_for_and_added(self):
        for text, want in [("", b"database: %s\n"), ("database:\n", b"database: %s\n"),
                           ("database: ~\n", b"database: %s\n"), ("database: ''\n", b"database: %s\n"),
                           ("cache_timeout: 60\n", b"cache_timeout: 60\ndatabase: %s\n")]:
            with self.subTest(text=text):
                self.home.write_config(text)
                rc, out = self.on_terminal(["test"], [self.db])
                self.assertEqual((rc, out), (0, QUESTION + "\n" + self.db + "\n"))
                self.assertEqual(read(self.home.config_file), want % self.db.encode())

    def test_without_a_terminal_nothing_is_asked_and_the_command_says_what_to_set(self):
        # Standard input or standard output not a terminal: a pipe may hold a password, or be read
        # by a shell. The directory and an empty file are still made, for the user to fill in.
        r = e2e.run(["get", "Passwords/Wifi"], self.home, stdin=(MASTER + "\n").encode())
        self.assertEqual((r.returncode, r.stdout.decode()), (1, not_configured(self.home)))
        self.assertEqual(read(self.home.config_file), b"{}\n")
        self.assertEqual(mode(self.home.config_file), 0o644)
        # A terminal on standard input alone is not enough.
        master, slave = os.openpty()
        try:
            r = subprocess.run([e2e.BIN, "get", "x"], stdin=slave, capture_output=True, timeout=30,
                               env=e2e.environment(self.home))
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual((r.returncode, r.stdout.decode()), (1, not_configured(self.home)))

    def test_missing_parents_are_made_private(self):
        # A fresh account has no .config; a directory named in XDG_CONFIG_HOME may not exist either.
        home = e2e.Home(with_config_dir=False)
        xdg = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        try:
            r = e2e.run(["test"], home)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
            self.assertEqual(mode(os.path.join(home.path, ".config")), 0o700)
            self.assertEqual(mode(home.config_dir), 0o755)
            self.assertEqual(read(home.config_file), b"{}\n")

            deep = os.path.join(xdg, "a", "b")
            r = e2e.run(["test"], home, extra_env={"XDG_CONFIG_HOME": deep})
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual([mode(os.path.join(xdg, "a")), mode(deep), mode(os.path.join(deep, "tarnwick"))],
                             [0o700, 0o700, 0o755])
            self.assertEqual(read(os.path.join(deep, "tarnwick", "tarnwick.yaml")), b"{}\n")
        finally:
            home.cleanup()
            shutil.rmtree(xdg)

    def test_a_directory_that_cannot_be_made_ends_with_the_error(self):
        blocker = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        try:
            with open(os.path.join(blocker, "file"), "w"):
                pass
            xdg = os.path.join(blocker, "file", "cfg")
            r = e2e.run(["test"], self.home, extra_env={"XDG_CONFIG_HOME": xdg})
            # The outermost directory that cannot be made is the one named.
            self.assertEqual((r.returncode, r.stdout.decode()), (1, "mkdir %s: Not a directory\n" % xdg))
            self.assertEqual(os.listdir(blocker), ["file"])
        finally:
            shutil.rmtree(blocker)

    def test_the_xdg_variables_and_home(self):
        cfg = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        work = tempfile.mkdtemp(prefix="tarnwick-cwd-")
        try:
            r = e2e.run(["test"], self.home, extra_env={"XDG_CONFIG_HOME": cfg})
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(read(os.path.join(cfg, "tarnwick", "tarnwick.yaml")), b"{}\n")
            self.assertFalse(os.path.exists(self.home.config_dir))
            # Relative paths are ignored in the XDG variables and refused in HOME: none may make a
            # configuration below the working directory.
            r = subprocess.run([e2e.BIN, "test"], capture_output=True, timeout=30, cwd=work,
                               env=e2e.environment(self.home, {"XDG_CONFIG_HOME": "rel", "XDG_CONFIG_DIRS": "rel2"}))
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(read(self.home.config_file), b"{}\n")
            r = subprocess.run([e2e.BIN, "test"], capture_output=True, timeout=30, cwd=work,
                               env=e2e.environment("rel/home"))
            self.assertEqual((r.returncode, r.stdout.decode()),
                             (1, 'Can\'t retrieve default config: HOME is not an absolute path: "rel/home"\n'))
            self.assertEqual(os.listdir(work), [])
        finally:
            shutil.rmtree(cfg)
            shutil.rmtree(work)

    def test_a_valid_file_is_used_without_a_question_and_left_byte_for_byte(self):
        for text in ["database: %s\n", "Database: %s  # mine\n", "# settings\nclip_timeout: 20\nDATABASE: '%s'\n"]:
            with self.subTest(text=text):
                self.home.write_config(text % self.db)
                before = os.stat(self.home.config_file)
                r = e2e.run(["test"], self.home)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(read(self.home.config_file), (text % self.db).encode())
                self.assertEqual(os.stat(self.home.config_file).st_ino, before.st_ino)

    def test_json_name_comes_before_yaml_and_a_later_directory_is_used_in_place(self):
        self.home.write_config("database: /from-json\n", name="tarnwick.json")
        self.home.write_config("database: /from-yaml\n")
        r = e2e.run(["get", "x"], self.home)
        self.assertEqual(r.stdout.decode().splitlines()[-1],
                         "Error: open /from-json: No such file or directory (set as database: in %s)"
                         % os.path.join(self.home.config_dir, "tarnwick.json"))
        system = tempfile.mkdtemp(prefix="tarnwick-xdg-dirs-")
        try:
            os.mkdir(os.path.join(system, "tarnwick"))
            shared = os.path.join(system, "tarnwick", "tarnwick.yaml")
            with open(shared, "w") as f:
                f.write("Database: /shared.kdbx\n")
            home = e2e.Home()
            r = e2e.run(["get", "x"], home, extra_env={"XDG_CONFIG_DIRS": "/nonexistent:" + system})
            self.assertEqual(r.stdout.decode(),
                             "Error: open /shared.kdbx: No such file or directory (set as database: in %s)\n" % shared)
            self.assertEqual(read(shared), b"Database: /shared.kdbx\n")
            self.assertFalse(os.path.exists(home.config_dir))
            home.cleanup()
        finally:
            shutil.rmtree(system)

    def test_mistakes_in_the_file_are_said(self):
        path = self.home.config_file
        seconds = " takes a whole number of seconds from 0 to 999999999, not "
        cases = [
            # An unknown key is a warning; the rest of the file is used.
            ("clip_timout: 5\ndatabase: /nowhere.kdbx\n",
             'Warning: %s: unknown key "clip_timout" (did you mean "clip_timeout"?)\n' % path,
             "Error: open /nowhere.kdbx: No such file or directory (set as database: in %s)\n" % path),
            ("database: /nowhere.kdbx\ncache_timeout: 1h\n", "",
             'Error: %s: cache_timeout%s"1h"\n' % (path, seconds)),
            ("database: /nowhere.kdbx\ncopy_tool: pbcopy\n", "",
             'Error: %s: copy_tool takes one of auto, xclip, xsel, wl-copy, termux-clipboard-set, clip.exe, '
             'not "pbcopy"\n' % path),
            # A NUL would cut the path short and open some other file.
            ('database: "%s\\0.old"\n' % self.db, "",
             'Error: %s: database takes a path (without NUL characters), not "%s\\x00.old"\n' % (path, self.db)),
            # Control characters of outside text are shown escaped, never sent to the terminal.
            ('database: "/tmp/\\e[31mred\\nline"\n', "",
             "Error: open /tmp/\\x1b[31mred\\nline: No such file or directory (set as database: in %s)\n" % path),
            ('database: %s\nkeyfile: "/tmp/\\e[31mred\\nkey"\n' % self.db, "",
             "Error: key file /tmp/\\x1b[31mred\\nkey: No such file or directory\n"),
        ]
        for text, stderr_start, stdout in cases:
            with self.subTest(text=text):
                self.home.write_config(text)
                r = e2e.run(["get", "x"], self.home, stdin=(MASTER + "\n").encode())
                self.assertEqual((r.returncode, r.stdout.decode()), (1, stdout))
                self.assertTrue(r.stderr.decode().startswith(stderr_start), r.stderr)
                self.assertEqual(read(path), text.encode())

    def test_a_file_that_cannot_be_used_is_never_written_over(self):
        path = self.home.config_file
        bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n" + "".join(
            "%s: &%s [%s]\n" % (c, c, ", ".join(["*" + chr(ord(c) - 1)] * 9)) for c in "bcdefghi")
        cases = [
            ("database: /a\n- item\n# keep me\n", "While parsing config: %s:2:1: end of map not found" % path),
            ("database: &d /a\nkeyfile: *d\n", "While parsing config: %s:1:11: an anchor (&) is not allowed%s" % (path, FLAT)),
            (bomb, 'While parsing config: %s:1:4: "a" holds a list or mapping%s' % (path, FLAT)),
            ("database: !!binary aGk=\n",
             'While parsing config: %s:1:11: a tag ("tag:yaml.org,2002:binary") is not allowed%s' % (path, FLAT)),
            ("database:\n  path: /a\n", 'While parsing config: %s:2:3: "database" holds a list or mapping%s' % (path, FLAT)),
        ]
        for text, message in cases:
            with self.subTest(text=text[:40]):
                self.home.write_config(text)
                os.chmod(path, 0o600)
                started = time.monotonic()
                r = e2e.run(["get", "x"], self.home, stdin=(MASTER + "\n").encode())
                self.assertLess(time.monotonic() - started, 5)
                # Without a terminal the notes go to standard error, and the command ends with the reason.
                self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: %s\n" % message))
                self.assertTrue(r.stderr.decode().startswith(
                    "Config file found, but some other error occurred.\n%s\n" % message), r.stderr)
                self.assertEqual(read(path), text.encode())
                self.assertEqual(mode(path), 0o600)
                self.assertEqual(os.listdir(self.home.config_dir), ["tarnwick.yaml"])
        # On a terminal the path is asked for this run only; the file stays as it is.
        rc, out = self.on_terminal(["test"], [self.db])
        self.assertEqual(rc, 0, out)
        self.assertTrue(out.startswith("Config file found, but some other error occurred.\n"), out)
        self.assertEqual(read(path), cases[-1][0].encode())
        # Under the launcher the reason is all the menu shows, a row that cannot be picked: nothing typed there
        # is taken for a path.
        r = e2e.run(["rofi", MASTER], self.home, extra_env={"ROFI_RETV": "2"})
        self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: %s\0nonselectable\x1ftrue\n" % cases[-1][1]))
        self.assertEqual(read(path), cases[-1][0].encode())

    def test_files_that_are_not_small_regular_files_are_refused_without_waiting(self):
        os.makedirs(self.home.config_dir)
        path = self.home.config_file
        pw = os.path.join(self.home.config_dir, "pw")
        cases = [(lambda p: os.mkfifo(p), "not a regular file (a FIFO)"),
                 (lambda p: os.symlink("/dev/zero", p), "not a regular file (a character device)"),
                 (lambda p: write(p, b"database: /a\n#" + b"x" * (64 << 10)), "the file is larger than the limit of 64 KiB")]
        for make, reason in cases:
            with self.subTest(reason=reason):
                for p in (path, pw):
                    if os.path.lexists(p):
                        os.remove(p)
                make(path)
                r = e2e.run(["get", "x"], self.home, timeout=10)
                self.assertEqual(r.stdout.decode(), "Error: open %s: %s\n" % (path, reason))
                # The launcher's hand-written password file is read the same way.
                os.remove(path)
                self.home.set_database(self.db)
                make(pw)
                r = e2e.run(["rofi"], self.home, timeout=10, extra_env={"ROFI_RETV": "0"})
                self.assertEqual((r.returncode, r.stdout.decode()),
                                 (1, "Error: open %s: %s\0nonselectable\x1ftrue\n" % (pw, reason)))
                os.remove(path)

    def test_write_back_keeps_a_link_and_the_permission_bits(self):
        real_dir = tempfile.mkdtemp(prefix="tarnwick-real-")
        try:
            real = os.path.join(real_dir, "config.yaml")
            with open(real, "w") as f:
                f.write("# mine\nDatabase:\nclip_timeout: 9\n")
            os.chmod(real, 0o640)
            os.makedirs(self.home.config_dir)
            os.symlink(real, self.home.config_file)
            rc, out = self.on_terminal(["test"], [self.db])
            self.assertEqual(rc, 0, out)
            self.assertTrue(os.path.islink(self.home.config_file))
            self.assertEqual(read(real), b"clip_timeout: 9\ndatabase: %s\n" % self.db.encode())
            self.assertEqual(mode(real), 0o640)
            self.assertEqual(sorted(os.listdir(real_dir)), ["config.yaml"])
        finally:
            shutil.rmtree(real_dir)


class FirstContactTest(unittest.TestCase):
    """A new user of an account of its own, with a master password in a pipe: for every way that
    database can be unset, nothing is asked, nothing secret is saved, and the error says what to set."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to run the program as a throw-away user")
        n.require_tools(cls, "setpriv", "keepassxc-cli", "Xvfb")
        cls.uid = throwaway_uid()
        cls.as_user = ["setpriv", "--reuid=%d" % cls.uid, "--regid=%d" % cls.uid, "--clear-groups", "--"]
        cls.x = n.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def setUp(self):
        self.home = e2e.Home(with_config_dir=False)
        os.chown(self.home.path, self.uid, self.uid)

    def tearDown(self):
        self.home.cleanup()

    def own(self, text):
        """Gives the user a .config directory and, unless text is None, a configuration file holding text."""
        dirs = [os.path.join(self.home.path, ".config")] + ([self.home.config_dir] if text is not None else [])
        for d in dirs:
            os.makedirs(d, exist_ok=True)
            os.chown(d, self.uid, self.uid)
        if text is not None:
            self.home.write_config(text)
            os.chown(self.home.config_file, self.uid, self.uid)

    def run_as_user(self, args, stdin=b""):
        return subprocess.run(self.as_user + [e2e.BIN] + args, input=stdin, capture_output=True, timeout=60,
                              env=e2e.environment(self.home, self.x.env()))

    def unset_ways(self):
        """Each way that database can be unset, in a home of its own: yields (name, what the file
        holds afterwards: None for the "{}" that the first run makes)."""
        ways = [("fresh account", lambda: None, None),
                ("fresh account with .config", lambda: self.own(None), None),
                ("{} of a run cut off", lambda: self.own("{}\n"), b"{}\n"),
                ("misspelled key", lambda: self.own("databse: /home/u/db.kdbx\n"), b"databse: /home/u/db.kdbx\n"),
                ("empty value", lambda: self.own("database:\n"), b"database:\n")]
        for name, prepare, after in ways:
            self.tearDown()
            self.setUp()
            prepare()
            yield name, after

    def test_a_piped_master_password_is_never_saved_as_the_path(self):
        for name, after in self.unset_ways():
            with self.subTest(name):
                # As the README's own `secret-tool lookup ... | tarnwick get Passwords/Wifi` does.
                r = self.run_as_user(["get", "Passwords/Wifi"], stdin=(MASTER + "\n").encode())
                self.assertEqual((r.returncode, r.stdout.decode()), (1, not_configured(self.home)))
                self.assertEqual(n.files_containing(self.home.path, MASTER.encode()), [])
                self.assertEqual(read(self.home.config_file), after or b"{}\n")
                self.assertEqual(os.stat(self.home.config_file).st_uid, self.uid)
                if name == "misspelled key":
                    self.assertIn('Warning: %s: unknown key "databse" (did you mean "database"?)\n'
                                  % self.home.config_file, r.stderr.decode())

                # Sourcing the completion script reads only the script: no question, no note.
                r = self.run_as_user(["completion", "bash"], stdin=(MASTER + "\n").encode())
                self.assertEqual(r.returncode, 0, r)
                self.assertTrue(r.stdout.startswith(b"# bash completion"), r.stdout[:80])
                self.assertNotIn(QUESTION.encode(), r.stdout)
                self.assertNotIn(b"Config file", r.stdout)
                self.assertEqual(n.files_containing(self.home.path, MASTER.encode()), [])

    def test_on_a_terminal_the_question_is_asked_and_its_answer_used(self):
        for name, after in self.unset_ways():
            with self.subTest(name):
                db = os.path.join(self.home.path, "kp", "db.kdbx")
                os.makedirs(os.path.dirname(db))
                n.make_db(db, MASTER, n.group("Passwords", n.entry("Wifi", "wifi-pw")))
                for p in [os.path.dirname(db), db]:
                    os.chown(p, self.uid, self.uid)
                p = Terminal(["get", "Passwords/Wifi"], self.home, extra_env=self.x.env(), wrapper=self.as_user)
                try:
                    p.answer(QUESTION, "~/kp/nothing.kdbx")
                    p.expect("open %s/kp/nothing.kdbx: No such file or directory" % self.home.path)
                    p.answer(QUESTION, "~/kp/db.kdbx")
                    n.wait_for_no_echo(p)
                    p.answer("Master Password", MASTER)
                    p.expect("wifi-pw")
                    self.assertEqual(p.wait(), 0)
                finally:
                    p.close()
                config = read(self.home.config_file)
                self.assertIn(b"database: ~/kp/db.kdbx\n", config)
                self.assertNotIn(MASTER.encode(), config)


if __name__ == "__main__":
    e2e.main()
