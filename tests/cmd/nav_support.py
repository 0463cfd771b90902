"""Shared pieces of the get and rofi end-to-end tests: private X servers, clipboards, keyring entries and
test databases written by keepassxc-cli."""
import base64
import ctypes
import os
import shutil
import signal
import stat
import struct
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
        make_db(cls.base, cls.master, cls.tree)

    def setUp(self):
        self.db = os.path.join(self.dir, self._testMethodName + ".kdbx")
        shutil.copy(self.base, self.db)
        drop_key(self.db)
        self.home = s.Home(with_config_dir=self.config_dir)
        self.x.set_clipboard(b"before")

    def tearDown(self):
        drop_key(self.db)
        self.home.cleanup()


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
    proc = subprocess.Popen([s.HOOKS_BIN] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    cmdline = None
    try:
        deadline = time.monotonic() + timeout
        while process_state(proc.pid) != "T" and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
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


def counted_rofi(home, x, *args, timeout=60, env_extra=None):
    """rofi from the test build, which notes every key derivation in a log: the exit status, the output
    and how many key derivations ran. env_extra: further variables (such as rofi's ROFI_RETV)."""
    log = os.path.join(home.path, "kdf.log")
    if os.path.exists(log):
        os.remove(log)
    env = {"TARNWICK_TEST_KDF_LOG": log}
    env.update(env_extra or {})
    r = s.run(["rofi"] + list(args), home, extra_env=x.env(env), timeout=timeout, binary=s.HOOKS_BIN)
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

    def __init__(self, env, command, mode="tw", runner=()):
        """runner: the words in front of rofi's own, to run it as another user, say."""
        self.env = env
        self.proc = subprocess.Popen(list(runner) + ["rofi", "-modi", "%s:%s" % (mode, command), "-show", mode],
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
    """The name of the database's record in the user keyring."""
    return "tarnwick:" + os.path.realpath(db_path)


# The launcher's record of one database, one "user" key (integers little-endian): the deadline (Unix time,
# 0: none), the time it was stored, what follows (1: a transformed key, 2: the master password), the key's
# 32-byte fingerprint and the 32-byte key, then the password's bytes.
RECORD_HEADER = struct.Struct("<qqB")
HAS_KEY, HAS_PASSWORD = 1, 2


def pack_record(password=None, key=None, deadline=0, stored=0):
    contents = (HAS_KEY if key is not None else 0) | (HAS_PASSWORD if password is not None else 0)
    return RECORD_HEADER.pack(deadline, stored, contents) + (key or b"") + (password or b"")


def unpack_record(payload):
    """{"deadline", "stored", "key" (fingerprint and key, 64 bytes), "password"}, absent parts None."""
    deadline, stored, contents = RECORD_HEADER.unpack_from(payload)
    rest = payload[RECORD_HEADER.size:]
    key = None
    if contents & HAS_KEY:
        key, rest = rest[:64], rest[64:]
    return {"deadline": deadline, "stored": stored, "key": key,
            "password": rest if contents & HAS_PASSWORD else None}


def cache_key(db_path):
    """The id of the database's record, or None."""
    found = subprocess.run(["keyctl", "search", "@u", "user", key_description(db_path)], capture_output=True)
    return found.stdout.decode().strip() if found.returncode == 0 else None


def cache_payload(db_path):
    """The record's bytes as the keyring holds them, or None."""
    key = cache_key(db_path)
    if key is None:
        return None
    read = subprocess.run(["keyctl", "pipe", key], capture_output=True)
    return read.stdout if read.returncode == 0 else None


def cache_record(db_path):
    payload = cache_payload(db_path)
    return unpack_record(payload) if payload is not None else None


def cached_password(db_path):
    record = cache_record(db_path)
    return record["password"] if record else None


def cached_key(db_path):
    """The transformed key's fingerprint and the key, 64 bytes, or None."""
    record = cache_record(db_path)
    return record["key"] if record else None


def plant_cache(db_path, password=None, key=None):
    """Stores the database's record as the program would, without expiry, holding what is given."""
    keyutils = ctypes.CDLL("libkeyutils.so.1", use_errno=True)
    process_ring, user_ring, perm = -2, -4, 0x3f0b0000
    keyutils.keyctl_link(user_ring, process_ring)  # possessed, so ours to change, as the program makes it
    payload = pack_record(password, key)
    serial = keyutils.add_key(b"user", key_description(db_path).encode(), payload, len(payload), user_ring)
    if serial < 0 or keyutils.keyctl_setperm(serial, perm) < 0 or keyutils.keyctl_set_timeout(serial, 0) < 0:
        raise OSError(ctypes.get_errno(), "planting the record of %s" % db_path)


def drop_key(db_path):
    for _ in range(10):
        key = cache_key(db_path)
        if key is None:
            return
        subprocess.run(["keyctl", "invalidate", key], capture_output=True)


def keyring_available():
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


# A tree for make_db: ("group", name, [children]) and ("entry", title, password, fields). A title or password
# of None leaves that String out; fields adds other Strings (UserName, URL, Notes, any custom key; a Protected
# value is stored protected), its key "uuid", 32 hex digits, fixes the entry's UUID, "tags" sets its Tags and
# "autotype" its auto-type sequence.
def group(name, *children):
    return ("group", name, list(children))


def entry(title, password, **fields):
    return ("entry", title, password, fields)


class Protected(str):
    """A field value that the file stores protected (ProtectInMemory), as KeePass stores a password."""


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
        tags = fields.pop("tags", None)
        sequence = fields.pop("autotype", None)
        strings = "<Tags>%s</Tags>" % escape(tags) if tags is not None else ""
        if title is not None:
            strings += _string("Title", title)
        if password is not None:
            strings += _string("Password", password, protect=True)
        strings += "".join(_string(k, v, protect=isinstance(v, Protected)) for k, v in fields.items())
        if sequence is not None:
            strings += "<AutoType><Enabled>True</Enabled><DefaultSequence>%s</DefaultSequence></AutoType>" % escape(
                sequence)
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


def wait_until(check, limit):
    """Polls check until it holds or limit seconds have passed; whether it held."""
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True
