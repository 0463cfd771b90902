"""End-to-end tests of the configuration at start-up: first run, search, key case, broken files, write-back."""
import os
import shutil
import stat
import tempfile
import unittest

from e2e import harness as e2e

QUESTION = "Path to KeePass Database:\n"


def key_file_hint(home):
    return 'If the database also needs a key file, add "keyfile: <path of the key file>" to %s\n' % home.config_file
HELP_START = "CLI for Managing KeePass Files\n"


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ConfigTest(unittest.TestCase):
    def setUp(self):
        os.umask(0o022)
        self.home = e2e.Home()

    def tearDown(self):
        self.home.cleanup()

    def test_first_run_creates_the_file_and_asks_for_the_database(self):
        r = e2e.run(["--help"], self.home, stdin=b"/data/db.kdbx\n")
        self.assertEqual(r.returncode, 0, r)
        out = r.stdout.decode()
        self.assertTrue(out.startswith("Config file not found.\n" + QUESTION + key_file_hint(self.home) + HELP_START), out)
        self.assertEqual(mode(self.home.config_dir), 0o755)
        self.assertEqual(mode(self.home.config_file), 0o644)
        self.assertEqual(read(self.home.config_file), b"database: /data/db.kdbx\n")
        self.assertEqual(os.listdir(self.home.config_dir), ["tarnwick.yaml"])

    def test_first_run_on_a_terminal(self):
        pty = e2e.Pty([], self.home)
        try:
            pty.expect("Config file not found.")
            pty.expect("Path to KeePass Database:")
            pty.send("\r")
            pty.send("   /data/my db.kdbx  \r")
            pty.expect('Use "tarnwick [command] --help" for more information about a command.')
            self.assertEqual(pty.wait(), 0)
        finally:
            pty.close()
        out = pty.output.decode()
        self.assertEqual(out.count("Path to KeePass Database:"), 2, out)
        self.assertNotIn("Cannot be blank", out)
        self.assertEqual(read(self.home.config_file), b"database: /data/my db.kdbx\n")

    def test_blank_answers_repeat_the_question(self):
        r = e2e.run(["test"], self.home, stdin=b"\n  \n /db.kdbx \n")
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(r.stdout.decode(),
                         "Config file not found.\n" + QUESTION * 2 + "Cannot be blank\n" + QUESTION + key_file_hint(self.home))
        self.assertEqual(read(self.home.config_file), b"database: /db.kdbx\n")

    def test_end_of_input_at_the_question_ends_with_status_1(self):
        r = e2e.run(["test"], self.home, stdin=b"")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout.decode(), "Config file not found.\n" + QUESTION)
        self.assertEqual(read(self.home.config_file), b"{}\n")

    def test_missing_parents_are_made_private(self):
        # A fresh account has no .config; a directory named in XDG_CONFIG_HOME may not exist either.
        home = e2e.Home(with_config_dir=False)
        xdg = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        try:
            r = e2e.run(["test"], home, stdin=b"/db.kdbx\n")
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(r.stdout.decode(), "Config file not found.\n" + QUESTION + key_file_hint(home))
            self.assertEqual(mode(os.path.join(home.path, ".config")), 0o700)
            self.assertEqual(mode(home.config_dir), 0o755)
            self.assertEqual(read(home.config_file), b"database: /db.kdbx\n")

            deep = os.path.join(xdg, "a", "b")
            r = e2e.run(["test"], home, stdin=b"/db.kdbx\n", extra_env={"XDG_CONFIG_HOME": deep})
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual([mode(os.path.join(xdg, "a")), mode(deep), mode(os.path.join(deep, "tarnwick"))],
                             [0o700, 0o700, 0o755])
            self.assertEqual(read(os.path.join(deep, "tarnwick", "tarnwick.yaml")), b"database: /db.kdbx\n")
        finally:
            home.cleanup()
            shutil.rmtree(xdg)

    def test_a_directory_that_cannot_be_made_ends_with_the_error(self):
        blocker = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        try:
            with open(os.path.join(blocker, "file"), "w"):
                pass
            xdg = os.path.join(blocker, "file", "cfg")
            r = e2e.run(["test"], self.home, stdin=b"/db.kdbx\n", extra_env={"XDG_CONFIG_HOME": xdg})
            self.assertEqual(r.returncode, 1)
            # The outermost directory that cannot be made is the one named.
            self.assertEqual(r.stdout.decode(), "Config file not found.\nmkdir %s: Not a directory\n" % xdg)
            self.assertEqual(os.listdir(blocker), ["file"])
        finally:
            shutil.rmtree(blocker)

    def test_xdg_config_home_names_the_first_directory(self):
        cfg = tempfile.mkdtemp(prefix="tarnwick-xdg-")
        try:
            r = e2e.run(["test"], self.home, stdin=b"/db.kdbx\n", extra_env={"XDG_CONFIG_HOME": cfg})
            self.assertEqual(r.returncode, 0, r)
            self.assertEqual(read(os.path.join(cfg, "tarnwick", "tarnwick.yaml")), b"database: /db.kdbx\n")
            self.assertFalse(os.path.exists(self.home.config_dir))
        finally:
            shutil.rmtree(cfg)

    def test_valid_file_is_used_without_a_question_and_normalised(self):
        for text, written in [("database: /db.kdbx\n", b"database: /db.kdbx\n"),
                              ("Database: /db.kdbx  # mine\n", b"database: /db.kdbx\n"),
                              ("DATABASE: /db.kdbx\nOther: [1, 2]\n", b"database: /db.kdbx\nother:\n  - 1\n  - 2\n")]:
            with self.subTest(text=text):
                self.home.write_config(text)
                r = e2e.run(["test"], self.home, stdin=b"")
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(read(self.home.config_file), written)

    def test_empty_database_value_is_asked_for_and_added(self):
        for text in ["", "database:\n", "database: ~\n", "database: ''\n", "other: kept\n"]:
            with self.subTest(text=text):
                self.home.write_config(text)
                r = e2e.run(["test"], self.home, stdin=b" /db.kdbx\n")
                self.assertEqual(r.returncode, 0, r)
                self.assertEqual(r.stdout.decode(), QUESTION)
                want = b"database: /db.kdbx\n" + (b"other: kept\n" if "other" in text else b"")
                self.assertEqual(read(self.home.config_file), want)

    def test_json_name_comes_before_yaml(self):
        self.home.write_config("database: /from-json\n", name="tarnwick.json")
        self.home.write_config("database: /from-yaml\n")
        r = e2e.run(["test"], self.home, stdin=b"")
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertEqual(read(os.path.join(self.home.config_dir, "tarnwick.json")), b"database: /from-json\n")
        self.assertEqual(read(self.home.config_file), b"database: /from-yaml\n")

    def test_file_in_a_later_directory_is_used_in_place(self):
        system = tempfile.mkdtemp(prefix="tarnwick-xdg-dirs-")
        try:
            os.mkdir(os.path.join(system, "tarnwick"))
            with open(os.path.join(system, "tarnwick", "tarnwick.yaml"), "w") as f:
                f.write("Database: /shared.kdbx\n")
            r = e2e.run(["test"], self.home, stdin=b"", extra_env={"XDG_CONFIG_DIRS": "/nonexistent:" + system})
            self.assertEqual((r.returncode, r.stdout), (0, b""))
            self.assertEqual(read(os.path.join(system, "tarnwick", "tarnwick.yaml")), b"database: /shared.kdbx\n")
            self.assertFalse(os.path.exists(self.home.config_dir))
        finally:
            shutil.rmtree(system)

    def test_broken_file_is_left_untouched(self):
        broken = b"database: [unclosed\n# keep me\n"
        self.home.write_config(broken.decode())
        os.chmod(self.home.config_file, 0o600)
        r = e2e.run(["test"], self.home, stdin=b"/typed.kdbx\n")
        self.assertEqual(r.returncode, 0, r)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Config file found, but some other error occurred.")
        self.assertTrue(lines[1].startswith("While parsing config: "), lines)
        self.assertEqual(lines[2:], [QUESTION.strip()])
        self.assertEqual(read(self.home.config_file), broken)
        self.assertEqual(mode(self.home.config_file), 0o600)
        self.assertEqual(os.listdir(self.home.config_dir), ["tarnwick.yaml"])

        # Also when the question gets no answer.
        r = e2e.run(["test"], self.home, stdin=b"")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(read(self.home.config_file), broken)

    def test_write_back_keeps_a_link_and_the_permission_bits(self):
        real_dir = tempfile.mkdtemp(prefix="tarnwick-real-")
        try:
            real = os.path.join(real_dir, "config.yaml")
            with open(real, "w") as f:
                f.write("Database: /db.kdbx\nextra: 1\n")
            os.chmod(real, 0o640)
            os.makedirs(self.home.config_dir)
            os.symlink(real, self.home.config_file)
            r = e2e.run(["test"], self.home, stdin=b"")
            self.assertEqual((r.returncode, r.stdout), (0, b""))
            self.assertTrue(os.path.islink(self.home.config_file))
            self.assertEqual(read(real), b"database: /db.kdbx\nextra: 1\n")
            self.assertEqual(mode(real), 0o640)
            self.assertEqual(sorted(os.listdir(real_dir)), ["config.yaml"])
        finally:
            shutil.rmtree(real_dir)


if __name__ == "__main__":
    e2e.main()
