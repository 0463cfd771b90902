"""tarnwick get on a pseudo-terminal: narrowing a typed path to one entry, its password printed and copied."""
import os
import shutil
import tempfile
import time

import e2e as n
from e2e import harness as s

MASTER = "get-master-1"

TREE = n.group(
    "Personal",
    n.group("Email", n.entry("Gmail", "gmail-pw"), n.entry("Gmail old", "gmail-old-pw"),
            n.entry("Work mail", "work-pw")),
    n.group("Banking", n.entry("Bank", "bank-pw")),
    n.group("Dup", n.entry("a", "first-a")),
    n.group("Dup", n.entry("a", "second-a"), n.entry("b", "second-b")),
    n.group("Twin", n.entry("x", "first-x")),
    n.group("Twin", n.entry("y", "second-y"), n.entry("yy", "second-yy")),
    n.entry("Wifi", "wifi-pw"),
    n.entry("No password", None),
    n.entry("two\nlines", "two-lines-pw"),
    n.entry("two/slash", "two-slash-pw"),
    n.group("Slash/Vault", n.group("Inner", n.entry("Key", "vault-key"))),
)


def expect_after(p, text, pos, timeout=30):
    """Waits for text in the output after pos; returns the position after it."""
    text = text.encode()
    deadline = time.monotonic() + timeout
    while p.output.find(text, pos) < 0:
        if time.monotonic() > deadline or (not p._read(0.1) and p.proc.poll() is not None):
            raise AssertionError("did not see %r; output so far: %r" % (text, p.output))
    return p.output.find(text, pos) + len(text)


class GetTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-get-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "get.kdbx")
        n.make_db(cls.db, MASTER, TREE)

    def setUp(self):
        self.home = s.Home()
        self.home.set_database(self.db)
        self.x.set_clipboard(b"before")

    def tearDown(self):
        self.home.cleanup()

    def get(self, args, answers=(), master=MASTER, extra_env=None):
        """Runs get, types the master password, then answers each (prompt, reply) pair in turn;
        returns the exit status and everything the terminal showed after the master password."""
        p = s.Pty(["get"] + list(args), self.home, extra_env=self.x.env(extra_env))
        try:
            p.expect("Master Password\r\n")
            start = len(p.output)
            n.wait_for_no_echo(p)
            p.send(master + "\n")
            seen = start
            for prompt, reply in answers:
                seen = expect_after(p, prompt, seen)
                p.send(reply + "\n")
            rc = p.wait(timeout=30)
            return rc, p.output[start:].decode().replace("\r\n", "\n")
        finally:
            p.close()

    def test_paths_that_lead_to_one_entry_print_and_copy_without_a_question(self):
        cases = [
            (["Personal/Banking/Bank"], "bank-pw"),
            (["Personal", "Banking", "Bank"], "bank-pw"),  # separate words are the same query
            (["Personal/Banking", "Bank"], "bank-pw"),
            (["pers/ban/b"], "bank-pw"),  # abbreviated and lower case
            (["personal/email/w"], "work-pw"),
            (["Personal/Wifi"], "wifi-pw"),
            (["personal/wifi/whatever/follows"], "wifi-pw"),  # the entry matches on its own element
            (["Personal/No password"], ""),
            # b lives only under the second Dup, which the lookup now tries after the first.
            (["Personal/Dup/b"], "second-b"),
            (["personal/dup/b"], "second-b"),
            # A group with "/" in its name is reached by its beginning: the one candidate is re-entered by
            # the tree's own names.
            (["Personal/Slash"], "vault-key"),
        ]
        for args, password in cases:
            with self.subTest(args=args):
                self.x.set_clipboard(b"before")
                rc, out = self.get(args)
                self.assertEqual((rc, out), (0, password + "\n"))
                self.assertEqual(self.x.clipboard(), password.encode())

    def test_numbered_choices(self):
        listing = "1. [Personal Email Gmail]\n2. [Personal Email Gmail old]\n3. [Personal Email Work mail]\nChoice:\n"
        both = "1. [Personal Email Gmail]\n2. [Personal Email Gmail old]\nChoice:\n"
        # The terminal echoes each reply on its own line.
        cases = [
            (["personal/em"], ["3"], listing + "3\nwork-pw\n"),
            # Letters, and numbers outside the list, ask again instead of ending or crashing.
            (["personal/em"], ["abc", "0", "4", "-1", "2"],
             listing + "abc\nMust be a number\nChoice:\n0\nChoice:\n4\nChoice:\n-1\nChoice:\n2\ngmail-old-pw\n"),
            # The exact path of Gmail still lists Gmail old beside it; either choice then ends.
            (["Personal/Email/Gmail"], ["1"], both + "1\ngmail-pw\n"),
            (["Personal/Email/Gmail"], ["2"], both + "2\ngmail-old-pw\n"),
            # Both namesake groups are listed; the same path twice is the first, whichever is chosen.
            (["Personal/Dup/a"], ["2"], "1. [Personal Dup a]\n2. [Personal Dup a]\nChoice:\n2\nfirst-a\n"),
            # y and yy live only under the second Twin: the choice is found there.
            (["Personal/Twin/y"], ["1"], "1. [Personal Twin y]\n2. [Personal Twin yy]\nChoice:\n1\nsecond-y\n"),
            (["Personal/Twin/y"], ["2"], "1. [Personal Twin y]\n2. [Personal Twin yy]\nChoice:\n2\nsecond-yy\n"),
            # A title of two lines is listed on one.
            (["Personal/two"], ["1"], "1. [Personal two lines]\n2. [Personal two/slash]\nChoice:\n1\ntwo-lines-pw\n"),
            (["Personal/two"], ["2"], "1. [Personal two lines]\n2. [Personal two/slash]\nChoice:\n2\ntwo-slash-pw\n"),
        ]
        for args, replies, want in cases:
            with self.subTest(args=args, replies=replies):
                rc, out = self.get(args, [("Choice:", r) for r in replies])
                self.assertEqual((rc, out), (0, want))

    def test_no_arguments_walk_down_from_the_only_top_level_group(self):
        rc, out = self.get([], [("Choice:", "2")])
        self.assertEqual(rc, 0)
        self.assertEqual(out, "1. [Personal Email]\n2. [Personal Banking]\n3. [Personal Dup]\n4. [Personal Dup]\n"
                              "5. [Personal Twin]\n6. [Personal Twin]\n7. [Personal Slash/Vault]\n"
                              "8. [Personal Wifi]\n9. [Personal No password]\n10. [Personal two lines]\n"
                              "11. [Personal two/slash]\nChoice:\n2\n"
                              # Banking holds one entry: listed alone it needs no question.
                              "bank-pw\n")

    def test_invalid_paths_end_with_an_error(self):
        cases = [
            ["Personal/Nothing"],
            ["Personal/Email/GM"],  # a capital letter makes that level case-sensitive
            ["Other"],
            ["Personal/Dup/x"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out = self.get(args)
                self.assertEqual(rc, 1)
                self.assertEqual(out.splitlines()[-1], "Error: Invalid Path")
                self.assertNotIn("Choice:", out)
                self.assertEqual(self.x.clipboard(), b"before")

    def test_a_wrong_master_password_ends_before_any_question(self):
        rc, out = self.get(["Personal/Wifi"], master="not-it")
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines()[-2:], ["Error: Wrong password? Database integrity check failed",
                                                 n.key_file_hint(self.home)])
        self.assertEqual(self.x.clipboard(), b"before")

    def test_without_a_copy_tool_the_password_is_still_printed(self):
        # Our own selection owner needs no tool; a forced tool that is missing is a warning after the
        # password (the terminal shows standard error too).
        bare = tempfile.mkdtemp(prefix="tarnwick-bare-path-")
        try:
            rc, out = self.get(["Personal/Wifi"], extra_env={"PATH": bare})
            self.assertEqual((rc, out), (0, "wifi-pw\n"))
            self.assertEqual(self.x.clipboard(), b"wifi-pw")
            self.x.set_clipboard(b"before")
            self.home.write_config("database: %s\ncopy_tool: xclip\n" % self.db)
            rc, out = self.get(["Personal/Wifi"], extra_env={"PATH": bare})
            self.assertEqual((rc, out), (0, "wifi-pw\nWarning: password not copied: copy_tool: xclip is not installed "
                                            "(not found on PATH)\n"))
            self.assertEqual(self.x.clipboard(), b"before")
            # A tool that never takes the text: ended after 5 s with a warning, and get goes on.
            tool = os.path.join(bare, "xclip")
            with open(tool, "w") as f:
                f.write("#!/bin/sh\necho $$ > %s.pid\nexec /bin/sleep 60\n" % tool)
            os.chmod(tool, 0o755)
            started = time.monotonic()
            rc, out = self.get(["Personal/Wifi"], extra_env={"PATH": bare + ":/usr/bin:/bin"})
            took = time.monotonic() - started
            self.assertEqual((rc, out), (0, "wifi-pw\nWarning: password not copied: %s did not take the text within "
                                            "5 s\n" % tool))
            self.assertTrue(4.5 < took < 15, took)
            with open(tool + ".pid") as f:
                self.assertFalse(os.path.exists("/proc/%s" % f.read().strip()))
        finally:
            shutil.rmtree(bare)

    def test_the_master_password_from_a_pipe(self):
        wrong = "Error: Wrong password? Database integrity check failed"
        cases = [
            ("printed and copied", MASTER + "\n", 0, "wifi-pw\n"),
            ("the last line may lack its line end", MASTER, 0, "wifi-pw\n"),
            ("a Windows line end", MASTER + "\r\n", 0, "wifi-pw\n"),
            ("only the first line is the password", MASTER + "\nmore\n", 0, "wifi-pw\n"),
            ("a wrong one", "not-it\n", 1, wrong),
            ("nothing else is removed", " " + MASTER + "\n", 1, wrong),
            ("a lone carriage return stays", MASTER + "\r", 1, wrong),
            ("an empty line is the empty password", "\n", 1, wrong),
            ("nothing at all", "", 1, "Error: no master password on standard input"),
        ]
        for name, stdin, rc, want in cases:
            with self.subTest(name):
                self.x.set_clipboard(b"before")
                r = s.run(["get", "Personal/Wifi"], self.home, stdin=stdin.encode(), extra_env=self.x.env())
                out = r.stdout.decode()
                self.assertEqual(r.returncode, rc, out)
                if rc == 0:
                    self.assertEqual(out, want)  # no question printed
                    self.assertEqual(self.x.clipboard(), b"wifi-pw")
                else:
                    self.assertEqual(out.splitlines(), [want] + ([n.key_file_hint(self.home)] if want == wrong else []))
                    self.assertEqual(self.x.clipboard(), b"before")

    def test_a_numbered_choice_after_a_piped_password_reads_the_next_line(self):
        r = s.run(["get", "personal/em"], self.home, stdin=(MASTER + "\n2\n").encode(), extra_env=self.x.env())
        self.assertEqual((r.returncode, r.stdout.decode()),
                         (0, "1. [Personal Email Gmail]\n2. [Personal Email Gmail old]\n3. [Personal Email Work mail]\n"
                             "Choice:\ngmail-old-pw\n"))

    def test_the_master_password_is_never_shown(self):
        p = s.Pty(["get", "Personal/Wifi"], self.home, extra_env=self.x.env())
        try:
            p.expect("Master Password")
            n.wait_for_no_echo(p)
            p.send(MASTER + "\n")
            self.assertEqual(p.wait(timeout=30), 0)
            self.assertNotIn(MASTER.encode(), p.output)
        finally:
            p.close()


if __name__ == "__main__":
    s.main()
