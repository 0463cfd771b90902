"""The copy on Wayland, under a headless sway: our own owner through data-control (its types, the
secret mark, nothing of the secret on disk, "No selection" after clip_timeout, ending when someone
else copies), the fallback through the real wl-copy, which leaves no buffer file behind, and a
compositor without data-control (weston), where the copy tools go on in order.

sway refuses to run as root, so as root it runs, with the program under test, as a throw-away uid
(setpriv) with its own XDG_RUNTIME_DIR; an Xvfb with -ac serves the program's X display check."""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import e2e as n
from e2e import harness as s

MASTER = "wl-master-5"
# Made afresh, so that no file (this one included) can hold it unless the copy put it there.
SECRET = "wl-secret-" + secrets.token_hex(8)
LONG = "".join("long-note-%06d " % i for i in range(20000))  # 340 KB, well beyond a pipe's buffer
UID = 64000 + os.getpid() % 1000
TYPES = ["text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING", "x-kde-passwordManagerHint"]


class WaylandClipboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.started = time.time()
        n.require_tools(cls, "sway", "wl-copy", "wl-paste", "Xvfb", "keepassxc-cli")
        cls.as_root = os.geteuid() == 0
        if cls.as_root and shutil.which("setpriv") is None:
            raise unittest.SkipTest("needs setpriv to run sway as another user")
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-wayland-")
        os.chmod(cls.dir, 0o755)
        cls.runtime = os.path.join(cls.dir, "run")
        cls.home = os.path.join(cls.dir, "home")
        os.mkdir(cls.runtime, 0o700)
        os.makedirs(os.path.join(cls.home, ".config", "tarnwick"))
        cls.db = os.path.join(cls.dir, "wl.kdbx")
        n.make_db(cls.db, MASTER, n.group("Personal", n.entry("Wifi", SECRET), n.entry("Long", LONG)))
        os.chmod(cls.db, 0o644)
        if cls.as_root:
            for path in (cls.runtime, cls.home, os.path.join(cls.home, ".config"),
                         os.path.join(cls.home, ".config", "tarnwick")):
                os.chown(path, UID, UID)
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-ac", "-screen", "0", "640x480x24",
                                     "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            cls.display = ":" + f.readline().strip()
        cls.sway = subprocess.Popen(cls.as_user(["sway", "-c", "/dev/null"]), env=cls.env(
            WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not n.wait_until(lambda: any(x.startswith("wayland-") and not x.endswith(".lock")
                                      for x in os.listdir(cls.runtime)), 10):
            cls.tearDownClass()
            raise unittest.SkipTest("headless sway did not start here")
        cls.wayland = next(x for x in os.listdir(cls.runtime) if x.startswith("wayland-") and not x.endswith(".lock"))
        # The socket is bound before sway serves it: wait until wl-paste reaches it.
        if not n.wait_until(lambda: b"connect" not in cls.paste("--list-types").stderr, 5):
            cls.tearDownClass()
            raise unittest.SkipTest("headless sway does not answer here")

    @classmethod
    def tearDownClass(cls):
        for proc in (getattr(cls, "sway", None), cls.xvfb):
            if proc:
                proc.terminate()
                proc.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def as_user(cls, argv):
        if not cls.as_root:
            return argv
        return ["setpriv", "--reuid=%d" % UID, "--regid=%d" % UID, "--clear-groups"] + argv

    @classmethod
    def env(cls, **more):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cls.home, "XDG_RUNTIME_DIR": cls.runtime,
               "DISPLAY": cls.display}
        if getattr(cls, "wayland", None):
            env["WAYLAND_DISPLAY"] = cls.wayland
        env.update(more)
        return env

    @classmethod
    def paste(cls, *args):
        return subprocess.run(cls.as_user(["wl-paste"] + list(args)), env=cls.env(), capture_output=True, timeout=10)

    def config(self, more):
        path = os.path.join(self.home, ".config", "tarnwick", "tarnwick.yaml")
        with open(path, "w") as f:
            f.write("database: %s\n%s" % (self.db, more))
        if self.as_root:
            os.chown(path, UID, UID)

    def get(self, entry="Wifi", want=SECRET):
        r = subprocess.run(self.as_user([os.path.realpath(s.BIN), "get", "Personal/" + entry]), env=self.env(),
                           input=(MASTER + "\n").encode(), capture_output=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, (want + "\n").encode(), b""))

    def keepers(self):
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("HOME=%s" % self.home).encode() not in f.read().split(b"\0"):
                        continue
                if os.readlink("/proc/%s/exe" % pid) == os.path.realpath(s.BIN):
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def on_disk(self, needle):
        return n.files_containing("/tmp", needle, self.started) + n.files_containing(self.runtime, needle)

    def no_selection(self):
        r = self.paste("-n")
        return r.returncode != 0 and b"No selection" in r.stderr

    def test_our_own_owner_serves_the_types_and_the_mark_and_leaves_nothing_on_disk(self):
        self.config("clip_timeout: 3\n")
        self.get()
        types = self.paste("--list-types")
        self.assertEqual(types.stdout.decode().split("\n")[:-1], TYPES)
        self.assertEqual(self.paste("-n").stdout, SECRET.encode())
        self.assertEqual(self.paste("-n", "-t", "x-kde-passwordManagerHint").stdout, b"secret")
        self.assertEqual(self.on_disk(SECRET.encode()), [])
        sys.stderr.write("wl-paste --list-types:\n%s" % types.stdout.decode())
        self.assertTrue(n.wait_until(self.no_selection, 6))
        self.assertTrue(n.wait_until(lambda: not self.keepers(), 2))

    def test_a_compositor_without_data_control_gets_the_tools_not_our_x_owner(self):
        # weston, like GNOME's compositor, offers no data-control; an X owner of ours would reach X clients
        # only, so the tools go on in order. This headless weston has no seat: wl-copy fails, xclip takes it.
        if shutil.which("weston") is None or shutil.which("xclip") is None:
            self.skipTest("needs weston and xclip")
        socket = "wayland-weston-%d" % os.getpid()
        weston = subprocess.Popen(self.as_user(["weston", "--backend=headless-backend.so", "--socket=" + socket,
                                                "--idle-time=0"]), env=self.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        env = self.env(WAYLAND_DISPLAY=socket)
        x_env = dict(env, WAYLAND_DISPLAY="")
        xclip = lambda *a: subprocess.run(self.as_user(["xclip", "-selection", "clipboard"] + list(a)), env=x_env,
                                          capture_output=True, timeout=10)
        try:
            reached = lambda: b"connect" not in subprocess.run(self.as_user(["wl-paste", "--list-types"]), env=env,
                                                                capture_output=True, timeout=10).stderr
            if not n.wait_until(lambda: os.path.exists(os.path.join(self.runtime, socket)) and reached(), 10):
                self.skipTest("headless weston did not start here")
            self.config("clip_timeout: 30\n")
            r = subprocess.run(self.as_user([os.path.realpath(s.BIN), "get", "Personal/Wifi"]), env=env,
                               input=(MASTER + "\n").encode(), capture_output=True, timeout=30)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, (SECRET + "\n").encode(), b""))
            self.assertEqual(xclip("-o").stdout, SECRET.encode())
            self.assertEqual(xclip("-o", "-t", "TARGETS").stdout.split(), [b"TARGETS", b"UTF8_STRING"])  # xclip's
            subprocess.run(self.as_user(["sh", "-c", "echo -n mine | xclip -selection clipboard >/dev/null 2>&1"]),
                           env=x_env, timeout=10)
            self.assertTrue(n.wait_until(lambda: not self.keepers(), 5))
        finally:
            weston.terminate()
            weston.wait()

    def test_a_copy_by_another_client_ends_our_owner_and_stays(self):
        self.config("clip_timeout: 30\n")
        self.get()
        self.assertEqual(len(self.keepers()), 1)
        subprocess.run(self.as_user(["wl-copy", "mine"]), env=self.env(), timeout=10, check=True)
        self.assertTrue(n.wait_until(lambda: not self.keepers(), 2))
        self.assertEqual(self.paste("-n").stdout, b"mine")
        subprocess.run(self.as_user(["wl-copy", "--clear"]), env=self.env(), timeout=10)

    def test_a_reader_that_stalls_holds_up_no_other(self):
        self.config("clip_timeout: 30\n")
        self.get("Long", LONG)
        stalled = subprocess.Popen(self.as_user(["wl-paste", "-n"]), env=self.env(), stdout=subprocess.PIPE)
        try:
            start = time.monotonic()
            self.assertEqual(self.paste("-n").stdout, LONG.encode())
            self.assertLess(time.monotonic() - start, 2)
        finally:
            stalled.kill()
            stalled.wait()
            stalled.stdout.close()
        subprocess.run(self.as_user(["wl-copy", "--clear"]), env=self.env(), timeout=10)

    def buffers(self):
        """The buffer folders that our wl-copy made: only its user's, as other programs on the machine
        (tests run side by side among them) copy through wl-copy into the same /tmp."""
        user = UID if self.as_root else os.geteuid()
        found = []
        for root in ("/tmp", self.runtime):
            for name in os.listdir(root):
                try:
                    if name.startswith("wl-copy-buffer-") and os.lstat(os.path.join(root, name)).st_uid == user:
                        found.append(name)
                except FileNotFoundError:
                    pass
        return found

    def test_the_wl_copy_fallback_leaves_no_buffer_file(self):
        self.config("clip_timeout: 2\ncopy_tool: wl-copy\n")
        self.get()
        self.assertEqual(self.paste("-n").stdout, SECRET.encode())
        self.assertTrue(n.wait_until(self.no_selection, 6))
        self.assertTrue(n.wait_until(lambda: not self.buffers(), 2), self.buffers())
        self.assertEqual(self.on_disk(SECRET.encode()), [])


if __name__ == "__main__":
    s.main()
