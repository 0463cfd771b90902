"""No copy of the master password, the transformed key or the copied password left in the program's memory
when it exits: a core taken by gdb at the exit_group system call of get, of a first launcher call and of a
cached pick, for a database of each key derivation, holds none of them."""
import os
import shlex
import shutil
import struct
import subprocess
import unittest

import e2e as n
from e2e import harness as s

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def memory_of(core):
    """The process memory in an ELF core file: its PT_LOAD segments. The notes are left out: gdb writes
    there the command line that it started the program with, from its own records."""
    with open(core, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    parts = []
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz, _, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == 1:
            parts.append(data[p_offset:p_offset + p_filesz])
    return b"".join(parts)


class SecretsAtExitTest(n.DisplayTest):
    tools = ("gdb", "keepassxc-cli", "Xvfb", "xclip", "keyctl")
    needs_keyring = True
    prefix = "tarnwick-exit-"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: the program cannot be dumped or traced by its own user")
        super().setUpClass()
        made = os.path.join(cls.dir, "argon2.kdbx")
        n.make_db(made, "exit-master-4711", n.group("Personal", n.entry("Wifi", "wifi-secret-93"),
                                                    n.entry("Bank", "bank-secret-11")))
        aes = os.path.join(cls.dir, "aes-kdf.kdbx")
        shutil.copy(os.path.join(DATA, "kdbx31_aes_aeskdf.kdbx"), aes)
        # (file, master password, entry to copy, its password)
        cls.databases = [(made, "exit-master-4711", "Personal/Wifi", "wifi-secret-93"),
                         (aes, "fixture-pass-12", "Root/Bank", "bank-secret")]

    def core_at_exit(self, home, args, stdin=None):
        """Runs the program under gdb until it calls exit_group, and returns its memory then."""
        core = os.path.join(self.dir, "core")
        run = "run " + " ".join(shlex.quote(a) for a in args) + (" < " + shlex.quote(stdin) if stdin else "")
        r = subprocess.run(["gdb", "-q", "-batch", "-nx", "-ex", "set pagination off", "-ex", "catch syscall exit_group",
                            "-ex", run, "-ex", "gcore " + core, "-ex", "kill", "--args", os.path.abspath(s.BIN)],
                           env=s.environment(home, self.x.env()), capture_output=True, timeout=120)
        self.assertTrue(os.path.exists(core), r.stdout.decode() + r.stderr.decode())
        try:
            return memory_of(core)
        finally:
            os.remove(core)

    def test_no_secret_is_left_in_memory_at_exit(self):
        found = {}
        for db, master, path, copied in self.databases:
            home = s.Home()
            n.drop_key(db)
            try:
                home.write_config("database: %s\nclip_timeout: 0\n" % db)
                answers = os.path.join(home.path, "answers")
                with open(answers, "w") as f:
                    f.write(master + "\n")
                first = self.core_at_exit(home, ["rofi", master])
                key = n.cached_key(db)
                self.assertIsNotNone(key, "the first launcher call cached nothing")
                secrets = {"master password": master.encode(), "transformed key": key[32:],
                           "copied password": copied.encode()}
                cores = {"first launcher call": first,
                         "cached pick": self.core_at_exit(home, ["rofi", path]),
                         "get": self.core_at_exit(home, ["get", path], stdin=answers)}
                for call, memory in cores.items():
                    found[(os.path.basename(db), call)] = {name: memory.count(v) for name, v in secrets.items()}
            finally:
                n.drop_key(db)
                home.cleanup()
        print("\ncopies in memory at exit_group:")
        for (db, call), counts in found.items():
            print("%-14s %-20s %s" % (db, call, counts))
        self.assertEqual({k: v for k, v in found.items() if any(v.values())}, {})


if __name__ == "__main__":
    s.main()
