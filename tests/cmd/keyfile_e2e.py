"""Key files through the real binary: databases that keepassxc-cli makes with each form of key file (password
and key file, key file alone), the corpus files that need one, and what a key file that cannot be used says."""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

import e2e as n
from e2e import harness as s

MASTER = "kf-master-5"
WRONG = ("Error: Wrong password? HMAC-SHA256 of header mismatching",
         "Error: Wrong password? Database integrity check failed")


def keepassxc(args, stdin):
    return subprocess.run(["keepassxc-cli"] + args, input=stdin.encode(), capture_output=True)


def make_db(path, password, keyfile, entry_password):
    """A database protected by the key file and, unless password is None, a password, holding the entry
    Gmail. A key file that does not exist yet is written by keepassxc-cli (XML version 2.0)."""
    r = keepassxc(["db-create", "-q", "-t", "100", "--set-key-file", keyfile] + (["-p"] if password else []) + [path],
                  "%s\n%s\n" % (password, password) if password else "")
    assert r.returncode == 0, r
    unlock = ["-k", keyfile] + ([] if password else ["--no-password"])
    r = keepassxc(["add", "-q"] + unlock + ["-p", path, "Gmail"], ("%s\n" % password if password else "") + entry_password + "\n")
    assert r.returncode == 0, r


def peer_shows(path, password, keyfile):
    """What keepassxc-cli shows as Gmail's password, or None when it cannot open the database."""
    unlock = ["-k", keyfile] + ([] if password else ["--no-password"])
    r = keepassxc(["show", "-q", "-s", "-a", "Password"] + unlock + [path, "Gmail"], "%s\n" % password if password else "")
    return r.stdout.decode().rstrip("\n") if r.returncode == 0 else None


class KeyFileTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-keyfile-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        key = os.urandom(32)
        # keepassxc-cli writes the XML 2.0 form itself; the others are written here.
        forms = {
            "xml2": None,
            "xml1": ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n\t<Meta>\n\t\t<Version>1.00</Version>\n\t</Meta>\n'
                     '\t<Key>\n\t\t<Data>%s</Data>\n\t</Key>\n</KeyFile>\n' % base64.b64encode(key).decode()).encode(),
            "raw32": key,
            "hex64": key.hex().encode(),
            "hashed": b"any file at all, of any length: " + os.urandom(100),
        }
        cls.keyfiles = {}
        for name, content in forms.items():
            # keepassxc-cli writes the XML form only for a name ending in .keyx.
            path = os.path.join(cls.dir, name + (".keyx" if content is None else ".key"))
            if content is not None:
                with open(path, "wb") as f:
                    f.write(content)
            cls.keyfiles[name] = path
        cls.dbs = {}
        for name, keyfile in cls.keyfiles.items():
            for password in (MASTER, None):
                db = os.path.join(cls.dir, "%s-%s.kdbx" % (name, "password" if password else "keyonly"))
                make_db(db, password, keyfile, "%s-%s-secret" % (name, "password" if password else "keyonly"))
                cls.dbs[(name, password)] = db

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def configure(self, db, keyfile):
        self.home.write_config("database: %s\n" % db + ("keyfile: %s\n" % keyfile if keyfile is not None else ""))

    def get(self, stdin, args=("Passwords/Gmail",)):
        r = s.run(["get"] + list(args), self.home, stdin=stdin.encode(), extra_env=self.x.env())
        return r.returncode, r.stdout.decode()

    def test_every_form_opens_as_the_peer_opens_it(self):
        with open(self.keyfiles["xml2"]) as f:
            self.assertIn("<Version>2.0</Version>", f.read())
        for (name, password), db in self.dbs.items():
            with self.subTest(form=name, password=password):
                secret = "%s-%s-secret" % (name, "password" if password else "keyonly")
                self.assertEqual(peer_shows(db, password, self.keyfiles[name]), secret)
                self.configure(db, self.keyfiles[name])
                # The copy tool takes the selection from its background process, after the command.
                self.x.set_clipboard(b"before")
                # An empty line is the empty master password: the key file alone opens a database
                # that has no password.
                self.assertEqual(self.get("%s\n" % (password or "")), (0, secret + "\n"))
                self.assertEqual(self.x.clipboard(unlike=b"before"), secret.encode())

    def test_wrong_credentials_are_a_wrong_password(self):
        with_password = self.dbs[("xml2", MASTER)]
        key_only = self.dbs[("raw32", None)]
        cases = [
            ("a wrong password", with_password, self.keyfiles["xml2"], "wrong\n"),
            ("the empty password where one is needed", with_password, self.keyfiles["xml2"], "\n"),
            ("the password without its key file", with_password, None, MASTER + "\n"),
            ("another key file", with_password, self.keyfiles["xml1"], MASTER + "\n"),
            ("a password that the database does not have", key_only, self.keyfiles["raw32"], MASTER + "\n"),
        ]
        for name, db, keyfile, stdin in cases:
            with self.subTest(name):
                self.configure(db, keyfile)
                rc, out = self.get(stdin)
                self.assertEqual(rc, 1)
                lines = out.splitlines()
                if keyfile is None:  # the hint follows the error only where no key file is configured
                    self.assertEqual(lines.pop(), n.key_file_hint(self.home))
                self.assertIn(lines[-1], WRONG)

    def test_a_key_file_that_cannot_be_used_is_one_line_before_any_question(self):
        damaged = os.path.join(self.dir, "damaged.keyx")
        with open(self.keyfiles["xml2"]) as f:
            text = f.read()
        start = text.index('Hash="') + len('Hash="')
        digit = "0" if text[start] != "0" else "1"
        with open(damaged, "w") as f:
            f.write(text[:start] + digit + text[start + 1:])
        hash_text = text[start:start + 8]
        damaged_hash = digit + hash_text[1:]
        # The peer refuses it too.
        self.assertIsNone(peer_shows(self.dbs[("xml2", MASTER)], MASTER, damaged))
        missing = os.path.join(self.dir, "missing.key")
        # A FIFO is refused at once, though no writer ever comes; a file larger than 1 MiB unread.
        fifo = os.path.join(self.dir, "fifo.key")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        big = os.path.join(self.dir, "big.key")
        with open(big, "wb") as f:
            f.truncate((1 << 20) + 1)
        cases = [
            (missing, "Error: key file %s: No such file or directory" % missing),
            (self.dir, "Error: key file %s: not a regular file (a directory)" % self.dir),
            (fifo, "Error: key file %s: not a regular file (a FIFO)" % fifo),
            (big, "Error: key file %s: the file is larger than the limit of 1 MiB" % big),
            (damaged, 'Error: key file %s: the key does not match its Hash "%s"; the file may be damaged' % (damaged, damaged_hash)),
        ]
        for keyfile, line in cases:
            with self.subTest(keyfile=keyfile):
                self.configure(self.dbs[("xml2", MASTER)], keyfile)
                self.assertEqual(self.get(MASTER + "\n"), (1, line + "\n"))
                # The menu shows the same line instead of asking for the password.
                r = s.run(["rofi"], self.home, extra_env=self.x.env())
                self.assertEqual((r.returncode, r.stdout.decode()), (1, line + "\n"))
                # On a terminal, no password question either.
                p = s.Pty(["get", "Passwords/Gmail"], self.home, extra_env=self.x.env())
                try:
                    self.assertEqual(p.wait(timeout=30), 1)
                finally:
                    p.close()
                self.assertNotIn(b"Master Password", p.output)
                self.assertEqual(p.output.decode().replace("\r\n", "\n").splitlines()[-1], line)

    def test_an_empty_keyfile_setting_is_no_key_file(self):
        db = os.path.join(self.dir, "plain.kdbx")
        n.make_db(db, MASTER, n.group("Passwords", n.entry("Gmail", "plain-secret")))
        for setting in ("keyfile:\n", 'keyfile: ""\n'):
            with self.subTest(setting=setting):
                self.home.write_config("database: %s\n%s" % (db, setting))
                self.assertEqual(self.get(MASTER + "\n"), (0, "plain-secret\n"))

    def test_rofi_with_a_key_file(self):
        cases = [(self.dbs[("xml2", MASTER)], self.keyfiles["xml2"], MASTER, "xml2-password-secret"),
                 (self.dbs[("hex64", None)], self.keyfiles["hex64"], "", "hex64-keyonly-secret")]
        for db, keyfile, password, secret in cases:
            with self.subTest(db=db):
                self.configure(db, keyfile)
                with open(os.path.join(self.home.config_dir, "pw"), "w") as f:
                    f.write(password)
                r = s.run(["rofi"], self.home, extra_env=self.x.env())
                self.assertEqual((r.returncode, r.stdout.decode()), (0, "Passwords/Gmail\n"))
                self.x.set_clipboard(b"before")
                r = s.run(["rofi", "Passwords/Gmail"], self.home, extra_env=self.x.env())
                self.assertEqual((r.returncode, r.stdout.decode()), (0, ""))
                self.assertEqual(self.x.clipboard(unlike=b"before"), secret.encode())


    def test_picking_the_menus_question_is_the_empty_password(self):
        # The launcher hands over the line picked: with nothing typed, its own question.
        key_only, with_password = self.dbs[("xml1", None)], self.dbs[("xml1", MASTER)]
        cases = [(key_only, self.keyfiles["xml1"], 0, "Passwords/Gmail"),
                 (with_password, self.keyfiles["xml1"], 1, WRONG),
                 (with_password, None, 1, WRONG)]  # without a key file the line is tried as it is
        for db, keyfile, rc, want in cases:
            with self.subTest(db=db, keyfile=keyfile):
                n.drop_key(db)
                try:
                    self.configure(db, keyfile)
                    r = s.run(["rofi", "Enter Master Password"], self.home, extra_env=self.x.env())
                    lines = r.stdout.decode().splitlines()
                    self.assertEqual(r.returncode, rc)
                    if keyfile is None:
                        self.assertEqual(lines.pop(), n.key_file_hint(self.home))
                    self.assertIn(lines[-1], want if rc else [want])
                finally:
                    n.drop_key(db)

    def test_a_key_file_alone_with_the_real_launcher(self):
        n.require_tools(self, "rofi", "xdotool", "keyctl")
        if not n.keyring_available():
            self.skipTest("no kernel keyring here")
        db = self.dbs[("hashed", None)]
        n.drop_key(db)
        self.configure(db, self.keyfiles["hashed"])
        self.x.set_clipboard(b"before")
        env = s.environment(self.home, self.x.env())
        try:
            with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.BIN)) as launcher:
                # Nothing typed: the menu's one line is picked.
                self.assertEqual(launcher.unlock_then_pick(db, "", "Gmail"), 0)
        finally:
            payload = n.cached_password(db)
            n.drop_key(db)
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"hashed-keyonly-secret")
        self.assertEqual(payload, b"")  # the empty password; the key file itself is never cached


    def counted(self, *args):
        """rofi from the test build: the exit status, the output and how many key derivations ran."""
        return n.counted_rofi(self.home, self.x, *args)

    def test_the_launchers_cache_knows_the_key_file_but_never_holds_it(self):
        n.require_tools(self, "keyctl")
        if not n.keyring_available():
            self.skipTest("no kernel keyring here")
        if not os.path.exists(s.HOOKS_BIN):
            self.skipTest("needs the test build at %s" % s.HOOKS_BIN)
        db, keyfile = self.dbs[("xml2", MASTER)], self.keyfiles["xml2"]
        with open(keyfile) as f:
            text = f.read()
        data = text[text.index("<Data"):text.index("</Data>")]
        key = bytes.fromhex("".join(data[data.index(">") + 1:].split()))
        link = os.path.join(self.dir, "link-to-xml2.keyx")
        if not os.path.exists(link):
            os.symlink(keyfile, link)
        n.drop_key(db)
        try:
            self.configure(db, keyfile)
            self.assertEqual(self.counted(MASTER), (0, "Passwords/Gmail\n", 1))
            self.assertEqual(self.counted(), (0, "Passwords/Gmail\n", 0))
            self.x.set_clipboard(b"before")
            self.assertEqual(self.counted("Passwords/Gmail"), (0, "", 0))
            self.assertEqual(self.x.clipboard(unlike=b"before"), b"xml2-password-secret")
            self.assertNotIn(key, n.cache_payload(db))
            # Another key file setting does not take the key kept for this one, even when it leads to
            # the same file: the cached password derives afresh, once.
            self.configure(db, link)
            self.assertEqual(self.counted(), (0, "Passwords/Gmail\n", 1))
            self.assertEqual(self.counted(), (0, "Passwords/Gmail\n", 0))
        finally:
            n.drop_key(db)
        # With a key file, the empty password tries the key file alone first: one derivation opens a
        # database without a password; one with a password is tried both ways before it is refused.
        cases = [(self.dbs[("xml1", None)], self.keyfiles["xml1"], 0, 1), (db, keyfile, 1, 2)]
        for database, kf, rc, derivations in cases:
            with self.subTest(db=database):
                n.drop_key(database)
                try:
                    self.configure(database, kf)
                    got_rc, _, got = self.counted("Enter Master Password")
                    self.assertEqual((got_rc, got), (rc, derivations))
                finally:
                    n.drop_key(database)


