"""The launcher unlocked through pinentry: the real rofi closes on the question row, pinentry-curses asks on a
pseudo-terminal, and the same rofi command line comes back with the menu unlocked."""
import os
import select
import shutil
import signal
import subprocess
import time

import e2e as n
from e2e import harness as s

MASTER = "pin-master-3"
TREE = n.group("Personal", n.group("Banking", n.entry("Bank", "bank-pw")), n.entry("Wifi", "wifi-pw"))


class Terminal:
    """A pseudo-terminal for pinentry-curses to draw on (named to it as GPG_TTY), read from its master side."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.name = os.ttyname(self.slave)
        self.output = b""

    def expect(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("pinentry never showed %r; screen so far: %r" % (text, self.output[-2000:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                self.output += os.read(self.master, 65536)

    def type(self, text):
        os.write(self.master, text.encode())

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def rofi_pids(display):
    """The pids of the rofi processes on the display (other tests may run theirs elsewhere)."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if (os.path.basename(os.readlink("/proc/%s/exe" % pid)) == "rofi"
                    and b"DISPLAY=%s\0" % display.encode() in environ_of(int(pid))):
                found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def pinentries(tty):
    """The pids of the pinentry processes told to draw on tty."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if b"GPG_TTY=%s\0" % tty.encode() in environ_of(int(pid)) and b"pinentry" in cmdline_of(int(pid)):
                found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def environ_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return f.read()


def cmdline_of(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return f.read()


class PinentryFlowTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl", "rofi", "xdotool", "pinentry-curses")
    needs_keyring = True
    prefix = "tarnwick-pinentry-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "pin.kdbx")
        n.make_db(cls.db, MASTER, TREE)
        # pinentry-curses under the name that the program looks for, first on PATH.
        cls.bin = os.path.join(cls.dir, "bin")
        os.mkdir(cls.bin)
        os.symlink(shutil.which("pinentry-curses"), os.path.join(cls.bin, "pinentry"))

    def setUp(self):
        n.drop_key(self.db)
        self.home = s.Home()
        self.home.write_config("database: %s\npassword_prompt: pinentry\n" % self.db)
        self.tty = Terminal()
        self.x.set_clipboard(b"before")

    def tearDown(self):
        for pid in rofi_pids(self.x.display):
            os.kill(pid, signal.SIGKILL)
        self.tty.close()
        n.drop_key(self.db)
        self.home.cleanup()

    def env(self):
        return s.environment(self.home, self.x.env({"GPG_TTY": self.tty.name, "TERM": "xterm",
                                                    "PATH": self.bin + ":" + os.environ["PATH"]}))

    def shot(self, name):
        """Keeps a picture of the screen where TARNWICK_SHOTS_DIR names a folder."""
        folder = os.environ.get("TARNWICK_SHOTS_DIR")
        if folder:
            time.sleep(0.5)  # the menu's rows drawn: drawing ends with no event to wait for
            subprocess.run(["import", "-display", self.x.display, "-window", "root", os.path.join(folder, name)],
                           check=True, timeout=30)

    def test_the_question_row_closes_the_menu_and_pinentry_unlocks_it(self):
        env = self.env()
        with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.BIN)) as first:
            self.shot("pinentry-1-menu-asks.png")
            first.answer("")  # the row "Enter Master Password", nothing typed
            # Nothing printed: the first rofi ends, and only then does pinentry ask.
            self.assertEqual(first.proc.wait(timeout=30), 0)
        self.tty.expect("Master Password:")
        self.assertIn(self.db, self.tty.output.decode(errors="replace"))
        # The helper that asks holds nothing but /dev/null and its two pipes to pinentry.
        helper = parent_of(s.wait_until(lambda: pinentries(self.tty.name), timeout=30, what="pinentry")[0])
        fds = sorted(os.readlink("/proc/%d/fd/%s" % (helper, fd)) for fd in os.listdir("/proc/%d/fd" % helper))
        self.assertEqual(fds[:3], ["/dev/null"] * 3)
        self.assertEqual([f.split(":")[0] for f in fds[3:]], ["pipe", "pipe"])
        self.assertNotEqual(os.getsid(helper), os.getsid(0))
        self.tty.type("wrong-one\r")
        self.tty.expect("Wrong password?")
        self.tty.type(MASTER + "\r")
        # The password is cached, and the same command line runs rofi again.
        s.wait_until(lambda: n.cached_password(self.db) == MASTER.encode(), timeout=30, what="the cached password")
        again = s.wait_until(lambda: rofi_pids(self.x.display), timeout=30, what="rofi started again")
        self.assertEqual(len(again), 1)
        command = b"tw:%s rofi" % os.path.abspath(s.BIN).encode()
        self.assertEqual(cmdline_of(again[0]).split(b"\0")[1:4], [b"-modi", command, b"-show"])
        for secret_place in (cmdline_of(again[0]), environ_of(again[0])):
            self.assertNotIn(MASTER.encode(), secret_place)
        self.assertNotIn(b"ROFI_RETV", environ_of(again[0]))
        n.xdotool(env, "search", "--sync", "--onlyvisible", "--class", "rofi")
        self.shot("pinentry-2-menu-unlocked.png")
        # The unlocked menu: typing filters it, and the pick copies.
        n.xdotool(env, "type", "--delay", "30", "Banking/Bank")
        n.xdotool(env, "key", "Return")
        s.wait_until(lambda: self.x.clipboard() == b"bank-pw", timeout=30, what="the copy")
        self.assertEqual(n.files_containing(self.home.path, MASTER.encode()), [])

    def test_cancelling_pinentry_leaves_everything_locked(self):
        env = self.env()
        with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.BIN)) as first:
            first.answer("")
            self.assertEqual(first.proc.wait(timeout=30), 0)
        self.tty.expect("Master Password:")
        helper = parent_of(s.wait_until(lambda: pinentries(self.tty.name), timeout=30, what="pinentry")[0])
        self.tty.type("\t\t\r")  # to the Cancel button, and press it
        s.wait_until(lambda: n.process_state(helper) in (None, "Z", "X"), timeout=30, what="the helper to end")
        self.assertIsNone(n.cache_key(self.db))
        self.assertEqual(rofi_pids(self.x.display), [])

    def test_typing_into_the_menu_still_unlocks_it(self):
        with n.RealLauncher(self.env(), "%s rofi" % os.path.abspath(s.BIN)) as launcher:
            self.assertEqual(launcher.unlock_then_pick(self.db, MASTER, "Banking/Bank"), 0)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"bank-pw")
        self.assertEqual(self.tty.output, b"")  # pinentry never asked


if __name__ == "__main__":
    s.main()
