"""A real clipboard manager, CopyQ, headless under Xvfb: a copy made with xclip lands in its history,
our copy of a secret does not. CopyQ skips secrets by itself only from version 8; on older versions
(Debian 12 has 6.4) the script command below, which the README gives, does it from the mark."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e as n
from e2e import harness as s

MASTER = "copyq-master-2"
SECRET = "copyq-secret-Zt4w"
# Counts what it skips, so that the test knows CopyQ has seen our copy before it looks.
SKIP_SECRETS = """var onClipboardChanged_ = onClipboardChanged
onClipboardChanged = function() {
  if (str(clipboard('x-kde-passwordManagerHint')) == 'secret') {
    settings('skipped', Number(settings('skipped') || 0) + 1)
    ignore()
    return
  }
  onClipboardChanged_()
}
"""


class ClipboardManagerTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "copyq")
    prefix = "tarnwick-copyq-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "copyq.kdbx")
        n.make_db(cls.db, MASTER, n.group("Personal", n.entry("Wifi", SECRET)))

    def setUp(self):
        self.home = s.Home()
        self.home.write_config("database: %s\nclip_timeout: 30\n" % self.db)
        self.copyq_home = tempfile.mkdtemp(prefix="tarnwick-copyq-home-")
        config = os.path.join(self.copyq_home, ".config", "copyq")
        os.makedirs(config)
        escaped = SKIP_SECRETS.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        with open(os.path.join(config, "copyq-commands.ini"), "w") as f:
            f.write('[Commands]\n1\\Command="%s"\n1\\IsScript=true\n1\\Name=Keep no secrets\nsize=1\n' % escaped)
        self.server = subprocess.Popen(["copyq", "--start-server"], env=self.copyq_env(), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        if not n.wait_until(lambda: self.copyq("monitoring()") == "true", 15):
            self.skipTest("CopyQ does not monitor the clipboard here")
        # The first change after CopyQ starts may go unrecorded: copy until one is, then empty the history.
        for i in range(20):
            self.x.set_clipboard(b"warm-up-%d" % i)
            if n.wait_until(lambda: self.history() != [""], 0.5):
                break
        self.copyq("while (size() > 0) remove(0)")

    def tearDown(self):
        self.copyq("exit()")
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
        shutil.rmtree(self.copyq_home, ignore_errors=True)
        self.home.cleanup()

    def copyq_env(self):
        return dict(os.environ, HOME=self.copyq_home, QT_QPA_PLATFORM="xcb", **self.x.env())

    def copyq(self, script):
        try:
            r = subprocess.run(["copyq", "eval", script], env=self.copyq_env(), capture_output=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode().strip() if r.returncode == 0 else None

    def history(self):
        """The texts in CopyQ's history, newest first."""
        return (self.copyq('var h = []; for (var i = 0; i < size(); ++i) h.push(str(read(i))); h.join("|")') or "").split("|")

    def skipped(self):
        return int(self.copyq("Number(settings('skipped') || 0)") or 0)

    def get(self, copy_tool):
        self.home.write_config("database: %s\nclip_timeout: 30\ncopy_tool: %s\n" % (self.db, copy_tool))
        r = s.run(["get", "Personal/Wifi"], self.home, stdin=(MASTER + "\n").encode(), extra_env=self.x.env())
        self.assertEqual((r.returncode, r.stdout), (0, (SECRET + "\n").encode()))

    def test_an_xclip_copy_is_kept_and_our_secret_is_not(self):
        # CopyQ answers each question through a process of its own, seconds apart on a loaded
        # machine: every wait here is for something that must come, so it may wait long.
        wait = 30
        self.x.set_clipboard(b"plain-before")
        self.assertTrue(n.wait_until(lambda: self.history() == ["plain-before"], wait), self.history())
        self.get("auto")
        self.assertTrue(n.wait_until(lambda: self.skipped() == 1, wait), self.history())
        self.x.set_clipboard(b"plain-after")
        self.assertTrue(n.wait_until(lambda: self.history() == ["plain-after", "plain-before"], wait), self.history())
        sys.stderr.write("CopyQ's history after xclip, ours and xclip again: %r\n" % self.history())
        # The same copy through xclip carries no mark: CopyQ keeps the secret.
        self.get("xclip")
        self.assertTrue(n.wait_until(lambda: self.history()[0] == SECRET, wait), self.history())
        self.assertEqual(self.skipped(), 1)
        sys.stderr.write("... and after the same copy through xclip: %r\n" % self.history())


if __name__ == "__main__":
    s.main()
