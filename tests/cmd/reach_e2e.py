"""Every line that tarnwick rofi lists can be picked: for each, the pick copies the password that keepassxc-cli export
gives for that entry (the first in listing order where two entries share a line), and what the plain path lookup
found before is still what it finds."""
import os
import re
import subprocess
import xml.etree.ElementTree as ET

import e2e as n
from e2e import harness as s

MASTER = "reach-master-5"

TREE = n.group(
    "Root",
    n.group("Email", n.entry("Gmail", "gmail-1"), n.entry("Work mail", "work-1")),
    # A namesake: what only it holds was listed but could not be picked.
    n.group("Email", n.entry("Other", "other-2"), n.entry("Gmail", "gmail-2")),
    n.group("Deep", n.group("Dup", n.entry("a", "deep-a-1"))),
    n.group("Deep", n.group("Dup", n.entry("b", "deep-b-2")), n.group("Dup", n.entry("c", "deep-c-3"))),
    n.group("A/B", n.entry("c", "slashed-c")),
    n.group("AT&T <b>bold</b>", n.entry("AT&T <b>bold</b>", "att-inner")),
    # The same line twice, from a "/" in a name and from real groups: the plain lookup found the second
    # before, and still does.
    n.group("X/Y", n.entry("z", "slashed-z")),
    n.group("X", n.group("Y", n.entry("z", "real-z"))),
    n.group("Plain", n.entry("Bank", "bank-1"), n.entry("Bank", "bank-2"), n.entry("", "untitled")),
    n.entry("AT&T <b>bold</b>", "att"),
    n.entry("with/slash", "slash"),
    n.entry("two\nlines", "newline"),
    n.entry("tab\there", "tab"),
    # The peer strips what XML 1.0 does not allow, so the other control characters (U+0000 to U+001F but
    # these, and U+007F) never reach a file it writes: the models' tests list them.
    n.entry("cr\rhere", "carriage-return"),
    n.entry("Wifi", "wifi"),
)

# Every entry of this one sits below a top-level group whose name holds a "/".
VAULT = n.group("My/Vault", n.group("Email", n.entry("Gmail", "vault-gmail")), n.entry("Wifi", "vault-wifi"))


def shown(name):
    return re.sub(r"[\x00-\x1f\x7f]", " ", name)


class Node:
    def __init__(self, element):
        self.name = element.findtext("Name") or ""
        self.groups = [Node(g) for g in element.findall("Group")]
        self.entries = []
        for e in element.findall("Entry"):
            strings = {x.findtext("Key"): x.findtext("Value") or "" for x in e.findall("String")}
            self.entries.append((strings.get("Title", ""), strings.get("Password", "")))


def exported_tree(db):
    r = subprocess.run(["keepassxc-cli", "export", "-q", "-f", "xml", db], input=(MASTER + "\n").encode(),
                       capture_output=True, check=True, timeout=60)
    return [Node(g) for g in ET.fromstring(r.stdout).find("Root").findall("Group")]


def listing(groups, above=()):
    """(line, password) for every entry: subgroups' entries before a group's own, depth first."""
    out = []
    for g in groups:
        path = list(above) + [g.name]
        out += listing(g.groups, path)
        out += [("/".join(shown(x) for x in path + [title]), password) for title, password in g.entries]
    return out


def plain_lookup(groups, names):
    """The lookup as it was: the line split at "/", the first namesake entered at every level, never left."""
    if len(names) < 2:
        return None
    for g in groups:
        if g.name == names[0]:
            if len(names) == 2:
                return next((pw for title, pw in g.entries if title == names[1]), None)
            return plain_lookup(g.groups, names[1:])
    return None


class ReachTest(n.DisplayTest):
    tools = ("keepassxc-cli", "Xvfb", "xclip", "keyctl")
    needs_keyring = True
    prefix = "tarnwick-reach-"

    def setUp(self):
        self.home = s.Home()
        self.db = None

    def tearDown(self):
        if self.db:
            n.drop_key(self.db)
        self.home.cleanup()

    def rofi(self, *args):
        return s.run(["rofi"] + list(args), self.home, extra_env=self.x.env(), timeout=60)

    def check_every_line(self, tree, name):
        self.db = os.path.join(self.dir, name + ".kdbx")
        n.make_db(self.db, MASTER, tree)
        n.drop_key(self.db)
        self.home.set_database(self.db)
        groups = exported_tree(self.db)
        lines = listing(groups)

        r = self.rofi(MASTER)
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(r.stdout.decode(), "".join(line + "\n" for line, _ in lines))

        rows = []
        for line in dict.fromkeys(line for line, _ in lines):
            before = plain_lookup(groups, line.split("/"))
            # What the plain lookup found stays found; the rest is the first entry listed with that line.
            want = before if before is not None else next(pw for l, pw in lines if l == line)
            self.x.set_clipboard(b"before")
            r = self.rofi(line)
            got = self.x.clipboard(unlike=b"before").decode() if r.returncode == 0 and r.stdout == b"" else r.stdout.decode()
            rows.append((line, before is not None, got, want))

        width = max(len(line) for line, _, _, _ in rows)
        print("\n" + "listed line".ljust(width), "| picked before | copies the exported password")
        for line, worked, got, want in rows:
            print(line.ljust(width), "|", ("yes" if worked else "no").ljust(13), "|", "ok" if got == want else got)
        self.assertEqual([(line, got) for line, _, got, _ in rows], [(line, want) for line, _, _, want in rows])
        return rows

    def test_every_listed_line_copies_its_password(self):
        rows = self.check_every_line(TREE, "root")
        by_line = {line: got for line, _, got, _ in rows}
        # The cases of the table, spelled out.
        self.assertEqual(by_line["Root/Email/Gmail"], "gmail-1")
        self.assertEqual(by_line["Root/Email/Other"], "other-2")
        self.assertEqual(by_line["Root/Deep/Dup/c"], "deep-c-3")
        self.assertEqual(by_line["Root/X/Y/z"], "real-z")
        self.assertEqual(by_line["Root/two lines"], "newline")
        self.assertEqual(by_line["Root/Plain/Bank"], "bank-1")

    def test_a_slash_in_the_top_level_group(self):
        rows = self.check_every_line(VAULT, "vault")
        self.assertEqual([(line, worked) for line, worked, _, _ in rows],
                         [("My/Vault/Email/Gmail", False), ("My/Vault/Wifi", False)])

    def test_lines_are_matched_exactly(self):
        self.db = os.path.join(self.dir, "exact.kdbx")
        n.make_db(self.db, MASTER, TREE)
        n.drop_key(self.db)
        self.home.set_database(self.db)
        self.assertEqual(self.rofi(MASTER).returncode, 0)
        for line in ["root/with/slash", "Root/with/slas", "Root/A/B", "Root/Email", "Root/two  lines", "Root"]:
            with self.subTest(line=line):
                self.x.set_clipboard(b"before")
                r = self.rofi(line)
                self.assertEqual((r.returncode, r.stdout.decode().splitlines()[-1]), (1, "Error: Invalid Path"))
                self.assertEqual(self.x.clipboard(), b"before")


if __name__ == "__main__":
    s.main()
