"""Shared pieces of the get and rofi end-to-end tests: private X servers, clipboards, keyring entries and
test databases written by keepassxc-cli."""
import base64
import ctypes
import os
import shutil
import subprocess
import tempfile
import termios
import time
import unittest
import uuid
from xml.sax.saxutils import escape

import e2e_support as s



def wait_for_no_echo(p, timeout=10):
    """Waits until the program on the pseudo-terminal p has switched echo off, as a person typing a secret would."""
    deadline = time.monotonic() + timeout
    while p.termios()[3] & termios.ECHO:
        if time.monotonic() > deadline or p.proc.poll() is not None:
            raise AssertionError("echo never went off; output: %r" % p.output)
        time.sleep(0.01)


def key_file_hint(home):
    """The line that follows a wrong password when no key file is configured."""
    return ('Hint: a database protected by a key file needs "keyfile: <path of the key file>" in %s'
            % home.config_file)


def require_tools(test, *tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        test.skipTest("needs %s on PATH" % ", ".join(missing))


class DisplayTest(unittest.TestCase):
    """Tests of a class that share a temporary folder and a private X server; the tools they name are
    checked first, and a class that needs the kernel keyring is skipped where there is none."""
    tools = ("Xvfb",)
    needs_keyring = False
    prefix = "tarnwick-"

    @classmethod
    def setUpClass(cls):
        require_tools(cls, *cls.tools)
        if cls.needs_keyring and not keyring_available():
            raise unittest.SkipTest("no kernel keyring here")
        cls.dir = tempfile.mkdtemp(prefix=cls.prefix)
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)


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

    def clipboard(self, unlike=None):
        """The clipboard's text, or None when nothing owns it. With unlike, waits a while for any other
        text: a copy tool such as xclip takes the selection from its background process, just after
        the command that ran it has ended."""
        deadline = time.monotonic() + 5
        while True:
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10,
                               env=dict(os.environ, DISPLAY=self.display))
            text = r.stdout if r.returncode == 0 else None
            if unlike is None or text != unlike or time.monotonic() > deadline:
                return text
            time.sleep(0.02)

    def set_clipboard(self, data):
        """Sets the clipboard, and waits until it reads back: else xclip's background process could take
        the selection after a copy that the test makes next."""
        subprocess.run(["xclip", "-in", "-selection", "clipboard"], input=data, timeout=10, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, DISPLAY=self.display))
        deadline = time.monotonic() + 5
        while self.clipboard() != data and time.monotonic() < deadline:
            time.sleep(0.02)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def counted_rofi(home, x, *args, timeout=60):
    """rofi from the test build, which notes every key derivation in a log: the exit status, the output
    and how many key derivations ran."""
    log = os.path.join(home.path, "kdf.log")
    if os.path.exists(log):
        os.remove(log)
    r = s.run(["rofi"] + list(args), home, extra_env=x.env({"TARNWICK_TEST_KDF_LOG": log}), timeout=timeout,
              binary=s.HOOKS_BIN)
    derived = 0
    if os.path.exists(log):
        with open(log) as f:
            derived = len(f.readlines())
    return r.returncode, r.stdout.decode(), derived


def xdotool(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, check=True, timeout=20, capture_output=True)


class RealLauncher:
    """rofi showing the program as a script mode, driven with xdotool as a person would; used in a with
    block, which waits for its window and kills it if a test ends while it still runs."""

    def __init__(self, env, command, mode="tw"):
        self.env = env
        self.proc = subprocess.Popen(["rofi", "-modi", "%s:%s" % (mode, command), "-show", mode],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        xdotool(self.env, "search", "--sync", "--onlyvisible", "--class", "rofi")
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
        prints the listing), picks an entry, and returns the launcher's exit status."""
        time.sleep(0.5)
        self.answer(password)
        deadline = time.monotonic() + 30
        while cached_password(db_path) is None and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1.0)
        self.answer(pick)
        return self.proc.wait(timeout=30)


def key_description(db_path):
    """The description of the database's keyring in the user keyring."""
    return "tarnwick:" + os.path.realpath(db_path)


