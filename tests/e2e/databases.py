"""Test databases written by a real peer, keepassxc-cli, from an XML document: for the end-to-end tests
and for the fixture maker of tests/data."""
import base64
import os
import subprocess
import tempfile
import uuid
from xml.sax.saxutils import escape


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


def import_xml(xml, path, password):
    """Writes the KDBX file path with keepassxc-cli from the XML document xml (a text), replacing any
    file there; format 3.1, the only one keepassxc-cli imports to."""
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


def make_db(path, password, *top_groups):
    """Writes a KDBX file with keepassxc-cli, from an XML document of the given top-level groups."""
    import_xml('<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>test</Generator></Meta>'
               "<Root>%s</Root></KeePassFile>" % "".join(_xml(g) for g in top_groups), path, password)
