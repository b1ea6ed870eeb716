#!/usr/bin/python3
"""Checks how both tools end when their surroundings are hostile: standard output a closed pipe,
a full device or closed, an interpreter without Debian's modules, a --ca that holds no
certificate. Each ends without a traceback: with one line on standard error and a non-zero exit
code, or, for a reader that went away, quietly by SIGPIPE. And both tell their one version.

Usage: tools_program_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import os
import shutil
import signal
import subprocess
import unittest

from tools_support import INSPECTOR, PACKER, Workspace, program_bytes, take_work_directory

SYSTEM_PYTHON = "/usr/bin/python3"
# The inspector's code for a report it could not write or a Python it cannot run under; the
# builder ends every failure with 1.
INSPECTOR_CANNOT_FINISH = 5
BUILDER_FAILED = 1
KILLED_BY_SIGPIPE = -signal.SIGPIPE


def closed_pipe():
    """The write end of a pipe whose reader is gone."""
    read, write = os.pipe()
    os.close(read)
    return write


def has_the_modules(python):
    return subprocess.run([python, "-c", "import pefile, asn1crypto, cryptography"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def run(command, stdout):
    """(exit code, standard error) of a command with standard output as given: "closed" closes it
    in the child, anything else is passed on."""
    if stdout == "closed":
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, preexec_fn=lambda: os.close(1))
    else:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, text=True)
    return result.returncode, result.stderr


class HostileOutputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("program")
        cls.archive = cls.workspace.file("browser.7z", os.urandom(3000))
        cls.setup = cls.workspace.file("setup.exe", program_bytes(2000))
        cls.package = cls.workspace.path("package.exe")
        result = cls.workspace.pack("--archive", cls.archive, "--setup", cls.setup, "--output",
                                    cls.package)
        assert result.returncode == 0, result.stderr

    def test_hostile_surroundings(self):
        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        not_a_certificate = {
            "a program": self.setup,
            "an empty file": self.workspace.file("empty.pem", b""),
            "a damaged PEM block": self.workspace.file(
                "damaged.pem",
                b"-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n"),
            "PEM without a certificate": self.workspace.file(
                "key.pem", b"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
        }
        path_python = shutil.which("python3")
        cases = [
            # name, command, standard output, exit code, words of the one line (None: no line)
            ("inspector, closed pipe", [INSPECTOR, self.package], "pipe", KILLED_BY_SIGPIPE,
             None),
            ("inspector --json, closed pipe", [INSPECTOR, "--json", self.package], "pipe",
             KILLED_BY_SIGPIPE, None),
            ("inspector --help, closed pipe", [INSPECTOR, "--help"], "pipe", KILLED_BY_SIGPIPE,
             None),
            ("inspector, full device", [INSPECTOR, "--json", self.package], full,
             INSPECTOR_CANNOT_FINISH, "cannot write to standard output: No space left"),
            ("inspector, closed standard output", [INSPECTOR, self.package], "closed",
             INSPECTOR_CANNOT_FINISH, "cannot write to standard output: standard output is "
                                      "closed"),
            ("inspector --version, closed standard output", [INSPECTOR, "--version"], "closed",
             INSPECTOR_CANNOT_FINISH, "standard output is closed"),
            ("inspector, Python without site packages",
             [SYSTEM_PYTHON, "-I", "-S", INSPECTOR, self.package], subprocess.DEVNULL,
             INSPECTOR_CANNOT_FINISH, f"start inspect-installer with {SYSTEM_PYTHON}"),
            ("builder --version, closed pipe", [PACKER, "--version"], "pipe", KILLED_BY_SIGPIPE,
             None),
            ("builder --help, full device", [PACKER, "--help"], full, BUILDER_FAILED,
             "cannot write to standard output: No space left"),
            ("builder --version, closed standard output", [PACKER, "--version"], "closed",
             BUILDER_FAILED, "standard output is closed"),
            ("builder, Python without site packages",
             [SYSTEM_PYTHON, "-I", "-S", PACKER, "--version"], subprocess.DEVNULL,
             BUILDER_FAILED, f"start pack-installer with {SYSTEM_PYTHON}"),
        ]
        for name, ca in not_a_certificate.items():
            cases.append((f"inspector --ca {name}", [INSPECTOR, "--ca", ca, self.package],
                          subprocess.DEVNULL, 1, f"{ca}: no certificate can be read"))
        # The python3 first on PATH, where it is another one without the modules.
        if path_python and not has_the_modules(path_python):
            cases += [
                ("inspector, python3 on PATH", [path_python, INSPECTOR, self.package],
                 subprocess.DEVNULL, INSPECTOR_CANNOT_FINISH, "python3-pefile"),
                ("builder, python3 on PATH", [path_python, PACKER, "--version"],
                 subprocess.DEVNULL, BUILDER_FAILED, "python3-pefile"),
            ]
        for name, command, stdout, code, words in cases:
            with self.subTest(name):
                pipe = closed_pipe() if stdout == "pipe" else None
                try:
                    result = run(command, pipe if stdout == "pipe" else stdout)
                finally:
                    if pipe is not None:
                        os.close(pipe)
                self.assertEqual(result, (code, result[1]))
                if words is None:
                    self.assertEqual(result[1], "")
                else:
                    lines = result[1].splitlines()
                    self.assertEqual(len(lines), 1, result[1])
                    self.assertIn(words, lines[0])
                    self.assertNotIn("Error {", lines[0])

    def test_builder_summary_on_closed_standard_output(self):
        """The line that names what was built is the builder's last word: where it cannot be
        written, the step fails with one line, the installer in place."""
        output = self.workspace.path("closed-stdout.exe")
        code, error = run([PACKER, "--archive", self.archive, "--setup", self.setup, "--output",
                           output], "closed")
        self.assertEqual(code, BUILDER_FAILED)
        self.assertEqual(error.splitlines(), ["pack-installer: cannot write to standard output: "
                                              "standard output is closed"])
        self.assertTrue(os.path.exists(output))

    def test_one_version(self):
        versions = {}
        for tool, name in ((INSPECTOR, "inspect-installer"), (PACKER, "pack-installer")):
            result = subprocess.run([tool, "--version"], stdout=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, 0)
            tool_name, version = result.stdout.split()
            self.assertEqual(tool_name, name)
            versions[name] = version
        self.assertEqual(len(set(versions.values())), 1, versions)
        self.assertRegex(versions["pack-installer"], r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