PASSWORD = "tarnwick:password"
TRANSFORMED_KEY = "tarnwick:transformed-key"


def cache_ring(db_path):
    """The id of the database's keyring, or None."""
    found = subprocess.run(["keyctl", "search", "@u", "keyring", key_description(db_path)], capture_output=True)
    return found.stdout.decode().strip() if found.returncode == 0 else None


def cache_keys(db_path):
    """{description: (id, payload)} of every key in the database's keyring."""
    ring = cache_ring(db_path)
    if ring is None:
        return {}
    listed = subprocess.run(["keyctl", "rlist", ring], capture_output=True)
    keys = {}
    for key in listed.stdout.decode().split():
        described = subprocess.run(["keyctl", "rdescribe", key], capture_output=True).stdout.decode().strip()
        payload = subprocess.run(["keyctl", "pipe", key], capture_output=True).stdout
        keys[described.split(";", 4)[-1]] = (key, payload)
    return keys


def cached(db_path, name):
    """What the cache entry holds after its 8-byte deadline, or None when there is none."""
    entry = cache_keys(db_path).get(name)
    return entry[1][8:] if entry else None


def cached_password(db_path):
    return cached(db_path, PASSWORD)


def plant_cache(db_path, password=None, key=None):
    """Makes the database's keyring as the program would, without expiry, holding what is given."""
    keyutils = ctypes.CDLL("libkeyutils.so.1", use_errno=True)
    process_ring, user_ring, perm = -2, -4, 0x3f0b0000

    def add(type_, description, payload, ring):
        serial = keyutils.add_key(type_, description, payload, len(payload) if payload else 0, ring)
        if serial < 0 or keyutils.keyctl_setperm(serial, perm) < 0:
            raise OSError(ctypes.get_errno(), "planting %s" % description.decode())
        return serial

    ring = add(b"keyring", key_description(db_path).encode(), None, process_ring)
    for name, data in [(PASSWORD, password), (TRANSFORMED_KEY, key)]:
        if data is not None:
            add(b"user", name.encode(), bytes(8) + data, ring)
    if keyutils.keyctl_link(ring, user_ring) < 0:
        raise OSError(ctypes.get_errno(), "linking the planted keyring")
    keyutils.keyctl_unlink(ring, process_ring)


def drop_key(db_path):
    for _ in range(10):
        ring = cache_ring(db_path)
        if ring is None:
            return
        subprocess.run(["keyctl", "invalidate", ring], capture_output=True)


def keyring_available():
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


# A tree for make_db: ("group", name, [children]) and ("entry", title, password, fields). A title or password
# of None leaves that String out; fields adds other Strings (UserName, URL, Notes, any custom key), and its
# key "uuid", 32 hex digits, fixes the entry's UUID.
def group(name, *children):
    return ("group", name, list(children))


def entry(title, password, **fields):
    return ("entry", title, password, fields)


def _uuid(hex_digits=None):
    return base64.b64encode(bytes.fromhex(hex_digits) if hex_digits else uuid.uuid4().bytes).decode()


def _string(key, value, protect=False):
    # Line ends and tabs as character references, so that the XML reader keeps them as they are.
    return "<String><Key>%s</Key><Value%s>%s</Value></String>" % (
        escape(key), ' ProtectInMemory="True"' if protect else "",
        escape(value, {"\r": "&#13;", "\n": "&#10;", "\t": "&#9;"}))


def _xml(node):
    if node[0] == "entry":
        _, title, password, fields = node
        fields = dict(fields)
        fixed_uuid = fields.pop("uuid", None)
        strings = ""
        if title is not None:
            strings += _string("Title", title)
        if password is not None:
            strings += _string("Password", password, protect=True)
        strings += "".join(_string(k, v) for k, v in fields.items())
        return "<Entry><UUID>%s</UUID>%s</Entry>" % (_uuid(fixed_uuid), strings)
    _, name, children = node
    return "<Group><UUID>%s</UUID><Name>%s</Name>%s</Group>" % (
        _uuid(), escape(name, {"\r": "&#13;", "\n": "&#10;", "\t": "&#9;"}), "".join(_xml(c) for c in children))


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
