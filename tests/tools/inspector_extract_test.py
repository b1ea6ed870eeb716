#!/usr/bin/python3
"""Checks inspect-installer --extract: the files a run hands to setup come out byte for byte, and
nothing is written for a package the run would refuse or where a file cannot be written.

Usage: inspector_extract_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import hashlib
import json
import os
import resource
import shutil
import struct
import subprocess
import unittest

from installer_tools.inspector.extraction import file_name_problem
from tools_support import (INSPECTOR, PACKER, program_bytes, read_bytes, take_work_directory,
                           write_bytes)

WORK = None


def listing(folder):
    """Every name under folder, hidden ones included, as paths relative to it."""
    found = []
    for directory, folders, files in os.walk(folder):
        for name in folders + files:
            found.append(os.path.relpath(os.path.join(directory, name), folder))
    return sorted(found)


def cabinet(path, files):
    """A cabinet of these (name, bytes) in order, written by gcab; a name may hold a folder."""
    stage = path + ".d"
    for name, data in files:
        os.makedirs(os.path.dirname(os.path.join(stage, name)), exist_ok=True)
        write_bytes(os.path.join(stage, name), data)
    subprocess.run(["gcab", "-c", "-z", path, *[name for name, _ in files]], cwd=stage,
                   check=True)
    return path


def damage_second_block(data):
    """The cabinet with its second data block's signature and first bytes garbled, so that both
    its checksum and its decompression fail after the first block was expanded."""
    data = bytearray(data)
    block, = struct.unpack_from("<I", data, 36)
    block += 8 + struct.unpack_from("<H", data, block + 4)[0]
    for i in range(block + 8, block + 48):
        data[i] ^= 0x5A
    return bytes(data)


def extract(package, folder, *arguments, limit=None):
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([INSPECTOR, package, "--extract", folder, *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=limited if limit else None)


class ExtractTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.archive = write_bytes(os.path.join(WORK, "browser.7z"), os.urandom(300000))
        cls.program = write_bytes(os.path.join(WORK, "setup.exe"), program_bytes(50000))

    def pack(self, name, *arguments):
        output = os.path.join(WORK, name)
        subprocess.run([PACKER, "--archive", self.archive, "--output", output, *arguments],
                       check=True, stdout=subprocess.DEVNULL)
        return output

    def assert_refused(self, result, words, before):
        """One line naming the words, exit status 1, and the work folder as it was."""
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(words, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(listing(WORK), before)

    def test_files_as_a_run_writes_them(self):
        """BN, BL (a setup the builder puts in a cabinet, and a cabinet of two files of which the
        first is setup) and B7 setups, B7 and BL archives: each file equal to its input."""
        archive, program = read_bytes(self.archive), read_bytes(self.program)
        other = os.urandom(7000)
        two = cabinet(os.path.join(WORK, "two.cab"),
                      [("first.exe", program), ("second.bin", other)])
        # cabextract picks files by a pattern: a name that is one must still select itself.
        pattern = cabinet(os.path.join(WORK, "pattern.cab"),
                          [("setup[1].exe", program), ("setup1.exe", other)])
        nested = cabinet(os.path.join(WORK, "nested.cab"),
                         [("bin/setup.exe", program), ("setup1.exe", other)])
        cases = {
            "BN setup": (["--setup", self.program, "--setup-type", "BN"],
                         {"BROWSER.7Z": archive, "setup.exe": program}),
            "BL setup program": (["--setup", self.program],
                                 {"BROWSER.7Z": archive, "setup.exe": program}),
            "BL cabinet of two": (["--setup", two, "--setup-name", "setup.cab"],
                                  {"BROWSER.7Z": archive, "setup.exe": program}),
            "BL cabinet whose first name is a pattern": (
                ["--setup", pattern, "--setup-name", "setup.cab"],
                {"BROWSER.7Z": archive, "setup.exe": program}),
            "BL cabinet whose first file lies in a folder": (
                ["--setup", nested, "--setup-name", "setup.cab"],
                {"BROWSER.7Z": archive, "setup.exe": program}),
            "B7 setup": (["--setup", self.program, "--setup-type", "B7", "--setup-name",
                          "setup.patch"], {"BROWSER.7Z": archive, "SETUP.PATCH": program}),
            "BL archive": (["--setup", self.program, "--setup-type", "BN", "--archive-type", "BL",
                            "--archive-name", "browser.cab"],
                           {"BROWSER.CAB": archive, "setup.exe": program}),
        }
        for index, (name, (arguments, expected)) in enumerate(cases.items()):
            with self.subTest(name):
                package = self.pack(f"e{index}.exe", *arguments)
                folder = os.path.join(WORK, f"e{index}")
                result = extract(package, folder, "--json")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(listing(folder), sorted(expected))
                for file_name, data in expected.items():
                    self.assertEqual(read_bytes(os.path.join(folder, file_name)), data, file_name)
                stated = {f["name"]: (f["size"], f["sha256"])
                          for f in json.loads(result.stdout)["files"]}
                self.assertEqual(stated, {n: (len(d), hashlib.sha256(d).hexdigest())
                                          for n, d in expected.items()})
        # An empty folder that is there already is taken as well.
        folder = os.path.join(WORK, "empty")
        os.makedirs(folder)
        self.assertEqual(extract(self.pack("bn.exe", "--setup", self.program, "--setup-type",
                                           "BN"), folder).returncode, 0)
        self.assertEqual(listing(folder), ["BROWSER.7Z", "setup.exe"])

    def test_refused(self):
        """A package whose run would fail, a name that would leave the folder, a folder that is
        not empty or no folder, a write that fails: one line, and nothing written anywhere."""
        one_path = cabinet(os.path.join(WORK, "one.cab"), [("setup.exe", read_bytes(self.program))])
        one = read_bytes(one_path)
        package = self.pack("one.exe", "--setup", one_path, "--setup-name", "setup.cab")
        # The same cabinet with its second data block damaged, in place of the intact one.
        data = read_bytes(package)
        self.assertEqual(data.count(one), 1)
        damaged = write_bytes(os.path.join(WORK, "damaged.exe"),
                        data.replace(one, damage_second_block(one)))
        # A name of the same length, which the run would join to its folder.
        data = read_bytes(self.pack("plain.exe", "--setup", self.program, "--setup-type", "BN",
                              "--archive-name", "browser.7z.aaaaaaaa"))
        stored = "BROWSER.7Z.AAAAAAAA".encode("utf-16-le")
        self.assertEqual(data.count(stored), 1)
        escaping = write_bytes(os.path.join(WORK, "escaping.exe"),
                         data.replace(stored, "BROWSER/../../ESC.Z".encode("utf-16-le")))
        occupied = os.path.join(WORK, "occupied")
        os.makedirs(occupied)
        write_bytes(os.path.join(occupied, "notes.txt"), b"QA notes")
        a_file = write_bytes(os.path.join(WORK, "a-file"), b"")

        cases = [
            # package, folder, words of the refusal, file size limit
            (damaged, "r-damaged", "exit code 115", None),
            # Refused for its name here, or for the run's own refusal of it (error 13) where the
            # run holds names to the same rule.
            (escaping, "r-escaping", "not extracted", None),
            (package, "occupied", "is not empty", None),
            (package, "a-file", "is not a folder", None),
            # Stops the first write, the archive's.
            (package, "r-limited", "File too large", 100000),
        ]
        for package_path, folder, words, limit in cases:
            with self.subTest(words):
                before = listing(WORK)
                result = extract(package_path, os.path.join(WORK, folder), limit=limit)
                self.assert_refused(result, words, before)
        self.assertEqual(read_bytes(a_file), b"")


class FileNameTest(unittest.TestCase):
    def test_plain_file_names(self):
        """Only a plain file name passes: nothing that names another folder, a drive, a device
        or a name Windows would not create."""
        for name in ("BROWSER.7Z", "setup.exe", "SETUP.EX_", "browser-über.7z", "browser..7z"):
            with self.subTest(name):
                self.assertIsNone(file_name_problem(name))
        for name in ("BROWSER\\..\\A.Z", "browser/x", "C:browser", "browser:stream", ".", "..",
                     "browser.", "browser ", "browser\x01", "browser\x7f", "CON", "con.txt",
                     "LPT9.log", "browser*.7z", 'browser".7z', "browser<1>", "browser|x",
                     "browser?", "setup\udc80"):
            with self.subTest(name):
                self.assertIsNotNone(file_name_problem(name))


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
