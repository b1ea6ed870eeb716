#!/usr/bin/python3
"""Packages whose payload names, previous version or setup cabinet were changed in place after
the builder made them, run under Wine.

A payload name that is no plain file name is refused with ERROR_INVALID_DATA and nothing is
written, inside the scratch directory or out of it. A previous version that holds a double quote
or ends in a backslash counts as absent, so that setup, splitting its command line as the
platform does, still sees every forwarded switch as its own argument. A setup cabinet whose header
the system library would misread is refused with (SETUP_EXTRACTION_FAILED, ERROR_INVALID_DATA)
before anything is written; none of these runs crashes.

Usage: package_inputs_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import struct
import unittest

from installer_tools.installer_rules import ERROR_INVALID_DATA, ExitCode
from patched_packages import PREVIOUS_VERSION, PatchedPackageCase
from tools_support import take_work_directory

INSTALLER_ONLY = ["a/b/installer.exe"]
# Names as long as the ones they replace; the resource compiler stores names in upper case, and
# the platform looks them up so.
ARCHIVE = ("B7", "BROWSER.PACKED.7Z")
SETUP = ("BL", "SETUP.XXXXXXXXX.EX_")


class PackageInputsTest(PatchedPackageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = cls.pack("names.exe", "--archive-name", ARCHIVE[1], "--setup-name", SETUP[1])

    def assert_refused(self, run, code):
        self.assertEqual(run.outcome, (code, ERROR_INVALID_DATA), run)
        self.assertEqual(run.files, INSTALLER_ONLY, "nothing written, nothing left")
        self.assertEqual(run.setup_arguments, [], "setup never started")

    def test_names_that_are_no_plain_file_names(self):
        # The installer lies in tree/a/b and its scratch directory in tree/a/b/QX_xxxxx.tmp: a
        # name leading two folders up would land in tree/a.
        rows = [
            (ARCHIVE, "BROWSER\\..\\..\\A.Z", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (ARCHIVE, "BROWSER/../../A.Z", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (ARCHIVE, "BROWSER.PACKED:7Z", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (ARCHIVE, "BROWSER.PACKED.7.", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (ARCHIVE, "BROWSER.PACKED.7 ", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (ARCHIVE, "BROWSER\x01PACKED.7Z", ExitCode.ARCHIVE_EXTRACTION_FAILED),
            (SETUP, "SETUP\\..\\..\\CAB.EX_", ExitCode.SETUP_EXTRACTION_FAILED),
        ]
        for key, name, code in rows:
            with self.subTest(name=name):
                self.assert_refused(self.run_tree(self.package.with_name(key, name)), code)
        run = self.run_tree(self.package.with_name(ARCHIVE, "BROWSER..PACKED7Z"))
        self.assertEqual(run.outcome, (0, 0), run)

    def test_previous_version_as_setup_splits_its_command_line(self):
        # Packed with a version of each length, then given the text in place: the builder
        # refuses these texts itself.
        rows = [("12.0.1", "12.0.1"), ("12.0.1\\", None), ('12.0.1"x', None)]
        for text, received in rows:
            with self.subTest(previous_version=text):
                package = self.pack(f"version{len(text)}.exe", "--previous-version",
                                    "12.0." + "1" * (len(text) - 5))
                data = package.with_bytes(
                    PREVIOUS_VERSION,
                    lambda resource: resource.__setitem__(slice(0, 2 * len(text)),
                                                          text.encode("utf-16-le")))
                run = self.run_tree(data, "--quorva-beta", "--system-level", outcome=False)
                self.assertEqual(run.outcome, 0, run)
                self.assertEqual(len(run.setup_arguments), 1, run)
                arguments = run.setup_arguments[0][1:]
                self.assertTrue(arguments[0].startswith("--install-archive="), arguments)
                expected = [f"--previous-version={received}"] if received else []
                self.assertEqual(arguments[1:], expected + ["--quorva-beta", "--system-level"])

    def test_cabinets_the_library_would_misread(self):
        package = self.pack("cabinet.exe")
        setup = next(key for key in package.entries if key[0] == "BL")
        size = package.entries[setup].size

        def field(offset, layout, value):
            return lambda cabinet: struct.pack_into(layout, cabinet, offset, value)

        def first_file_folder(value):
            def patch(cabinet):
                files_at, = struct.unpack_from("<I", cabinet, 16)
                struct.pack_into("<H", cabinet, files_at + 8, value)
            return patch

        def with_flag(flag):
            def patch(cabinet):
                flags, = struct.unpack_from("<H", cabinet, 30)
                struct.pack_into("<H", cabinet, 30, flags | flag)
            return patch

        rows = [
            # Wine's cabinet library read unmapped memory for this one and crashed the run.
            ("no folder, one file", field(26, "<H", 0)),
            ("the first file's folder past the last", first_file_folder(1)),
            ("continued from a previous cabinet", with_flag(0x1)),
            ("continued in a next cabinet", with_flag(0x2)),
            ("a size larger than the resource", field(8, "<I", size + 1)),
        ]
        for what, patch in rows:
            with self.subTest(cabinet=what):
                run = self.run_tree(package.with_bytes(setup, patch))
                self.assert_refused(run, ExitCode.SETUP_EXTRACTION_FAILED)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
