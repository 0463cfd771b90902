"""Field references in the passwords that rofi and get hand out, compared case by case with what keepassxc-cli show
gives for the same entry of a database that keepassxc-cli wrote."""
import os
import subprocess

import e2e as n
from e2e import harness as s

MASTER = "refs-master-3"
TARGET = "DE04DCA737894E039387AD942B16B7FD"
CHAIN = "0123456789ABCDEF0123456789ABCDEF"

# (title, password, other fields) of the entries in the top group Refs, in order. The target comes first; the
# rest are the cases, each compared with the peer.
ENTRIES = [
    ("target", "secretA", dict(uuid=TARGET, UserName="alice", URL="https://a.example/login", Notes="noteA",
                               PIN="1234")),
    ("P@I", "{REF:P@I:%s}" % TARGET, {}),
    ("P@I lower-case hex", "{REF:P@I:%s}" % TARGET.lower(), {}),
    ("P@I with dashes", "{REF:P@I:DE04DCA7-3789-4E03-9387-AD942B16B7FD}", {}),
    ("P@I 31 digits", "{REF:P@I:%s}" % TARGET[1:], {}),
    ("P@T", "{REF:P@T:target}", {}),
    ("P@U", "{REF:P@U:alice}", {}),
    ("P@A", "{REF:P@A:https://a.example/login}", {}),
    ("P@N", "{REF:P@N:noteA}", {}),
    ("U@P", "{REF:U@P:secretA}", {}),
    ("P@O other field", "{REF:P@O:1234}", {}),
    ("P@O standard field", "{REF:P@O:alice}", {}),
    ("U@I", "{REF:U@I:%s}" % TARGET, {}),
    ("A@I", "{REF:A@I:%s}" % TARGET, {}),
    ("N@I", "{REF:N@I:%s}" % TARGET, {}),
    ("T@I", "{REF:T@I:%s}" % TARGET, {}),
    ("I@T", "{REF:I@T:target}", {}),
    ("inside longer text", "x{REF:P@T:target}y{REF:U@I:%s}z" % TARGET, {}),
    ("twice", "{REF:P@T:target}-{REF:P@T:target}", {}),
    ("chained", "{REF:P@I:%s}" % CHAIN, {}),
    ("chain link", "{REF:P@T:P@T}", dict(uuid=CHAIN)),
    ("to a reference in another field", "{REF:U@T:user is a reference}", {}),
    ("user is a reference", "unused", dict(UserName="{REF:P@T:target}")),
    ("long chain", "{REF:P@T:c0}", {}),
] + [("c%d" % i, "<%d>{REF:P@T:c%d}" % (i, i + 1) if i < 13 else "end", {}) for i in range(14)] + [
    ("dangling", "a{REF:P@T:nobody}b", {}),
    ("dangling UUID", "{REF:P@I:00000000000000000000000000000001}", {}),
    ("loop A", "{REF:P@T:loop B}", {}),
    ("loop B", "{REF:P@T:loop A}", {}),
    ("into the loop", "{REF:P@T:loop A}", {}),
    ("ring 0", "{REF:P@T:ring 1}", {}),
    ("ring 1", "{REF:P@T:ring 2}", {}),
    ("ring 2", "{REF:P@T:ring 0}", {}),
    ("self", "{REF:P@T:self}", {}),
    ("wraps itself", "<{REF:P@T:wraps itself}>", {}),
    ("field letters lower-case", "{REF:p@t:target}", {}),
    ("ref lower-case", "{ref:P@T:target}", {}),
    ("Ref mixed case", "{Ref:P@T:target}", {}),
    ("text in other case", "{REF:P@T:TARGET}", {}),
    ("user in other case", "{REF:P@u:ALICE}", {}),
    ("O is only searched", "{REF:O@T:target}", {}),
    ("no such field", "{REF:X@T:target}", {}),
    ("no text", "{REF:P@T:}", {}),
    ("inside another brace", "{abc{REF:P@T:target}", {}),
    ("inside a broken reference", "{REF:{REF:P@T:target}", {}),
    ("brace in the text", "{REF:P@T:a{b}", {}),
    ("a{b", "brace-title", {}),
    ("after an unknown placeholder", "{foo}{REF:P@T:target}", {}),
    ("unclosed", "{REF:P@T:target", {}),
    ("twin", "in-top", {}),
    ("first in tree order", "{REF:P@T:twin}", {}),
    ("in a subgroup", "{REF:P@T:only in sub}", {}),
]
CASES = [title for title, _, _ in ENTRIES if title != "target"]

