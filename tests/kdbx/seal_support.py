"""Seals a hand-written XML document, byte for byte as written, in a KDBX 4 file (ChaCha20, AES-KDF
with a few rounds, no compression, ChaCha20 protected values), so that the document reader of every
peer sees exactly those bytes.

In the document, each {{text}} stands for a protected value: it becomes the Base64 of text
enciphered by the protected-value stream, the stream taken in the order the markers stand."""
import base64
import hashlib
import hmac
import os
import re
import struct
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

CHACHA20_CIPHER = bytes.fromhex("d6038a2b8b6f4cb5a524339a31dbb59a")
AES_KDF = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")
ROUNDS = 16
MARKER = re.compile(rb"\{\{(.*?)\}\}", re.S)


def _chacha(key, nonce12, data):
    encryptor = Cipher(algorithms.ChaCha20(key, b"\0\0\0\0" + nonce12), mode=None).encryptor()
    return encryptor.update(data)


def _variant_dictionary(items):
    out = struct.pack("<H", 0x0100)
    for kind, name, value in items:
        out += struct.pack("<Bi", kind, len(name)) + name + struct.pack("<i", len(value)) + value
    return out + b"\0"


def _transformed_key(password, seed):
    key = hashlib.sha256(hashlib.sha256(password.encode()).digest()).digest()
    ecb = Cipher(algorithms.AES(seed), modes.ECB()).encryptor()
    for _ in range(ROUNDS):
        key = ecb.update(key)
    return hashlib.sha256(key).digest()


def protect(document, stream_key):
    """The document with every {{text}} marker replaced by its enciphered Base64."""
    digest = hashlib.sha512(stream_key).digest()
    secrets = [m.group(1) for m in MARKER.finditer(document)]
    stream = _chacha(digest[:32], digest[32:44], bytes(sum(len(s) for s in secrets)))
    at = 0

    def replace(m):
        nonlocal at
        clear = m.group(1)
        mixed = bytes(a ^ b for a, b in zip(clear, stream[at:at + len(clear)]))
        at += len(clear)
        return base64.b64encode(mixed)

    return MARKER.sub(replace, document)


def _gzip(parts):
    """One gzip member of the concatenated parts, each bytes or a (byte, count) run."""
    c = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    out = []
    for part in parts:
        if isinstance(part, tuple):
            chunk = part[0] * (1 << 20)
            left = part[1]
            while left > 0:
                out.append(c.compress(chunk[:min(left, len(chunk))]))
                left -= len(chunk)
        else:
            out.append(c.compress(part))
    out.append(c.flush())
    return b"".join(out)


def seal(document, password, compress=False, filler=0, gzip_hook=None):
    """The bytes of a KDBX 4 file holding document (bytes or text) as its XML; with compress, the
    payload is gzipped, and filler spaces follow the document inside it (to make it large);
    gzip_hook may change the gzip bytes before they are enciphered."""
    if isinstance(document, str):
        document = document.encode()
    master_seed, iv, kdf_seed, stream_key = os.urandom(32), os.urandom(12), os.urandom(32), os.urandom(64)
    kdf = _variant_dictionary([(0x42, b"$UUID", AES_KDF), (0x05, b"R", struct.pack("<Q", ROUNDS)),
                               (0x42, b"S", kdf_seed)])
    header = struct.pack("<IIHH", 0x9AA2D903, 0xB54BFB67, 0, 4)
    for fid, value in [(2, CHACHA20_CIPHER), (3, struct.pack("<I", 1 if compress else 0)), (4, master_seed), (7, iv), (11, kdf),
                       (0, b"\r\n\r\n")]:
        header += struct.pack("<BI", fid, len(value)) + value
    transformed = _transformed_key(password, kdf_seed)
    master_key = hashlib.sha256(master_seed + transformed).digest()
    hmac_base = hashlib.sha512(master_seed + transformed + b"\x01").digest()

    def block_key(index):
        return hashlib.sha512(struct.pack("<Q", index) + hmac_base).digest()

    inner = (struct.pack("<BiI", 1, 4, 3) + struct.pack("<Bi", 2, len(stream_key)) + stream_key +
             struct.pack("<Bi", 0, 0))
    plain = inner + protect(document, stream_key)
    if compress:
        plain = _gzip([plain, (b" ", filler)])
        if gzip_hook:
            plain = gzip_hook(plain)
    payload = _chacha(master_key, iv, plain)
    out = header + hashlib.sha256(header).digest()
    out += hmac.new(block_key(0xFFFFFFFFFFFFFFFF), header, hashlib.sha256).digest()
    for index, block in enumerate([payload, b""]):
        tag = hmac.new(block_key(index), struct.pack("<QI", index, len(block)) + block, hashlib.sha256).digest()
        out += tag + struct.pack("<I", len(block)) + block
    return out


def document(entries_xml, root_name="Top", before_root=b"", meta=b""):
    """A whole document around the given entry elements, in one top group."""
    if isinstance(entries_xml, str):
        entries_xml = entries_xml.encode()
    return (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + before_root +
            b"<KeePassFile><Meta><Generator>seal</Generator>" + meta + b"</Meta><Root><Group>"
            b"<UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>" + root_name.encode() + b"</Name>" + entries_xml +
            b"</Group></Root></KeePassFile>")
