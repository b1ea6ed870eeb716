#!/usr/bin/python3
"""Checks signing by tools/pack-installer: signatures that verify, identical signed builds,
PKCS#12, the credentials it refuses in one line, expired certificates, description, URL and time
stamps.

Usage: builder_signing_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import datetime
import json
import os
import socket
import subprocess
import time
import unittest

from installer_tools.builder.pe_resources import load_resources, resource_entries
from tools_support import (INSPECTOR, TimeStampAuthority, Workspace, make_certificate,
                           make_expired_certificate, osslsigncode_verify, program_bytes,
                           read_resources, take_work_directory)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("signing")
        cls.cert, cls.key = make_certificate(cls.workspace)
        cls.archive = cls.workspace.file("browser.packed.7z", os.urandom(200000))
        cls.setup = cls.workspace.file("setup.exe", program_bytes(4002))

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
        self.assertEqual(result.stderr.splitlines(), [
            f"pack-installer: PKCS#12 file {bundle!r} cannot be opened with the password given"])
        self.assertFalse(os.path.exists(output))
        self.assertEqual([n for n in os.listdir(self.workspace.directory) if n.startswith(".")],
                         [])


    def test_credential_refusals(self):
        """Each reason osslsigncode would bury in a page of OpenSSL errors, in one line."""
        workspace = self.workspace
        _, other_key = make_certificate(workspace, "other")
        encrypted = workspace.path("encrypted-key.pem")
        subprocess.run(["openssl", "pkey", "-in", self.key, "-aes256", "-passout", "pass:s3cret",
                        "-out", encrypted], check=True)
        bundle = workspace.path("refusals.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.cert, "-inkey", self.key,
                        "-out", bundle, "-passout", "pass:s3cret"], check=True)
        garbage = workspace.file("garbage.p12", b"not a PKCS#12 file")
        wrong = workspace.file("wrong-password.txt", b"nope\n")
        # A port bound and never listened on: nothing answers there.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        silent = f"http://127.0.0.1:{closed.getsockname()[1]}/"
        rows = [
            ("key of another certificate", ["--sign-cert", self.cert, "--sign-key", other_key],
             f"signing key {other_key!r} does not match the certificate in {self.cert!r}"),
            ("certificate file without a certificate",
             ["--sign-cert", self.key, "--sign-key", self.key],
             "holds no readable certificate (PEM or DER)"),
            ("key file without a key", ["--sign-cert", self.cert, "--sign-key", self.cert],
             "holds no readable private key (PEM or DER)"),
            ("encrypted key without its password",
             ["--sign-cert", self.cert, "--sign-key", encrypted],
             "is encrypted: give its password with --sign-password-file"),
            ("encrypted key with a wrong password",
             ["--sign-cert", self.cert, "--sign-key", encrypted, "--sign-password-file", wrong],
             "cannot be opened with the password given"),
            ("PKCS#12 without its password", ["--sign-pkcs12", bundle],
             "needs a password (--sign-password-file)"),
            ("PKCS#12 that is none", ["--sign-pkcs12", garbage],
             "is not a readable PKCS#12 file"),
            ("time-stamping server that is not there",
             ["--sign-cert", self.cert, "--sign-key", self.key, "--timestamp-url", silent],
             f"no time-stamping server gave a time stamp (each was tried 2 times): {silent}: "
             f"Connection refused"),
        ]
        output = workspace.path("refused.exe")
        for what, signing, message in rows:
            with self.subTest(what):
                result = workspace.pack("--archive", self.archive, "--setup", self.setup,
                                        "--output", output, *signing)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.splitlines()[-1].endswith(message),
                                result.stderr)
                self.assertEqual([line for line in result.stderr.splitlines()
                                  if "warning" not in line], result.stderr.splitlines()[-1:])
                self.assertFalse(os.path.exists(output))
        closed.close()
        # The right password opens the encrypted key.
        right = workspace.file("right-password.txt", b"s3cret\n")
        signed = self.pack_signed("encrypted.exe", "--sign-cert", self.cert, "--sign-key",
                                  encrypted, "--sign-password-file", right)
        self.assertEqual(osslsigncode_verify(signed, self.cert).returncode, 0)

    def test_expired_certificate_warns(self):
        cert, key = make_expired_certificate(self.workspace)
        for epoch in (None, "1590000000"):  # the clock's time, and a time it was valid
            with self.subTest(SOURCE_DATE_EPOCH=epoch):
                output = self.workspace.path("expired.exe")
                result = self.workspace.pack(
                    "--archive", self.archive, "--setup", self.setup, "--output", output,
                    "--sign-cert", cert, "--sign-key", key,
                    env={"SOURCE_DATE_EPOCH": epoch} if epoch else None)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("pack-installer: warning: the signing certificate "
                              "'CN=Quorva Expired Signer' expired on 2021-01-01 00:00:00 UTC; "
                              "Windows does not accept its signature",
                              result.stderr.splitlines())
                self.assertTrue(os.path.exists(output))

    def test_description_and_url(self):
        """Windows names a signed program by the description in its signature."""
        rows = [([], "Quorva Browser Installer", None),
                (["--sign-description", "Quorva Browser 12 Installer", "--sign-url",
                  "https://quorva.example/download"], "Quorva Browser 12 Installer",
                 "https://quorva.example/download")]
        for extra, description, url in rows:
            with self.subTest(extra=extra):
                signed = self.pack_signed("described.exe", "--sign-cert", self.cert,
                                          "--sign-key", self.key, *extra)
                verified = osslsigncode_verify(signed, self.cert)
                self.assertEqual(verified.returncode, 0, verified.stdout)
                self.assertIn(f"Text description: {description}\n", verified.stdout)
                if url:
                    self.assertIn(f"URL description: {url}\n", verified.stdout)
                else:
                    self.assertNotIn("URL description", verified.stdout)

    def test_time_stamp(self):
        """Signed with a time stamp from a responder on the loopback; without one, a warning."""
        authority = TimeStampAuthority(self.workspace)
        self.addCleanup(authority.close)
        output = self.workspace.path("stamped.exe")
        result = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                     "--output", output, "--sign-cert", self.cert, "--sign-key",
                                     self.key, "--timestamp-url", authority.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(authority.requests, 1)
        verified = subprocess.run(["osslsigncode", "verify", "-in", output, "-CAfile", self.cert,
                                   "-TSA-CAfile", authority.cert], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)
        inspected = subprocess.run([INSPECTOR, "--json", output], stdout=subprocess.PIPE,
                                   text=True, check=True)
        stamp = json.loads(inspected.stdout)["signature"]["time_stamp"]
        self.assertIsNotNone(stamp, inspected.stdout)
        self.assertTrue(stamp["time"].startswith(datetime.datetime.now(
            datetime.timezone.utc).strftime("%Y-")), stamp)
        unstamped = self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                        "--output", output, "--sign-cert", self.cert,
                                        "--sign-key", self.key)
        self.assertEqual(unstamped.stderr.splitlines(), [
            "pack-installer: warning: signed without a time stamp (--timestamp-url): the "
            "signature stops being valid when the certificate expires"])


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
