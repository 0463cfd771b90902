#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets, one directory per target (named after the target
without "_fuzz"), into the directory given: small well-formed examples of each input, built here
from the format's rules, and the test databases of tests/data with the pieces cut out of them, so
that mutations start from valid structure.

    make_seeds.py OUT_DIR [CORPUS_DIR SEED_TOOL]

With the shared corpus of real files and the seed tool (fuzz/corpus_seeds.cpp), each small file of
the corpus also gives a seed of the decode target behind the transformed key that opens it, and one
of the document target: its decrypted payload. Nothing of the corpus is kept outside OUT_DIR."""
import base64
import glob
import gzip
import hashlib
import os
import json
import struct
import subprocess
import sys
import zlib

out = sys.argv[1]
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")


def write(path, data):
    target, name = path.split("/")
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


SIG = bytes.fromhex("03d9a29a67fb4bb5")
AES = bytes.fromhex("31c1f2e6bf714350be5805216afc5aff")
CHACHA = bytes.fromhex("d6038a2b8b6f4cb5a524339a31dbb59a")
ARGON2D = bytes.fromhex("ef636ddf8c29444b91f7a9a403e30a0c")
AESKDF = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")


def field31(fid, data):
    return struct.pack("<BH", fid, len(data)) + data


def field4(fid, data):
    return struct.pack("<BI", fid, len(data)) + data


def vardict(items):
    body = struct.pack("<H", 0x0100)
    for typ, name, value in items:
        body += struct.pack("<Bi", typ, len(name)) + name + struct.pack("<i", len(value)) + value
    return body + b"\x00"


header31 = SIG + struct.pack("<HH", 1, 3) + b"".join([
    field31(2, AES), field31(3, struct.pack("<I", 1)), field31(4, bytes(32)), field31(5, bytes(32)),
    field31(6, struct.pack("<Q", 10)), field31(7, bytes(16)), field31(8, bytes(32)), field31(9, bytes(32)),
    field31(10, struct.pack("<I", 2)), field31(0, b"\r\n\r\n")])
write("header/header31", header31 + bytes(64))

kdf_aes = vardict([(0x42, b"$UUID", AESKDF), (0x05, b"R", struct.pack("<Q", 10)), (0x42, b"S", bytes(32))])
kdf_argon = vardict([(0x42, b"$UUID", ARGON2D), (0x42, b"S", bytes(16)), (0x04, b"P", struct.pack("<I", 2)),
                     (0x05, b"M", struct.pack("<Q", 1 << 20)), (0x05, b"I", struct.pack("<Q", 2)),
                     (0x04, b"V", struct.pack("<I", 0x13))])
custom = vardict([(0x18, b"note", b"hello"), (0x08, b"flag", b"\x01")])
for name, kdf in (("header4_aes", kdf_aes), ("header4_argon2", kdf_argon)):
    header4 = SIG + struct.pack("<HH", 1, 4) + b"".join([
        field4(2, CHACHA), field4(3, struct.pack("<I", 1)), field4(4, bytes(32)), field4(7, bytes(12)),
        field4(11, kdf), field4(12, custom), field4(0, b"\r\n\r\n")])
    write("header/" + name, header4 + bytes(64))
    write("variant_dictionary/" + name, kdf)
write("variant_dictionary/custom", custom)

xml = """<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<KeePassFile>
 <Meta><Generator>seed</Generator><DatabaseName>Seed &amp; test</DatabaseName>
  <SettingsChanged>2021-01-01T02:00:00.75+02:00</SettingsChanged><HistoryMaxItems> 10 </HistoryMaxItems>
  <MemoryProtection><ProtectPassword>True</ProtectPassword></MemoryProtection>
  <CustomIcons><Icon><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Data>iVBORw0=</Data></Icon></CustomIcons>
  <RecycleBinUUID></RecycleBinUUID><Binaries><Binary ID="0" Compressed="True">%s</Binary></Binaries>
  <CustomData><Item><Key>k</Key><Value>v</Value></Item></CustomData></Meta>
 <Root>
  <Group><UUID>AAECAwQFBgcICQoLDA0ODw==</UUID><Name>Top</Name><EnableAutoType>null</EnableAutoType>
   <Times><CreationTime>AF2A1w4AAAA=</CreationTime><Expires>False</Expires><UsageCount>3</UsageCount></Times>
   <Entry><UUID>EBESExQVFhcYGRobHB0eHw==</UUID>
    <String><Key>Title</Key><Value>One</Value></String>
    <String><Key>Password</Key><Value Protected="True">%s</Value></String>
    <Binary><Key>a.txt</Key><Value Ref="0"/></Binary>
    <AutoType><Enabled>True</Enabled><Association><Window>w</Window></Association></AutoType>
    <History><Entry><String><Key>Password</Key><Value Protected="True">%s</Value></String></Entry></History>
   </Entry>
   <Group><Name>Sub</Name><Unknown><Name>Inner</Name></Unknown>
    <Entry><String><Key>Title</Key><Value><![CDATA[Two]]></Value></String></Entry></Group>
   <Entry><String><Key>Title</Key><Value>Three</Value></String></Entry>
  </Group>
  <DeletedObjects><DeletedObject><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID>
   <DeletionTime>2020-02-02T00:00:00Z</DeletionTime></DeletedObject></DeletedObjects>
 </Root>
