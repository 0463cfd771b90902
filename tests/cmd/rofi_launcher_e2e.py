"""The launcher's keys through the real rofi under Xvfb, driven with xdotool as a person would: Alt+1 types into
the window that had the focus once rofi has closed, Alt+5 copies the user name, Alt+7 opens the field menu."""
import os
import shutil
import subprocess
import time

import e2e as n
from e2e import harness as s

MASTER = "keys-master-9"
TREE = n.group(
    "Keys",
    n.entry("plain", "password", UserName="user"),
    n.entry("custom", "pässword", UserName="üser", autotype="{TITLE}:{USERNAME}{TAB}{PASSWORD}{ENTER}"),
    n.entry("refused", "never-typed", UserName="u", autotype="{USERNAME}^v"),
)


class LauncherKeysTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl", "rofi", "xdotool", "xterm")
    needs_keyring = True
    prefix = "tarnwick-keys-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "keys.kdbx")
        n.make_db(cls.db, MASTER, TREE)

    def setUp(self):
        n.drop_key(self.db)
        self.home = s.Home()
        self.home.write_config("database: %s\n" % self.db)
        self.env = s.environment(self.home, self.x.env({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}))
        r = subprocess.run([s.BIN, "rofi", MASTER], env=dict(self.env, ROFI_RETV="2"), capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.x.set_clipboard(b"before")
        self.term = None

    def tearDown(self):
        if self.term:
            self.term.kill()
            self.term.wait()
        n.drop_key(self.db)
        self.home.cleanup()

    def target(self):
        """An xterm that writes what it receives to a file, with the focus (no window manager: it stays where it
        is put, under the pointer)."""
        self.out = os.path.join(self.home.path, "typed")
        self.term = subprocess.Popen(["xterm", "-u8", "-geometry", "80x10+0+0", "-title", "target", "-e", "sh", "-c",
                                      "stty -echo -icanon; cat > '%s'" % self.out], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = n.find_window(self.env, "--name", "^target$", timeout=60)
        n.xdotool(self.env, "mousemove", "--window", window, "40", "40")
        n.xdotool(self.env, "windowfocus", "--sync", window)
        n.wait_until(lambda: os.path.exists(self.out))

    def typed(self, size):
        """What the xterm received, once it is size bytes long and nothing more came for a moment (a
        byte too many has no event to wait for), or at the deadline."""
        n.wait_until(lambda: os.path.getsize(self.out) >= size, timeout=15)
        n.holds_for(lambda: os.path.getsize(self.out) == size, 0.3)
        with open(self.out, "rb") as f:
            return f.read()

    def press(self, launcher, filter_text, keys):
        """Narrows the menu to one row by typing, then presses the keys. rofi holds the keyboard once
        its window shows, and takes keys in order, so the keys act on the narrowed menu."""
        n.xdotool(self.env, "type", "--delay", "20", filter_text)
        n.xdotool(self.env, "key", keys)

    def press_in_the_new_menu(self, launcher, filter_text, keys):
        """The same in the menu that the last call printed: rofi reads a call's output before it takes
        the next key, so nothing needs to wait for its drawing."""
        self.assertIsNone(launcher.proc.poll())
        self.press(launcher, filter_text, keys)

    def test_alt_1_types_into_the_window_that_had_the_focus(self):
        cases = [("Keys/plain", b"user\tpassword\n"), ("Keys/custom", "custom:üser\tpässword\n".encode())]
        for line, want in cases:
            with self.subTest(line):
                self.target()
                with n.RealLauncher(self.env, "%s rofi" % s.BIN) as launcher:
                    self.press(launcher, line, "alt+1")
                    # Our call returns at once and prints nothing, so rofi closes; typing waits for that.
                    self.assertEqual(launcher.proc.wait(timeout=15), 0)
                    gone = time.monotonic()
                    n.wait_until(lambda: os.path.getsize(self.out) > 0, timeout=15, interval=0.0005)
                    first = time.monotonic()
                self.assertEqual(self.typed(len(want)), want)
                print("\n%s: rofi gone -> first typed byte %.1f ms" % (line, (first - gone) * 1000))
                self.term.kill()
                self.term.wait()
                self.term = None

    def test_a_refused_sequence_keeps_the_menu_with_the_reason(self):
        self.target()
        with n.RealLauncher(self.env, "%s rofi" % s.BIN) as launcher:
            self.press(launcher, "Keys/refused", "alt+1")
            # The menu stays, so the user can go on: Alt+5 on the same row copies its user name.
            self.press_in_the_new_menu(launcher, "Keys/refused", "alt+5")
            self.assertEqual(launcher.proc.wait(timeout=15), 0)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"u")
        self.assertTrue(n.holds_for(lambda: os.path.getsize(self.out) == 0, 0.3))

    def test_alt_7_opens_the_field_menu_and_a_pick_copies_the_field(self):
        with n.RealLauncher(self.env, "%s rofi" % s.BIN) as launcher:
            self.press(launcher, "Keys/custom", "alt+7")
            self.press_in_the_new_menu(launcher, "Password:", "Return")
            self.assertEqual(launcher.proc.wait(timeout=15), 0)
        self.assertEqual(self.x.clipboard(unlike=b"before"), "pässword".encode())


if __name__ == "__main__":
    s.main()