TREE = n.group("Refs",
               # The subgroup comes first in the file and in the listing, yet a group's own entries are
               # searched before its subgroups'.
               n.group("Sub", n.entry("twin", "in-sub"), n.entry("only in sub", "deep")),
               *[n.entry(title, password, **fields) for title, password, fields in ENTRIES])


class ReferencesTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl")
    needs_keyring = True
    prefix = "tarnwick-refs-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.db = os.path.join(cls.dir, "refs.kdbx")
        n.make_db(cls.db, MASTER, TREE)

    def setUp(self):
        n.drop_key(self.db)
        self.home = s.Home()
        self.home.set_database(self.db)

    def tearDown(self):
        n.drop_key(self.db)
        self.home.cleanup()

    def peer(self, title):
        r = subprocess.run(["keepassxc-cli", "show", "-q", "-s", "-a", "Password", self.db, title],
                           input=(MASTER + "\n").encode(), capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(b"\n"))
        return r.stdout[:-1]

    def rofi(self, *args):
        return s.run(["rofi"] + list(args), self.home, extra_env=self.x.env(), timeout=60)

    def test_every_case_gives_what_the_peer_shows(self):
        r = self.rofi(MASTER)
        self.assertEqual(r.returncode, 0, r)
        rows = []
        for title in CASES:
            want = self.peer(title)
            self.x.set_clipboard(b"before")
            r = self.rofi("Refs/" + title)
            self.assertEqual((r.returncode, r.stdout), (0, b""), title)
            got = self.x.clipboard(unlike=b"before")
            rows.append((title, got, want))
        width = max(len(t) for t in CASES)
        print("\nreference case".ljust(width + 1), "| ours = keepassxc-cli show -s -a Password")
        for title, got, want in rows:
            print(title.ljust(width), "|", "ok" if got == want else "DIFFERS", repr(got.decode())[:70])
        self.assertEqual([(t, g) for t, g, _ in rows], [(t, w) for t, _, w in rows])

    def test_get_resolves_as_well(self):
        for title, want in [("chained", "secretA"), ("inside longer text", "xsecretAyalicez")]:
            with self.subTest(title=title):
                self.x.set_clipboard(b"before")
                p = s.Pty(["get", "Refs/" + title], self.home, extra_env=self.x.env())
                try:
                    p.expect("Master Password")
                    n.wait_for_no_echo(p)
                    p.send(MASTER + "\n")
                    self.assertEqual(p.wait(timeout=60), 0)
                    self.assertTrue(p.output.replace(b"\r\n", b"\n").endswith(b"\n" + want.encode() + b"\n"),
                                    p.output)
                finally:
                    p.close()
                self.assertEqual(self.x.clipboard(unlike=b"before"), want.encode())

    def test_other_placeholders_stay_as_they_are(self):
        # The peer fills in {TITLE}, {USERNAME} and {S:...} from the entry itself; only references are ours to
        # resolve, so the rest is handed out as stored.
        db = os.path.join(self.dir, "placeholders.kdbx")
        n.make_db(db, MASTER, n.group("Top", n.entry("target", "secretA"),
                                      n.entry("mixed", "{TITLE}/{USERNAME}/{S:PIN}/{REF:P@T:target}", PIN="1")))
        self.home.set_database(db)
        try:
            self.assertEqual(self.rofi(MASTER).returncode, 0)
            self.x.set_clipboard(b"before")
            self.assertEqual(self.rofi("Top/mixed").returncode, 0)
            self.assertEqual(self.x.clipboard(unlike=b"before"), b"{TITLE}/{USERNAME}/{S:PIN}/secretA")
        finally:
            n.drop_key(db)


if __name__ == "__main__":
    s.main()
