"""End-to-end tests of the completion scripts, loaded into real shells."""
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e import harness as e2e


def script(shell):
    """The script that the real binary prints, saved to a file."""
    home = e2e.Home()
    try:
        home.set_database("/db.kdbx")
        r = e2e.run(["completion", shell], home)
        assert r.returncode == 0, r
    finally:
        home.cleanup()
    fd, path = tempfile.mkstemp(prefix="tarnwick-completion-", suffix="." + shell)
    with os.fdopen(fd, "wb") as f:
        f.write(r.stdout)
    return path


class Shell:
    """An interactive shell on a pseudo-terminal: runs a set-up line, then takes typed keys."""

    def __init__(self, argv, setup):
        self.master, slave = os.openpty()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "HOME": tempfile.gettempdir()}
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.output = b""
        os.write(self.master, setup.encode() + b"; echo READY-$((6*7))\n")
        self._pump(b"READY-42")
        self.mark = len(self.output)

    def _pump(self, until, timeout=20):
        deadline = time.monotonic() + timeout
        while until not in self.output[getattr(self, "mark", 0):] and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.output += os.read(self.master, 65536)
                except OSError:
                    return

    def type(self, keys, until):
        """Types keys and returns what the terminal showed after them, once it shows until."""
        self.mark = len(self.output)
        os.write(self.master, keys.encode())
        self._pump(until.encode())
        return self.output[self.mark:].decode(errors="replace")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()
        os.close(self.master)


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scripts = {}

    def path(self, shell):
        if shell not in self.scripts:
            self.scripts[shell] = script(shell)
        return self.scripts[shell]

    @classmethod
    def tearDownClass(cls):
        for p in cls.scripts.values():
            os.unlink(p)

    def need(self, shell):
        if shutil.which(shell) is None:
            self.skipTest("%s is not installed" % shell)

    def test_bash_function_completes_words_and_flags(self):
        cases = [("tarnwick ge", "get"),
                 ("tarnwick ", "completion get help rofi test"),
                 ("tarnwick -", "-h --help -v --version"),
                 ("tarnwick get --", "--help"),
                 ("tarnwick completion ", "bash fish powershell zsh"),
                 ("tarnwick help completion z", "zsh"),
                 ("tarnwick get Personal ", ""),
                 ("tarnwick get -- -", "")]
        lines = ['source %s' % self.path("bash"), 'complete -p tarnwick']
        for line, _ in cases:
            words = line.split(" ")
            lines.append("COMP_WORDS=(%s); COMP_CWORD=%d; _tarnwick; echo \"[${COMPREPLY[*]}]\""
                         % (" ".join("'%s'" % w for w in words), len(words) - 1))
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(lines)], capture_output=True, timeout=60)
        self.assertEqual(r.stderr, b"")
        out = r.stdout.decode().splitlines()
        self.assertEqual(out[0], "complete -F _tarnwick tarnwick")
        self.assertEqual(out[1:], ["[%s]" % want for _, want in cases])

    def test_bash_completes_on_tab(self):
        self.need("bash")
        with Shell(["bash", "--norc", "--noprofile", "-i"], "source %s" % self.path("bash")) as sh:
            self.assertIn("tarnwick get ", sh.type("tarnwick ge\t", "tarnwick get "))

    def test_zsh_completes_on_tab(self):
        self.need("zsh")
        dump = tempfile.mkdtemp(prefix="tarnwick-zcompdump-")
        self.addCleanup(shutil.rmtree, dump)
        setup = "autoload -U compinit; compinit -u -d %s/dump; source %s" % (dump, self.path("zsh"))
        with Shell(["zsh", "-f", "-i"], setup) as sh:
            self.assertIn("tarnwick get", sh.type("tarnwick ge\t", "tarnwick get"))
        with Shell(["zsh", "-f", "-i"], setup) as sh:
            # zsh lists the words in order: the last one shows the listing whole.
            listing = sh.type("tarnwick completion \t", "zsh")
            for word in ("bash", "fish", "powershell", "zsh"):
                self.assertIn(word, listing)

    def test_fish_completes_words_and_flags(self):
        self.need("fish")
        cases = [("tarnwick ge", ["get\tGet the password for an entry"]),
                 ("tarnwick completion b", ["bash\tGenerate the autocompletion script for bash"]),
                 ("tarnwick get -", ["-h\thelp for get", "--help\thelp for get"]),
                 ("tarnwick help ", ["completion", "get", "help", "rofi", "test"]),
                 ("tarnwick get x ", [])]
        for line, want in cases:
            with self.subTest(line=line):
                r = subprocess.run(["fish", "--no-config", "-c", "source %s; complete -C '%s'" % (self.path("fish"), line)],
                                   capture_output=True, timeout=60)
                got = r.stdout.decode().splitlines()
                if line == "tarnwick help ":
                    got = [g.split("\t")[0] for g in got]
                self.assertEqual(got, want)

    def test_powershell_script_lists_every_command_path(self):
        # No PowerShell here to run it in: check the table that its completer walks.
        with open(self.path("powershell")) as f:
            text = f.read()
        self.assertIn("Register-ArgumentCompleter -Native -CommandName 'tarnwick'", text)
        for path in ("'tarnwick'", "'tarnwick completion'", "'tarnwick get'", "'tarnwick help completion'"):
            self.assertIn("        %s = @{ Commands = " % path, text)
        self.assertIn("@{ Text = 'get'; Description = 'Get the password for an entry' }", text)

if __name__ == "__main__":
    e2e.main()
