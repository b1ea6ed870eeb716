#!/usr/bin/python3
"""Checks tools/inspect-installer against what installers really do under Wine.

Every payload layout the payload tests build (tests/payload/modules/*.rc), a few more cabinets,
the previous-version resources of the installer tests and the packed end-to-end packages are
linked into real installers with the installer's own objects (as the builder links them, but
without its refusals) and run in a Wine prefix of their own; the inspector's prediction for each
must be what the run reports.

Usage: inspect_installer_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import glob
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import time
import unittest

from installer_tools.inspector.loaded_image import LoadedImage
from installer_tools.inspector.resource_lookup import Directory, Resources
from installer_tools.installer_rules import (CLIENT_STATE_KEY, PAYLOAD_TYPES, RESULT_VALUE,
                                             RT_RCDATA, SYSTEM_ERROR_VALUE)
from tools_support import BUILD, INSPECTOR, PACKER, ROOT, Wine, take_work_directory

FIXTURES = os.path.join(BUILD, "bin", "payload-fixtures")
# The exit codes the payload stage returns, and those of a run that got past it.
PAYLOAD_STAGE_CODES = {108, 112, 115, 116}
PAST_PAYLOAD_CODES = {0, 105, 107, 110, 111, 117, 119, 120, 121, 122, 123, 124}
WORK = None
# Enough damaged packages to meet each kind of fault, few enough for the suite's time.
DAMAGED_PACKAGES = 36


def run_inspector(path, *arguments):
    return subprocess.run([INSPECTOR, "--json", *arguments, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def inspect(path, *arguments):
    result = run_inspector(path, *arguments)
    if result.returncode != 0:
        raise AssertionError(f"inspect-installer failed: {result.stderr}")
    return json.loads(result.stdout)


def pack(directory, name, archive, setup, *arguments, env=None):
    output = os.path.join(directory, name)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    subprocess.run([PACKER, "--archive", archive, "--setup", setup, "--output", output,
                    *arguments], check=True, env=env, stdout=subprocess.DEVNULL)
    return output


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def read_bytes(path):
    with open(path, "rb") as stream:
        return bytearray(stream.read())


class Layout:
    """File offsets of a package's headers and resource tree, to damage them on purpose."""

    def __init__(self, path):
        with LoadedImage(path) as image:
            self.optional = image.optional_offset
            self.sections = self.optional + image.optional_size
            self.section_count = image.section_count
            resources = Resources(image)
            self.root = image.file_offset(resources.root)
            self.data_entries = {}
            self.names = {}
            self.name_fields = {}
            first_data = None
            for kind in (*PAYLOAD_TYPES, RT_RCDATA):
                directory = resources.type_directory(kind)
                for position in range(directory.count if directory else 0):
                    name_field, offset_field = directory.entry(position)
                    self.name_fields[kind, position] = image.file_offset(
                        resources.root + directory.offset + 16 + 8 * position)
                    if name_field & 0x80000000:
                        self.names[kind, position] = image.file_offset(
                            resources.root + (name_field & 0x7FFFFFFF))
                    _, data_field = Directory(resources, offset_field & 0x7FFFFFFF).entry(0)
                    entry = image.file_offset(resources.root + data_field)
                    self.data_entries[kind, position] = entry
                    address, _ = resources.data_entry(data_field)
                    start = image.file_offset(address)
                    first_data = start if first_data is None else min(first_data, start)
            # windres writes the tables, names and data entries first, then the bytes.
            self.directory_end = first_data
            self.resource_section = self.sections + 40 * (self.section_count - 1)

    def header_fields(self):
        """(start, end) of the header fields the loader and the resource look-ups read."""
        optional = self.optional
        return [(optional - 20 + 2, optional - 20 + 4),      # NumberOfSections
                (optional - 20 + 16, optional - 20 + 18),    # SizeOfOptionalHeader
                (optional + 56, optional + 64),              # SizeOfImage, SizeOfHeaders
                (optional + 108, optional + 112),            # NumberOfRvaAndSizes
                (optional + 128, optional + 136),            # the resource directory's entry
                (self.resource_section, self.resource_section + 40)]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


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


class PredictionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.wine = Wine(os.path.join(WORK, "wineprefix"))
        # The installer notes a failure's system error only in an existing client-state key.
        assert cls.wine.reg("add", CLIENT_STATE_KEY, "/f").returncode == 0

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def run_installer(self, installer, env=None):
        """(exit code, system error) of the payload stage as the run reports it: (0, 0) once
        the run got past it, None when the program never reached it (not started, crashed)."""
        # A result left by an earlier run holds back the note; a stale error must not be read.
        for value in (RESULT_VALUE, SYSTEM_ERROR_VALUE):
            self.wine.reg("delete", CLIENT_STATE_KEY, "/v", value, "/f")
        code = self.wine.run(installer, env=env).returncode
        if code in PAST_PAYLOAD_CODES:
            return 0, 0
        if code not in PAYLOAD_STAGE_CODES:
            return None
        query = self.wine.reg("query", CLIENT_STATE_KEY, "/v", SYSTEM_ERROR_VALUE)
        match = re.search(SYSTEM_ERROR_VALUE.encode() + rb"\s+REG_DWORD\s+0x([0-9a-fA-F]+)",
                          query.stdout)
        self.assertIsNotNone(match, query.stdout)
        return code, int(match.group(1), 16)

    def check_prediction(self, installer):
        predicted = inspect(installer, "--run-directory",
                            windows_path(os.path.dirname(installer)))["extraction"]
        actual = self.run_installer(installer)
        self.assertEqual((predicted["exit_code"], predicted["system_error"]), actual)
        return actual

    def compare(self, installer):
        """The inspector's verdict on a package and the real run's outcome; a problem text or
        None when they agree."""
        inspected = run_inspector(installer, "--run-directory",
                                  windows_path(os.path.dirname(installer)))
        if inspected.returncode not in (0, 1) or "Traceback" in inspected.stderr:
            return f"the inspector ended with {inspected.returncode}: {inspected.stderr}"
        actual = self.run_installer(installer)
        if inspected.returncode == 1:
            if "cannot be loaded" not in inspected.stderr or actual is not None:
                return f"inspector: {inspected.stderr.strip()}; the run: {actual}"
            return None
        report = json.loads(inspected.stdout)
        extraction = report["extraction"]
        if extraction is None:
            # No prediction: the run depends on memory outside the image, not on the file.
            return None
        predicted = (extraction["exit_code"], extraction["system_error"])
        return None if predicted == actual else f"predicted {predicted}, the run gave {actual}"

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
        setup = write_bytes(os.path.join(directory, "setup.exe"), b"MZ" + os.urandom(3000))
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
            # Bytes outside the resource section are refused in the scan, charged to the archive
            # or, once the archive was found under an earlier type, to setup.
            "archive size past its section": (size(("B7", 0), 0xFFFFFFF0), (112, 13)),
            "archive one page past the image": (size(("B7", 0), 30000 + 0x9000), (112, 13)),
            "setup size past its section": (size(("BL", 0), 0xFFFFFFF0), (115, 13)),
            # The callback gets an empty name, which the look-up cannot find: the scan ends.
            "archive name of NUL units": (nul_name(("B7", 0)), (112, 2)),
            "setup name of NUL units": (nul_name(("BL", 0)), (115, 2)),
            # Outside the resource section: no previous version, and the run goes on.
            "previous version past the image": (size((RT_RCDATA, 0), 0xFFFFFFF0), (0, 0)),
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
                self.assertEqual(self.run_installer(installer), expected)
                if expected is not None:
                    self.assertIsNotNone(inspect(installer)["extraction"])

    def test_randomly_damaged_packages(self):
        """Packages with a few bytes of their resource tree or headers changed at random: the
        inspector never fails, what it predicts is what the run does, and it calls nothing
        unloadable that runs."""
        directory = os.path.join(WORK, "damaged")
        archive = write_bytes(os.path.join(directory, "browser.7z"), os.urandom(20000))
        # A real program: the builder packs no BN setup that the loader could not start.
        setup = os.path.join(directory, "setup.exe")
        shutil.copyfile(os.path.join(BUILD, "bin", "fake_setup.exe"), setup)
        bases = [pack(directory, "b7bl.exe", archive, setup, "--previous-version", "11.0"),
                 pack(directory, "bnbn.exe", archive, setup, "--archive-type", "BN",
                      "--setup-type", "BN", "--archive-name", "browser-über.7z")]
        generator = random.Random(16)
        problems = []
        for index in range(DAMAGED_PACKAGES):
            base = generator.choice(bases)
            layout = Layout(base)
            data = read_bytes(base)
            changes = []
            for _ in range(generator.randint(1, 3)):
                if generator.random() < 0.7:
                    start, end = layout.root, layout.directory_end
                else:
                    start, end = generator.choice(layout.header_fields())
                offset = generator.randrange(start, end)
                for position in range(offset, min(offset + generator.randint(1, 4), len(data))):
                    data[position] = generator.randrange(256)
                    changes.append(position)
            installer = write_bytes(os.path.join(directory, f"d{index}", "installer.exe"), data)
            problem = self.compare(installer)
            if problem:
                problems.append(f"{installer} (bytes {changes}): {problem}")
        self.assertEqual(problems, [])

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
                code = self.wine.run(installer, env={"FAKE_SETUP_RECORD": windows_path(record)})
                self.assertEqual(code.returncode, 0)
                with open(record, "rb") as stream:
                    command_line = stream.read().decode("utf-16-le")
                match = re.search(r' --previous-version="([^"]*)"', command_line)
                self.assertEqual(inspect(installer)["previous_version"],
                                 match.group(1) if match else None)


