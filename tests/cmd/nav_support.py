"""Shared pieces of the get and rofi end-to-end tests: private X servers, clipboards, keyring entries and
test databases written by keepassxc-cli."""
import base64
import os
import shutil
import subprocess
import tempfile
import time
import uuid
from xml.sax.saxutils import escape



def require_tools(test, *tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        test.skipTest("needs %s on PATH" % ", ".join(missing))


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

    def clipboard(self, expect=None):
        """The clipboard's text, or None when nothing owns it. With expect, waits a while for that
        text: a copy tool that has just ended may leave the selection to a process that claims it
        a moment later."""
        deadline = time.monotonic() + 5
        while True:
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10,
                               env=dict(os.environ, DISPLAY=self.display))
            got = r.stdout if r.returncode == 0 else None
            if expect is None or got == expect or time.monotonic() > deadline:
                return got
            time.sleep(0.01)

    def set_clipboard(self, data):
        subprocess.run(["xclip", "-in", "-selection", "clipboard"], input=data, timeout=10, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, DISPLAY=self.display))
        # xclip's first process ends before the one it leaves behind owns the selection: wait for
        # that, or a copy made next could be overtaken by this late owner.
        self.clipboard(expect=data)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def key_description(db_path):
    return "tarnwick:" + os.path.realpath(db_path)


def keyring_payload(db_path):
    """The payload of the cached key for this database, or None when none is cached."""
    found = subprocess.run(["keyctl", "search", "@u", "user", key_description(db_path)], capture_output=True)
    if found.returncode != 0:
        return None
    r = subprocess.run(["keyctl", "pipe", found.stdout.decode().strip()], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def drop_key(db_path):
    for _ in range(10):
        found = subprocess.run(["keyctl", "search", "@u", "user", key_description(db_path)], capture_output=True)
        if found.returncode != 0:
            return
        subprocess.run(["keyctl", "unlink", found.stdout.decode().strip(), "@u"], capture_output=True)


def keyring_available():
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


# A tree for make_db: ("group", name, [children]) and ("entry", title, password). A title or password of
# None leaves that String out.
def group(name, *children):
    return ("group", name, list(children))


def entry(title, password):
    return ("entry", title, password)


def _uuid():
    return base64.b64encode(uuid.uuid4().bytes).decode()


def _xml(node):
    kind, name, rest = node
    if kind == "entry":
        strings = ""
        if name is not None:
            strings += "<String><Key>Title</Key><Value>%s</Value></String>" % escape(name)
        if rest is not None:
            strings += "<String><Key>Password</Key><Value ProtectInMemory=\"True\">%s</Value></String>" % escape(rest)
        return "<Entry><UUID>%s</UUID>%s</Entry>" % (_uuid(), strings)
    return "<Group><UUID>%s</UUID><Name>%s</Name>%s</Group>" % (_uuid(), escape(name), "".join(_xml(c) for c in rest))


def make_db(path, password, *top_groups):
    """Writes a KDBX file with keepassxc-cli, from an XML document of the given top-level groups."""
    xml = ('<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>test</Generator></Meta>'
           "<Root>%s</Root></KeePassFile>" % "".join(_xml(g) for g in top_groups))
    with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
        f.write(xml)
    try:
        if os.path.exists(path):
            os.remove(path)
        # The least decryption time that keepassxc-cli allows keeps every open cheap.
        subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", f.name, path],
                       input=("%s\n%s\n" % (password, password)).encode(), check=True, capture_output=True)
    finally:
        os.remove(f.name)


def files_containing(root, needle):
    """Every file below root whose bytes contain needle."""
    hits = []
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            try:
                with open(p, "rb") as f:
                    if needle in f.read():
                        hits.append(p)
            except OSError:
                pass
    return hits
