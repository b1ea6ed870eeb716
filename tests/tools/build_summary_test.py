#!/usr/bin/python3
"""Checks what tools/pack-installer says it built: the line, the --json summary held against the
file and against the inspector's report, and progress shown at a terminal only.

Usage: build_summary_test.py WORK_DIR [unittest arguments]
"""

import hashlib
import json
import os
import pty
import re
import subprocess
import threading
import unittest

from tools_support import (INSPECTOR, PACKER, TimeStampAuthority, Workspace, make_certificate,
                           program_bytes, take_work_directory)

# Back to the start of the line, and clear it.
CLEAR_LINE = "\r\x1b[K"
# More than the builder's threshold for long work (256 MiB).
LARGE_ARCHIVE = 300 << 20
# The builder with its imports takes some tens of MiB: far below the payload it copies.
MOST_MEMORY_KIB = 160 << 10


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def inspect(path, *arguments):
    result = subprocess.run([INSPECTOR, "--json", *arguments, path], stdout=subprocess.PIPE,
                            text=True, check=True)
    return json.loads(result.stdout)


def pack_at_terminal(arguments):
    """Runs the builder with a terminal as its standard error; returns its exit status, standard
    output, what it wrote to the terminal and its peak resident memory in KiB."""
    controller, terminal = pty.openpty()
    shown = bytearray()

    def read_terminal():
        while True:
            try:
                data = os.read(controller, 1 << 16)
            except OSError:  # EIO: every writer has closed the terminal
                return
            if not data:
                return
            shown.extend(data)

    reader = threading.Thread(target=read_terminal)
    reader.start()
    with subprocess.Popen([PACKER, *arguments], stdout=subprocess.PIPE, stderr=terminal,
                          stdin=subprocess.DEVNULL) as packer:
        os.close(terminal)
        output = packer.stdout.read().decode()
        _, status, usage = os.wait4(packer.pid, 0)
        packer.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    os.close(controller)
    return packer.returncode, output, shown.decode(), usage.ru_maxrss


class BuildSummaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("summary")
        cls.archive = cls.workspace.file("browser.packed.7z", os.urandom(150001))
        cls.setup = cls.workspace.file("setup.exe", program_bytes(6002))
        cls.cert, cls.key = make_certificate(cls.workspace)

    def test_one_line(self):
        output = self.workspace.path("line.exe")
        result = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                     "--output", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout, f"{output}: {os.path.getsize(output)} bytes, sha256 "
                                        f"{file_digest(output)}\n")

    def test_json_summary(self):
        """The summary names what the file holds, as the inspector reads it from the file."""
        authority = TimeStampAuthority(self.workspace)
        self.addCleanup(authority.close)
        rows = [
            ("unsigned", ["--archive-type", "BN", "--setup-type", "BN", "--previous-version",
                          "11.0.7", "--product-version", "12.0.1.0"]),
            ("signed and stamped", ["--sign-cert", self.cert, "--sign-key", self.key,
                                    "--timestamp-url", authority.url]),
        ]
        for what, arguments in rows:
            with self.subTest(what):
                output = self.workspace.path(f"{what}.exe")
                result = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                             "--output", output, "--json", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                # Signing is long work, but standard error is no terminal here.
                self.assertEqual(result.stderr, "")
                summary = json.loads(result.stdout)
                self.assertEqual((summary["output"], summary["size"], summary["sha256"]),
                                 (output, os.path.getsize(output), file_digest(output)))
                self.assertIn({"type": summary["resources"][0]["type"],
                               "name": "BROWSER.PACKED.7Z", "size": 150001,
                               "sha256": file_digest(self.archive)}, summary["resources"])
                report = inspect(output, "--ca", self.cert)
                self.assertEqual(summary["resources"], [
                    {key: item[key] for key in ("type", "name", "size", "sha256")}
                    for item in report["resources"]])
                self.assertEqual(summary["product_version"], report["product_version"])
                self.assertEqual(summary["previous_version"], report["previous_version"])
                self.assertEqual(summary["warnings"], [])
                if report["signature"] is None:
                    self.assertIsNone(summary["signature"])
                    self.assertEqual(summary["product_version"], "12.0.1.0")
                    self.assertEqual(summary["previous_version"], "11.0.7")
                    continue
                self.assertEqual(summary["signature"]["signer"], report["signature"]["signer"])
                stamp = summary["signature"]["time_stamp"]
                inspected = report["signature"]["time_stamp"]
                self.assertEqual((stamp["time"], stamp["authority"]),
                                 (inspected["time"], inspected["authority"]))
                self.assertEqual(stamp["url"], authority.url)

    def test_progress_at_a_terminal(self):
        """Long work shows its progress at a terminal, and clears it; short work shows none.
        The large archive also shows that the payload is never held in memory whole."""
        large = self.workspace.path("browser.large.7z")
        with open(large, "wb") as stream:
            stream.truncate(LARGE_ARCHIVE)  # sparse
        # (what, arguments, the steps shown)
        rows = [
            ("short unsigned", ["--archive", self.archive], []),
            ("short signed", ["--archive", self.archive, "--sign-cert", self.cert,
                              "--sign-key", self.key],
             ["writing the payload: 100%", "signing with osslsigncode",
              "hashing the installer: 100%"]),
            ("large unsigned", ["--archive", large],
             ["writing the payload: 0% (0 of 300 MiB)",
              "writing the payload: 100% (300 of 300 MiB)", "hashing the installer: 100%"]),
        ]
        for what, arguments, steps in rows:
            with self.subTest(what):
                output = self.workspace.path("progress.exe")
                code, printed, shown, memory = pack_at_terminal(
                    [*arguments, "--setup", self.setup, "--output", output])
                self.assertEqual(code, 0, shown)
                self.assertEqual(printed, f"{output}: {os.path.getsize(output)} bytes, sha256 "
                                          f"{file_digest(output)}\n")
                if not steps:
                    self.assertEqual(shown, "")
                    continue
                # Each step rewrote the one line, which was cleared at the end.
                self.assertTrue(shown.endswith(CLEAR_LINE), repr(shown))
                lines = shown.split(CLEAR_LINE)[1:-1]
                self.assertTrue(all(line.startswith("pack-installer: ") and "\n" not in line
                                    for line in lines), lines)
                for step in steps:
                    self.assertTrue(any(step in line for line in lines), (step, lines))
                # A measured step counts up, never down.
                writing = [int(re.search(r"(\d+)%", line).group(1)) for line in lines
                           if "writing the payload" in line]
                self.assertEqual(writing, sorted(writing))
                if what == "large unsigned":
                    self.assertLess(memory, MOST_MEMORY_KIB)
                os.unlink(output)
        os.unlink(large)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
