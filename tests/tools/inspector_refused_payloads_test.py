#!/usr/bin/python3
"""The inspector's prediction against real runs of packages that a run must refuse or read with
care: payload bytes outside the resource section, names that are no plain file names, previous
versions outside it or that would swallow the switches after them, and setup cabinets whose
header the run refuses before the cabinet library sees them.

Each package is one the builder made, patched in place (patched_packages.Package). Each case
states the outcome the run must have; the run under Wine must have it, the inspector must predict
it, and the run must leave nothing in or above the package's folder.

Usage: inspector_refused_payloads_test.py WORK_DIR [unittest arguments]  (build tree: $BUILD_DIR)
"""

import os
import struct
import unittest

from installer_tools.inspector.loaded_image import RESOURCE_DIRECTORY, LoadedImage
from installer_tools.installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from patched_packages import FAKE_SETUP, Package
from tools_support import (PredictionCase, inspect, pack, take_work_directory, windows_path,
                           write_bytes)

ARCHIVE = ("B7", "BROWSER.PACKED.7Z")
SETUP = ("BL", "SETUP.EX_")
VERSION = (RT_RCDATA, PREVIOUS_VERSION_ID)
# The version packed: 8 units and a terminator, room for each text a case writes over it.
PACKED_VERSION = "12.0.1.5"
# Under Wine 8, ntdll lies this far above the installer's base: live memory of the process.
INTO_NTDLL = 0x30069000
WORK = None


def resource_section_end(path):
    """The image address just past the section that holds the resource directory."""
    with LoadedImage(path) as image:
        directory, _ = image.directory(RESOURCE_DIRECTORY)
        return next(s.virtual_address + s.virtual_size for s in image.sections
                    if 0 <= directory - s.virtual_address < s.virtual_size)


def sized(package, key, size):
    """The package with a resource's size changed, its address kept."""
    return package.with_entry(key, package.entries[key].address, size)


def cabinet_field(package, layout, offset, value):
    return package.with_bytes(SETUP, lambda data: struct.pack_into(layout, data, offset, value))


def first_file_folder(package, value):
    """The package with its cabinet's first file in folder value."""
    def patch(data):
        file_table, = struct.unpack_from("<I", data, 16)
        struct.pack_into("<H", data, file_table + 8, value)
    return package.with_bytes(SETUP, patch)


def version_text(package, text):
    """The package with its previous version's bytes rewritten: the text, then NUL units."""
    def patch(data):
        data[:] = text.encode("utf-16-le").ljust(len(data), b"\0")
    return package.with_bytes(VERSION, patch)


