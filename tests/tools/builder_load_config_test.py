#!/usr/bin/python3
"""The load configuration of the installers the builder writes, which the linker leaves
unpointed: the directory names the structure at the start of the read-only data, whose own size
and the directory's are 0x70 and whose DependentLoadFlags asks for the system directory alone;
the checksum covers the changed header. An image without that structure is refused, not pointed
at whatever lies there.

Usage: builder_load_config_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import os
import shutil
import subprocess
import sys
import unittest

import pefile

from installer_tools.errors import Refusal
from installer_tools.load_config import mend_in_place
from tools_support import BUILD, ROOT, Workspace, program_bytes, take_work_directory

LOAD_CONFIG = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]


class LoadConfigTest(unittest.TestCase):
    def setUp(self):
        self.workspace = Workspace(self.id().rsplit(".", 1)[-1])

    def test_packed_installer_points_at_its_load_configuration(self):
        output = self.workspace.path("installer.exe")
        packed = self.workspace.pack("--archive", self.workspace.file("browser.7z", os.urandom(5000)),
                                     "--setup", self.workspace.file("setup.exe", program_bytes(3000)),
                                     "--setup-type", "BN", "--output", output)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        pe = pefile.PE(output)
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[LOAD_CONFIG]
        rdata = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".rdata")
        self.assertEqual((directory.VirtualAddress, directory.Size), (rdata.VirtualAddress, 0x70))
        config = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
        self.assertEqual(config.Size, 0x70)
        self.assertEqual(config.Reserved1, 0x800)  # DependentLoadFlags
        self.assertEqual(config.SecurityCookie, 0)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        pe.close()
        listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", output],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertRegex(listing, rf"Entry a 0*{rdata.VirtualAddress:x} 00000070 Load "
                                  r"Configuration Directory")

    def test_image_without_the_structure_is_refused_and_left_alone(self):
        # A program of the same toolchain whose read-only data begins with something else.
        image = shutil.copy(os.path.join(BUILD, "bin", "fake_setup.exe"),
                            self.workspace.path("other.exe"))
        with open(image, "rb") as stream:
            before = stream.read()
        with self.assertRaises(Refusal):
            mend_in_place(image)
        result = subprocess.run([sys.executable, "-m", "installer_tools.load_config", image],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "tools")))
        self.assertEqual(result.returncode, 1)
        self.assertIn("load configuration", result.stderr)
        with open(image, "rb") as stream:
            self.assertEqual(stream.read(), before)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
