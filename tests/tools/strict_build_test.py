#!/usr/bin/python3
"""Checks tools/pack-installer's warnings, which --strict turns into refusals, and the setups it
refuses in every mode because the run could not start them.

Usage: strict_build_test.py WORK_DIR [unittest arguments]
"""

import os
import unittest

from installer_tools.program_headers import ProgramHeaders
from signing_support import issue, utc
from tools_support import (TimeStampAuthority, Workspace, make_cabinet, make_certificate,
                           make_expired_certificate, program_bytes, take_work_directory)

# A text file where the run expects its setup program: started, it ends the run with 124.
TEXT = b"not a program\n"
# 2023-11-14: before the test certificates (made today) are valid.
BEFORE_THE_CERTIFICATES = "1700000000"


class StrictBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("strict")
        cls.archive = cls.workspace.file("browser.packed.7z", os.urandom(50000))
        cls.setup = cls.workspace.file("setup.exe", program_bytes(3000))
        cls.output = cls.workspace.path("installer.exe")

    def pack(self, *arguments, env=None, archive=None, setup=None):
        return self.workspace.pack("--archive", archive or self.archive,
                                   "--setup", setup or self.setup, "--output", self.output,
                                   *arguments, env=env)

    def assert_refused(self, result, message):
        """One line with the message, and nothing written."""
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(message, lines[0])
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.lexists(self.output))
        self.assertEqual([n for n in os.listdir(self.workspace.directory)
                          if n.startswith(".")], [])

    def test_warnings_and_strict(self):
        """Each warning lets the build through and is refused under --strict."""
        workspace = self.workspace
        authority = TimeStampAuthority(workspace)
        self.addCleanup(authority.close)
        cert, key = make_certificate(workspace)
        expired_cert, expired_key = make_expired_certificate(workspace)
        future = issue("Quorva Future Signer", valid=(utc(2040, 1, 1), utc(2045, 1, 1)))
        future_cert = workspace.file("future-cert.pem", future.pem())
        future_key = workspace.file("future-key.pem", future.key_pem())
        program_archive = workspace.file("browser.exe", program_bytes(2000))
        update = workspace.file("setup.patch", os.urandom(2000))
        stamp = ["--timestamp-url", authority.url]
        # (what, arguments, environment, archive, setup, the warnings' parts)
        rows = [
            ("expired certificate", ["--sign-cert", expired_cert, "--sign-key", expired_key,
                                     *stamp], None, None, None,
             ["the signing certificate 'CN=Quorva Expired Signer' expired on 2021-01-01 "
              "00:00:00 UTC; Windows does not accept its signature"]),
            ("no time stamp", ["--sign-cert", cert, "--sign-key", key], None, None, None,
             ["signed without a time stamp (--timestamp-url)"]),
            ("expired and no time stamp",
             ["--sign-cert", expired_cert, "--sign-key", expired_key], None, None, None,
             ["expired on 2021-01-01", "signed without a time stamp"]),
            ("certificate not valid yet",
             ["--sign-cert", future_cert, "--sign-key", future_key, *stamp], None, None, None,
             ["the signing certificate 'CN=Quorva Future Signer' is valid only from "
              "2040-01-01 00:00:00 UTC; Windows does not accept its signature"]),
            ("archive and B7 setup swapped",
             ["--setup-type", "B7", "--archive-name", "browser.7z", "--setup-name", "setup.b7"],
             None, program_archive, update,
             [f"the archive {program_archive!r} is a Windows program and the setup "
              f"{update!r} is not: are archive and setup swapped?"]),
        ]
        for what, arguments, env, archive, setup, parts in rows:
            with self.subTest(what):
                built = self.pack(*arguments, env=env, archive=archive, setup=setup)
                self.assertEqual(built.returncode, 0, built.stderr)
                warnings = built.stderr.splitlines()
                self.assertEqual(len(warnings), len(parts), built.stderr)
                for line, part in zip(warnings, parts):
                    self.assertTrue(line.startswith("pack-installer: warning: "), line)
                    self.assertIn(part, line)
                os.unlink(self.output)
                refused = self.pack("--strict", *arguments, env=env, archive=archive,
                                    setup=setup)
                self.assert_refused(refused, "(--strict refuses every warning)")
                for part in parts:
                    self.assertIn(part, refused.stderr)
        with self.subTest("nothing to warn about"):
            # A signing time before the certificate's validity is only the signer's claim:
            # Windows judges the certificate at the time stamp's time.
            result = self.pack("--strict", "--sign-cert", cert, "--sign-key", key, *stamp,
                               env={"SOURCE_DATE_EPOCH": BEFORE_THE_CERTIFICATES})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")
            os.unlink(self.output)

    def test_setup_that_is_no_program(self):
        """What the run would write as setup.exe and fail to start is refused in every mode."""
        workspace = self.workspace
        library = bytearray(program_bytes(3000))
        library[0x56:0x58] = (0x2022).to_bytes(2, "little")
        text = workspace.file("setup.txt", TEXT)
        program_archive = workspace.file("browser.exe", program_bytes(2000))
        # (what, setup, setup type, the refusal's part)
        rows = [
            ("cabinet holding a text file", make_cabinet(workspace, "setup.text.cab", TEXT), "BL",
             'its first file \'setup.exe\' is not a Windows program: it has no DOS header ("MZ")'),
            ("cabinet holding a library",
             make_cabinet(workspace, "setup.dll.cab", bytes(library)), "BL",
             "its first file 'setup.exe' is not a Windows program: it is not marked as an "
             "executable program"),
            ("text file to put in a cabinet", text, "BL",
             f'setup {text!r} is not a Windows program: it has no DOS header ("MZ")'),
            ("text file as the program itself", text, "BN",
             f'setup {text!r} is not a Windows program: it has no DOS header ("MZ")'),
        ]
        for what, setup, setup_type, message in rows:
            for mode in ([], ["--strict"]):
                with self.subTest(what, mode=mode):
                    result = self.pack("--setup-type", setup_type, *mode, setup=setup)
                    self.assert_refused(result, message)
                    self.assertNotIn("swapped", result.stderr)
            with self.subTest(what, archive="a program"):
                result = self.pack("--setup-type", setup_type, "--archive-name", "browser.7z",
                                   archive=program_archive, setup=setup)
                self.assert_refused(result, f"{message}; the archive {program_archive!r} is "
                                            f"one: are archive and setup swapped?")

    def test_program_headers_in_any_chunks(self):
        """The headers are found wherever the chunks of a stream (cabextract's output) cut
        them: a PE header inside the DOS header, right after it, or far behind it."""

        def program(header_at, size, characteristics=0x22, signature=b"PE\0\0"):
            data = bytearray(size)
            data[0:2] = b"MZ"
            data[0x3C:0x40] = header_at.to_bytes(4, "little")
            if header_at + 24 <= size:
                data[header_at:header_at + 4] = signature
                data[header_at + 22:header_at + 24] = characteristics.to_bytes(2, "little")
            return bytes(data)

        rows = [
            ("header inside the DOS header", program(0x04, 0x100), None),
            ("header right after it", program(0x40, 0x100), None),
            ("header across the first 88 bytes", program(0x48, 0x100), None),
            ("header far behind", program(0x12345, 0x20000), None),
            ("header at the very end", program(0x20000 - 24, 0x20000), None),
            ("header one byte past the end", program(0x20000 - 23, 0x20000), "past the end"),
            ("library far behind", program(0x12345, 0x20000, 0x2022), "not marked"),
            ("no PE signature far behind", program(0x12345, 0x20000, signature=b"NE\0\0"),
             'no "PE" signature'),
            ("DOS header cut short", b"MZ" + bytes(0x30), "no DOS header"),
            ("text", TEXT, "no DOS header"),
        ]
        for what, data, problem in rows:
            for chunk in (1, 7, 64, 4096, len(data)):
                with self.subTest(what, chunk=chunk):
                    headers = ProgramHeaders()
                    for start in range(0, len(data), chunk):
                        headers.feed(data[start:start + chunk])
                    found = headers.problem(len(data))
                    if problem is None:
                        self.assertIsNone(found)
                    else:
                        self.assertIn(problem, found or "")


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
