"""The launcher cache in the kernel keyring, as the end-to-end tests read, plant and drop it."""
import ctypes
import os
import subprocess


def key_description(db_path):
    """The description of the database's keyring in the user keyring."""
    return "tarnwick:" + os.path.realpath(db_path)


PASSWORD = "tarnwick:password"
TRANSFORMED_KEY = "tarnwick:transformed-key"


def cache_ring(db_path):
    """The id of the database's keyring, or None."""
    found = subprocess.run(["keyctl", "search", "@u", "keyring", key_description(db_path)], capture_output=True)
    return found.stdout.decode().strip() if found.returncode == 0 else None


def cache_keys(db_path):
    """{description: (id, payload)} of every key in the database's keyring."""
    ring = cache_ring(db_path)
    if ring is None:
        return {}
    listed = subprocess.run(["keyctl", "rlist", ring], capture_output=True)
    keys = {}
    for key in listed.stdout.decode().split():
        described = subprocess.run(["keyctl", "rdescribe", key], capture_output=True).stdout.decode().strip()
        payload = subprocess.run(["keyctl", "pipe", key], capture_output=True).stdout
        keys[described.split(";", 4)[-1]] = (key, payload)
    return keys


def cached(db_path, name):
    """What the cache entry holds after its 8-byte deadline, or None when there is none."""
    entry = cache_keys(db_path).get(name)
    return entry[1][8:] if entry else None


def cached_password(db_path):
    return cached(db_path, PASSWORD)


def plant_cache(db_path, password=None, key=None):
    """Makes the database's keyring as the program would, without expiry, holding what is given."""
    keyutils = ctypes.CDLL("libkeyutils.so.1", use_errno=True)
    process_ring, user_ring, perm = -2, -4, 0x3f0b0000

    def add(type_, description, payload, ring):
        serial = keyutils.add_key(type_, description, payload, len(payload) if payload else 0, ring)
        if serial < 0 or keyutils.keyctl_setperm(serial, perm) < 0:
            raise OSError(ctypes.get_errno(), "planting %s" % description.decode())
        return serial

    ring = add(b"keyring", key_description(db_path).encode(), None, process_ring)
    for name, data in [(PASSWORD, password), (TRANSFORMED_KEY, key)]:
        if data is not None:
            add(b"user", name.encode(), bytes(8) + data, ring)
    if keyutils.keyctl_link(ring, user_ring) < 0:
        raise OSError(ctypes.get_errno(), "linking the planted keyring")
    keyutils.keyctl_unlink(ring, process_ring)


def drop_key(db_path):
    for _ in range(10):
        ring = cache_ring(db_path)
        if ring is None:
            return
        subprocess.run(["keyctl", "invalidate", ring], capture_output=True)


def keyring_available():
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


