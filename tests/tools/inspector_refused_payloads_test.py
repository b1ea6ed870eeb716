#!/usr/bin/python3
"""The inspector's prediction against real runs of packages that a run must refuse or read with
care: payload bytes outside the resource section, names that are no plain file names, previous
versions outside it or that would swallow the switches after them, and setup cabinets whose
header the run refuses before the cabinet library sees them.

Each package is one the builder made, patched in place. Each case states the outcome the run must
have; the run under Wine must have it, the inspector must predict it, and the run must leave
nothing in or above the package's folder.

Usage: inspector_refused_payloads_test.py WORK_DIR [unittest arguments]  (build tree: $BUILD_DIR)
"""

import os
import re
import shutil
import struct
import unittest

from installer_tools.installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from tools_support import (BUILD, PackageLayout, PredictionCase, inspect, pack, patched_copy,
                           take_work_directory, windows_path)

ARCHIVE = ("B7", "BROWSER.PACKED.7Z")
SETUP = ("BL", "SETUP.EX_")
VERSION = (RT_RCDATA, PREVIOUS_VERSION_ID)
# The version packed: 8 units and a terminator, room for each text a case writes over it.
PACKED_VERSION = "12.0.1.5"
# Under Wine 8, ntdll lies this far above the installer's base: live memory of the process.
INTO_NTDLL = 0x30069000
WORK = None


def units_of(text):
    return text.encode("utf-16-le")


class Patches:
    """The patches of one package, (file offset, bytes), by what they change."""

    def __init__(self, layout):
        self.layout = layout

    def entry(self, key, address=None, size=None):
        place = self.layout.place(*key)
        return [(place.entry, struct.pack("<I", place.address if address is None else address)),
                (place.entry + 4, struct.pack("<I", place.size if size is None else size))]

    def name(self, key, text):
        place = self.layout.place(*key)
        assert len(units_of(text)) == len(units_of(key[1])), text
        return [(place.name + 2, units_of(text))]

    def data(self, key, offset, replacement):
        place = self.layout.place(*key)
        assert offset + len(replacement) <= place.size
        return [(place.data + offset, replacement)]

    def version_text(self, text):
        """The previous version's bytes rewritten in place: the text, then NUL units."""
        size = self.layout.place(*VERSION).size
        return self.data(VERSION, 0, units_of(text).ljust(size, b"\0"))

    def cabinet_field(self, layout, offset, value):
        return self.data(SETUP, offset, struct.pack(layout, value))

    def first_file_folder(self, value):
        place = self.layout.place(*SETUP)
        with open(self.layout.path, "rb") as stream:
            stream.seek(place.data + 16)
            file_table, = struct.unpack("<I", stream.read(4))
        return self.cabinet_field("<H", file_table + 8, value)


