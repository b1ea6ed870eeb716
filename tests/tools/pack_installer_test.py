#!/usr/bin/python3
"""Checks tools/pack-installer on Linux: what it refuses, the image it writes, and signing.

Usage: pack_installer_test.py WORK_DIR [unittest arguments]   (the build tree comes from $BUILD_DIR)
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from pe_resources import load_resources, resource_entries  # noqa: E402

PACKER = os.path.join(ROOT, "tools", "pack-installer")
RT_RCDATA = 10
RT_MANIFEST = 24
RT_VERSION = 16
WORK = None


def read_resources(path):
    """Maps (type, name) to the bytes of each resource's first language."""
    pe = load_resources(path)
    found = {(kind, name): pe.get_data(entry.OffsetToData, entry.Size)
             for kind, name, entry in resource_entries(pe)}
    pe.close()
    return found


def payload_of(resources):
    return {key: value for key, value in resources.items() if isinstance(key[0], str)}


class Workspace:
    def __init__(self, name):
        self.directory = os.path.join(WORK, name)
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)

    def path(self, *names):
        return os.path.join(self.directory, *names)

    def file(self, name, data):
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def pack(self, *arguments, env=None):
        return subprocess.run([PACKER, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=dict(os.environ, **(env or {})))


def make_cabinet(workspace, name, data):
    """A cabinet holding one file "setup.exe" with these bytes, written by gcab."""
    folder = workspace.path(name + ".d")
    os.makedirs(folder)
    with open(os.path.join(folder, "setup.exe"), "wb") as stream:
        stream.write(data)
    subprocess.run(["gcab", "-c", "-z", workspace.path(name), "setup.exe"], cwd=folder, check=True)
    return workspace.path(name)


def cabinet_listing(workspace, data):
    cabinet = workspace.file("listed.cab", data)
    listing = subprocess.run(["cabextract", "-l", cabinet], stdout=subprocess.PIPE, text=True)
    content = subprocess.run(["cabextract", "-q", "-p", cabinet], stdout=subprocess.PIPE).stdout
    # One "size | date time | name" line per file, after the dashed rule.
    lines = listing.stdout.splitlines()
    rule = next((i for i, line in enumerate(lines) if line.startswith("---")), len(lines))
    return [line for line in lines[rule + 1:] if " | " in line], content


def make_certificate(workspace):
    """A self-signed code-signing certificate and its RSA key, made with openssl."""
    cert, key = workspace.path("cert.pem"), workspace.path("key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "30", "-subj", "/CN=Quorva Test Signer",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def osslsigncode_verify(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", cert],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class RefusalTest(unittest.TestCase):
    def test_refusals(self):
        workspace = Workspace("refusals")
        archive = workspace.file("browser.packed.7z", b"7z archive bytes")
        setup = workspace.file("setup.exe", b"MZ setup program")
        empty = workspace.file("browser.empty", b"")
        empty_setup = workspace.file("setup.empty", b"")
        wrong = workspace.file("archive.7z", b"7z")
        cabinet = make_cabinet(workspace, "setup.exe.cab", b"MZ program")
        garbage_cabinet = workspace.file("setup.garbage.cab", b"MSCF" + os.urandom(200))
        empty_cabinet = workspace.file(
            "setup.empty.cab",
            bytes.fromhex("4d53434600000000" "2c000000" "00000000" "2c000000" "00000000"
                          "0301" "0100" "0000" "0000" "0000" "2c000000" "0000" "0100"))
        # The cabinet's data block damaged after gcab wrote it: the listing still reads.
        damaged = bytearray(open(make_cabinet(workspace, "setup.d.cab", os.urandom(5000)),
                                 "rb").read())
        for i in range(len(damaged) - 200, len(damaged) - 100):
            damaged[i] ^= 0x5A
        damaged_cabinet = workspace.file("setup.damaged.cab", bytes(damaged))
        folder = workspace.path("browser.folder")
        os.makedirs(folder)
        fifo = workspace.path("out.fifo")
        os.mkfifo(fifo)
        device = workspace.path("out.null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        output = workspace.path("refused.exe")
        huge = workspace.path("browser.huge")
        with open(huge, "wb") as stream:
            stream.truncate((1 << 32) - 2)  # sparse; with the setup's 16 bytes just over 4 GiB
        long_name = "browser" + "x" * 253  # 260 units
        wide_name = "browser" + "\U0001F600" * 126 + "x"  # 7 + 252 + 1 = 260 UTF-16 units
        # The archive name "browser.packed.7z" leaves 1039 - 103 units for the version.
        too_long_version = "1" * 937
        base = {"--archive": archive, "--setup": setup, "--output": output}
        # (what, changed arguments, environment, part of the message)
        rows = [
            ("missing archive", {"--archive": workspace.path("browser.none")}, None, "is missing"),
            ("missing setup", {"--setup": workspace.path("setup.none")}, None, "is missing"),
            ("archive is a directory", {"--archive": folder}, None, "not a regular file"),
            ("empty archive", {"--archive": empty}, None, "is empty"),
            ("empty setup", {"--setup": empty_setup}, None, "is empty"),
            ("archive file name without prefix", {"--archive": wrong}, None,
             "begin with 'browser'"),
            ("setup name without prefix", {"--setup-name": "install.exe"}, None,
             "begin with 'setup'"),
            ("names of the other role", {"--archive-name": "setup.7z"}, None,
             "begin with 'browser'"),
            ("prefix not at the start", {"--archive-name": "xbrowser"}, None,
             "begin with 'browser'"),
            ("name of 260 units", {"--archive-name": long_name}, None, "260 UTF-16 units"),
            ("name of 260 units with surrogates", {"--archive-name": wide_name}, None,
             "260 UTF-16"),
            ("path separator", {"--archive-name": "browser/x"}, None, "characters a file name"),
            ("backslash", {"--setup-name": "setup\\x"}, None, "characters a file name"),
            ("stream colon", {"--archive-name": "browser.7z:s"}, None, "characters a file name"),
            ("quote", {"--archive-name": 'browser"x'}, None, "characters a file name"),
            ("control character", {"--setup-name": "setup\tx"}, None, "characters a file name"),
            ("name that is not UTF-8", {"--archive-name": "browser\udcff"}, None,
             "not valid text"),
            ("trailing dot", {"--archive-name": "browser."}, None, "ends with a dot"),
            ("trailing space", {"--setup-name": "setup.exe "}, None, "ends with a dot or a space"),
            ("unknown archive type", {"--archive-type": "B8"}, None, "--archive-type"),
            ("lower-case setup type", {"--setup-type": "bn"}, None, "--setup-type"),
            ("BL setup named like its expansion",
             {"--setup": cabinet, "--setup-name": "Setup.exe"}, None, "clashes"),
            ("B7 setup named like the new setup program", {"--setup-type": "B7"}, None,
             "clashes"),
            ("previous version that ends its quotes",
             {"--previous-version": '1" --system-level --x="'}, None, "quote"),
            ("previous version with a line feed", {"--previous-version": "1\n2"}, None,
             "control characters"),
            ("previous version with DEL", {"--previous-version": "1\x7f"}, None,
             "control characters"),
            ("previous version that no command line holds",
             {"--previous-version": too_long_version}, None, "at most 936"),
            ("previous version of 260 units for a B7 setup",
             {"--previous-version": "1" * 260, "--setup-type": "B7", "--setup-name": "setup.b7"},
             None, "at most 259"),
            ("cabinet signature and garbage", {"--setup": garbage_cabinet}, None,
             "setup cabinet"),
            ("cabinet without a file", {"--setup": empty_cabinet}, None, "holds no file"),
            ("cabinet with damaged data", {"--setup": damaged_cabinet}, None,
             "cannot be read back whole"),
            ("output directory missing", {"--output": workspace.path("none/out.exe")}, None,
             "cannot write output"),
            ("output is a directory", {"--output": folder}, None, "is a directory"),
            ("output is a named pipe", {"--output": fifo}, None, "not a regular file"),
            ("output is a device node", {"--output": device}, None, "not a regular file"),
            ("output is an input", {"--output": setup}, None, "is the setup file"),
            ("payload of 4 GiB", {"--archive": huge}, None, "4 GiB or more"),
            ("unusable SOURCE_DATE_EPOCH", {}, {"SOURCE_DATE_EPOCH": "yesterday"},
             "SOURCE_DATE_EPOCH"),
            ("missing argument", {"--output": None}, None, "--output"),
            ("key without certificate", {"--sign-key": setup}, None, "go together"),
            ("missing certificate", {"--sign-cert": workspace.path("none.pem"),
                                     "--sign-key": setup}, None, "is missing"),
        ]
        before = sorted(os.listdir(workspace.directory))
        for what, changes, env, message in rows:
            with self.subTest(what):
                arguments = dict(base, **changes)
                command = [part for key, value in arguments.items() if value is not None
                           for part in (key, value)]
                result = workspace.pack(*command, env=env)
                lines = result.stderr.splitlines()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(message, lines[0])
                self.assertFalse(os.path.exists(output))
                self.assertEqual(sorted(os.listdir(workspace.directory)), before)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
        with open(setup, "rb") as stream:
            self.assertEqual(stream.read(), b"MZ setup program")

    def test_previous_version_boundaries(self):
        """The longest version the shortest command line holds, per archive switch."""
        workspace = Workspace("previous_boundaries")
        archive = workspace.file("browser.packed.7z", b"archive")
        setup = workspace.file("setup.exe", b"MZ")
        output = workspace.path("out.exe")
        # "C:\QX_xxxxx.tmp\setup.exe" --install-archive="C:\QX_xxxxx.tmp\BROWSER.PACKED.7Z"
        # --previous-version="" takes 103 units (108 with --uncompressed-archive) of 1039.
        for archive_type, longest in (("B7", 936), ("BN", 931)):
            for length, accepted in ((longest, True), (longest + 1, False)):
                with self.subTest(archive_type=archive_type, length=length):
                    result = workspace.pack("--archive", archive, "--setup", setup,
                                            "--setup-type", "BN", "--archive-type", archive_type,
                                            "--output", output, "--previous-version",
                                            "7" * length)
                    self.assertEqual(result.returncode == 0, accepted, result.stderr)


class StoppedTest(unittest.TestCase):
    def fake_build(self, workspace, compiler):
        build = workspace.path("build")
        os.makedirs(os.path.join(build, "packable"))
        with open(os.path.join(build, "packable", "installer.link"), "w") as stream:
            stream.write(f"compiler {compiler}\nwindres x86_64-w64-mingw32-windres\n"
                         f"resource_script {ROOT}/resources/installer.rc\n"
                         f"resource_option -I{ROOT}/resources\n")
        return build

    def test_failed_link_leaves_nothing(self):
        workspace = Workspace("failed_link")
        build = self.fake_build(workspace, "/bin/false")
        archive = workspace.file("browser.7z", b"archive")
        setup = workspace.file("setup.exe", b"MZ")
        output = workspace.path("out", "installer.exe")
        os.makedirs(os.path.dirname(output))
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                env={"BUILD_DIR": build})
        self.assertEqual(result.returncode, 1)
        self.assertIn("false failed with exit code 1", result.stderr.splitlines()[-1])
        self.assertEqual(os.listdir(os.path.dirname(output)), [])

    def test_signal_during_link_leaves_nothing(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal.Signals(number).name):
                workspace = Workspace(f"stopped_{number}")
                # A linker that says it has started and then waits to be stopped.
                started = workspace.path("started")
                linker = workspace.file("linker", f"#!/bin/sh\n: > {started}\nexec sleep 600\n"
                                        .encode())
                os.chmod(linker, 0o755)
                build = self.fake_build(workspace, linker)
                archive = workspace.file("browser.7z", os.urandom(100000))
                setup = workspace.file("setup.exe", b"MZ")
                output = workspace.path("out", "installer.exe")
                os.makedirs(os.path.dirname(output))
                with subprocess.Popen([PACKER, "--archive", archive, "--setup", setup,
                                       "--output", output], stderr=subprocess.PIPE,
                                      env=dict(os.environ, BUILD_DIR=build)) as packer:
                    # The link has begun once the linker leaves its mark.
                    while not os.path.exists(started):
                        if packer.poll() is not None:
                            self.fail(f"packer ended early: {packer.stderr.read()}")
                        time.sleep(0.01)
                    packer.send_signal(number)
                    packer.wait()
                self.assertEqual(packer.returncode, -number)
                self.assertEqual(os.listdir(os.path.dirname(output)), [])


class ImageTest(unittest.TestCase):
    def test_layouts(self):
        workspace = Workspace("layout")
        archive_bytes = os.urandom(70000)
        setup_bytes = b"MZ" + os.urandom(5000)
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

    def test_mappable_read_only_resource_section(self):
        """The loader maps a page-aligned section from the file; a writable one is charged
        commit for its whole size. The checksum must cover the image as written."""
        workspace = Workspace("sections")
        archive = workspace.file("browser.7z", os.urandom(300001))
        setup = workspace.file("setup.exe", b"MZ" + os.urandom(999))
        output = workspace.path("installer.exe")
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                "--previous-version", "1.0")
        self.assertEqual(result.returncode, 0, result.stderr)
        pe = pefile.PE(output)
        rsrc_address = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
        rsrc = next(s for s in pe.sections if s.VirtualAddress == rsrc_address)
        self.assertEqual(rsrc.PointerToRawData % 4096, 0)
        self.assertEqual(rsrc.Characteristics, 0x40000040)  # initialised data, read
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        # Every section in the file and in the image as the headers say, nothing overlapping.
        layout = sorted((s.PointerToRawData, s.SizeOfRawData) for s in pe.sections
                        if s.SizeOfRawData)
        for (start, size), (next_start, _) in zip(layout, layout[1:]):
            self.assertLessEqual(start + size, next_start)
        self.assertEqual(layout[-1][0] + layout[-1][1], os.path.getsize(output))
        last = max(pe.sections, key=lambda s: s.VirtualAddress)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage,
                         -(-(last.VirtualAddress + last.Misc_VirtualSize) // 4096) * 4096)
        self.assertIs(last, rsrc)
        # The code addresses everything relative to itself and the data holds no addresses, so
        # the image loads at any base without a relocation section.
        self.assertEqual(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size, 0)
        self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & 0x40)  # dynamic base
        self.assertFalse(pe.FILE_HEADER.Characteristics & 0x1)  # relocations not stripped
        pe.close()

    def test_previous_version(self):
        workspace = Workspace("previous_version")
        archive = workspace.file("browser.7z", b"archive")
        setup = workspace.file("setup.exe", b"MZ")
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
        setup = workspace.file("setup.exe", b"MZ" + os.urandom(3000))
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
        setup = workspace.file("setup.exe", b"MZ" + os.urandom(1000))
        output = workspace.path("large.exe")
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read_resources(output).get(("B7", "BROWSER.LARGE.7Z"))
        with open(archive, "rb") as stream:
            self.assertTrue(data is not None and len(data) == size and data == stream.read(),
                            "the 101 MiB archive resource differs from the archive")
        shutil.rmtree(workspace.directory)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("signing")
        cls.cert, cls.key = make_certificate(cls.workspace)
        cls.archive = cls.workspace.file("browser.packed.7z", os.urandom(200000))
        cls.setup = cls.workspace.file("setup.exe", b"MZ" + os.urandom(4000))

    def pack_signed(self, name, *signing, env=None):
        output = self.workspace.path(name)
        result = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                     "--output", output, *signing, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return output

    def test_signature_verifies_and_breaks_with_the_payload(self):
        signed = self.pack_signed("signed.exe", "--sign-cert", self.cert, "--sign-key", self.key)
        verified = osslsigncode_verify(signed, self.cert)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("SHA256", verified.stdout.upper())
        # The payload is still there, unchanged, under the signature.
        self.assertEqual(read_resources(signed)[("B7", "BROWSER.PACKED.7Z")],
                         open(self.archive, "rb").read())
        pe = load_resources(signed)
        entry = next(e for kind, _, e in resource_entries(pe) if kind == "B7")
        offset = pe.get_offset_from_rva(entry.OffsetToData) + 1000
        pe.close()
        tampered = self.workspace.path("tampered.exe")
        data = bytearray(open(signed, "rb").read())
        data[offset] ^= 1
        with open(tampered, "wb") as stream:
            stream.write(data)
        self.assertNotEqual(osslsigncode_verify(tampered, self.cert).returncode, 0)

    def test_signed_builds_are_identical(self):
        env = {"SOURCE_DATE_EPOCH": "1700000000"}
        first = self.pack_signed("first.exe", "--sign-cert", self.cert, "--sign-key", self.key,
                                 env=env)
        time.sleep(1.1)
        second = self.pack_signed("second.exe", "--sign-cert", self.cert, "--sign-key", self.key,
                                  env=env)
        self.assertEqual(open(first, "rb").read(), open(second, "rb").read())

    def test_pkcs12_with_password(self):
        bundle = self.workspace.path("signer.p12")
        password = self.workspace.file("password.txt", b"s3cret\n")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.cert, "-inkey", self.key,
                        "-out", bundle, "-passout", "pass:s3cret"], check=True)
        signed = self.pack_signed("p12.exe", "--sign-pkcs12", bundle,
                                  "--sign-password-file", password)
        self.assertEqual(osslsigncode_verify(signed, self.cert).returncode, 0)
        # The wrong password fails the signing, and nothing is written.
        wrong = self.workspace.file("wrong.txt", b"nope\n")
        output = self.workspace.path("wrong.exe")
        result = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                     "--output", output, "--sign-pkcs12", bundle,
                                     "--sign-password-file", wrong)
        self.assertEqual(result.returncode, 1)
        self.assertIn("osslsigncode failed", result.stderr.splitlines()[-1])
        self.assertFalse(os.path.exists(output))
        self.assertEqual([n for n in os.listdir(self.workspace.directory) if n.startswith(".")],
                         [])


if __name__ == "__main__":
    WORK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