def unambiguous(path, listing):
    """Whether get reaches this entry from its full path without a numbered question: at no level does
    another name beside it begin with its name (in any case when the name has no capital letter)."""
    if any("/" in name for name in path) or listing.count(path) != 1:
        return False
    for level, name in enumerate(path):
        folded = name.lower() == name
        siblings = {p[level] for p in listing if len(p) > level and p[:level] == path[:level]}
        for other in siblings - {name}:
            if (other.lower() if folded else other).startswith(name):
                return False
    return True


class CorpusKeyFileTest(unittest.TestCase):
    """Every corpus file that needs a key file, opened by get with the manifest's password and key file."""

    @classmethod
    def setUpClass(cls):
        if s.corpus_dir() is None:
            raise unittest.SkipTest("no shared corpus at %s; skipping the corpus key files" % s.CORPUS)
        n.require_tools(cls, "Xvfb", "xclip")
        with open(os.path.join(s.corpus_dir(), "manifest.json")) as f:
            cls.items = [i for i in json.load(f) if i["needs_keyfile"]]
        cls.x = n.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_each_opens_with_its_key_file(self):
        results = {}
        for item in self.items:
            home = s.Home()
            try:
                home.write_config("database: %s\nkeyfile: %s\n" % (os.path.join(s.corpus_dir(), item["file"]),
                                                                  os.path.join(s.corpus_dir(), item["keyfile"])))
                listing = [e["path"] for e in item["entries"]]
                # A field reference is handed out resolved, unlike the manifest's stored text.
                entry = next(e for e in item["entries"]
                             if unambiguous(e["path"], listing) and "{REF:" not in e["password"])
                # No password component in the manifest: the empty password, as a user would give it.
                r = s.run(["get", "/".join(entry["path"])], home, stdin=((item["password"] or "") + "\n").encode(),
                          extra_env=self.x.env(), timeout=120)
                ok = (r.returncode, r.stdout.decode()) == (0, entry["password"] + "\n")
                results[item["file"]] = "ok" if ok else "FAIL %r" % ((r.returncode, r.stdout),)
            finally:
                home.cleanup()
        for name, result in results.items():
            print("%-52s %s" % (name, result), file=sys.stderr)
        self.assertEqual(results, {i["file"]: "ok" for i in self.items})


if __name__ == "__main__":
    s.main()
