#!/usr/bin/python3
"""Packs installers with tools/pack-installer and runs them under Wine, checking what they extract.

Usage: packed_installer_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)

The runs use a Wine prefix of their own, so that the cleanup value they set cannot meet the
registry tests of the shared prefix.
"""

import hashlib
import os
import shutil
import subprocess
import unittest

import pefile

from installer_tools.installer_rules import (CLEANUP_KEY, CLEANUP_VALUE, SCRATCH_NAME_PATTERN,
                                             SETUP_PROGRAM)
from tools_support import BUILD, PACKER, Wine, program_bytes, take_work_directory

ARCHIVE_NAME = "BROWSER.PACKED.7Z"
WORK = None


def write_random(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as stream:
        while size:
            chunk = os.urandom(min(size, 1 << 20))
            digest.update(chunk)
            stream.write(chunk)
            size -= len(chunk)
    return digest.digest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.digest()


class PackedInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.wine = Wine(os.path.join(WORK, "wineprefix"))
        # "0" keeps what the installer extracted, so that it can be compared here.
        assert cls.wine.run("reg", "add", CLEANUP_KEY, "/v", CLEANUP_VALUE,
                            "/t", "REG_SZ", "/d", "0", "/f").returncode == 0
        cls.archive = os.path.join(WORK, "archive.7z")
        cls.archive_digest = write_random(cls.archive, 300000)
        # The builder takes it for a program; whatever the launch does with it, the extracted
        # bytes are what count.
        cls.setup = os.path.join(WORK, "setup-program")
        data = program_bytes(40000)
        with open(cls.setup, "wb") as stream:
            stream.write(data)
        cls.setup_digest = hashlib.sha256(data).digest()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def run_packed(self, name, *arguments, archive=None):
        """Packs and runs one installer; returns its exit code and {file name: digest} of the
        scratch directory it left."""
        directory = os.path.join(WORK, name)
        os.makedirs(directory)
        installer = os.path.join(directory, "installer.exe")
        packed = subprocess.run([PACKER, "--archive", archive or self.archive, "--setup",
                                 self.setup, "--output", installer, "--archive-name",
                                 ARCHIVE_NAME, *arguments],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(packed.returncode, 0, packed.stdout)
        code = self.wine.run(installer).returncode
        scratch = [n for n in os.listdir(directory) if n != "installer.exe"]
        self.assertEqual(len(scratch), 1, f"exit code {code}, beside the installer: {scratch}")
        self.assertRegex(scratch[0], SCRATCH_NAME_PATTERN)
        folder = os.path.join(directory, scratch[0])
        return code, {n: file_digest(os.path.join(folder, n)) for n in os.listdir(folder)}

    def test_types(self):
        expected = {ARCHIVE_NAME: self.archive_digest, SETUP_PROGRAM: self.setup_digest}
        for archive_type in ("B7", "BL", "BN"):
            for setup_type in ("BL", "BN"):
                with self.subTest(archive_type=archive_type, setup_type=setup_type):
                    _, files = self.run_packed(archive_type + setup_type,
                                               "--archive-type", archive_type,
                                               "--setup-type", setup_type)
                    self.assertEqual(files, expected)

    def test_b7_setup_without_installed_setup(self):
        # A B7 setup needs the installed setup program to rebuild it; there is none here.
        code, _ = self.run_packed("B7B7", "--archive-type", "B7", "--setup-type", "B7",
                                  "--setup-name", "setup.b7")
        self.assertNotEqual(code, 0)

    def test_non_ascii_name(self):
        # The platform looks names up in upper case, non-ASCII letters included; a name stored
        # with a lower-case letter would never be found.
        _, files = self.run_packed("unicode", "--archive-type", "BN", "--setup-type", "BN",
                                   "--archive-name", "Browser-über.7z")
        self.assertEqual(files, {"BROWSER-ÜBER.7Z": self.archive_digest,
                                 SETUP_PROGRAM: self.setup_digest})

    def test_signed(self):
        """The signature sits after the image; the installer still finds and writes its
        payload."""
        cert, key = os.path.join(WORK, "cert.pem"), os.path.join(WORK, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "30", "-subj", "/CN=Quorva Test Signer"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, files = self.run_packed("signed", "--sign-cert", cert, "--sign-key", key)
        self.assertEqual(files, {ARCHIVE_NAME: self.archive_digest,
                                 SETUP_PROGRAM: self.setup_digest})

    def test_large_payload(self):
        # Over 100 MB, mapped and written straight from the resource.
        large = os.path.join(WORK, "large.7z")
        digest = write_random(large, 101 * 1024 * 1024 + 5)
        _, files = self.run_packed("large", "--setup-type", "BN", archive=large)
        os.unlink(large)
        self.assertEqual(files, {ARCHIVE_NAME: digest, SETUP_PROGRAM: self.setup_digest})

    def test_any_image_base(self):
        """Nothing in the image depends on where it is loaded: moved to a high address and to
        0x10000000, a package still starts its setup and ends with setup's exit code."""
        directory = os.path.join(WORK, "image_base")
        os.makedirs(directory)
        packed = os.path.join(directory, "packed.exe")
        setup = os.path.join(BUILD, "bin", "fake_setup.exe")
        result = subprocess.run([PACKER, "--archive", self.archive, "--archive-name",
                                 ARCHIVE_NAME, "--setup", setup, "--setup-type", "BN",
                                 "--setup-name", "SETUP.EXE", "--output", packed],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        for base in (0x7FF6A0000000, 0x10000000):
            with self.subTest(image_base=hex(base)):
                pe = pefile.PE(packed)
                self.assertNotEqual(pe.OPTIONAL_HEADER.ImageBase, base)
                pe.OPTIONAL_HEADER.ImageBase = base
                pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
                installer = os.path.join(directory, f"at_{base:x}.exe")
                pe.write(installer)
                pe.close()
                code = self.wine.run(installer, env={"FAKE_SETUP_EXIT_CODE": "7"}).returncode
                self.assertEqual(code, 7)


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