</KeePassFile>
""" % (base64.b64encode(gzip.compress(b"attachment")).decode(), base64.b64encode(bytes(40)).decode(),
       base64.b64encode(bytes(30)).decode())
inner = (struct.pack("<Bi", 1, 4) + struct.pack("<I", 3) + struct.pack("<Bi", 2, 64) + bytes(range(64)) +
         struct.pack("<Bi", 3, 3) + b"\x01AB" + struct.pack("<Bi", 0, 0))
write("document/document", inner + xml.encode())
# The differential target reads bare documents: the seed's, and small ones for the constructs
# where readers part ways.
write("xml_differential/document", xml.encode())
for i, doc in enumerate([
        '<a b="1" c=\'x&amp;y&#10;z\'>t&lt;&#x20AC;<![CDATA[c]]><!--k--><?p i?></a>',
        '<?xml version="1.0"?><!DOCTYPE a SYSTEM "a.dtd"><a><b/>\r\n<c>\u00e9</c></a>',
        '<x:a xmlns:x="urn:x" x:b="1"><x:c>d</x:c></x:a>',
        '<a>]]&gt;&#xD7FF;&#65536;</a>',
        '<x:a xmlns:x="urn:a&amp;b">t</x:a>']):
    write("xml_differential/small%d" % i, doc.encode())
write("inner_header/inner", inner)


def block31(index, data):
    return struct.pack("<I", index) + bytes(32) + struct.pack("<I", len(data)) + data


payload = gzip.compress(xml.encode()) + gzip.compress(b"<second/>")
write("blocks/blocks31", block31(0, payload[:100]) + block31(1, payload[100:]) + block31(2, b"") + b"\x10" * 16)
# Attachments: two members, an uncompressed one, a cut one, and one with a header checksum and a name.
write("blocks/gzip_members", gzip.compress(b"first " * 40) + gzip.compress(b"second"))
write("blocks/gzip_stored", gzip.compress(bytes(range(256)), compresslevel=0))
write("blocks/gzip_cut", gzip.compress(b"cut short " * 30)[:-12])
named = b"\x1f\x8b\x08\x0a\x00\x00\x00\x00\x00\xff" + b"name.txt\x00"
write("blocks/gzip_named", named + struct.pack("<H", zlib.crc32(named) & 0xffff) + gzip.compress(b"named")[10:])


def fields4(data):
    """The outer header fields of a format-4 file: (id, value) pairs up to the end field."""
    pos, found = 12, []
    while pos + 5 <= len(data):
        fid, n = struct.unpack_from("<BI", data, pos)
        found.append((fid, data[pos + 5:pos + 5 + n]))
        pos += 5 + n
        if fid == 0:
            break
    return found


for path in sorted(glob.glob(os.path.join(FIXTURES, "*.kdbx"))):
    name = os.path.basename(path)[:-len(".kdbx")]
    with open(path, "rb") as f:
        data = f.read()
    write("decode/" + name, data)
    write("header/" + name, data)
    if data[10] == 4:
        for fid, value in fields4(data):
            if fid in (11, 12):
                write("variant_dictionary/%s_%d" % (name, fid), value)

# Key files: XML versions 1.0 and 2.0, 32 raw bytes, 64 hexadecimal digits, anything else.
key = bytes(range(32))
hash4 = hashlib.sha256(key).digest()[:4].hex().upper()
write("key_file/xml1", ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile><Meta><Version>1.0</Version></Meta>'
                        '<Key><Data>%s</Data></Key></KeyFile>\n' % base64.b64encode(key).decode()).encode())
hex_key = key.hex().upper()
write("key_file/xml2", ('<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n <Meta><Version>2.0</Version></Meta>\n'
                        ' <Key><Data Hash="%s">\n  %s\n  %s\n </Data></Key>\n</KeyFile>\n'
                        % (hash4, " ".join(hex_key[i:i + 8] for i in range(0, 32, 8)),
                           " ".join(hex_key[i:i + 8] for i in range(32, 64, 8)))).encode())
write("key_file/raw32", key)
write("key_file/hex64", key.hex().encode())
write("key_file/other", b"any other content is hashed\n")

for i, text in enumerate([
        "database: /home/me/pw.kdbx\n",
        "Database: ~/x.kdbx\ncache_timeout: 60\nnested:\n  - a\n  - {b: c}\n",
        "database: \"quoted: yes\"\nkeyfile: null\n# comment\n",
        "{database: 'single', other: [1, 2.5, true, 2021-01-01]}\n",
        "---\ndatabase: &a anchor\ncopy: *a\n...\n"]):
    write("config/config%d" % i, text.encode())

# Field references: five lines an entry (title, user name, password, URL, notes); entry n has the
# UUID 00..0n.
for i, text in enumerate([
        "Bank\nme\nvault-1\nhttps://bank\nnotes\nAlias\n{REF:U@T:Bank}\n{REF:P@I:00000000000000000000000000000001}\n"
        "{ref:a@t:bank}\n{REF:N@O:notes} and {REF:T@U:me}",
        "Loop\nu\n{REF:P@T:Loop}\n\n\nOther\n{REF:U@T:Missing}\n{REF:P@T:Loop}{REF:P@A:}{REF:X@T:a}{REF:P@T:Other}",
        "{REF:T@I:00000000000000000000000000000002}\n\n\n\n\n{REF:T@I:00000000000000000000000000000001}"]):
    write("references/references%d" % i, text.encode())


# Files above this size would raise every mutated input's length limit (libFuzzer's -max_len is the
# largest seed's size) and slow each run for one more file.
CORPUS_SEED_LIMIT = 64 * 1024


def header_end(data):
    """Where the outer header of a file ends: after its end field (ids of 1 byte, lengths of 4 bytes
    in format 4 and of 2 bytes before it)."""
    pos, wide = 12, data[10] == 4
    while pos + (5 if wide else 3) <= len(data):
        fid = data[pos]
        n = struct.unpack_from("<I" if wide else "<H", data, pos + 1)[0]
        pos += (5 if wide else 3) + n
        if fid == 0:
            break
    return pos


def inner_header_end(payload):
    pos = 0
    while pos + 5 <= len(payload):
        fid, n = struct.unpack_from("<Bi", payload, pos)
        pos += 5 + max(n, 0)
        if fid == 0:
            break
    return pos


def corpus_seeds(corpus, tool):
    with open(os.path.join(corpus, "manifest.json")) as f:
        manifest = json.load(f)
    made = 0
    for item in manifest:
        path = os.path.join(corpus, item["file"])
        if item["size_bytes"] > CORPUS_SEED_LIMIT or not os.path.exists(path):
            continue
        name = "corpus_" + item["file"][:-len(".kdbx")]
        # Opening a file costs its key derivation, seconds under the sanitizers: seeds newer than the
        # file and the tool are kept from the last run.
        made_before = os.path.join(out, "decode", name)
        if os.path.exists(made_before) and os.path.getmtime(made_before) > max(os.path.getmtime(path),
                                                                                os.path.getmtime(tool)):
            made += 1
            continue
        key_file = os.path.join(corpus, item["keyfile"]) if item.get("keyfile") else "-"
        key_out, payload_out = os.path.join(out, name + ".key"), os.path.join(out, name + ".payload")
        r = subprocess.run([tool, path, key_file, key_out, payload_out],
                           input=(item["password"] or "").encode() + b"\n", capture_output=True)
        if r.returncode != 0:
            print("no seeds from %s: %s" % (item["file"], r.stderr.decode(errors="replace").strip()))
            continue
        with open(key_out, "rb") as f:
            key = f.read()
        with open(payload_out, "rb") as f:
            payload = f.read()
        os.remove(key_out)
        os.remove(payload_out)
        with open(path, "rb") as f:
            data = f.read()
        write("header/" + name, data[:header_end(data) + 64])
        if data[10] == 4:
            for fid, value in fields4(data):
                if fid in (11, 12):
                    write("variant_dictionary/%s_%d" % (name, fid), value)
        write("inner_header/" + name, payload[:inner_header_end(payload)])
        if len(payload) <= CORPUS_SEED_LIMIT:
            write("document/" + name, payload)
        write("decode/" + name, b"K" + key + data)
        made += 1
    print("seeds from %d files of %s" % (made, corpus))


if len(sys.argv) == 4:
    if os.path.exists(os.path.join(sys.argv[2], "manifest.json")):
        corpus_seeds(sys.argv[2], sys.argv[3])
    else:
        print("no shared corpus at %s: its seeds are left out" % sys.argv[2])
