#!/usr/bin/python3
"""Writes the small databases of tests/data with two peers: keepassxc-cli for format 3.1 (it writes
nothing else), pykeepass (Debian's python3-pykeepass, hence /usr/bin/python3) for format 4 with a
cheap Argon2d and with ChaCha20. Run once by hand; the files and manifest.json are committed."""
import json
import os
import sys

from pykeepass import create_database
from construct import Container

# Run by hand, from anywhere: the database writer of the end-to-end tests is in the package beside.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e import databases  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "fixture-pass-12"
AESKDF = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")

XML = """<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>fixture</Generator></Meta>
<Root><Group><UUID>AAECAwQFBgcICQoLDA0ODw==</UUID><Name>Root</Name>
<Group><UUID>EBESExQVFhcYGRobHB0eHw==</UUID><Name>Mail</Name>
<Entry><UUID>ICEiIyQlJicoKSorLC0uLw==</UUID><String><Key>Title</Key><Value>Work</Value></String>
<String><Key>Password</Key><Value ProtectInMemory="True">work-secret</Value></String></Entry></Group>
<Entry><UUID>MDEyMzQ1Njc4OTo7PD0+Pw==</UUID><String><Key>Title</Key><Value>Bank</Value></String>
<String><Key>Password</Key><Value ProtectInMemory="True">bank-secret</Value></String></Entry>
</Group></Root></KeePassFile>
"""


def keepassxc_31(path):
    databases.import_xml(XML, path, PASSWORD)


def pykeepass_4(path, cipher, kdf):
    kp = create_database(path, password=PASSWORD)
    mail = kp.add_group(kp.root_group, "Mail")
    kp.add_entry(mail, "Work", "user", "work-secret")
    kp.add_entry(kp.root_group, "Bank", "user", "bank-secret")
    header = kp.kdbx.header.value.dynamic_header
    header.cipher_id.data = cipher
    if cipher == "chacha20":
        header.encryption_iv.data = os.urandom(12)
    params = header.kdf_parameters.data.dict
    if kdf == "argon2d":
        params["M"].value = 1 << 20  # 1 MiB, 2 passes, 2 lanes: a few milliseconds
        params["I"].value = 2
        params["P"].value = 2
    else:
        salt = params["S"].value
        header.kdf_parameters.data.dict = Container([
            ("$UUID", Container(type=0x42, key="$UUID", value=AESKDF, next_byte=0x05)),
            ("R", Container(type=0x05, key="R", value=10, next_byte=0x42)),
            ("S", Container(type=0x42, key="S", value=salt, next_byte=0x00)),
        ])
    # The raw bytes of the template's header would be written again unless dropped.
    kp.kdbx.header.pop("data")
    kp.save()


files = [
    ("kdbx31_aes_aeskdf.kdbx", "keepassxc-cli", "3.1", "aes256", "aes-kdf", lambda p: keepassxc_31(p)),
    ("kdbx4_aes_argon2d.kdbx", "pykeepass", "4", "aes256", "argon2d", lambda p: pykeepass_4(p, "aes256", "argon2d")),
    ("kdbx4_chacha20_aeskdf.kdbx", "pykeepass", "4", "chacha20", "aes-kdf",
     lambda p: pykeepass_4(p, "chacha20", "aeskdf")),
]
manifest = []
for name, maker, version, cipher, kdf, make in files:
    make(os.path.join(HERE, name))
    manifest.append({"file": name, "made_by": maker, "format": version, "cipher": cipher, "kdf": kdf,
                     "password": PASSWORD, "entries": {"Root/Mail/Work": "work-secret", "Root/Bank": "bank-secret"}})
with open(os.path.join(HERE, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=1)
    f.write("\n")
