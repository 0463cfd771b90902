"""A database made by kdbxweb (KeeWeb's library) at test time, which writes an empty
<MasterKeyChanged/> into every new file: `tarnwick get` hands out its password as keepassxc-cli does.
npm installs kdbxweb and hash-wasm (its Argon2) into the build tree on first use."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
import e2e as n
from e2e import harness as s

PASSWORD = "web-master-2"
PACKAGES = ["kdbxweb@2.1.1", "hash-wasm@4.13.0"]
NPM_DIR = os.path.join(os.environ.get("TARNWICK_BUILD_DIR", tempfile.gettempdir()), "npm-kdbxweb")


def install_kdbxweb(test):
    if shutil.which("node") is None or shutil.which("npm") is None:
        test.skipTest("needs node and npm")
    if not os.path.isdir(os.path.join(NPM_DIR, "node_modules", "kdbxweb")):
        os.makedirs(NPM_DIR, exist_ok=True)
        r = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", NPM_DIR] + PACKAGES,
                           capture_output=True, timeout=300)
        if r.returncode != 0:
            test.skipTest("npm could not install %s: %s" % (" ".join(PACKAGES), r.stderr.decode()[-300:]))


class KdbxwebTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-kdbxweb-"

    def test_a_new_kdbxweb_database_opens(self):
        install_kdbxweb(self)
        db = os.path.join(self.dir, "web.kdbx")
        subprocess.run(["node", os.path.join(HERE, "kdbxweb_make.js"), db, PASSWORD], check=True, timeout=120,
                       env=dict(os.environ, NODE_PATH=os.path.join(NPM_DIR, "node_modules")))
        with open(db + ".xml") as f:
            self.assertIn("<MasterKeyChanged/>", f.read())  # the case this file is for
        peer = subprocess.run(["keepassxc-cli", "show", "-q", "-s", "-a", "Password", db, "e"],
                              input=(PASSWORD + "\n").encode(), capture_output=True, timeout=60)
        self.assertEqual(peer.stdout, b"from-kdbxweb\n", peer.stderr)
        home = s.Home()
        try:
            home.set_database(db)
            r = s.run(["get", "Web/e"], home, stdin=(PASSWORD + "\n").encode(), extra_env=self.x.env())
            self.assertEqual((r.returncode, r.stdout.splitlines()[-1:]), (0, [b"from-kdbxweb"]), r)
        finally:
            home.cleanup()


if __name__ == "__main__":
    s.main()
