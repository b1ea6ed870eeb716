#!/usr/bin/python3
"""Checks the inspector's reading of the import table against real runs under Wine, and that it
says when its prediction rests on the installer's own code as built.

A package packed by the builder (its setup the fake setup program, so that a whole run ends in
setup) has its import table damaged in each way the loader meets; for each, the inspector must
call it one that cannot be loaded exactly when the run never reaches the installer's code.

Usage: inspector_imports_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import unittest

from installer_tools.inspector.loaded_image import IMPORT_DIRECTORY, LoadedImage
from installer_tools.inspector.resource_lookup import Resources
from tools_support import (BUILD, INSPECTOR, Wine, Workspace, make_certificate, program_bytes,
                           read_bytes, take_work_directory)

# How Wine ends a start whose import table its loader cannot bind: an access violation
# (0xC0000005) or a library not found (0xC0000135); only the low byte reaches the shell.
ACCESS_VIOLATION = 5
LIBRARY_NOT_FOUND = 53
# Setup's exit code, which a run of the installer's code to its end passes on.
SETUP_EXIT_CODE = 77
# The import directory's entry among the optional header's data directories.
IMPORT_ENTRY = 112 + 8 * IMPORT_DIRECTORY
# Wine starts winedbg on a fault in a program's own code, which takes seconds and has ended such
# a run with 0 now and then; a debugger that cannot start ends it at once with the fault's code.
AEDEBUG_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug"
NO_DEBUGGER = r"Z:\nonexistent\debugger.exe"


def inspect(path, *arguments):
    return subprocess.run([INSPECTOR, *arguments, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


class ImportTable:
    """File offsets and addresses of a package's import table, to damage it on purpose."""

    def __init__(self, path):
        with LoadedImage(path) as image:
            self.entry = image.optional_offset + IMPORT_ENTRY
            self.rva, _ = image.directory(IMPORT_DIRECTORY)
            lookup, _, _, name, _ = image.unpack("<IIIII", self.rva)
            self.first_name = image.file_offset(name)
            self.first_lookup = image.file_offset(lookup)
            self.first_descriptor = image.file_offset(self.rva)
            resources = Resources(image)
            self.archive_rva, _ = resources.locate("B7", "BROWSER.7Z")
            self.bss = next(s.virtual_address for s in image.sections if s.raw_size == 0)
            self.image_size = image.image_size


class ImportsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("imports")
        cls.wine = Wine(cls.workspace.path("wineprefix"))
        assert cls.wine.run("reg", "add", AEDEBUG_KEY, "/v", "Debugger", "/d", NO_DEBUGGER, "/f",
                            silent_start_fails=True).returncode == 0
        setup = cls.workspace.path("setup.exe")
        shutil.copyfile(os.path.join(BUILD, "bin", "fake_setup.exe"), setup)
        # Fixed bytes, so that an import directory moved into them reads the same junk each run.
        archive = cls.workspace.file("browser.7z", random.Random(7).randbytes(40000))
        cls.package = cls.workspace.path("package.exe")
        result = cls.workspace.pack("--archive", archive, "--setup", setup, "--setup-type", "BN",
                                    "--output", cls.package)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def run_installer(self, installer):
        """(exit code, whether setup ran, what Wine wrote). The installer's own code ends a run
        with setup's code or one of its own (101 to 124), never with 1, 5 or 53."""
        record = os.path.join(os.path.dirname(installer), "record.txt")
        # None of these runs can end with 1: ending so with nothing written is a start that
        # failed inside Wine (seen under load), which is tried again.
        result = self.wine.run(installer, silent_start_fails=True, env={
            "FAKE_SETUP_RECORD": "Z:" + record.replace("/", "\\"),
            "FAKE_SETUP_EXIT_CODE": str(SETUP_EXIT_CODE)})
        return result.returncode, os.path.exists(record), result.stdout

    def test_intact_table(self):
        """The package as packed: the imports listed, the run predicted and run to its end."""
        report = json.loads(inspect(self.package, "--json").stdout)
        self.assertEqual([(i["library"].upper(), i["functions"] > 0) for i in report["imports"]],
                         [("ADVAPI32.DLL", True), ("KERNEL32.DLL", True)])
        self.assertEqual(report["extraction"]["exit_code"], 0)
        code, setup_ran, output = self.run_installer(self.package)
        self.assertEqual((code, setup_ran), (SETUP_EXIT_CODE, True), output)

    def test_damaged_tables(self):
        table = ImportTable(self.package)

        def field(offset, layout, value):
            return lambda data: struct.pack_into(layout, data, offset, value)

        # Inside the archive's bytes: an address under 16 MiB differs from the import directory's
        # own in its three low bytes only.
        into_archive = table.archive_rva + 0x100
        self.assertLess(into_archive, 1 << 24)
        cases = {
            # name: (damage, what the inspector names, how Wine ends the run)
            "directory moved into the archive's bytes":
                (field(table.entry, "<I", into_archive), "outside the image",
                 ACCESS_VIOLATION),
            "directory moved into the headers":
                (field(table.entry, "<I", 0x200), "in none of its sections", ACCESS_VIOLATION),
            "directory past the image":
                (field(table.entry, "<I", table.image_size + 0x10000), "in none of its sections",
                 ACCESS_VIOLATION),
            "no import directory":
                (field(table.entry, "<I", 0), "imports nothing", ACCESS_VIOLATION),
            "directory of zeros":
                (field(table.entry, "<I", table.bss), "imports nothing", ACCESS_VIOLATION),
            "library name past the image":
                (field(table.first_descriptor + 12, "<I", table.image_size + 0x10000),
                 "lies outside the image", ACCESS_VIOLATION),
            "library name with a control character":
                (field(table.first_name, "<B", 1), "no file can be named", LIBRARY_NOT_FOUND),
            "empty library name":
                (field(table.first_name, "<B", 0), "no file can be named", LIBRARY_NOT_FOUND),
            "lookup table past the image":
                (field(table.first_descriptor, "<I", table.image_size + 0x10000),
                 "runs outside the image", ACCESS_VIOLATION),
            "function's hint/name entry past the image":
                (field(table.first_lookup, "<Q", table.image_size + 0x10000),
                 "lies outside the image", ACCESS_VIOLATION),
            "address table past the image":
                (field(table.first_descriptor + 16, "<I", table.image_size + 0x10000),
                 "address table", ACCESS_VIOLATION),
        }
        for index, (name, (damage, reason, wine_code)) in enumerate(cases.items()):
            with self.subTest(name):
                data = read_bytes(self.package)
                damage(data)
                folder = self.workspace.path(f"d{index}")
                os.makedirs(folder)
                installer = self.workspace.file(f"d{index}/installer.exe", data)
                result = inspect(installer)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertRegex(result.stderr,
                                 f"^[^\n]*cannot be loaded: [^\n]*{re.escape(reason)}[^\n]*\n$")
                # The installer's code never ran to any end of its own.
                code, setup_ran, output = self.run_installer(installer)
                self.assertEqual((code, setup_ran), (wine_code, False), output)


class OwnCodeTest(unittest.TestCase):
    """The prediction says that it assumes the installer's code as built unless an intact,
    authentic signature covers the package's code and headers."""

    def test_assumption_named(self):
        workspace = Workspace("own-code")
        archive = workspace.file("browser.7z", os.urandom(3000))
        setup = workspace.file("setup.exe", program_bytes(2000))
        cert, key = make_certificate(workspace)
        unsigned, signed = workspace.path("unsigned.exe"), workspace.path("signed.exe")
        for output, signing in ((unsigned, []), (signed, ["--sign-cert", cert, "--sign-key", key])):
            result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                    *signing)
            self.assertEqual(result.returncode, 0, result.stderr)
        # One byte of the code changed: the signature no longer covers it.
        data = read_bytes(signed)
        with LoadedImage(signed) as image:
            code = next(s for s in image.sections if s.name.startswith(b".text"))
            data[code.raw_pointer + 16] ^= 0xFF
        changed = workspace.file("changed.exe", data)
        for path, assumed in ((unsigned, True), (signed, False), (changed, True)):
            with self.subTest(os.path.basename(path)):
                report = json.loads(inspect(path, "--json").stdout)
                self.assertEqual(report["extraction"]["assumes_own_code"], assumed)
                text = inspect(path).stdout
                self.assertEqual("assumes the installer's own code as built" in text, assumed)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
