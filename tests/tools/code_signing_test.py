#!/usr/bin/python3
"""Signing as a release engineer does it, with a CA and a time-stamping authority of their own:
the builder refuses a certificate that cannot sign code, and the inspector says which time it
judged the certificates at, whether the time stamp is verified and why not, and reports every
signature. The CAs and the time-stamping responder are made here and answer on the loopback only.

Usage: code_signing_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import datetime
import json
import os
import re
import subprocess
import unittest

import tools_support
from signing_support import (ANY_USAGE, SERVER_AUTH, TimeStampServer, issue, issue_authority,
                             issue_time_stamper, osslsigncode_sign, utc)
from tools_support import INSPECTOR, Workspace, program_bytes


def inspect(path, *arguments, json_report=True):
    result = subprocess.run([INSPECTOR, *(["--json"] if json_report else []), *arguments, path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise AssertionError(f"inspect-installer failed: {result.stderr}")
    return json.loads(result.stdout) if json_report else result.stdout


class CodeSigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = workspace = Workspace("code-signing")
        cls.archive = workspace.file("browser.packed.7z", os.urandom(50000))
        cls.setup = workspace.file("setup.exe", program_bytes(4002))
        root = issue_authority("Quorva Release Root", rsa_key=True)
        intermediate = issue_authority("Quorva Release CA", root)
        tsa_root = issue_authority("Quorva TSA Root")
        cls.authority = TimeStampServer(issue_time_stamper("Quorva TSA", tsa_root))
        cls.release_ca = workspace.file("release-ca.pem", intermediate.pem() + root.pem())
        cls.tsa_ca = workspace.file("tsa-ca.pem", tsa_root.pem())
        cls.both = workspace.file("both.pem", intermediate.pem() + root.pem() + tsa_root.pem())
        cls.intermediate = intermediate

    @classmethod
    def tearDownClass(cls):
        cls.authority.close()

    def credentials(self, name, issued, *chain):
        certificates = self.workspace.file(f"{name}-cert.pem",
                                           b"".join(c.pem() for c in [issued, *chain]))
        return certificates, self.workspace.file(f"{name}-key.pem", issued.key_pem())

    def pack(self, name, *signing, env=None):
        output = self.workspace.path(name)
        return output, self.workspace.pack("--archive", self.archive, "--setup", self.setup,
                                           "--output", output, *signing, env=env)

    def test_builder_refuses_what_cannot_sign_code(self):
        """One line and no output for a signer or a CA given with it that leaves code signing
        out; a certificate that restricts no usage, or allows any, signs."""
        server = issue("Quorva TLS Server", self.intermediate, usages=(SERVER_AUTH,))
        server_ca = issue("Quorva Server CA", self.intermediate, usages=(SERVER_AUTH,), ca=True)
        under_server_ca = issue("Quorva Signer", server_ca)
        bundle = self.workspace.path("server.p12")
        server_cert, server_key = self.credentials("server", server)
        subprocess.run(["openssl", "pkcs12", "-export", "-in", server_cert, "-inkey", server_key,
                        "-out", bundle, "-passout", "pass:"], check=True)
        chain_cert, chain_key = self.credentials("under-server-ca", under_server_ca, server_ca)
        rows = [
            (["--sign-cert", server_cert, "--sign-key", server_key],
             "signing certificate 'CN=Quorva TLS Server' cannot sign code: its extended key "
             "usage allows only serverAuth"),
            (["--sign-pkcs12", bundle],
             "signing certificate 'CN=Quorva TLS Server' cannot sign code: its extended key "
             "usage allows only serverAuth"),
            (["--sign-cert", chain_cert, "--sign-key", chain_key],
             f"CA certificate 'CN=Quorva Server CA' given with the signer in {chain_cert!r} does "
             "not allow code signing under it: its extended key usage allows only serverAuth"),
        ]
        for signing, message in rows:
            with self.subTest(signing[0]):
                output, result = self.pack("refused.exe", *signing)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines(), [f"pack-installer: {message}"])
                self.assertFalse(os.path.exists(output))
        for usages in (None, (ANY_USAGE,)):
            with self.subTest(usages=usages):
                signer = issue("Quorva Broad Signer", self.intermediate, usages=usages)
                output, result = self.pack("broad.exe", *self.signing_options("broad", signer))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.exists(output))

    def signing_options(self, name, signer):
        certificate, key = self.credentials(name, signer)
        return ["--sign-cert", certificate, "--sign-key", key]

    def test_release_recipe(self):
        """The release recipe (docs/releasing.md) with a leaf-only certificate issued after the
        commit it builds: the chain is completed from --ca, and judged at the verified time
        stamp's time, never at the signing time the signer claims."""
        renewed = issue("Quorva Renewed Signer", self.intermediate,
                        valid=(utc(2024, 1, 1), utc(2045, 1, 1)))
        commit_time = int(utc(2023, 6, 1).timestamp())
        package, result = self.pack(
            "release.exe", *self.signing_options("renewed", renewed), "--timestamp-url",
            self.authority.url(), env={"SOURCE_DATE_EPOCH": str(commit_time)})
        self.assertEqual(result.returncode, 0, result.stderr)

        signature = inspect(package, "--ca", self.release_ca, "--tsa-ca", self.tsa_ca)[
            "signature"]
        stamp = signature["time_stamp"]
        self.assertEqual((stamp["kind"], stamp["authority"], stamp["verified"], stamp["problem"]),
                         ("RFC 3161", "CN=Quorva TSA", True, None))
        stamped = datetime.datetime.fromisoformat(stamp["time"])
        self.assertLess(abs(stamped - datetime.datetime.now(datetime.timezone.utc)),
                        datetime.timedelta(hours=1))
        self.assertEqual(signature["signing_time"], "2023-06-01T00:00:00+00:00")
        self.assertEqual((signature["validity_time"], signature["validity_time_source"]),
                         (stamp["time"], "time stamp"))
        self.assertEqual(signature["chain"], ["CN=Quorva Renewed Signer", "CN=Quorva Release CA",
                                              "CN=Quorva Release Root"])
        self.assertEqual((signature["intact"], signature["authentic"], signature["trusted"],
                          signature["problem"], signature["revocation_checked"]),
                         (True, True, True, None, False))
        text = inspect(package, "--ca", self.release_ca, "--tsa-ca", self.tsa_ca,
                       json_report=False)
        self.assertIn(f"  time stamp: {stamp['time']} by CN=Quorva TSA (RFC 3161), verified\n"
                      f"  certificates judged at the time stamp's time, {stamp['time']}\n"
                      "  chain: CN=Quorva Renewed Signer < CN=Quorva Release CA < "
                      "CN=Quorva Release Root\n"
                      "  verified: intact, authentic, trusted\n"
                      "  not checked: revocation (no CRL or OCSP responder is consulted)\n", text)

        # Without --tsa-ca the time stamp is checked against --ca, whose one bundle may hold both
        # roots; without the authority's root it is not verified, and the present time is used.
        rows = [
            (["--ca", self.both], (True, None, "time stamp")),
            (["--ca", self.release_ca], (False, "the certificate CN=Quorva TSA is not signed by "
                                         "any certificate the signature carries or --ca gives",
                                         "present")),
            ([], (False, "no certificate was given to check its authority against (--tsa-ca or "
                  "--ca)", "present")),
        ]
        for arguments, (verified, problem, source) in rows:
            with self.subTest(arguments):
                signature = inspect(package, *arguments)["signature"]
                self.assertEqual((signature["time_stamp"]["verified"],
                                  signature["time_stamp"]["problem"]), (verified, problem))
                if arguments:
                    self.assertEqual(signature["validity_time_source"], source)
                    self.assertTrue(signature["trusted"], signature)
        # Without --ca the leaf-only chain cannot be completed: nothing is authentic.
        self.assertEqual(signature["problem"], "the certificate CN=Quorva Renewed Signer is not "
                         "signed by any certificate the signature carries or --ca gives")
        self.assertEqual((signature["intact"], signature["authentic"]), (True, False))

    def test_nested_signature_reported(self):
        """A signature nested with osslsigncode -nest is listed after the primary one, with its
        own verdict, in the report and in the text."""
        good = issue("Quorva Good Signer", self.intermediate)
        package, result = self.pack("primary.exe", *self.signing_options("good", good))
        self.assertEqual(result.returncode, 0, result.stderr)
        expired = issue("Quorva Expired Signer", self.intermediate,
                        valid=(utc(2020, 1, 1), utc(2021, 1, 1)))
        certificate, key = self.credentials("expired", expired, self.intermediate)
        nested = osslsigncode_sign(package, self.workspace.path("nested.exe"), certificate, key,
                                   signing_time=utc(2020, 6, 1), nest=True)
        report = inspect(nested, "--ca", self.release_ca)
        self.assertEqual([(s["signer"], s["nested"], s["trusted"]) for s in report["signatures"]],
                         [("CN=Quorva Good Signer", False, True),
                          ("CN=Quorva Expired Signer", True, False)])
        self.assertEqual(report["signature"], report["signatures"][0])
        self.assertEqual(report["signatures"][1]["problem"],
                         "the certificate CN=Quorva Expired Signer had expired at the present "
                         "time (2021-01-01 00:00:00 UTC)")
        text = inspect(nested, "--ca", self.release_ca, json_report=False)
        self.assertEqual(re.findall(r"^(\w[\w ]*): (CN=[\w ]+\w) |^  (NOT )?verified: (.*)$", text,
                                    re.M),
                         [("signature", "CN=Quorva Good Signer", "", ""),
                          ("", "", "", "intact, authentic, trusted"),
                          ("nested signature 1", "CN=Quorva Expired Signer", "", ""),
                          ("", "", "", "intact"),
                          ("", "", "NOT ", report["signatures"][1]["problem"])])

    def test_unreadable_tsa_ca(self):
        not_certificates = self.workspace.file("not-certificates.pem", b"hello\n")
        package, _ = self.pack("unsigned.exe")
        result = subprocess.run([INSPECTOR, "--tsa-ca", not_certificates, package],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"inspect-installer: {not_certificates}: no certificate can be "
                             "read: not a PEM or DER certificate\n"))


if __name__ == "__main__":
    tools_support.take_work_directory()
    unittest.main()
