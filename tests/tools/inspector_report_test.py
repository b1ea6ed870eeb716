#!/usr/bin/python3
"""Checks what tools/inspect-installer reports about packages the builder made, signed and then
changed: resources and versions, the signature's three verdicts, hostile files, a name at the
file's last byte.

Usage: inspector_report_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

from installer_tools.inspector.loaded_image import LoadedImage
from installer_tools.inspector.resource_lookup import Resources
from installer_tools.installer_rules import RT_RCDATA
from tools_support import (INSPECTOR, Layout, Workspace, inspect, make_expired_certificate, pack,
                           program_bytes, read_bytes, run_inspector, take_work_directory,
                           write_bytes)

WORK = None

class ReportTest(unittest.TestCase):
    """What the inspector says about a package the builder made, signed and then changed."""

    @classmethod
    def setUpClass(cls):
        cls.directory = WORK
        shutil.rmtree(cls.directory, ignore_errors=True)
        os.makedirs(cls.directory)
        cls.archive = os.path.join(cls.directory, "browser.7z")
        with open(cls.archive, "wb") as stream:
            stream.write(os.urandom(30000))
        cls.setup = os.path.join(cls.directory, "setup.exe")
        with open(cls.setup, "wb") as stream:
            stream.write(program_bytes(2002))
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
        # Claimed to be signed a year after a certificate of 30 days runs out: only a claim.
        later = str(int(time.time()) + 365 * 86400)
        claimed_late = self.pack("claimed-late.exe", "--sign-cert", self.cert, "--sign-key",
                                 self.key, env=dict(os.environ, SOURCE_DATE_EPOCH=later))
        # A certificate that ran out in 2021, claimed to sign while it was valid, no time stamp.
        expired_cert, expired_key = make_expired_certificate(Workspace("report-expired"))
        expired = self.pack("expired.exe", "--sign-cert", expired_cert, "--sign-key",
                            expired_key, env=dict(os.environ, SOURCE_DATE_EPOCH="1590000000"))

        cases = [
            # file, --ca, (intact, authentic, trusted), words in the problem
            (signed, authority[0], (True, True, True), None),
            (signed, None, (True, True, False), None),
            (signed, other[0], (True, True, False),
             "does not end at a certificate given with --ca"),
            (self_signed, self.cert, (True, True, True), None),
            (renamed, authority[0], (True, False, False), "not signed by any certificate"),
            (tampered, authority[0], (False, False, False), "digest does not match"),
            (claimed_late, self.cert, (True, True, True), None),
            (expired, expired_cert, (True, False, False), "had expired at the present time"),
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
