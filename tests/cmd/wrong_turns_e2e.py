"""Wrong turns a new user takes, each ending in a clear next step: paths without the root group, a database
that cannot be opened, an empty database, and a wrong password where a key file is missing."""
import os
import subprocess

import e2e as n
from e2e import harness as s

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "demo.kdbx")
DEMO_MASTER = "tarnwick-demo"
WRONG = "Error: Wrong password? Database integrity check failed"
NO_ENTRIES = "the database has no entries"


class WrongTurnsTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl")
    needs_keyring = True
    prefix = "tarnwick-turns-"

    def setUp(self):
        self.home = s.Home()
        self.home.set_database(DEMO)
        self.x.set_clipboard(b"before")

    def tearDown(self):
        self.home.cleanup()

    def get(self, args, stdin):
        r = s.run(["get"] + args, self.home, stdin=stdin.encode(), extra_env=self.x.env())
        return r.returncode, r.stdout.decode()

    def test_paths_without_the_root_group_as_keepassxc_cli_writes_them(self):
        """The demo's root group is Passwords, as in every file that keepassxc-cli creates."""
        choice = "1. [Passwords Email Gmail]\n2. [Passwords Email Gmail old]\nChoice:\n"
        cases = [
            # keepassxc-cli's own form, and abbreviations of it.
            (["Email/Work mail"], "", 0, "W0rk-m4il!\n"),
            (["em/work"], "", 0, "W0rk-m4il!\n"),
            (["Wifi"], "", 0, "hunter2-wifi\n"),
            (["Work/Servers/backup"], "", 0, "b4ckup-s3rver\n"),
            (["Email/Gmail"], "2\n", 0, choice + "old-staple-1999\n"),
            # The root group's name first works as it always did.
            (["Passwords/Email/Work mail"], "", 0, "W0rk-m4il!\n"),
            (["pass/em/gmail"], "1\n", 0, choice + "correct-horse-battery\n"),
            # Nowhere to be found, from the top or from inside the root group.
            (["Mail/Gmail"], "", 1, "Error: Invalid Path\n"),
            (["Email/GM"], "", 1, "Error: Invalid Path\n"),
        ]
        for args, answers, rc, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.get(args, DEMO_MASTER + "\n" + answers), (rc, want))
        # keepassxc-cli reads the same path the same way.
        shown = subprocess.run(["keepassxc-cli", "show", "-q", "-s", "-a", "Password", DEMO, "Email/Work mail"],
                               input=(DEMO_MASTER + "\n").encode(), capture_output=True, check=True)
        self.assertEqual(shown.stdout.decode(), "W0rk-m4il!\n")

    def test_nothing_is_asked_for_a_database_that_cannot_be_opened(self):
        cases = [
            (os.path.join(self.home.path, "gone.kdbx"), "No such file or directory"),
            (self.home.path, "not a regular file (a directory)"),
        ]
        for path, reason in cases:
            with self.subTest(path=path):
                self.home.set_database(path)
                p = s.Pty(["get", "Passwords/Wifi"], self.home, extra_env=self.x.env())
                try:
                    self.assertEqual(p.wait(timeout=30), 1)
                    out = p.output.decode()
                    self.assertNotIn("Master Password", out)
                    self.assertIn("Error: open %s: %s" % (path, reason), out)
                finally:
                    p.close()
                # The launcher does not show its password question either.
                r = s.run(["rofi"], self.home, extra_env=self.x.env())
                self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: open %s: %s\n" % (path, reason)))

    def test_a_wrong_password_hints_at_the_key_file_only_when_none_is_configured(self):
        rc, out = self.get(["Passwords/Wifi"], "not-it\n")
        self.assertEqual((rc, out.splitlines()), (1, [WRONG, n.key_file_hint(self.home)]))
        # With a key file configured the hint would be wrong: it is the key file or the password.
        key = os.path.join(self.home.path, "some.key")
        with open(key, "wb") as f:
            f.write(os.urandom(32))
        self.home.write_config("database: %s\nkeyfile: %s\n" % (DEMO, key))
        rc, out = self.get(["Passwords/Wifi"], DEMO_MASTER + "\n")
        self.assertEqual((rc, out.splitlines()), (1, [WRONG]))

    def test_an_empty_database_says_so_in_get_and_in_the_launcher(self):
        db = os.path.join(self.home.path, "empty.kdbx")
        # A new file of keepassxc-cli's: the root group and nothing in it but an empty group.
        subprocess.run(["keepassxc-cli", "db-create", "-q", "-p", "-t", "100", db], input=b"pw\npw\n", check=True,
                       capture_output=True)
        subprocess.run(["keepassxc-cli", "mkdir", "-q", db, "Nothing here"], input=b"pw\n", check=True,
                       capture_output=True)
        self.home.set_database(db)
        try:
            self.check_empty()
        finally:
            n.drop_key(db)

    def check_empty(self):
        for args in [[], ["Passwords"], ["Passwords/x"], ["x"]]:
            with self.subTest(args=args):
                r = s.run(["get"] + args, self.home, stdin=b"pw\n", extra_env=self.x.env())
                self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: %s\n" % NO_ENTRIES))
        run = lambda *a: s.run(["rofi"] + list(a), self.home, extra_env=self.x.env())  # noqa: E731
        r = run("pw")  # the typed password: cached, and the menu says why it is empty
        self.assertEqual((r.returncode, r.stdout.decode()), (0, NO_ENTRIES + "\n"))
        r = run()
        self.assertEqual((r.returncode, r.stdout.decode()), (0, NO_ENTRIES + "\n"))
        r = run(NO_ENTRIES)  # that line picked
        self.assertEqual((r.returncode, r.stdout.decode()), (1, "Error: %s\n" % NO_ENTRIES))


if __name__ == "__main__":
    s.main()
