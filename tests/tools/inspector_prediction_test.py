#!/usr/bin/python3
"""Checks tools/inspect-installer's prediction against what installers really do under Wine.

Every payload layout the payload tests build (tests/payload/modules/*.rc), a few more cabinets,
resources that lie out of range, the previous-version resources of the installer tests and the
packed end-to-end packages are linked into real installers with the installer's own objects (as
the builder links them, but without its refusals) and run in a Wine prefix of their own; the
inspector's prediction for each must be what the run reports.

Usage: inspector_prediction_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import unittest

from installer_tools.installer_rules import RT_RCDATA
from tools_support import (BUILD, ROOT, Layout, PredictionCase, inspect, pack, program_bytes,
                           read_bytes, take_work_directory, windows_path, write_bytes)

FIXTURES = os.path.join(BUILD, "bin", "payload-fixtures")
ANY_OUTCOME = object()
WORK = None


def link_installer(directory, lines, include_dirs):
    """Links the installer's objects with its own resources and these resource lines."""
    entries = {"option": [], "input": [], "resource_option": []}
    with open(os.path.join(BUILD, "packable", "installer.link"), encoding="utf-8") as stream:
        for line in stream:
            key, _, value = line.rstrip("\n").partition(" ")
            if key in entries:
                entries[key].append(value)
            else:
                entries[key] = value
    os.makedirs(directory)
    with open(os.path.join(directory, "payload.rc"), "w", encoding="utf-8") as stream:
        stream.write(f'#include "{entries["resource_script"]}"\n' + "\n".join(lines) + "\n")
    includes = [f"-I{d}" for d in include_dirs]
    subprocess.run([entries["windres"], "--codepage=65001", *entries["resource_option"],
                    *includes, "payload.rc", "-O", "coff", "-o", "payload.o"],
                   cwd=directory, check=True)
    installer = os.path.join(directory, "installer.exe")
    subprocess.run([entries["compiler"], *entries["option"], *entries["input"], "payload.o",
                    "-o", installer], cwd=directory, check=True)
    os.unlink(os.path.join(directory, "payload.o"))
    return installer


