"""No secret in a core file or in another process's reach: get waiting at "Choice:" with the master
password and every entry's password in memory, run as an unprivileged user, cannot have its memory
opened by another process of that user, and dies of SIGSEGV without a core file, where a process of
the same user without the hardening is readable and leaves a core."""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import e2e as n
from e2e import harness as s

MASTER = "harden-master-31"
NOBODY = 65534
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
TREE = n.group("Personal", n.entry("Mail", "mail-secret-5"), n.entry("Bank", "bank-secret-6"))


def unlimited_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def owned_by_nobody(path):
    os.chown(path, NOBODY, NOBODY)
    return path


def open_mem_as_nobody(pid):
    """What another process of the same user gets when it opens /proc/PID/mem."""
    r = subprocess.run(AS_NOBODY + ["/usr/bin/python3", "-c",
                                    "import sys\ntry:\n open('/proc/%d/mem', 'rb')\n print('opened')\n"
                                    "except OSError as e:\n print(type(e).__name__, e.strerror)" % pid],
                       capture_output=True, timeout=30)
    return r.stdout.decode().strip() or r.stderr.decode().strip()


def gcore_as_nobody(pid, out_dir):
    """What gcore (ptrace attach, then a core of the live process) run by the same user leaves."""
    r = subprocess.run(AS_NOBODY + ["gcore", "-o", os.path.join(out_dir, "gcore"), str(pid)], capture_output=True,
                       timeout=60, cwd=out_dir)
    text = (r.stdout + r.stderr).decode()
    return "ptrace: Operation not permitted" if "ptrace: Operation not permitted" in text else (
        "wrote %s" % ", ".join(files_in(out_dir)) if files_in(out_dir) else text.strip().splitlines()[-1:])


def field(pid, name, line_start):
    with open("/proc/%d/%s" % (pid, name)) as f:
        for line in f:
            if line.startswith(line_start):
                return " ".join(line.split())
    return None


def files_in(d):
    return sorted(os.listdir(d))


class HardenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to run the program as another, unprivileged user")
        n.require_tools(cls, "setpriv", "keepassxc-cli", "Xvfb")
        if not os.access("/usr/bin/python3", os.X_OK):
            raise unittest.SkipTest("needs /usr/bin/python3 for the reader run as the unprivileged user")
        cls.dir = tempfile.mkdtemp(prefix="tarnwick-harden-")
        os.chmod(cls.dir, 0o755)
        cls.db = os.path.join(cls.dir, "harden.kdbx")
        n.make_db(cls.db, MASTER, TREE)
        os.chmod(cls.db, 0o644)
        with open("/proc/sys/kernel/core_pattern") as f:
            cls.core_pattern = f.read().strip()
        cls.x = n.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.home = s.Home()
        self.home.set_database(self.db)
        for root, dirs, files in os.walk(self.home.path):
            for name in dirs + files:
                owned_by_nobody(os.path.join(root, name))
        owned_by_nobody(self.home.path)
        self.cores = owned_by_nobody(tempfile.mkdtemp(prefix="cores-", dir=self.dir))
        self.control_cores = owned_by_nobody(tempfile.mkdtemp(prefix="control-cores-", dir=self.dir))

    def tearDown(self):
        self.home.cleanup()

    def test_no_core_and_no_memory_access_for_the_same_user(self):
        report = ["core_pattern: %s" % self.core_pattern]
        # The control: the same user and limits, without the hardening.
        control = subprocess.Popen(AS_NOBODY + ["sleep", "60"], cwd=self.control_cores, preexec_fn=unlimited_cores)
        p = s.Pty(["get", "Personal"], self.home, extra_env=self.x.env(), wrapper=AS_NOBODY, cwd=self.cores,
                  preexec_fn=unlimited_cores)
        try:
            p.expect("Master Password")
            p.send(MASTER + "\n")
            p.expect("Choice:")  # every entry's password is in memory now
            pid = p.proc.pid
            for who, q in [("tarnwick", pid), ("control", control.pid)]:
                report.append("%s pid %d: %s; %s; /proc/%d/mem owned by uid %d; open /proc/%d/mem as uid %d: %s" % (
                    who, q, field(q, "status", "Uid:"), field(q, "limits", "Max core file size"), q,
                    os.stat("/proc/%d/mem" % q).st_uid, q, NOBODY, open_mem_as_nobody(q)))
            self.assertIn("Uid: %d" % NOBODY, field(pid, "status", "Uid:"))
            self.assertEqual(field(pid, "limits", "Max core file size"), "Max core file size 0 0 bytes")
            # Not dumpable: the kernel gives the process's /proc files to root.
            self.assertEqual(os.stat("/proc/%d/mem" % pid).st_uid, 0)
            self.assertEqual(open_mem_as_nobody(pid), "PermissionError Permission denied")
            self.assertEqual(open_mem_as_nobody(control.pid), "opened")
            if shutil.which("gcore"):
                gcored = owned_by_nobody(tempfile.mkdtemp(prefix="gcore-", dir=self.dir))
                control_gcored = owned_by_nobody(tempfile.mkdtemp(prefix="control-gcore-", dir=self.dir))
                got, control_got = gcore_as_nobody(pid, gcored), gcore_as_nobody(control.pid, control_gcored)
                report.append("gcore as uid %d: tarnwick: %s; control: %s" % (NOBODY, got, control_got))
                self.assertEqual(got, "ptrace: Operation not permitted")
                self.assertEqual(files_in(gcored), [])
                self.assertTrue(files_in(control_gcored))

            os.kill(pid, signal.SIGSEGV)
            self.assertEqual(p.proc.wait(timeout=30), -signal.SIGSEGV)
            os.kill(control.pid, signal.SIGSEGV)
            self.assertEqual(control.wait(timeout=30), -signal.SIGSEGV)
        finally:
            p.close()
            if control.poll() is None:
                control.kill()
                control.wait()
        if not self.core_pattern.startswith("|"):
            # The kernel writes a core as the process dies; a piped one may come later or never.
            n.wait_until(lambda: files_in(self.control_cores), 5)
        report.append("after kill -SEGV: files where tarnwick ran: %s; where the control ran: %s" % (
            files_in(self.cores), files_in(self.control_cores)))
        sys.stderr.write("\n".join(report) + "\n")
        self.assertEqual(n.files_containing(self.dir, MASTER.encode()), [])
        self.assertEqual(files_in(self.cores), [])
        if self.core_pattern.startswith("|"):
            self.skipTest("cores go to %s, not to files here: checked the limit and the dumpable flag only"
                          % self.core_pattern)
        # Cores are written on this machine: the control left one.
        self.assertTrue(files_in(self.control_cores))


if __name__ == "__main__":
    s.main()
