"""The launcher cache in the kernel keyring, as the end-to-end tests read, plant and drop it."""
import ctypes
import os
import struct
import subprocess


def key_description(db_path):
    """The name of the database's record in the user keyring."""
    return "tarnwick:" + os.path.realpath(db_path)


# The launcher's record of one database, one "user" key (integers little-endian): the deadline (Unix time,
# 0: none), the time it was stored, what follows (1: a transformed key, 2: the master password), the key's
# 32-byte fingerprint and the 32-byte key, then the password's bytes.
RECORD_HEADER = struct.Struct("<qqB")
HAS_KEY, HAS_PASSWORD = 1, 2


def pack_record(password=None, key=None, deadline=0, stored=0):
    contents = (HAS_KEY if key is not None else 0) | (HAS_PASSWORD if password is not None else 0)
    return RECORD_HEADER.pack(deadline, stored, contents) + (key or b"") + (password or b"")


def unpack_record(payload):
    """{"deadline", "stored", "key" (fingerprint and key, 64 bytes), "password"}, absent parts None."""
    deadline, stored, contents = RECORD_HEADER.unpack_from(payload)
    rest = payload[RECORD_HEADER.size:]
    key = None
    if contents & HAS_KEY:
        key, rest = rest[:64], rest[64:]
    return {"deadline": deadline, "stored": stored, "key": key,
            "password": rest if contents & HAS_PASSWORD else None}


def cache_key(db_path):
    """The id of the database's record, or None."""
    found = subprocess.run(["keyctl", "search", "@u", "user", key_description(db_path)], capture_output=True)
    return found.stdout.decode().strip() if found.returncode == 0 else None


def cache_payload(db_path):
    """The record's bytes as the keyring holds them, or None."""
    key = cache_key(db_path)
    if key is None:
        return None
    read = subprocess.run(["keyctl", "pipe", key], capture_output=True)
    return read.stdout if read.returncode == 0 else None


def cache_record(db_path):
    payload = cache_payload(db_path)
    return unpack_record(payload) if payload is not None else None


def cached_password(db_path):
    record = cache_record(db_path)
    return record["password"] if record else None


def cached_key(db_path):
    """The transformed key's fingerprint and the key, 64 bytes, or None."""
    record = cache_record(db_path)
    return record["key"] if record else None


def plant_cache(db_path, password=None, key=None):
    """Stores the database's record as the program would, without expiry, holding what is given."""
    keyutils = ctypes.CDLL("libkeyutils.so.1", use_errno=True)
    process_ring, user_ring, perm = -2, -4, 0x3f0b0000
    keyutils.keyctl_link(user_ring, process_ring)  # possessed, so ours to change, as the program makes it
    payload = pack_record(password, key)
    serial = keyutils.add_key(b"user", key_description(db_path).encode(), payload, len(payload), user_ring)
    if serial < 0 or keyutils.keyctl_setperm(serial, perm) < 0 or keyutils.keyctl_set_timeout(serial, 0) < 0:
        raise OSError(ctypes.get_errno(), "planting the record of %s" % db_path)


def drop_key(db_path):
    for _ in range(10):
        key = cache_key(db_path)
        if key is None:
            return
        subprocess.run(["keyctl", "invalidate", key], capture_output=True)


def keyring_available():
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


