"""End-to-end tests of the install and the Debian package made from the build."""
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e import harness as e2e

BUILD = os.environ.get("TARNWICK_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))

COMPLETIONS = {
    "bash": "share/bash-completion/completions/tarnwick",
    "zsh": "share/zsh/site-functions/_tarnwick",
    "fish": "share/fish/vendor_completions.d/tarnwick.fish",
}
MAN_PAGE = "share/man/man1/tarnwick.1.gz"


def files_below(root):
    found = []
    for dirpath, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(dirpath, n), root) for n in names]
    return sorted(found)


def sections(binary):
    """The names of the ELF sections of binary."""
    out = subprocess.run(["readelf", "-S", "-W", binary], capture_output=True, text=True, check=True).stdout
    return {line.split("]", 1)[1].split()[0] for line in out.splitlines() if line.strip().startswith("[") and "]" in line
            and line.split("]", 1)[1].split()}


def printed(args, binary=None):
    """What the program prints for args, with a configuration that names a database."""
    home = e2e.Home()
    try:
        home.set_database("/db.kdbx")
        if binary is None:
            r = e2e.run(args, home)
        else:
            r = subprocess.run([binary] + args, capture_output=True, env=e2e.environment(home), timeout=60)
    finally:
        home.cleanup()
    assert r.returncode == 0 and r.stderr == b"", r
    return r.stdout


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tarnwick-prefix-")
        # As the README has users install: stripped.
        cls.install = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix, "--strip"],
                                     capture_output=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install)

    def test_installs_the_program_its_manual_and_completions(self):
        self.assertEqual(files_below(self.prefix), sorted(["bin/tarnwick", MAN_PAGE] + list(COMPLETIONS.values())))
        installed = os.path.join(self.prefix, "bin/tarnwick")
        self.assertTrue(os.access(installed, os.X_OK))
        self.assertEqual(printed(["-v"], installed), printed(["-v"]))
        self.assertEqual(sections(installed) & {".debug_info", ".symtab"}, set())
        # BIND_NOW beside the other hardening: every relocation resolved and read-only from the start.
        dynamic = subprocess.run(["readelf", "-d", installed], capture_output=True, text=True).stdout
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW")
        self.assertIn("GNU_RELRO", subprocess.run(["readelf", "-l", installed], capture_output=True, text=True).stdout)

    def test_completion_files_are_what_the_program_prints(self):
        for shell, path in COMPLETIONS.items():
            with self.subTest(shell=shell):
                with open(os.path.join(self.prefix, path), "rb") as f:
                    self.assertEqual(f.read(), printed(["completion", shell]))

    def test_man_page_renders_without_warnings(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        version = printed(["-v"]).decode().split()[-1]
        page = os.path.join(self.prefix, MAN_PAGE)
        # Narrow and wide terminals break the lines differently; neither may make groff complain.
        for width in ("80", "60", "132"):
            with self.subTest(width=width):
                env = dict(os.environ, MANWIDTH=width, LC_ALL="C.UTF-8")
                r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                text = r.stdout.decode()
                for heading in ("NAME", "SYNOPSIS", "COMMANDS", "PATHS", "CONFIGURATION", "KEYRING CACHE",
                                "EXIT STATUS", "FILES", "EXAMPLES"):
                    self.assertIn("\n%s\n" % heading, text)
                footer = text.rstrip().splitlines()[-1]
                self.assertTrue(footer.startswith("tarnwick %s " % version), footer)


class DebianPackageTest(unittest.TestCase):
    def test_package_holds_the_installed_files_and_names_its_dependencies(self):
        if shutil.which("dpkg-deb") is None:
            self.skipTest("dpkg-deb is not installed: no Debian package on this system")
        out = tempfile.mkdtemp(prefix="tarnwick-deb-")
        self.addCleanup(shutil.rmtree, out, True)
        r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                           capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r)
        version = printed(["-v"]).decode().split()[-1]
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        deb = os.path.join(out, "tarnwick_%s_%s.deb" % (version, arch))
        self.assertTrue(os.path.isfile(deb), os.listdir(out))

        fields = {}
        for name in ("Package", "Version", "Depends", "Recommends"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True).stdout.strip()
        self.assertEqual(fields["Package"], "tarnwick")
        self.assertEqual(fields["Version"], version)
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        # The X library is loaded at run time, so it is named by hand; the rest come from the binary.
        for package in ("libx11-6", "libc6", "libgcrypt20", "libkeyutils1"):
            self.assertIn(package, depends)
        self.assertEqual(fields["Recommends"], "xclip | xsel | wl-clipboard")

        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, sorted(["./usr/bin/tarnwick", "./usr/" + MAN_PAGE,
                                        "./usr/share/bash-completion/completions/tarnwick",
                                        "./usr/share/zsh/vendor-completions/_tarnwick",
                                        "./usr/share/fish/vendor_completions.d/tarnwick.fish",
                                        "./usr/share/doc/tarnwick/copyright",
                                        "./usr/share/doc/tarnwick/changelog.gz"]))
        unpacked = os.path.join(out, "unpacked")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        self.assertEqual(sections(os.path.join(unpacked, "usr/bin/tarnwick")) & {".comment", ".note", ".symtab"}, set())

        # What Debian's own checker says: nothing at all at the levels of errors and warnings.
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        r = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual((r.returncode, [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]), (0, []),
                         r.stdout + r.stderr)


if __name__ == "__main__":
    e2e.main()