class RefusedPayloadTest(PredictionCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        archive = write_bytes(os.path.join(WORK, "browser.packed.7z"), os.urandom(20000))
        # A real setup program that records the arguments it gets, wrapped in a cabinet.
        path = pack(WORK, "package.exe", archive, FAKE_SETUP, "--previous-version",
                    PACKED_VERSION)
        cls.package = Package(path)
        cls.section_end = resource_section_end(path)
        cls.count = 0

    def run_case(self, data, depth=2):
        """Runs the package's bytes from a folder depth levels below a case folder of its own.
        Returns the inspector's report, the payload stage's (exit code, system error) as the run
        reports it ((0, 0) past it, None when it never got there) and the previous version setup
        got."""
        type(self).count += 1
        case = os.path.join(WORK, "cases", str(self.count))
        folder = os.path.join(case, *["d"] * depth)
        installer = write_bytes(os.path.join(folder, "installer.exe"), data)
        report = inspect(installer, "--run-directory", windows_path(folder))
        record = os.path.join(WORK, "records", f"{self.count}.txt")
        os.makedirs(os.path.dirname(record), exist_ok=True)
        outcome = self.run_installer(installer,
                                     {"FAKE_SETUP_RECORD_ARGUMENTS": windows_path(record)})
        # Nothing is left in the package's folder nor written above it.
        left = [os.path.relpath(os.path.join(top, name), case)
                for top, folders, files in os.walk(case) for name in folders + files]
        self.assertEqual(sorted(left), sorted(
            [os.path.join(*["d"] * level) for level in range(1, depth + 1)] +
            [os.path.join(*["d"] * depth, "installer.exe")]))
        return report, outcome, self.received_version(record)

    @staticmethod
    def received_version(record):
        """The --previous-version value among setup's arguments as the platform splits them;
        None when it got none, or when setup never ran."""
        if not os.path.exists(record):
            return None
        with open(record, "rb") as stream:
            arguments = stream.read().decode("utf-16-le").split("\n")
        switch = "--previous-version="
        return next((a[len(switch):] for a in arguments if a.startswith(switch)), None)

    def check_cases(self, cases, depth=2):
        for what, make, expected in cases:
            with self.subTest(what):
                report, outcome, _ = self.run_case(make(self.package), depth)
                predicted = report["extraction"]
                self.assertIsNotNone(predicted, report["not_predicted"])
                self.assertEqual(outcome, expected, "the run")
                self.assertEqual((predicted["exit_code"], predicted["system_error"]), expected,
                                 "the inspector")

    def test_payload_outside_the_resource_section(self):
        """Entries that point the archive or the setup at the headers, the code, past the image,
        into ntdll or that overflow: error 13 in the scan, charged to the archive, or to setup
        once the archive was found under an earlier type; nothing written."""
        room = self.section_end - self.package.entries[ARCHIVE].address
        cases = [
            ("archive at address 0, the headers", lambda p: p.with_entry(ARCHIVE, 0, 0x200),
             (112, 13)),
            ("archive inside the code", lambda p: p.with_entry(ARCHIVE, p.code_address, 0x100),
             (112, 13)),
            ("archive at SizeOfImage", lambda p: p.with_entry(ARCHIVE, p.image_size, 0x100),
             (112, 13)),
            ("archive in ntdll", lambda p: p.with_entry(ARCHIVE, INTO_NTDLL, 0x3000), (112, 13)),
            ("archive 0x30000000 up", lambda p: p.with_entry(ARCHIVE, 0x30000000, 0x1000),
             (112, 13)),
            ("archive one byte past the section", lambda p: sized(p, ARCHIVE, room + 1),
             (112, 13)),
            ("archive of size 0xFFFFFFFF", lambda p: sized(p, ARCHIVE, 0xFFFFFFFF), (112, 13)),
            ("archive whose end wraps past 4 GiB",
             lambda p: p.with_entry(ARCHIVE, 0xFFFFFFF0, 0x20), (112, 13)),
            ("setup at address 0", lambda p: p.with_entry(SETUP, 0, 0x200), (115, 13)),
            ("setup in ntdll", lambda p: p.with_entry(SETUP, INTO_NTDLL, 0x3000), (115, 13)),
            # The last byte of the section is still inside it.
            ("archive up to the section's last byte", lambda p: sized(p, ARCHIVE, room),
             (0, 0)),
        ]
        self.check_cases(cases)

    def test_names_that_are_no_plain_file_names(self):
        """Names patched in place, of the stored length: a way out of the scratch directory, a
        stream, a name Windows would strip or that holds a control character: error 13."""
        cases = [(repr(name), lambda p, name=name: p.with_name(ARCHIVE, name), (112, 13))
                 for name in ("BROWSER\\..\\..\\A.Z", "BROWSER/../../A.Z", "BROWSER:PACKED.7Z",
                              "BROWSER.PACKED.7.", "BROWSER.PACKED.7 ", "BROWSER\x01PACKED.7Z")]
        cases += [
            ("setup 'SETUP\\A.X' after the archive", lambda p: p.with_name(SETUP, "SETUP\\A.X"),
             (115, 13)),
            ("a plain name of the same length", lambda p: p.with_name(ARCHIVE, "BROWSER-PACKED.7Z"),
             (0, 0)),
        ]
        # Two levels up from the package's folder, where "..\\..\\" would lead, is still the
        # case's own folder: the check that nothing is left there sees a planted file.
        self.check_cases(cases)

    def test_setup_cabinet_headers(self):
        """A BL setup whose header the cabinet library would misread: (115, 13) before anything
        is written, a path that would be too long notwithstanding."""
        size = self.package.entries[SETUP].size
        bad = [
            ("no folder", lambda p: cabinet_field(p, "<H", 26, 0)),
            ("first file's folder out of range", lambda p: first_file_folder(p, 1)),
            ("continued in a next cabinet", lambda p: cabinet_field(p, "<H", 30, 0x2)),
            ("continued from a previous cabinet", lambda p: cabinet_field(p, "<H", 30, 0x1)),
            ("declared one byte larger than the resource",
             lambda p: cabinet_field(p, "<I", 8, size + 1)),
            ("no file", lambda p: cabinet_field(p, "<H", 28, 0)),
        ]
        self.check_cases([(what, make, (115, 13)) for what, make in bad] +
                         [("the cabinet as packed", lambda p: p.data, (0, 0))])

    def test_cabinet_header_before_path_lengths(self):
        """Run from a folder that leaves no room for the archive's path: a sound cabinet gets as
        far as that (108, 0), a refused one stops before it."""
        # "Z:" and the folder's path with its last backslash: 240 units, of the 246 a scratch
        # directory may have, and 240 + 13 + 17 units are more than a path holds.
        base = len(windows_path(os.path.join(WORK, "cases", str(self.count + 1)))) + 1
        depth = (240 - base) // 2
        self.assertGreater(depth, 0)
        self.check_cases([("sound cabinet", lambda p: p.data, (108, 0)),
                          ("no folder", lambda p: cabinet_field(p, "<H", 26, 0), (115, 13))],
                         depth=depth)

    def test_previous_versions(self):
        """A previous version outside the resource section, holding a quote or ending in a
        backslash is absent: setup gets none, and the inspector reads none."""
        cases = [
            ("at 0xFFFFFFF0", lambda p: p.with_entry(VERSION, 0xFFFFFFF0, 18), None),
            ("at SizeOfImage", lambda p: p.with_entry(VERSION, p.image_size, 18), None),
            ("of size 0xFFFFFFFE", lambda p: sized(p, VERSION, 0xFFFFFFFE), None),
            ("in ntdll", lambda p: p.with_entry(VERSION, INTO_NTDLL, 0x100), None),
            ("at address 0", lambda p: p.with_entry(VERSION, 0, 18), None),
            ("12.0.1\\", lambda p: version_text(p, "12.0.1\\"), None),
            ('12.0.1"x', lambda p: version_text(p, '12.0.1"x'), None),
            ("12.0.1", lambda p: version_text(p, "12.0.1"), "12.0.1"),
            ("as packed", lambda p: p.data, PACKED_VERSION),
        ]
        for what, make, expected in cases:
            with self.subTest(what):
                report, outcome, received = self.run_case(make(self.package))
                self.assertEqual(outcome, (0, 0))
                self.assertEqual(received, expected, "what setup got")
                self.assertEqual(report["previous_version"], expected, "the inspector")
                self.assertIsNotNone(report["extraction"], report["not_predicted"])


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
