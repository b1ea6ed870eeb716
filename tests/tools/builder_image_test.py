#!/usr/bin/python3
"""Checks the image tools/pack-installer writes: the payload's resources under every layout, the
sections the loader maps, the version resources, byte-identical builds, a large payload.

Usage: builder_image_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import json
import os
import shutil
import subprocess
import time
import unittest

import pefile

from installer_tools.inspector.report import RT_MANIFEST, RT_VERSION
from installer_tools.installer_rules import RT_RCDATA
from tools_support import (INSPECTOR, Workspace, cabinet_listing, make_cabinet, make_certificate,
                           payload_of, program_bytes, read_resources, take_work_directory)

SETUP_PROGRAM = program_bytes(200)


class ImageTest(unittest.TestCase):
    def test_layouts(self):
        workspace = Workspace("layout")
        archive_bytes = os.urandom(70000)
        setup_bytes = program_bytes(5002)
        archive = workspace.file("browser.packed.7z", archive_bytes)
        setup = workspace.file("setup.exe", setup_bytes)
        mixed_setup = workspace.file("Setup-Fake.exe", setup_bytes)
        cabinet = make_cabinet(workspace, "setup.cab", setup_bytes)
        output = workspace.path("installer.exe")
        at_limit = "browser" + "\U0001F600" * 126  # 259 units
        # (archive type, setup type, setup file, extra arguments, expected payload keys); a plain
        # setup file of type BL is wrapped into a cabinet, every other input is embedded as is.
        rows = [
            ("B7", "BL", setup, [], [("B7", "BROWSER.PACKED.7Z"), ("BL", "SETUP.EX_")]),
            ("BL", "BN", mixed_setup, [], [("BL", "BROWSER.PACKED.7Z"), ("BN", "SETUP-FAKE.EXE")]),
            ("BN", "B7", mixed_setup, [], [("B7", "SETUP-FAKE.EXE"), ("BN", "BROWSER.PACKED.7Z")]),
            ("B7", "BL", cabinet, [], [("B7", "BROWSER.PACKED.7Z"), ("BL", "SETUP.CAB")]),
            ("B7", "BL", setup, ["--setup-name", "setup.cab", "--archive-name",
                                 "Browser überall.7z"],
             [("B7", "BROWSER ÜBERALL.7Z"), ("BL", "SETUP.CAB")]),
            ("BN", "BN", setup, ["--archive-name", "browser" + "y" * 252, "--setup-name", "SETUP"],
             [("BN", "BROWSER" + "Y" * 252), ("BN", "SETUP")]),
            ("B7", "BN", setup, ["--archive-name", at_limit],
             [("B7", at_limit.upper()), ("BN", "SETUP.EXE")]),
        ]
        for archive_type, setup_type, setup_file, extra, expected in rows:
            with self.subTest(archive_type=archive_type, setup_type=setup_type,
                              setup=os.path.basename(setup_file), extra=extra):
                result = workspace.pack("--archive", archive, "--setup", setup_file,
                                        "--output", output, "--archive-type", archive_type,
                                        "--setup-type", setup_type, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                resources = read_resources(output)
                payload = payload_of(resources)
                self.assertEqual(sorted(payload), expected)
                archive_key = next(k for k in payload if k[1].startswith("BROWSER"))
                setup_key = next(k for k in payload if k[1].startswith("SETUP"))
                self.assertEqual(payload[archive_key], archive_bytes)
                with open(setup_file, "rb") as stream:
                    setup_data = stream.read()
                embedded = payload[setup_key]
                if setup_type == "BL" and not setup_data.startswith(b"MSCF"):
                    files, embedded = cabinet_listing(workspace, embedded)
                    self.assertEqual(len(files), 1)
                    self.assertTrue(files[0].endswith(" | setup.exe"), files)
                self.assertEqual(embedded, setup_data)
                # The installer's own resources stay; no previous version unless asked for.
                self.assertIn((RT_MANIFEST, 1), resources)
                self.assertIn((RT_VERSION, 1), resources)
                self.assertNotIn((RT_RCDATA, 1), resources)
                self.assertTrue(os.access(output, os.X_OK))

    def assert_layout(self, path):
        """What the loader checks of the image, and what Windows needs that Wine does not."""
        pe = pefile.PE(path)
        header = pe.OPTIONAL_HEADER
        security = header.DATA_DIRECTORY[4]
        # The image ends where the certificate table (appended by signing) begins.
        image_end = security.VirtualAddress if security.Size else os.path.getsize(path)
        if security.Size:
            self.assertEqual(security.VirtualAddress + security.Size, os.path.getsize(path))
        page = header.SectionAlignment
        sections = pe.sections
        for section, following in zip(sections, sections[1:]):
            # In order in memory and in the file, without overlap.
            self.assertEqual(section.VirtualAddress % page, 0)
            self.assertLessEqual(section.VirtualAddress + section.Misc_VirtualSize,
                                 following.VirtualAddress)
            if section.SizeOfRawData and following.SizeOfRawData:
                self.assertLessEqual(section.PointerToRawData + section.SizeOfRawData,
                                     following.PointerToRawData)
        for section in sections:
            self.assertLessEqual(section.PointerToRawData + section.SizeOfRawData, image_end,
                                 section.Name)
        last = sections[-1]
        self.assertEqual(header.SizeOfImage,
                         -(-(last.VirtualAddress + last.Misc_VirtualSize) // page) * page)
        # The import address table lies in read-only initialised data (not writable).
        table = header.DATA_DIRECTORY[12]
        holder = [s for s in sections if s.VirtualAddress <= table.VirtualAddress and
                  table.VirtualAddress + table.Size <= s.VirtualAddress + s.Misc_VirtualSize]
        self.assertEqual(len(holder), 1)
        self.assertEqual(holder[0].Characteristics, 0x40000040)
        self.assertEqual(header.CheckSum, pe.generate_checksum())
        pe.close()

    def test_mappable_read_only_resource_section(self):
        """The loader maps a page-aligned section from the file; a writable one is charged
        commit for its whole size. The checksum must cover the image as written."""
        workspace = Workspace("sections")
        archive = workspace.file("browser.7z", os.urandom(300001))
        setup = workspace.file("setup.exe", program_bytes(1001))
        cert, key = make_certificate(workspace)
        for signing in ([], ["--sign-cert", cert, "--sign-key", key]):
            with self.subTest(signed=bool(signing)):
                output = workspace.path("installer.exe")
                result = workspace.pack("--archive", archive, "--setup", setup, "--output",
                                        output, "--previous-version", "1.0", *signing)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_layout(output)
                pe = pefile.PE(output)
                rsrc_address = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
                rsrc = next(s for s in pe.sections if s.VirtualAddress == rsrc_address)
                self.assertEqual(rsrc.PointerToRawData % 4096, 0)
                self.assertEqual(rsrc.Characteristics, 0x40000040)  # initialised data, read
                self.assertIs(pe.sections[-1], rsrc)
                # The code addresses everything relative to itself and the data holds no
                # addresses, so the image loads at any base without a relocation section.
                self.assertEqual(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size, 0)
                self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & 0x40)  # dynamic base
                self.assertFalse(pe.FILE_HEADER.Characteristics & 0x1)  # relocations kept
                pe.close()

    def test_product_version(self):
        """The release's version in the fixed file and product versions and their strings."""
        workspace = Workspace("product_version")
        archive = workspace.file("browser.7z", b"archive")
        setup = workspace.file("setup.exe", SETUP_PROGRAM)
        output = workspace.path("versioned.exe")
        for given, numbers, text in ((["--product-version", "12.0.1.0"], (12, 0, 1, 0),
                                      "12.0.1.0"),
                                     (["--product-version", "65535.00.7.65535"],
                                      (65535, 0, 7, 65535), "65535.0.7.65535"),
                                     ([], (1, 0, 0, 0), "1.0.0.0")):
            with self.subTest(given=given):
                result = workspace.pack("--archive", archive, "--setup", setup, "--output",
                                        output, *given)
                self.assertEqual(result.returncode, 0, result.stderr)
                pe = pefile.PE(output)
                fixed = pe.VS_FIXEDFILEINFO[0]
                packed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed)
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed)
                strings = {k: v for info in pe.FileInfo[0] for table in
                           getattr(info, "StringTable", []) for k, v in table.entries.items()}
                self.assertEqual(strings[b"FileVersion"], text.encode())
                self.assertEqual(strings[b"ProductVersion"], text.encode())
                pe.close()
                inspected = subprocess.run([INSPECTOR, "--json", output], stdout=subprocess.PIPE,
                                           text=True, check=True)
                self.assertEqual(json.loads(inspected.stdout)["product_version"], text)

    def test_previous_version(self):
        workspace = Workspace("previous_version")
        archive = workspace.file("browser.7z", b"archive")
        setup = workspace.file("setup.exe", program_bytes(100))
        output = workspace.path("previous.exe")
        for text in ("71.0.3578.98", "", "版本 7"):
            with self.subTest(text=text):
                result = workspace.pack("--archive", archive, "--setup", setup, "--output",
                                        output, "--previous-version", text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_resources(output).get((RT_RCDATA, 1)),
                                 text.encode("utf-16-le") + b"\0\0")

    def test_deterministic(self):
        workspace = Workspace("deterministic")
        archive = workspace.file("browser.packed.7z", os.urandom(50000))
        setup = workspace.file("setup.exe", program_bytes(3002))
        builds = []
        for index, (mtime, epoch) in enumerate([(1000000000, None), (1600000000, None),
                                                (1000000000, "1700000000"),
                                                (1600000000, "1700000000")]):
            # The setup file's own modification time must not reach the cabinet, and a clock
            # stamp anywhere would differ after a second.
            os.utime(setup, (mtime, mtime))
            time.sleep(1.1)
            output = workspace.path(f"build{index}.exe")
            env = {"SOURCE_DATE_EPOCH": epoch} if epoch else None
            result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                    "--previous-version", "1.0", env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(output, "rb") as stream:
                builds.append(stream.read())
        self.assertEqual(builds[0], builds[1], "same inputs, different installers")
        self.assertEqual(builds[2], builds[3], "same SOURCE_DATE_EPOCH, different installers")
        self.assertNotEqual(builds[0], builds[2], "SOURCE_DATE_EPOCH does not reach the cabinet")
        files, _ = cabinet_listing(workspace, payload_of(read_resources(
            workspace.path("build2.exe")))[("BL", "SETUP.EX_")])
        self.assertEqual(len(files), 1)
        self.assertIn("| 14.11.2023 22:13:20 |", files[0])

    def test_large_payload(self):
        workspace = Workspace("large")
        size = 101 * 1024 * 1024 + 3
        archive = workspace.path("browser.large.7z")
        with open(archive, "wb") as stream:
            for _ in range(size // (1 << 20)):
                stream.write(os.urandom(1 << 20))
            stream.write(os.urandom(size % (1 << 20)))
        setup = workspace.file("setup.exe", program_bytes(1002))
        output = workspace.path("large.exe")
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read_resources(output).get(("B7", "BROWSER.LARGE.7Z"))
        with open(archive, "rb") as stream:
            self.assertTrue(data is not None and len(data) == size and data == stream.read(),
                            "the 101 MiB archive resource differs from the archive")
        shutil.rmtree(workspace.directory)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
