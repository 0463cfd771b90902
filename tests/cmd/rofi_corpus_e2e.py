"""The shared corpus through tarnwick rofi: every listing exactly as the manifest has it and every findable
password exactly on the clipboard, the key-file databases opened with their key files."""
import json
import os
import queue
import shutil
import sys
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

import e2e as n
from e2e import harness as s

WORKERS = 4


def copyable(item, listing):
    """Entries whose path can be chosen: no "/" inside a name, and the exact lookup reaches them. The
    manifest leaves findable out for the empty-password file and the key-file files; a path that occurs
    once is taken then. A password that holds a field reference is handed out resolved, which the
    manifest's stored text is not (references_e2e compares those with keepassxc-cli)."""
    if any("/" in name for name in item["path"]) or "{REF:" in item["password"]:
        return False
    if "findable" in item:
        return item["findable"]
    return listing.count("/".join(item["path"])) == 1


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if s.corpus_dir() is None:
            raise unittest.SkipTest("no shared corpus at %s; skipping the corpus run" % s.CORPUS)
        n.require_tools(cls, "Xvfb", "xclip", "keyctl")
        with open(os.path.join(s.corpus_dir(), "manifest.json")) as f:
            cls.manifest = json.load(f)
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-corpus-")
        cls.cached = n.keyring_available()
        # One X server per worker: each has a clipboard of its own.
        cls.displays = queue.Queue()
        cls.servers = [n.Xvfb() for _ in range(WORKERS)]
        for x in cls.servers:
            cls.displays.put(x)

    @classmethod
    def tearDownClass(cls):
        for x in cls.servers:
            x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check_file(self, item):
        """Runs one database; returns (file, copies checked, failure messages)."""
        x = self.displays.get()
        home = s.Home()
        # A private copy of the file: its path, and so its keyring entry, belongs to this run alone.
        db = os.path.join(self.dir, item["file"])
        shutil.copy(os.path.join(s.corpus_dir(), item["file"]), db)
        failures = []
        copies = 0

        def rofi(*args):
            r = s.run(["rofi"] + list(args), home, extra_env=x.env(), timeout=120)
            return r.returncode, r.stdout.decode()

        try:
            config = "database: %s\n" % db
            if item["needs_keyfile"]:
                config += "keyfile: %s\n" % os.path.join(s.corpus_dir(), item["keyfile"])
            home.write_config(config)
            # No password component: the empty password, which with a key file tries the key file alone.
            password = item["password"] if item["password"] is not None else ""
            listing = ["/".join(e["path"]) for e in item["entries"]]
            if not self.cached:
                # Without a keyring, a hand-written password file stands in for the cache.
                with open(os.path.join(home.config_dir, "pw"), "wb") as f:
                    f.write(password.encode())
            rc, out = rofi(password) if self.cached else rofi()
            lines = out.splitlines()
            if (rc, lines) != (0, listing):
                failures.append("listing: %r, %r" % (rc, out))
                return item["file"], 0, failures
            for e in item["entries"]:
                if not copyable(e, listing):
                    continue
                want = e["password"].encode()
                x.set_clipboard(b"\x00unset")
                rc, out = rofi("/".join(e["path"]))
                got = x.clipboard(unlike=b"\x00unset")
                copies += 1
                if (rc, out, got) != (0, "", want):
                    failures.append("copy %r: %r, %r, clipboard %r" % (e["path"], rc, out, got))
            return item["file"], copies, failures
        finally:
            n.drop_key(db)
            home.cleanup()
            os.remove(db)
            self.displays.put(x)

    def test_every_database_of_the_manifest(self):
        with ThreadPoolExecutor(max_workers=WORKERS) as pool:
            results = list(pool.map(self.check_file, self.manifest))
        for name, copies, failures in results:
            print("%-64s %s" % (name, "FAIL" if failures else "ok, %d copied" % copies), file=sys.stderr)
        failed = {name: failures for name, _, failures in results if failures}
        self.maxDiff = None
        self.assertEqual(failed, {})


if __name__ == "__main__":
    s.main()
