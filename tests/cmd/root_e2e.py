"""End-to-end tests of start-up and the command tree: help, version, the parser's reports, the display check."""
import os
import unittest

from e2e import harness as e2e

ROOT_USAGE = """Usage:
  tarnwick [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  get         Get the password for an entry
  help        Help about any command
  rofi        Rofi Menufication of tarnwick
  test        Run Tests

Flags:
  -h, --help      help for tarnwick
  -v, --version   version for tarnwick

Use "tarnwick [command] --help" for more information about a command.
"""
ROOT_HELP = "CLI for Managing KeePass Files\n\n" + ROOT_USAGE

GET_USAGE = """Usage:
  tarnwick get [flags]

Flags:
  -h, --help   help for get
"""
GET_HELP = "Get the password for an entry\n\n" + GET_USAGE


class CommandTreeTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.home.set_database("/nonexistent/db.kdbx")

    def tearDown(self):
        self.home.cleanup()

    def run_ok(self, *args):
        r = e2e.run(args, self.home)
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(r.stderr, b"", r)
        return r.stdout.decode()

    def test_help_texts(self):
        for args, text in [((), ROOT_HELP), (("--help",), ROOT_HELP), (("-h",), ROOT_HELP), (("help",), ROOT_HELP),
                           (("get", "--help"), GET_HELP), (("help", "get"), GET_HELP), (("get", "-h", "x"), GET_HELP)]:
            with self.subTest(args=args):
                self.assertEqual(self.run_ok(*args), text)

    def test_version_on_the_root_only(self):
        self.assertEqual(self.run_ok("-v"), "tarnwick version 1.0\n")
        self.assertEqual(self.run_ok("--version"), "tarnwick version 1.0\n")
        r = e2e.run(["get", "--version"], self.home)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "Error: unknown flag: --version\n" + GET_USAGE + "\n")
        self.assertEqual(r.stdout.decode(), "Error: unknown flag: --version\n")

    def test_unknown_command_on_both_streams(self):
        r = e2e.run(["frob"], self.home)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         'Error: unknown command "frob" for "tarnwick"\nRun \'tarnwick --help\' for usage.\n')
        self.assertEqual(r.stdout.decode(), 'Error: unknown command "frob" for "tarnwick"\n')

        r = e2e.run(["gte"], self.home)
        self.assertEqual(r.returncode, 1)
        message = 'unknown command "gte" for "tarnwick"\n\nDid you mean this?\n\tget\n'
        self.assertEqual(r.stderr.decode(), "Error: " + message + "\nRun 'tarnwick --help' for usage.\n")
        self.assertEqual(r.stdout.decode(), "Error: " + message + "\n")

    def test_flag_errors_show_the_usage(self):
        for args, message, usage in [(["--frob"], "unknown flag: --frob", ROOT_USAGE),
                                     (["get", "-x"], "unknown shorthand flag: 'x' in -x", GET_USAGE),
                                     (["get", "---x"], "bad flag syntax: ---x", GET_USAGE)]:
            with self.subTest(args=args):
                r = e2e.run(args, self.home)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode(), "Error: " + message + "\n" + usage + "\n")
                self.assertEqual(r.stdout.decode(), "Error: " + message + "\n")

    def test_failing_command_reports_twice(self):
        # The get command fails here whatever it does: no terminal, no database.
        r = e2e.run(["get", "--", "-h"], self.home)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertTrue(err.startswith("Error: "), err)
        message = err[len("Error: "):err.index("\nUsage:")]
        self.assertEqual(err, "Error: " + message + "\n" + GET_USAGE + "\n")
        self.assertTrue(r.stdout.decode().endswith("Error: " + message + "\n"), r.stdout)
        self.assertNotIn("Usage:", r.stdout.decode())

    def test_test_command_prints_nothing(self):
        for args in (["test"], ["test", "anything", "at", "all"], ["test", "--", "-x"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_ok(*args), "")

    def test_completion_command_prints_scripts(self):
        for shell, first in [("bash", "# bash completion for tarnwick"), ("zsh", "#compdef tarnwick"),
                             ("fish", "# fish completion for tarnwick"),
                             ("powershell", "# powershell completion for tarnwick")]:
            with self.subTest(shell=shell):
                self.assertEqual(self.run_ok("completion", shell).splitlines()[0], first)


class NoDisplayTest(unittest.TestCase):
    def test_every_invocation_ends_silently_with_status_1(self):
        home = e2e.Home()
        try:
            for args in ([], ["--help"], ["-v"], ["test"], ["frob"], ["help", "get"]):
                with self.subTest(args=args):
                    r = e2e.run(args, home, display=False)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b""))
            # The check comes before the configuration: a first run without a display creates nothing.
            self.assertFalse(os.path.exists(home.config_dir))
        finally:
            home.cleanup()

    def test_refused_connection_is_silent_too(self):
        # The X library would report the refusal on standard error, 42 times.
        home = e2e.Home()
        home.set_database("/db.kdbx")
        try:
            r = e2e.run(["--help"], home, extra_env={"XAUTHORITY": "/nonexistent"})
            if r.returncode == 0:
                self.skipTest("this display accepts clients without authorization")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b""))
        finally:
            home.cleanup()


if __name__ == "__main__":
    e2e.main()
