"""Private X servers for the end-to-end tests, their clipboards, and the real launcher driven as a
person would drive it."""
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e import databases
from e2e import harness
from e2e import keyring


# What a clipboard read gives when xclip got no reply.
NO_ANSWER = object()


class DisplayTest(unittest.TestCase):
    """Tests of a class that share a temporary folder and a private X server; the tools they name are
    checked first, and a class that needs the kernel keyring is skipped where there is none."""
    tools = ("Xvfb",)
    needs_keyring = False
    prefix = "tarnwick-"

    @classmethod
    def setUpClass(cls):
        harness.require_tools(cls, *cls.tools)
        if cls.needs_keyring and not keyring.keyring_available():
            raise unittest.SkipTest("no kernel keyring here")
        cls.dir = tempfile.mkdtemp(prefix=cls.prefix)
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)


class OwnDatabaseTest(DisplayTest):
    """One database made for the class from its tree and master password; each test reads a copy at a path,
    and so a cache record, of its own, from a home of its own (with a .config folder unless config_dir is
    False), with "before" on the clipboard."""
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl")
    needs_keyring = True
    config_dir = True
    master = None
    tree = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.base = os.path.join(cls.dir, "base.kdbx")
        databases.make_db(cls.base, cls.master, cls.tree)

    def setUp(self):
        self.db = os.path.join(self.dir, self._testMethodName + ".kdbx")
        shutil.copy(self.base, self.db)
        keyring.drop_key(self.db)
        self.home = harness.Home(with_config_dir=self.config_dir)
        self.x.set_clipboard(b"before")

    def tearDown(self):
        keyring.drop_key(self.db)
        self.home.cleanup()


class Xvfb:
    """A private X server, so that tests running side by side never share a clipboard."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                     pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self, extra=None):
        env = {"DISPLAY": self.display}
        env.update(extra or {})
        return env

    def _read_clipboard(self):
        """The clipboard's text, None when nothing owns it, or NO_ANSWER: xclip waits for ever for an
        owner that leaves in the middle of its request, so it is given 2 s."""
        try:
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=2,
                               env=dict(os.environ, DISPLAY=self.display))
        except subprocess.TimeoutExpired:
            return NO_ANSWER
        return r.stdout if r.returncode == 0 else None

    def _read_until(self, done, timeout):
        seen = []
        harness.wait_until(
            lambda: seen.append(self._read_clipboard()) or (seen[-1] is not NO_ANSWER and done(seen[-1])), timeout)
        return None if seen[-1] is NO_ANSWER else seen[-1]

    def clipboard(self, unlike=None):
        """The clipboard's text, or None when nothing owns it. With unlike, waits a while for any other
        text: a copy tool such as xclip takes the selection from its background process, just after
        the command that ran it has ended."""
        return self._read_until(lambda text: unlike is None or text != unlike, 5)

    def wait_for_clipboard(self, want, timeout):
        """Waits until the clipboard holds want (None: nothing); returns what it holds then."""
        return self._read_until(lambda text: text == want, timeout)

    def set_clipboard(self, data):
        """Sets the clipboard, and waits until it reads back: else xclip's background process could take
        the selection after a copy that the test makes next."""
        # xclip's messages go to a file: its background process would hold a pipe open until it ends.
        with tempfile.TemporaryFile() as messages:
            r = subprocess.run(["xclip", "-in", "-selection", "clipboard"], input=data, timeout=10,
                               stdout=subprocess.DEVNULL, stderr=messages, env=dict(os.environ, DISPLAY=self.display))
            if r.returncode != 0:
                messages.seek(0)
                raise AssertionError("xclip -in on %s ended with %d: %r" % (self.display, r.returncode, messages.read()))
        self.wait_for_clipboard(data, 5)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def xdotool(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, check=True, timeout=20, capture_output=True)


def find_window(env, *search, timeout=120):
    """The first visible window that xdotool's search finds, once there is one. Searched again on
    every failure: Debian 12's xdotool ends with BadWindow when a window it looks at is destroyed
    meanwhile (any window, a closing test's xterm say), which --sync does not survive."""
    def search_once():
        r = subprocess.run(["xdotool", "search", "--onlyvisible"] + list(search), env=env, capture_output=True,
                           timeout=20, text=True)
        return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None
    return harness.wait_until(search_once, timeout, interval=0.05, what="a window for %s" % " ".join(search))



class RealLauncher:
    """rofi showing the program as a script mode, driven with xdotool as a person would; used in a with
    block, which waits for its window and kills it if a test ends while it still runs."""

    def __init__(self, env, command, mode="tw", runner=()):
        """runner: the words in front of rofi's own, to run it as another user, say."""
        self.env = env
        self.proc = subprocess.Popen(list(runner) + ["rofi", "-modi", "%s:%s" % (mode, command), "-show", mode],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        # rofi takes the keyboard before it shows its window (another client's keyboard grab fails as
        # soon as the window is visible), so keys typed from here on reach its menu.
        find_window(self.env, "--class", "rofi")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def answer(self, text):
        """Types text (nothing for the menu's first line as it stands) and presses Return."""
        if text:
            xdotool(self.env, "type", "--delay", "30", text)
        xdotool(self.env, "key", "Return")

    def unlock_then_pick(self, db_path, password, pick):
        """Answers the password menu, waits until the call it started has cached the password (it then
        prints the listing), picks an entry, and returns the launcher's exit status. The launcher reads
        a call's output before it takes the next key, so the pick is typed into the new menu."""
        self.answer(password)
        harness.wait_until(lambda: keyring.cached_password(db_path) is not None, 30, interval=0.1)
        self.answer(pick)
        return self.proc.wait(timeout=30)
