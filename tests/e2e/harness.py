"""Running the real binary in the end-to-end tests: a private HOME, pipes or a pseudo-terminal, the test
build that counts key derivations, the shared corpus, and waits that poll until a deadline."""
import fcntl
import os
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
import unittest

_TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("TARNWICK_BIN", os.path.join(_TESTS, "..", "build", "tarnwick"))
# The same program with an observer of every key derivation linked in (tests/kdbx/kdf_log.cpp).
HOOKS_BIN = os.environ.get("TARNWICK_HOOKS_BIN", os.path.join(_TESTS, "..", "build", "tests", "tarnwick_test_hooks"))
CORPUS = os.environ.get("TARNWICK_CORPUS_DIR", os.path.join(_TESTS, "..", "..", "shared", "corpus"))


def wait_until(condition, timeout=10, interval=0.02, what=None):
    """Calls condition until it returns a true value, which is returned; at the deadline, fails the
    test with what (or the condition's name) when given what, else returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            break
        time.sleep(interval)
    if not value and what is not None:
        raise AssertionError("still not %s after %g s" % (what, timeout))
    return value


def holds_for(condition, seconds, interval=0.02):
    """Whether condition stays true for the whole time given, checked until then; false as soon as it
    fails. For what must not happen, where no event marks that it will not."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(interval)
    return bool(condition())


def corpus_dir():
    """The shared corpus directory, or None when this checkout has none."""
    return CORPUS if os.path.isfile(os.path.join(CORPUS, "manifest.json")) else None


def require_corpus(test):
    if corpus_dir() is None:
        test.skipTest("no shared corpus at %s; skipping the tests that read it" % CORPUS)


class Home:
    """A temporary HOME with a .config folder, removed at the end."""

    def __init__(self, with_config_dir=True):
        self.path = tempfile.mkdtemp(prefix="tarnwick-home-")
        if with_config_dir:
            os.mkdir(os.path.join(self.path, ".config"))

    @property
    def config_dir(self):
        return os.path.join(self.path, ".config", "tarnwick")

    @property
    def config_file(self):
        return os.path.join(self.config_dir, "tarnwick.yaml")

    def write_config(self, text, name="tarnwick.yaml"):
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, name), "w") as f:
            f.write(text)

    def set_database(self, path):
        self.write_config("database: %s\n" % path)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def environment(home, extra=None, display=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = home.path if isinstance(home, Home) else home
    env.pop("WAYLAND_DISPLAY", None)
    if not display:
        env.pop("DISPLAY", None)
    if extra:
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    return env


def run(args, home, stdin=b"", extra_env=None, display=True, timeout=60, binary=None):
    """Runs the binary on pipes; returns the CompletedProcess (stdout and stderr as bytes)."""
    return subprocess.run([binary or BIN] + list(args), input=stdin, capture_output=True,
                          env=environment(home, extra_env, display), timeout=timeout)


def _take_controlling_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Pty:
    """The binary on a pseudo-terminal; the test keeps the terminal's slave side to inspect its settings.
    With controlling=True the terminal is the program's controlling terminal, as in a terminal window:
    its session ends, with a hang-up, when the program exits or the terminal is closed. wrapper: a
    command that runs the binary (such as setpriv and its options); popen: further arguments for
    subprocess.Popen (cwd, preexec_fn)."""

    def __init__(self, args, home, extra_env=None, display=True, controlling=False, wrapper=(), **popen):
        self.master, self.slave = os.openpty()
        if controlling:
            popen["preexec_fn"] = _take_controlling_terminal
        self.proc = subprocess.Popen(list(wrapper) + [BIN] + list(args), stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=environment(home, extra_env, display),
                                     start_new_session=True, close_fds=True, **popen)
        self.output = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def expect(self, text, timeout=30):
        """Waits until the output so far contains text."""
        if isinstance(text, str):
            text = text.encode()
        deadline = time.monotonic() + timeout
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0 or (not self._read(left) and self.proc.poll() is not None and not self._read(0.1)):
                raise AssertionError("did not see %r; output so far: %r" % (text, self.output))

    def send(self, text):
        os.write(self.master, text.encode() if isinstance(text, str) else text)

    def termios(self):
        return termios.tcgetattr(self.slave)

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)

    def wait(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self._read(0.05)
        while self._read(0.05):
            pass
        rc = self.proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        return rc

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def wait_for_no_echo(p, timeout=10):
    """Waits until the program on the pseudo-terminal p has switched echo off, as a person typing a secret would."""
    wait_until(lambda: not p.termios()[3] & termios.ECHO or p.proc.poll() is not None, timeout)
    if p.termios()[3] & termios.ECHO:
        raise AssertionError("echo never went off; output: %r" % p.output)


def key_file_hint(home):
    """The line that follows a wrong password when no key file is configured."""
    return ('Hint: a database protected by a key file needs "keyfile: <path of the key file>" in %s'
            % home.config_file)


def require_tools(test, *tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        test.skipTest("needs %s on PATH" % ", ".join(missing))


def counted_rofi(home, x, *args, timeout=60, env_extra=None):
    """rofi from the test build, which notes every key derivation in a log, on the private display x:
    the exit status, the output and how many key derivations ran. env_extra: further variables (such as
    rofi's ROFI_RETV)."""
    log = os.path.join(home.path, "kdf.log")
    if os.path.exists(log):
        os.remove(log)
    env = {"TARNWICK_TEST_KDF_LOG": log}
    env.update(env_extra or {})
    r = run(["rofi"] + list(args), home, extra_env=x.env(env), timeout=timeout, binary=HOOKS_BIN)
    derived = 0
    if os.path.exists(log):
        with open(log) as f:
            derived = len(f.readlines())
    return r.returncode, r.stdout.decode(), derived


def process_state(pid):
    """The state letter of /proc/PID/stat ("T" when stopped), or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def cmdline_while_deriving(args, env, timeout=30):
    """Runs the test build, which stops itself when the key derivation starts (a whole derivation after the
    start, with the arguments read and nothing printed yet): returns its command line as it stood then, then
    its exit status and output once it has gone on; the command line is None when it never stopped."""
    env = dict(env, TARNWICK_TEST_KDF_STOP="1")
    proc = subprocess.Popen([HOOKS_BIN] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    cmdline = None
    try:
        wait_until(lambda: process_state(proc.pid) == "T" or proc.poll() is not None, timeout)
        if process_state(proc.pid) == "T":
            with open("/proc/%d/cmdline" % proc.pid, "rb") as f:
                cmdline = f.read()
            os.kill(proc.pid, signal.SIGCONT)
        out, _ = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return cmdline, proc.returncode, out.decode()


def files_containing(root, needle, since=None):
    """Every regular file below root whose bytes contain needle (FIFOs, sockets and devices, which a
    read could block on, are passed over). With since (a time.time() value), only files changed since
    then: a fresh secret cannot be in an older one, and a shared /tmp holds much else. Files are read
    in pieces, so a large one written by a test beside us costs no more than its length."""
    hits = []
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            try:
                st = os.lstat(p)
                if not stat.S_ISREG(st.st_mode) or (since is not None and max(st.st_mtime, st.st_ctime) < since - 1):
                    continue
                with open(p, "rb") as f:
                    tail = b""
                    while piece := f.read(1 << 20):
                        if needle in tail + piece:
                            hits.append(p)
                            break
                        tail = piece[-len(needle):]
            except OSError:
                pass
    return hits


def main():
    unittest.main(verbosity=2)