class ReportTest(unittest.TestCase):
    """What the inspector says about a package the builder made, signed and then changed."""

    @classmethod
    def setUpClass(cls):
        cls.directory = os.path.join(WORK + "-report")
        shutil.rmtree(cls.directory, ignore_errors=True)
        os.makedirs(cls.directory)
        cls.archive = os.path.join(cls.directory, "browser.7z")
        with open(cls.archive, "wb") as stream:
            stream.write(os.urandom(30000))
        cls.setup = os.path.join(cls.directory, "setup.exe")
        with open(cls.setup, "wb") as stream:
            stream.write(b"MZ" + os.urandom(2000))
        cls.cert = os.path.join(cls.directory, "cert.pem")
        cls.key = os.path.join(cls.directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        cls.key, "-out", cls.cert, "-days", "30", "-subj",
                        "/CN=Quorva Test Signer/O=Quorva"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pack(self, name, *arguments, env=None):
        return pack(self.directory, name, self.archive, self.setup, *arguments, env=env)

    def test_resources_and_version(self):
        report = inspect(self.pack("plain.exe", "--previous-version", "11.0.5"))
        with open(self.archive, "rb") as stream:
            archive = stream.read()
        with open(self.setup, "rb") as stream:
            setup_size = len(stream.read())
        resources = {(r["type"], r["name"]): r for r in report["resources"]}
        self.assertEqual(set(resources),
                         {(RT_RCDATA, 1), ("B7", "BROWSER.7Z"), ("BL", "SETUP.EX_")})
        self.assertEqual(resources[("B7", "BROWSER.7Z")]["size"], len(archive))
        self.assertEqual(resources[("B7", "BROWSER.7Z")]["sha256"],
                         hashlib.sha256(archive).hexdigest())
        self.assertEqual(resources[(RT_RCDATA, 1)]["size"], len("11.0.5") * 2 + 2)
        cabinet = resources[("BL", "SETUP.EX_")]
        self.assertEqual((cabinet["cabinet_file"], cabinet["cabinet_file_size"]),
                         ("setup.exe", setup_size))
        self.assertEqual(report["previous_version"], "11.0.5")
        self.assertIsNone(report["signature"])
        self.assertEqual((report["extraction"]["exit_code"], report["extraction"]["system_error"]),
                         (0, 0))

    def certificate(self, name, subject, issuer=None, days=30):
        """A certificate and key: self-signed, or issued by (certificate, key) issuer."""
        cert, key = (os.path.join(self.directory, f"{name}.{kind}.pem") for kind in ("cert", "key"))
        if issuer is None:
            command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                       "-out", cert, "-days", str(days), "-subj", subject,
                       "-addext", "basicConstraints=critical,CA:TRUE"]
        else:
            command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                       "-out", cert, "-days", str(days), "-subj", subject,
                       "-CA", issuer[0], "-CAkey", issuer[1]]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return cert, key

    def test_signature(self):
        """Intact, authentic and trusted are told apart, and each is said only where it holds."""
        authority = self.certificate("authority", "/CN=Quorva Test Authority")
        other = self.certificate("other", "/CN=Someone Else")
        leaf_cert, leaf_key = self.certificate("leaf", "/CN=Quorva Test Signer/O=Quorva",
                                               issuer=authority)
        chain = os.path.join(self.directory, "chain.pem")
        with open(chain, "wb") as stream:
            stream.write(read_bytes(leaf_cert) + read_bytes(authority[0]))
        signed = self.pack("signed.exe", "--sign-cert", chain, "--sign-key", leaf_key)
        self_signed = self.pack("self.exe", "--sign-cert", self.cert, "--sign-key", self.key)
        # The same signature, with the signer's name changed in its certificate.
        data = read_bytes(signed)
        data[data.index(b"Quorva Test Signer")] = ord("X")
        renamed = write_bytes(os.path.join(self.directory, "renamed.exe"), data)
        # One changed payload byte, and the file no longer matches its signature.
        data = read_bytes(signed)
        data[data.index(archive_head(self.archive))] ^= 1
        tampered = write_bytes(os.path.join(self.directory, "tampered.exe"), data)
        # Signed a year after a certificate of 30 days ran out.
        later = str(int(time.time()) + 365 * 86400)
        expired = self.pack("expired.exe", "--sign-cert", self.cert, "--sign-key", self.key,
                            env=dict(os.environ, SOURCE_DATE_EPOCH=later))

        cases = [
            # file, --ca, (intact, authentic, trusted), words in the problem
            (signed, authority[0], (True, True, True), None),
            (signed, None, (True, True, False), None),
            (signed, other[0], (True, True, False), "does not end at the given anchor"),
            (self_signed, self.cert, (True, True, True), None),
            (renamed, authority[0], (True, False, False), "not signed by any certificate"),
            (tampered, authority[0], (False, False, False), "digest does not match"),
            (expired, self.cert, (True, False, False), "had expired at the signing time"),
        ]
        for path, anchor, expected, problem in cases:
            with self.subTest(os.path.basename(path), ca=anchor):
                arguments = [] if anchor is None else ["--ca", anchor]
                report = inspect(path, *arguments)["signature"]
                self.assertEqual((report["intact"], report["authentic"], report["trusted"]),
                                 expected)
                if problem is None:
                    self.assertIsNone(report["problem"])
                else:
                    self.assertIn(problem, report["problem"])
                text = subprocess.run([INSPECTOR, *arguments, path], stdout=subprocess.PIPE,
                                      text=True).stdout
                verified = re.search(r"^  verified: (.*)$", text, re.M).group(1)
                held = [w for w, h in zip(("intact", "authentic", "trusted"), expected) if h]
                self.assertEqual(verified, ", ".join(held) if held else "nothing")
        self.assertIn("Quorva Test Signer", inspect(signed)["signature"]["signer"])

    def test_hostile_files(self):
        """Files that are no loadable installer: one line on standard error, exit status 1."""
        package = read_bytes(self.pack("base.exe"))
        optional = struct.unpack_from("<I", package, 60)[0] + 24
        folder = os.path.join(self.directory, "hostile")
        os.makedirs(folder, exist_ok=True)
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        cases = {"empty": b"", "text": b"hello\n", "only MZ": b"MZ",
                 "a directory": folder, "a FIFO": fifo}
        # The optional header cut anywhere up to its data directories.
        for cut in (0, 2, 24, 60, 108, 112, 130):
            cases[f"optional header cut at {cut}"] = package[:optional + cut]
        cases["cut one sector into its last section"] = package[:-512]
        cases["cut in half"] = package[:len(package) // 2]
        many = bytearray(package)
        struct.pack_into("<H", many, optional - 18, 0xFFFF)
        cases["65535 sections"] = many
        loader_refusals = {"cut one sector into its last section", "cut in half",
                           "65535 sections"}
        for index, (name, content) in enumerate(cases.items()):
            with self.subTest(name):
                path = content if isinstance(content, str) else write_bytes(
                    os.path.join(folder, f"h{index}.exe"), content)
                for arguments in ([], ["--json"]):
                    result = subprocess.run([INSPECTOR, *arguments, path],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True, stdin=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn(path, result.stderr)
                if name in loader_refusals:
                    self.assertIn("cannot be loaded", result.stderr)
        self.assertIn("not a regular file", run_inspector(fifo).stderr)

    def test_name_at_the_last_byte(self):
        """A resource name that begins at the file's last byte: an honest report, no failure."""
        package = self.pack("name-at-end.exe")
        layout = Layout(package)
        data = read_bytes(package)
        # Point the archive's name at the last byte of the file (the resource section ends it).
        with LoadedImage(package) as image:
            root_rva = Resources(image).root
            root_file = image.file_offset(root_rva)
        name_field = (len(data) - 1 - root_file) | 0x80000000
        entry = next(offset for (kind, _), offset in layout.name_fields.items() if kind == "B7")
        struct.pack_into("<I", data, entry, name_field)
        damaged = write_bytes(os.path.join(self.directory, "name-at-end-damaged.exe"), data)
        result = run_inspector(damaged)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = json.loads(result.stdout)
        # The name is not the archive's any more: the archive is missing.
        self.assertEqual(report["extraction"]["exit_code"], 112)


def archive_head(path):
    with open(path, "rb") as stream:
        return stream.read(64)


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
