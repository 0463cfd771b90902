"""The detached typist end to end: a real rofi window holds the keyboard, the launcher's typing action starts,
rofi closes, and an xterm with the focus receives exactly what the entry's auto-type sequence types. While it
types, no process's command line or environment holds the secret."""
import ctypes
import os
import subprocess
import tempfile
import threading
import time
import unittest
from xml.sax.saxutils import escape

import e2e as n
from e2e import harness as s

DRIVER = os.environ.get("TARNWICK_AUTOTYPE_DRIVER",
                        os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests", "autotype_driver"))
MASTER = "typist-master-5"
LONG_SECRET = "Zq8-long-secret-that-takes-a-while-to-type-4711"

# (title, fields, auto-type sequence or None) of the entries in the top group Type.
ENTRIES = [
    ("plain", {"UserName": "user", "Password": "password"}, None),
    ("custom", {"UserName": "bob", "Password": "pw{ENTER}~^v", "PIN": "4711", "URL": "https://x.example"},
     "{TITLE}:{S:PIN}{SPACE}{URL}{TAB}{PASSWORD}{DELAY 50}{{}{}}{+}{^}{%}{~}~"),
    ("keys", {"UserName": "abc"}, "{USERNAME}{LEFT}{BS}{RIGHT}{UP}{DOWN}{BACKSPACE}{ENTER}"),
    ("umlauts", {"UserName": "äöü ß é ñ", "Password": "€uro"}, None),
    ("long", {"UserName": "scan", "Password": LONG_SECRET}, "{DELAY=40}{USERNAME}{TAB}{PASSWORD}{ENTER}"),
    ("refused", {"UserName": "u", "Password": "never-typed"}, "{USERNAME}{TAB}{PASSWORD}^v"),
]


def entry_xml(title, fields, sequence):
    strings = "".join("<String><Key>%s</Key><Value%s>%s</Value></String>" % (
        escape(k), ' ProtectInMemory="True"' if k == "Password" else "", escape(v))
        for k, v in [("Title", title)] + list(fields.items()))
    auto = "<AutoType><Enabled>True</Enabled>%s</AutoType>" % (
        "<DefaultSequence>%s</DefaultSequence>" % escape(sequence) if sequence else "")
    return "<Entry><UUID>%s</UUID>%s%s</Entry>" % (n._uuid(), strings, auto)


def make_db(path):
    xml = ('<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>test</Generator></Meta><Root>'
           "<Group><UUID>%s</UUID><Name>Type</Name>%s</Group></Root></KeePassFile>"
           % (n._uuid(), "".join(entry_xml(*e) for e in ENTRIES)))
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(xml)
    try:
        subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", f.name, path],
                       input=("%s\n%s\n" % (MASTER, MASTER)).encode(), check=True, capture_output=True)
    finally:
        os.remove(f.name)


class SecretScan(threading.Thread):
    """Reads every process's command line and environment over and over until stopped; hits names each
    process seen holding the needle there."""

    def __init__(self, needle):
        super().__init__(daemon=True)
        self.needle = needle.encode()
        self.hits = []
        self.rounds = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                for part in ("cmdline", "environ"):
                    try:
                        with open("/proc/%s/%s" % (pid, part), "rb") as f:
                            if self.needle in f.read():
                                self.hits.append((pid, part))
                    except OSError:
                        pass
            self.rounds += 1


