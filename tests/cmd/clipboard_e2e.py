"""The copied password leaves the clipboard after clip_timeout: with real xclip (and xsel) under Xvfb, from get
on a terminal and from a rofi pick on pipes, through the end of the terminal session, and never over a later
copy."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e as n
from e2e import harness as s

MASTER = "clip-master-3"
PASSWORD = b"wifi-pw"
OTHER = b"other-entry-pw-9"
TREE = n.group("Personal", n.entry("Wifi", PASSWORD.decode()), n.entry("Other", OTHER.decode()))


def memory_holds(pid, needles):
    """How often each needle occurs in the readable memory of the process; None when it may not be read.
    Mappings of 1 GiB and more (a sanitizer's shadow memory) are passed over."""
    hits = dict.fromkeys(needles, 0)
    chunk, overlap = 1 << 22, max(len(x) for x in needles) - 1
    try:
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
            for line in maps:
                fields = line.split()
                start, end = (int(a, 16) for a in fields[0].split("-"))
                if "r" not in fields[1] or end - start >= 1 << 30 or line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                    continue
                data = b""
                for at in range(start, end, chunk):
                    try:
                        mem.seek(at)
                        data = data[-overlap:] + mem.read(min(chunk, end - at))
                    except (OSError, ValueError, OverflowError):
                        break
                    for needle in needles:
                        hits[needle] += data.count(needle)
    except PermissionError:
        return None
    return hits


def processes_of(home):
    """pid -> (argv, environment, open descriptors, session id, parent) of every live process whose HOME is
    home."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            if ("HOME=%s" % home.path).encode() not in env:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if fields[0] == "Z":
                continue
            fds = {int(fd): os.readlink("/proc/%s/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%s/fd" % pid)}
            found[int(pid)] = (argv, env, fds, int(fields[3]), int(fields[1]))
        except OSError:
            pass
    return found


class ClipboardTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-clip-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "clip.kdbx")
        n.make_db(cls.db, MASTER, TREE)

    def setUp(self):
        self.home = s.Home()
        self.config("clip_timeout: 2\n")
        self.x.set_clipboard(b"before")

    def tearDown(self):
        self.home.cleanup()

    def config(self, more):
        self.home.write_config("database: %s\n%s" % (self.db, more))

    def get_on_a_terminal(self, extra_env=None):
        """Runs get on its own controlling terminal, which is closed once get has ended; returns the
        seconds from the password's appearance to get's end, the time of that appearance, and get's pid
        (the id of the terminal's session)."""
        p = s.Pty(["get", "Personal/Wifi"], self.home, extra_env=self.x.env(extra_env), controlling=True)
        try:
            p.expect("Master Password\r\n")
            n.wait_for_no_echo(p)
            p.send(MASTER + "\n")
            p.expect(PASSWORD + b"\r\n")
            copied = time.monotonic()
            self.assertEqual(p.wait(timeout=30), 0)
            return time.monotonic() - copied, copied, p.proc.pid
        finally:
            p.close()

    def wait_for_clipboard(self, want, limit):
        return self.x.wait_for_clipboard(want, limit)

    def test_get_returns_at_once_and_the_copy_leaves_after_the_timeout(self):
        took, copied, _ = self.get_on_a_terminal()
        self.assertLess(took, 0.5)
        # The terminal's session is over, and the copy is still there until the timeout.
        self.assertTrue(n.holds_for(lambda: self.x.clipboard() == PASSWORD, 0.5))
        self.assertIsNone(self.wait_for_clipboard(None, 5))
        self.assertGreater(time.monotonic() - copied, 1.5)

    def test_a_later_copy_is_never_cleared(self):
        self.get_on_a_terminal()
        self.x.set_clipboard(b"mine")
        # Once the keeper is gone nothing can clear the clipboard any more.
        n.wait_until(lambda: not processes_of(self.home), 5, what="the keeper's end")
        self.assertEqual(self.x.clipboard(), b"mine")

    def test_the_keeper_is_detached_and_holds_no_secret_in_view(self):
        # Our own owner holds the display's connection and nothing else; with a tool, the process that
        # serves the selection is the keeper's child, in the keeper's session.
        for tool in ("auto", "xclip"):
            with self.subTest(copy_tool=tool):
                self.config("clip_timeout: 30\ncopy_tool: %s\n" % tool)
                _, _, terminal_session = self.get_on_a_terminal()
                found = processes_of(self.home)
                keepers = {pid: p for pid, p in found.items() if p[0][0] == os.path.realpath(s.BIN).encode()}
                self.assertEqual(len(keepers), 1, found)
                keeper, (argv, env, fds, session, _) = next(iter(keepers.items()))
                extra = {fd: target for fd, target in fds.items() if fd > 2}
                self.assertEqual({fd: fds[fd] for fd in (0, 1, 2)}, {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"})
                if tool == "auto":
                    self.assertEqual([t.startswith("socket:") for t in extra.values()], [True], fds)
                else:
                    self.assertEqual(extra, {})
                # A session of its own, which it does not lead, so no terminal can ever become its own.
                self.assertNotIn(session, (terminal_session, keeper))
                for secret in (MASTER.encode(), PASSWORD):
                    self.assertFalse(any(secret in a for a in argv + env), secret)
                tools = [(p[4], p[3]) for pid, p in found.items() if pid != keeper]
                self.assertEqual(tools, [] if tool == "auto" else [(keeper, session)], found)
                self.x.set_clipboard(b"mine")
                n.wait_until(lambda: not processes_of(self.home), 5)
                self.assertEqual(processes_of(self.home), {})

    def keeper(self):
        keepers = [pid for pid, p in processes_of(self.home).items() if p[0][0] == os.path.realpath(s.BIN).encode()]
        self.assertEqual(len(keepers), 1)
        return keepers[0]

    def test_the_keeper_holds_no_other_secret(self):
        # It is a fork of the program: the master password, the other entries and the key are wiped first.
        self.config("clip_timeout: 30\n")
        with open(os.path.join(self.home.config_dir, "pw"), "w") as f:
            f.write(MASTER)
        runs = {"get": lambda: self.get_on_a_terminal(),
                "rofi": lambda: s.run(["rofi", "Personal/Wifi"], self.home, extra_env=self.x.env(), timeout=30)}
        for name, run in runs.items():
            with self.subTest(name):
                run()
                held = memory_holds(self.keeper(), [MASTER.encode(), OTHER])
                if held is None:
                    self.skipTest("the keeper's memory may not be read here")
                self.assertEqual(held, {MASTER.encode(): 0, OTHER: 0})
                self.x.set_clipboard(b"mine")  # ends the keeper
                n.wait_until(lambda: not processes_of(self.home), 5)

    def xclip_out(self, target):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], capture_output=True, timeout=10,
                           env=dict(os.environ, DISPLAY=self.x.display))
        return r.stdout if r.returncode == 0 else None

    def test_our_own_owner_offers_the_secret_mark_as_another_client_sees_it(self):
        self.config("clip_timeout: 30\n")
        self.get_on_a_terminal()
        targets = self.xclip_out("TARGETS")
        sys.stderr.write("xclip -o -t TARGETS:\n%s" % targets.decode())
        self.assertEqual(targets.decode().split("\n")[:-1], ["TARGETS", "TIMESTAMP", "UTF8_STRING",
                                                            "text/plain;charset=utf-8", "STRING", "TEXT",
                                                            "x-kde-passwordManagerHint"])
        self.assertEqual(self.xclip_out("x-kde-passwordManagerHint"), b"secret")
        self.assertEqual(self.xclip_out("text/plain;charset=utf-8"), PASSWORD)
        self.assertIsNone(self.xclip_out("image/png"))

    def test_a_stale_wayland_display_still_copies_on_x(self):
        # Nobody answers on that socket: the session is X, and the copy goes there, by us or by xclip.
        for tool in ("auto", "xclip"):
            with self.subTest(copy_tool=tool):
                self.config("clip_timeout: 30\ncopy_tool: %s\n" % tool)
                self.x.set_clipboard(b"before")
                took, _, _ = self.get_on_a_terminal(extra_env={"WAYLAND_DISPLAY": "wayland-stale-%d" % os.getpid()})
                self.assertLess(took, 0.5)
                self.assertEqual(self.x.clipboard(unlike=b"before"), PASSWORD)

    def test_clip_timeout_0_keeps_the_copy(self):
        self.config("clip_timeout: 0\n")
        self.get_on_a_terminal()
        # Longer than the 2 s of the other tests: nothing marks that a clear will never come.
        self.assertTrue(n.holds_for(lambda: self.x.clipboard() == PASSWORD, 2.5))

    def test_a_rofi_pick_on_pipes_returns_at_once(self):
        self.config("clip_timeout: 3\n")
        with open(os.path.join(self.home.config_dir, "pw"), "w") as f:
            f.write(MASTER)
        start = time.monotonic()
        r = s.run(["rofi", "Personal/Wifi"], self.home, extra_env=self.x.env(), timeout=30)
        took = time.monotonic() - start
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        # The launcher reads our output to its end: nothing may hold it open until the timeout.
        self.assertLess(took, 2.5)
        self.assertEqual(self.x.clipboard(), PASSWORD)
        self.assertIsNone(self.wait_for_clipboard(None, 6))

    def test_with_xsel(self):
        xsel = shutil.which("xsel")
        if xsel is None:
            self.skipTest("needs xsel on PATH")
        only = tempfile.mkdtemp(prefix="tarnwick-xsel-")
        try:
            os.symlink(xsel, os.path.join(only, "xsel"))
            took, _, _ = self.get_on_a_terminal(extra_env={"PATH": only})
            self.assertLess(took, 0.5)
            self.assertTrue(n.holds_for(lambda: self.x.clipboard() == PASSWORD, 0.5))
            self.assertIsNone(self.wait_for_clipboard(None, 5))
            # A later copy survives here too.
            self.get_on_a_terminal(extra_env={"PATH": only})
            self.x.set_clipboard(b"mine")
            n.wait_until(lambda: not processes_of(self.home), 5, what="the keeper's end")
            self.assertEqual(self.x.clipboard(), b"mine")
        finally:
            shutil.rmtree(only)


if __name__ == "__main__":
    s.main()
