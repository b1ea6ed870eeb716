#!/usr/bin/python3
"""Packages whose resource entries point outside their resource section, run under Wine.

The platform's resource functions hand over whatever an entry points at: the image's headers or
code, bytes past the image, or a system library mapped above it (ntdll lies 0x30000000 above the
image base under Wine 8). A payload resource there is refused with ERROR_INVALID_DATA, charged as
the scan charges its errors, and nothing is written; a previous version there counts as absent,
and setup is started without one. No run crashes.

Usage: package_bounds_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import unittest

from installer_tools.installer_rules import ERROR_INVALID_DATA, ExitCode
from patched_packages import PREVIOUS_VERSION, PatchedPackageCase
from tools_support import take_work_directory

INSTALLER_ONLY = ["a/b/installer.exe"]
ARCHIVE = ("B7", "BROWSER.7Z")
SETUP = ("BL", "SETUP.EX_")


class ResourceBoundsTest(PatchedPackageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.package = cls.pack("base.exe", "--archive-name", ARCHIVE[1],
                               "--previous-version", "11.0.5")

    def outside(self, key, *whats):
        """(what, address, size) of entries that lead out of the resource section: all of them,
        or those named."""
        package = self.package
        rows = [
            ("the headers (address 0)", 0, 0x200),
            ("the code", package.code_address, 0x1000),
            ("at the image's end", package.image_size, 0x100),
            ("past the image's end", package.image_size + 0x10000, 0x100),
            ("ntdll's writable data", 0x30069000, 0x3000),
            ("an overflowing size", package.entries[key].address, 0xFFFFFFFE),
            ("the highest address", 0xFFFFFFF0, 0x20),
        ]
        return [row for row in rows if not whats or row[0] in whats]

    def test_unpatched_package_runs(self):
        run = self.run_tree(self.package.data)
        self.assertEqual(run.outcome, (0, 0), run)
        self.assertEqual(len(run.setup_arguments), 1, run)
        self.assertIn("--previous-version=11.0.5", run.setup_arguments[0])

    def test_payload_outside_its_section_is_refused(self):
        # The archive, met under the first type, charges the archive; the setup cabinet, met
        # once the archive was found, charges setup.
        cases = [(ARCHIVE, ExitCode.ARCHIVE_EXTRACTION_FAILED, self.outside(ARCHIVE)),
                 (SETUP, ExitCode.SETUP_EXTRACTION_FAILED,
                  self.outside(SETUP, "the headers (address 0)", "ntdll's writable data",
                               "an overflowing size"))]
        for key, code, rows in cases:
            for what, address, size in rows:
                with self.subTest(resource=key[1], entry=what):
                    run = self.run_tree(self.package.with_entry(key, address, size))
                    self.assertEqual(run.outcome, (code, ERROR_INVALID_DATA), run)
                    self.assertEqual(run.files, INSTALLER_ONLY, "nothing written, nothing left")
                    self.assertEqual(run.setup_arguments, [], "setup never started")

    def test_previous_version_outside_its_section_is_absent(self):
        # Each of these crashed the run or handed setup what lay there.
        rows = self.outside(PREVIOUS_VERSION, "at the image's end", "ntdll's writable data",
                            "an overflowing size", "the highest address")
        for what, address, size in rows:
            with self.subTest(entry=what):
                run = self.run_tree(self.package.with_entry(PREVIOUS_VERSION, address, size))
                self.assertEqual(run.outcome, (0, 0), run)
                self.assertEqual(run.files, INSTALLER_ONLY)
                self.assertEqual(len(run.setup_arguments), 1, run)
                self.assertFalse([a for a in run.setup_arguments[0]
                                  if a.startswith("--previous-version")], run)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
