#!/usr/bin/env python3
"""Computes the expected keys of the key and header-hash tests with Python's hashlib and the
cryptography package, independently of our C++ code, and prints them as key_vectors.h.

Run: python3 tests/kdbx/key_vectors.py > tests/kdbx/key_vectors.h
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.argon2 import Argon2id


def sha256(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def sha512(*parts):
    return hashlib.sha512(b"".join(parts)).digest()


def aes_kdf(composite, seed, rounds):
    enc = Cipher(algorithms.AES(seed), modes.ECB()).encryptor()
    block = composite
    for _ in range(rounds):
        block = enc.update(block)
    return sha256(block)


def pattern(n, start):
    return bytes((start + 7 * i) & 0xFF for i in range(n))


def vardict(items):
    out = struct.pack("<H", 0x0100)
    for typ, name, value in items:
        out += struct.pack("<Bi", typ, len(name)) + name + struct.pack("<i", len(value)) + value
    return out + b"\x00"


def header4(kdf_items):
    master_seed = pattern(32, 0x10)
    fields = [
        (2, bytes.fromhex("31c1f2e6bf714350be5805216afc5aff")),
        (3, struct.pack("<I", 1)),
        (4, master_seed),
        (7, pattern(16, 0x40)),
        (11, vardict(kdf_items)),
        (0, b"\r\n\r\n"),
    ]
    raw = bytes.fromhex("03d9a29a67fb4bb5") + struct.pack("<HH", 1, 4)
    for fid, data in fields:
        raw += struct.pack("<BI", fid, len(data)) + data
    return raw, master_seed


def hmac_key(master_seed, transformed):
    base = sha512(master_seed, transformed, b"\x01")
    return sha512(b"\xff" * 8, base)


def cpp(name, data):
    print(f'inline const char* const {name} = "{data.hex()}";')


HEAD = """// Expected keys and whole format-4 headers, computed independently by key_vectors.py (do not edit).
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace kdbx::vectors {

using base::Bytes;

inline Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The password, and the byte patterns that stand for seeds and key components: byte i of
// Pattern(n, start) is start + 7 * i.
inline Bytes Pattern(std::size_t n, uint8_t start) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + 7 * i);
  return out;
}
"""


def main():
    print(HEAD)
    print('inline const char* const kPassword = "\\u0394\\u00f6\\u0636";  // three letters, 6 bytes of UTF-8')
    password = "Δöض".encode()
    passphrase = sha256(password)
    composite = sha256(passphrase)
    cpp("kPassphrase", passphrase)
    cpp("kComposite", composite)
    cpp("kCompositeAllThree", sha256(passphrase, pattern(32, 1), pattern(32, 2)))
    cpp("kCompositeKeyOnly", sha256(pattern(32, 1)))
    cpp("kCompositePasswordAndKey", sha256(passphrase, pattern(32, 1)))

    for size, rounds in ((16, 10), (24, 7), (32, 6000)):
        cpp(f"kAesKdf{size}x{rounds}", aes_kdf(composite, pattern(size, 0x80), rounds))
    cpp("kAesKdfZeroRounds", sha256(composite))

    transformed = aes_kdf(composite, pattern(32, 0x80), 6000)
    master_seed = pattern(32, 0x10)
    cpp("kMasterKey", sha256(master_seed, transformed))
    cpp("kHmacKey", hmac_key(master_seed, transformed))

    # Whole format-4 headers whose stored hashes only verify with keys derived as the format says:
    # AES-KDF with a 32-byte "S", and Argon2id with a 16-byte salt.
    aes_uuid = bytes.fromhex("c9d9f39a628a4460bf740d08c18a4fea")
    argon2id_uuid = bytes.fromhex("9e298b1956db4773b23dfc3ec6f0a1e6")
    headers = {
        "Aes": [(0x42, b"$UUID", aes_uuid), (0x05, b"R", struct.pack("<Q", 1000)), (0x42, b"S", pattern(32, 0x80))],
        "Argon2id": [(0x42, b"$UUID", argon2id_uuid), (0x05, b"I", struct.pack("<Q", 2)),
                     (0x05, b"M", struct.pack("<Q", 64 * 1024)), (0x04, b"P", struct.pack("<I", 2)),
                     (0x04, b"V", struct.pack("<I", 0x13)), (0x42, b"S", pattern(16, 0x90))],
    }
    for name, items in headers.items():
        raw, seed = header4(items)
        if name == "Aes":
            tk = aes_kdf(composite, pattern(32, 0x80), 1000)
        else:
            tk = Argon2id(salt=pattern(16, 0x90), length=32, iterations=2, lanes=2, memory_cost=64).derive(composite)
        cpp(f"kHeader{name}", raw)
        cpp(f"kHeader{name}Hashes", sha256(raw) + hmac.new(hmac_key(seed, tk), raw, hashlib.sha256).digest())
        cpp(f"kHeader{name}Transformed", tk)
    print("\n}  // namespace kdbx::vectors")


if __name__ == "__main__":
    main()