class RefusedPayloadTest(PredictionCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        archive = os.path.join(WORK, "browser.packed.7z")
        with open(archive, "wb") as stream:
            stream.write(os.urandom(20000))
        # A real setup program that records the command line it gets, wrapped in a cabinet.
        setup = shutil.copyfile(os.path.join(BUILD, "bin", "fake_setup.exe"),
                                os.path.join(WORK, "setup.exe"))
        cls.package = pack(WORK, "package.exe", archive, setup, "--previous-version",
                           PACKED_VERSION)
        cls.layout = PackageLayout(cls.package)
        cls.count = 0

    def run_case(self, patches, depth=2):
        """Runs a patched copy of the package from a folder depth levels below a case folder of
        its own. Returns (the inspector's report, the payload stage's (exit code, system error)
        as the run reports it, (0, 0) past it or None when it never got there, and the previous
        version setup got)."""
        type(self).count += 1
        case = os.path.join(WORK, "cases", str(self.count))
        folder = os.path.join(case, *["d"] * depth)
        installer = patched_copy(self.package, os.path.join(folder, "installer.exe"), *patches)
        report = inspect(installer, "--run-directory", windows_path(folder))
        record = os.path.join(WORK, "records", f"{self.count}.txt")
        os.makedirs(os.path.dirname(record), exist_ok=True)
        outcome = self.run_installer(installer, {"FAKE_SETUP_RECORD": windows_path(record)})
        # Nothing is left in the package's folder nor written above it.
        left = [os.path.relpath(os.path.join(top, name), case)
                for top, folders, files in os.walk(case) for name in folders + files]
        self.assertEqual(sorted(left), sorted(
            [os.path.join(*["d"] * level) for level in range(1, depth + 1)] +
            [os.path.join(*["d"] * depth, "installer.exe")]))
        return report, outcome, self.received_version(record)

    @staticmethod
    def received_version(record):
        """The --previous-version value in setup's command line; None when it got none, or when
        setup never ran."""
        if not os.path.exists(record):
            return None
        with open(record, "rb") as stream:
            command_line = stream.read().decode("utf-16-le")
        match = re.search(r' --previous-version="([^"]*)"', command_line)
        return match.group(1) if match else None

    def check_cases(self, cases, depth=2):
        patches = Patches(self.layout)
        for what, make, expected in cases:
            with self.subTest(what):
                report, outcome, _ = self.run_case(make(patches), depth)
                predicted = report["extraction"]
                self.assertIsNotNone(predicted, report["not_predicted"])
                self.assertEqual(outcome, expected, "the run")
                self.assertEqual((predicted["exit_code"], predicted["system_error"]), expected,
                                 "the inspector")

    def test_payload_outside_the_resource_section(self):
        """Entries that point the archive or the setup at the headers, the code, past the image,
        into ntdll or that overflow: error 13 in the scan, charged to the archive, or to setup
        once the archive was found under an earlier type; nothing written."""
        layout = self.layout
        archive = layout.place(*ARCHIVE)
        section_end = layout.section_start + layout.section_size
        cases = [
            ("archive at address 0, the headers", lambda p: p.entry(ARCHIVE, 0, 0x200),
             (112, 13)),
            ("archive inside the code", lambda p: p.entry(ARCHIVE, 0x1000, 0x100), (112, 13)),
            ("archive at SizeOfImage", lambda p: p.entry(ARCHIVE, layout.image_size, 0x100),
             (112, 13)),
            ("archive in ntdll", lambda p: p.entry(ARCHIVE, INTO_NTDLL, 0x3000), (112, 13)),
            ("archive 0x30000000 up", lambda p: p.entry(ARCHIVE, 0x30000000, 0x1000),
             (112, 13)),
            ("archive one byte past the section",
             lambda p: p.entry(ARCHIVE, size=section_end - archive.address + 1), (112, 13)),
            ("archive of size 0xFFFFFFFF", lambda p: p.entry(ARCHIVE, size=0xFFFFFFFF),
             (112, 13)),
            ("archive whose end wraps past 4 GiB",
             lambda p: p.entry(ARCHIVE, 0xFFFFFFF0, 0x20), (112, 13)),
            ("setup at address 0", lambda p: p.entry(SETUP, 0, 0x200), (115, 13)),
            ("setup in ntdll", lambda p: p.entry(SETUP, INTO_NTDLL, 0x3000), (115, 13)),
            # The last byte of the section is still inside it.
            ("archive up to the section's last byte",
             lambda p: p.entry(ARCHIVE, size=section_end - archive.address), (0, 0)),
        ]
        self.check_cases(cases)

    def test_names_that_are_no_plain_file_names(self):
        """Names patched in place, of the stored length: a way out of the scratch directory, a
        stream, a name Windows would strip or that holds a control character: error 13."""
        cases = [(repr(name), lambda p, name=name: p.name(ARCHIVE, name), (112, 13))
                 for name in ("BROWSER\\..\\..\\A.Z", "BROWSER/../../A.Z", "BROWSER:PACKED.7Z",
                              "BROWSER.PACKED.7.", "BROWSER.PACKED.7 ", "BROWSER\x01PACKED.7Z")]
        cases += [
            ("setup 'SETUP\\A.X' after the archive", lambda p: p.name(SETUP, "SETUP\\A.X"),
             (115, 13)),
            ("a plain name of the same length", lambda p: p.name(ARCHIVE, "BROWSER-PACKED.7Z"),
             (0, 0)),
        ]
        # Two levels up from the package's folder, where "..\\..\\" would lead, is still the
        # case's own folder: the check that nothing is left there sees a planted file.
        self.check_cases(cases)

    def test_setup_cabinet_headers(self):
        """A BL setup whose header the cabinet library would misread: (115, 13) before anything
        is written, a path that would be too long notwithstanding."""
        size = self.layout.place(*SETUP).size
        bad = [
            ("no folder", lambda p: p.cabinet_field("<H", 26, 0)),
            ("first file's folder out of range", lambda p: p.first_file_folder(1)),
            ("continued in a next cabinet", lambda p: p.cabinet_field("<H", 30, 0x2)),
            ("continued from a previous cabinet", lambda p: p.cabinet_field("<H", 30, 0x1)),
            ("declared one byte larger than the resource",
             lambda p: p.cabinet_field("<I", 8, size + 1)),
            ("no file", lambda p: p.cabinet_field("<H", 28, 0)),
        ]
        self.check_cases([(what, make, (115, 13)) for what, make in bad] +
                         [("the cabinet as packed", lambda p: [], (0, 0))])

    def test_cabinet_header_before_path_lengths(self):
        """Run from a folder that leaves no room for the archive's path: a sound cabinet gets as
        far as that (108, 0), a refused one stops before it."""
        # "Z:" and the folder's path with its last backslash: 240 units, of the 246 a scratch
        # directory may have, and 240 + 13 + 17 units are more than a path holds.
        base = len(windows_path(os.path.join(WORK, "cases", str(self.count + 1)))) + 1
        depth = (240 - base) // 2
        self.assertGreater(depth, 0)
        self.check_cases([("sound cabinet", lambda p: [], (108, 0)),
                          ("no folder", lambda p: p.cabinet_field("<H", 26, 0), (115, 13))],
                         depth=depth)

    def test_previous_versions(self):
        """A previous version outside the resource section, holding a quote or ending in a
        backslash is absent: setup gets none, and the inspector reads none."""
        layout = self.layout
        cases = [
            ("at 0xFFFFFFF0", lambda p: p.entry(VERSION, 0xFFFFFFF0, 18), None),
            ("at SizeOfImage", lambda p: p.entry(VERSION, layout.image_size, 18), None),
            ("of size 0xFFFFFFFE", lambda p: p.entry(VERSION, size=0xFFFFFFFE), None),
            ("in ntdll", lambda p: p.entry(VERSION, INTO_NTDLL, 0x100), None),
            ("at address 0", lambda p: p.entry(VERSION, 0, 18), None),
            ("12.0.1\\", lambda p: p.version_text("12.0.1\\"), None),
            ('12.0.1"x', lambda p: p.version_text('12.0.1"x'), None),
            ("12.0.1", lambda p: p.version_text("12.0.1"), "12.0.1"),
            ("as packed", lambda p: [], PACKED_VERSION),
        ]
        patches = Patches(layout)
        for what, make, expected in cases:
            with self.subTest(what):
                report, outcome, received = self.run_case(make(patches))
                self.assertEqual(outcome, (0, 0))
                self.assertEqual(received, expected, "what setup got")
                self.assertEqual(report["previous_version"], expected, "the inspector")
                self.assertIsNotNone(report["extraction"], report["not_predicted"])


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