class PredictionTest(PredictionCase):
    def test_payload_layouts(self):
        """Each layout of the payload tests, and cabinets that each fail in their own way."""
        cases = {}
        for script in sorted(glob.glob(os.path.join(ROOT, "tests", "payload", "modules",
                                                    "*.rc"))):
            with open(script, encoding="utf-8") as stream:
                cases[os.path.basename(script)] = [line for line in stream.read().splitlines()
                                                   if line and not line.startswith("//")]
        garbage = os.path.join(WORK, "garbage.cab")
        with open(garbage, "wb") as stream:
            stream.write(b"MSCF" + bytes(range(256)) * 4)
        for cabinet in ("one.cab", "two.cab", "read_only.cab", "empty.cab", "damaged.cab",
                        "damaged_first_of_two.cab", "continued_to_next.cab",
                        "continued_from_previous.cab", "garbage.cab"):
            cases[f"setup {cabinet}"] = ['BROWSER.7Z B7 "archive.bin"',
                                         f'SETUP.EX_ BL "{cabinet}"']
        seen = set()
        for index, (name, lines) in enumerate(cases.items()):
            with self.subTest(name):
                installer = link_installer(os.path.join(WORK, f"c{index}"), lines,
                                           [FIXTURES, WORK])
                seen.add(self.check_prediction(installer))
        # The layouts cover success and each kind of failure of the stage.
        self.assertTrue({(0, 0), (112, 2), (115, 2), (112, 13), (115, 13), (112, 68),
                         (115, 68), (115, 206), (115, 0), (108, 0)} <= seen, seen)

    def test_out_of_range_entries(self):
        """Resources the loader hands over unchecked: sizes past the image, names of NUL units,
        and headers that are odd but loadable, or not loadable at all."""
        directory = os.path.join(WORK, "range")
        archive = write_bytes(os.path.join(directory, "browser.7z"), os.urandom(30000))
        # The builder packs no BL setup whose file the loader could not start.
        setup = write_bytes(os.path.join(directory, "setup.exe"), program_bytes(3002))
        package = pack(directory, "base.exe", archive, setup, "--previous-version", "11.0")
        layout = Layout(package)

        def size(key, value):
            return lambda data: struct.pack_into("<I", data, layout.data_entries[key] + 4, value)

        def nul_name(key):
            def damage(data):
                length, = struct.unpack_from("<H", data, layout.names[key])
                data[layout.names[key] + 2:layout.names[key] + 2 + 2 * length] = bytes(2 * length)
            return damage

        def field(offset, layout_format, value):
            return lambda data: struct.pack_into(layout_format, data, offset, value)

        cases = {
            # (112, 1784) and (116, 1784): bytes the loader has not mapped cannot be written.
            "archive size past its section": (size(("B7", 0), 0xFFFFFFF0), (112, 1784)),
            "archive one page past the image": (size(("B7", 0), 30000 + 0x9000), (112, 1784)),
            "setup size past its section": (size(("BL", 0), 0xFFFFFFF0), (116, 1784)),
            # The callback gets an empty name, which the look-up cannot find: the scan ends.
            "archive name of NUL units": (nul_name(("B7", 0)), (112, 2)),
            "setup name of NUL units": (nul_name(("BL", 0)), (115, 2)),
            # Read unguarded before extraction, from wherever that lands: not predicted.
            "previous version past the image": (size((RT_RCDATA, 0), 0xFFFFFFF0), ANY_OUTCOME),
            # No certificate table any more, and it still runs.
            "four data directories": (field(layout.optional + 108, "<I", 4), (0, 0)),
            # The loader refuses these.
            "65535 sections": (field(layout.optional - 20 + 2, "<H", 0xFFFF), None),
            "cut one sector short": (lambda data: data.__delitem__(slice(-512, None)), None),
            # A cut within the last sector leaves it loadable.
            "cut one byte short": (lambda data: data.__delitem__(slice(-1, None)), (0, 0)),
        }
        for index, (name, (damage, expected)) in enumerate(cases.items()):
            with self.subTest(name):
                data = read_bytes(package)
                damage(data)
                installer = write_bytes(os.path.join(directory, f"r{index}", "installer.exe"),
                                        data)
                self.assertIsNone(self.compare(installer))
                if expected is ANY_OUTCOME:
                    self.assertIsNone(inspect(installer)["extraction"])
                else:
                    self.assertEqual(self.run_installer(installer), expected)

    def test_packed_installers(self):
        """The end-to-end packages and a signed package, which the builder made."""
        packages = sorted(glob.glob(os.path.join(BUILD, "bin", "packages", "*.exe")))
        self.assertTrue(packages)
        for index, package in enumerate(packages):
            with self.subTest(os.path.basename(package)):
                folder = os.path.join(WORK, f"p{index}")
                os.makedirs(folder)
                installer = shutil.copy(package, os.path.join(folder, "installer.exe"))
                self.assertEqual(self.check_prediction(installer), (0, 0))

    def test_previous_version(self):
        """The text setup receives is the one the inspector reads, or none when it reads none."""
        fake_setup = os.path.join(BUILD, "bin", "fake_setup.exe")
        scripts = sorted(glob.glob(os.path.join(ROOT, "tests", "installer", "fixtures",
                                                "previous_version_*.rc")))
        self.assertTrue(scripts)
        for index, script in enumerate(scripts):
            with self.subTest(os.path.basename(script)):
                with open(script, encoding="utf-8") as stream:
                    lines = [line for line in stream.read().splitlines()
                             if line and not line.startswith("//")]
                installer = link_installer(
                    os.path.join(WORK, f"v{index}"),
                    ['BROWSER.7Z B7 "archive.bin"', f'SETUP.EXE BN "{fake_setup}"', *lines],
                    [FIXTURES])
                record = os.path.join(os.path.dirname(installer), "record.txt")
                code = self.run_package(installer, env={"FAKE_SETUP_RECORD": windows_path(record)})
                self.assertEqual(code, 0)
                with open(record, "rb") as stream:
                    command_line = stream.read().decode("utf-16-le")
                match = re.search(r' --previous-version="([^"]*)"', command_line)
                self.assertEqual(inspect(installer)["previous_version"],
                                 match.group(1) if match else None)


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
