"""Hand-written documents that readers have told apart, each sealed byte for byte in a KDBX 4 file:
the password that `tarnwick get` hands out for each, beside what keepassxc-cli show hands out for the
same file. Where we refuse a document that the peer reads, the table says so and why."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "cmd"))
import e2e_support as s  # noqa: E402
import nav_support as n  # noqa: E402
import seal_support as seal  # noqa: E402

MASTER = "sealed-master-1"
REFUSED = None  # tarnwick ends with an error


def entry(title, password_value, extra=""):
    return ('<Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><String><Key>Title</Key><Value>%s</Value></String>'
            '<String><Key>Password</Key>%s</String>%s</Entry>' % (title, password_value, extra))


def after(title="after"):
    """A second entry whose protected password shows whether the stream is still in step."""
    return entry(title, '<Value Protected="True">{{in-step}}</Value>').replace("AAAg==", "AAAw==")


FAKE = seal.document(entry("e", '<Value>fake-password</Value>')).split(b"?>", 1)[1]

# (name, document, path, what tarnwick hands out (REFUSED: an error), what keepassxc-cli hands out)
CASES = [
    ("internal subset hiding a fake document in a comment",
     seal.document(entry("e", '<Value>real-password</Value>'),
                   before_root=b"<!DOCTYPE KeePassFile [ <!-- [ --> ]><!-- ]> " + FAKE + b" -->"),
     "e", REFUSED, "real-password"),
    # Kept as written, as our reader always read them; keepassxc-cli 2.7.4 refuses the file.
    ("undefined entity in Protected",
     seal.document(entry("e", '<Value Protected="&t;">plain-t</Value>')),
     "e", "plain-t", REFUSED),
    ("internal subset with an entity",
     seal.document(entry("e", '<Value Protected="&t;">{{secret}}</Value>'),
                   before_root=b'<!DOCTYPE KeePassFile [ <!ENTITY t "True"> ]>'),
     "e", REFUSED, "secret"),
    ("character reference with leading zeros", seal.document(entry("e", '<Value>x&#00000000065;y</Value>')),
     "e", "xAy", "xAy"),
    ("bare ampersands and an undefined entity", seal.document(entry("e", '<Value>a & b&c &pw;</Value>')),
     "e", "a & b&c &pw;", REFUSED),
    ("second Value of a String, plain after protected",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value>second</Value>') + after()),
     "e", "second", "second"),
    ("second Value of a String: the stream after it",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value>second</Value>') + after()),
     "after", "in-step", "in-step"),
    ("second Value of a String, both protected",
     seal.document(entry("e", '<Value Protected="True">{{first}}</Value><Value Protected="True">{{second}}</Value>')
                   + after()),
     "e", "second", "second"),
    ("duplicate Protected attribute",
     seal.document(entry("e", '<Value Protected="True" Protected="False">{{secret}}</Value>')),
     "e", REFUSED, REFUSED),
    ("invalid byte in a tag name",
     seal.document(entry("e", '<Value>pw</Value>').encode().replace(b"<Key>Password", b"<Key\xff>Password")),
     "e", REFUSED, REFUSED),
    ("no-break space in a tag name",
     seal.document(entry("e", '<Value>pw</Value>').replace("<Key>Password</Key>", "<Ke\u00a0y>Password</Ke\u00a0y>")),
     "e", REFUSED, REFUSED),
    # The peer's Base64 decoder passes over bytes outside its alphabet; refused here, since a stray
    # byte inside a value would put every later value out of step.
    ("junk after Base64 padding",
     seal.document(entry("e", '<Value Protected="True">{{secret}}#</Value>') + after()),
     "e", REFUSED, "secret"),
    ("surrogate character reference", seal.document(entry("e", '<Value>a&#xD800;b</Value>')),
     "e", REFUSED, REFUSED),
    ("namespaced Protected attribute",
     seal.document(entry("e", '<Value xmlns:x="urn:x" x:Protected="True">plain</Value>') + after()),
     "e", "plain", "plain"),
    ("namespaced Protected attribute: the stream after it",
     seal.document(entry("e", '<Value xmlns:x="urn:x" x:Protected="True">plain</Value>') + after()),
     "after", "in-step", "in-step"),
    # Readings that every peer shares.
    ("white space around and inside protected Base64",
     seal.document(entry("e", '<Value Protected="True">\n\t {{secret-value}} </Value>').replace(
         "}} ", "}}\t ") + after()),
     "after", "in-step", "in-step"),
    ("History before the entry's own Strings",
     seal.document(entry("e", '<Value Protected="True">{{own}}</Value>').replace(
         "<String>", '<History>' + entry("e", '<Value Protected="True">{{old}}</Value>') + '</History><String>', 1)),
     "e", "own", "own"),
    ("unknown element inside a group holding a Name and an Entry",
     seal.document(entry("e", '<Value>real</Value>') +
                   '<Foo><Name>Evil</Name>' + entry("hidden", '<Value>hidden</Value>') + '</Foo>'),
     "e", "real", "real"),
    ("Protected=\"yes\" is not protected",
     seal.document(entry("e", '<Value Protected="yes">plain-yes</Value>') + after()),
     "e", "plain-yes", "plain-yes"),
    ("Protected with a Kelvin sign in checKed",
     seal.document(entry("e", '<Value Protected="chec\u212aed">plain-k</Value>') + after()),
     "after", "in-step", "in-step"),
    ("Protected=\"TRUE\" and \"1\" are protected",
     seal.document(entry("e", '<Value Protected="TRUE">{{upper}}</Value>') +
                   entry("one", '<Value Protected="1">{{one}}</Value>').replace("AAAg==", "AAAw==")),
     "one", "one", "one"),
    ("empty MasterKeyChanged, as kdbxweb writes it",
     seal.document(entry("e", '<Value>kw</Value>'), meta=b"<MasterKeyChanged/><SettingsChanged></SettingsChanged>"),
     "e", "kw", "kw"),
    ("time text that does not parse",
     seal.document(entry("e", '<Value>kw</Value>'), meta=b"<MasterKeyChanged>yesterday</MasterKeyChanged>"),
     "e", REFUSED, "kw"),
]


class SealedDocumentTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip")
    prefix = "tarnwick-sealed-"

    def setUp(self):
        self.home = s.Home()

    def tearDown(self):
        self.home.cleanup()

    def peer(self, db, path):
        r = subprocess.run(["keepassxc-cli", "show", "-q", "-s", "-a", "Password", db, path],
                           input=(MASTER + "\n").encode(), capture_output=True, timeout=60)
        return r.stdout[:-1].decode() if r.returncode == 0 else REFUSED

    def ours(self, db, path):
        self.home.set_database(db)
        r = s.run(["get", "Top/" + path], self.home, stdin=(MASTER + "\n").encode(), extra_env=self.x.env())
        lines = r.stdout.decode(errors="replace").splitlines()
        return (lines[-1] if lines else "") if r.returncode == 0 else REFUSED, r

    def test_each_document_reads_as_the_table_says(self):
        rows, wrong = [], []
        for i, (name, document, path, want, peer_want) in enumerate(CASES):
            db = os.path.join(self.dir, "case%d.kdbx" % i)
            with open(db, "wb") as f:
                f.write(seal.seal(document, MASTER))
            got, r = self.ours(db, path)
            peer = self.peer(db, path)
            rows.append((name, got, peer))
            if got != want or peer != peer_want:
                wrong.append((name, got, want, peer, peer_want, r.stdout))
        width = max(len(r[0]) for r in rows)
        print("\ncase".ljust(width + 1), "| tarnwick get | keepassxc-cli show")
        for name, got, peer in rows:
            print(name.ljust(width), "|", "(error)" if got is REFUSED else repr(got), "|",
                  "(error)" if peer is REFUSED else repr(peer))
        self.assertEqual(wrong, [])

    def test_refusals_say_why_in_one_line(self):
        for name, document, path, want, _ in CASES:
            if want is not REFUSED:
                continue
            with self.subTest(name=name), tempfile.NamedTemporaryFile(dir=self.dir, suffix=".kdbx") as f:
                f.write(seal.seal(document, MASTER))
                f.flush()
                _, r = self.ours(f.name, path)
                error = [line for line in r.stdout.decode(errors="replace").splitlines() if line.startswith("Error:")]
                self.assertEqual(len(error), 1, r.stdout)


if __name__ == "__main__":
    s.main()