def keyboard_map(display):
    """Every keysym of the X server's keyboard map, through libX11 itself."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XFree.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    x.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
    count = high.value - low.value + 1
    syms = x.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per))
    result = [syms[i] for i in range(count * per.value)]
    x.XFree(syms)
    x.XCloseDisplay(dpy)
    return result


class TypistTest(n.DisplayTest):
    tools = ("Xvfb", "xterm", "xdotool", "rofi", "keepassxc-cli")
    prefix = "tarnwick-typist-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "type.kdbx")
        make_db(cls.db)
        # rofi refuses to start beside another of its own that runs with the same pid file, which it keeps in
        # XDG_RUNTIME_DIR: each test class gets its own.
        cls.env = dict(os.environ, DISPLAY=cls.x.display, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=cls.dir)
        cls.env.pop("WAYLAND_DISPLAY", None)

    def setUp(self):
        self.out = os.path.join(self.dir, "typed-%s" % self.id().rsplit(".", 1)[-1])
        # Ended even when setUp fails: a second "target" window would take the next test's keys.
        self.addCleanup(self.end_term)
        # Once in a full run an xterm never showed its window: it is started again, and what it said
        # is kept for the failure.
        failures = []
        for attempt in range(3):
            messages = os.path.join(self.dir, "xterm-%d.err" % attempt)
            with open(messages, "w") as err:
                self.term = subprocess.Popen(
                    ["xterm", "-u8", "-geometry", "80x10+0+0", "-title", "target", "-e", "sh", "-c",
                     "stty -echo -icanon; cat > '%s'" % self.out], env=self.env,
                    stdout=subprocess.DEVNULL, stderr=err)
            try:
                window = n.find_window(self.env, "--name", "^target$", timeout=40)
                break
            except AssertionError as e:
                self.end_term()
                with open(messages) as f:
                    failures.append("%s; xterm exit status %s, said %r" % (e, self.term.returncode, f.read()[-300:]))
        else:
            self.fail("\n".join(failures))
        # No window manager: the focus goes where it is put, and back to the pointer's window after rofi.
        n.xdotool(self.env, "mousemove", "--window", window, "40", "40")
        n.xdotool(self.env, "windowfocus", "--sync", window)
        n.wait_until(lambda: os.path.exists(self.out))

    def end_term(self):
        self.term.kill()
        self.term.wait()

    def launcher(self):
        """A real rofi window that holds the keyboard, as the menu does when an action is picked."""
        rofi = subprocess.Popen(["rofi", "-dmenu", "-p", "pick"], stdin=subprocess.PIPE, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rofi.stdin.write(b"one\ntwo\n")
        rofi.stdin.close()
        self.wait_for_window("--class", "rofi")
        return rofi

    def wait_for_window(self, *search):
        """The first visible window that xdotool's search finds, once there is one; the deadline is a loaded
        machine's, as the windows of many tests at once start slowly."""
        return n.find_window(self.env, *search, timeout=120)

    def drive(self, title, sequence=None, launcher=None, extra=None):
        env = dict(self.env, **(extra or {}))
        if launcher is not None:
            env["TYPIST_WAIT_PID"] = str(launcher.pid)
        args = [DRIVER, "type", self.db, "Type/" + title] + ([sequence] if sequence else [])
        return subprocess.run(args, input=(MASTER + "\n").encode(), capture_output=True, env=env, timeout=120)

    def typed(self, expected_size, start=0, timeout=60):
        """What the terminal received from byte start on, once it is expected_size bytes or more (and nothing
        more followed for a moment), or when the time is up."""
        def read():
            with open(self.out, "rb") as f:
                f.seek(start)
                return f.read()
        n.wait_until(lambda: len(read()) >= expected_size, timeout=timeout)
        # A byte too many has no event to wait for.
        n.holds_for(lambda: len(read()) <= expected_size, 0.3)
        return read()

    def close_and_time(self, rofi):
        """Closes rofi as a person would and returns (the time its process ended, the time the first typed byte
        arrived)."""
        # Not waited for: xdotool pauses after its key, and typing may well begin meanwhile.
        escape_key = subprocess.Popen(["xdotool", "key", "Escape"], env=self.env)
        n.wait_until(lambda: rofi.poll() is not None, timeout=60, interval=0.0005, what="rofi closed by Escape")
        gone = time.monotonic()
        n.wait_until(lambda: os.path.getsize(self.out) > 0, timeout=60, interval=0.0005)
        first = time.monotonic()
        escape_key.wait(timeout=10)
        return gone, first

    def test_default_sequence_after_the_launcher_closes(self):
        rofi = self.launcher()
        r = self.drive("plain", launcher=rofi)
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stdout)
        self.assertIsNone(rofi.poll(), "the action must return at once, while rofi still runs")
        self.assertTrue(n.holds_for(lambda: os.path.getsize(self.out) == 0, 0.5), "typed while rofi held the keyboard")
        gone, first = self.close_and_time(rofi)
        self.assertEqual(self.typed(len(b"user\tpassword\n")), b"user\tpassword\n")
        print("\nrofi closed -> first typed byte: %.1f ms" % ((first - gone) * 1000))

    def test_entry_sequence_keys_and_escapes(self):
        cases = [
            ("custom", None, b"custom:4711 https://x.example\tpw{ENTER}~^v{}+^%~\n"),
            ("keys", None, b"abc\x1b[D\x7f\x1b[C\x1b[A\x1b[B\x7f\n"),
            ("plain", "{PASSWORD}{SPACE}{USERNAME}~", b"password user\n"),
        ]
        for title, sequence, expected in cases:
            with self.subTest(title=title):
                start = os.path.getsize(self.out)
                r = self.drive(title, sequence)
                self.assertEqual((r.returncode, r.stdout), (0, b""), r.stdout)
                self.assertEqual(self.typed(len(expected), start), expected)

    def test_non_ascii_arrives_as_typed(self):
        before = keyboard_map(self.env["DISPLAY"])
        expected = "äöü ß é ñ\t€uro\n".encode()
        r = self.drive("umlauts")
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stdout)
        self.assertEqual(self.typed(len(expected)), expected)
        # The spare keys that carried the characters are given back once the helper ends.
        n.wait_until(lambda: not self.helpers(), timeout=60, interval=0.05)
        self.assertEqual(keyboard_map(self.env["DISPLAY"]), before)

    def test_no_command_line_or_environment_holds_the_secret(self):
        scan = SecretScan(LONG_SECRET)
        scan.start()
        rofi = self.launcher()
        r = self.drive("long", launcher=rofi)
        self.assertEqual(r.returncode, 0, r.stdout)
        # Some scans while the helper waits for the keyboard with the secret, before any typing.
        waiting_since = scan.rounds
        n.wait_until(lambda: scan.rounds >= waiting_since + 3, timeout=5)
        self.close_and_time(rofi)
        expected = ("scan\t%s\n" % LONG_SECRET).encode()
        self.assertEqual(self.typed(len(expected)), expected)
        scan.stop.set()
        scan.join()
        self.assertGreater(scan.rounds, 10)
        self.assertEqual(scan.hits, [])
        print("\n/proc/*/cmdline and environ read %d times while typing: no secret" % scan.rounds)

    def test_the_helper_is_detached_and_holds_nothing_open(self):
        rofi = self.launcher()
        try:
            r = self.drive("plain", launcher=rofi)
            self.assertEqual(r.returncode, 0, r.stdout)
            helpers = self.helpers()
            self.assertEqual(len(helpers), 1, helpers)
            pid = helpers[0]
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            # A session of its own (its parent's, which has ended), and no session leader that could take a terminal.
            self.assertNotIn(int(fields[3]), (os.getsid(0), int(pid)))
            targets = sorted(os.readlink("/proc/%s/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%s/fd" % pid))
            self.assertEqual(targets, ["/dev/null"] * 3 + ["anon_inode:[pidfd]"])
        finally:
            self.close_and_time(rofi)
        self.assertEqual(self.typed(len(b"user\tpassword\n")), b"user\tpassword\n")

    def helpers(self):
        return [p for p in os.listdir("/proc") if p.isdigit() and self._is_driver(p)]

    def _is_driver(self, pid):
        """Whether pid is a driver (or its helper) on this test's display."""
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                ours = ("DISPLAY=%s" % self.env["DISPLAY"]).encode() in f.read().split(b"\0")
            return ours and os.path.realpath("/proc/%s/exe" % pid) == os.path.realpath(DRIVER)
        except OSError:
            return False

    def test_a_launcher_that_keeps_the_keyboard_gets_nothing_typed(self):
        rofi = self.launcher()
        r = self.drive("plain", launcher=rofi, extra={"TYPIST_MAX_WAIT_MS": "800"})
        self.assertEqual(r.returncode, 0, r.stdout)
        n.wait_until(lambda: not self.helpers(), timeout=60, interval=0.05)
        self.assertEqual(self.helpers(), [], "the helper gives up and ends")
        n.xdotool(self.env, "key", "Escape")
        rofi.wait(timeout=10)
        self.assertTrue(n.holds_for(lambda: os.path.getsize(self.out) == 0, 0.5))

    def test_a_refused_sequence_types_nothing(self):
        r = self.drive("refused")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b'Error: auto-type: "^v" holds a modifier key (+, ^ or %), which is not supported, '
                                   b'nothing was typed\n')
        self.assertTrue(n.holds_for(lambda: os.path.getsize(self.out) == 0, 0.5))


if __name__ == "__main__":
    s.main()
