#!/usr/bin/python3
"""The inspector judges signatures as osslsigncode verify does (with -CAfile and -TSA-CAfile),
which judges as Windows' Authenticode policy does for what both check: a table of signed
packages, each judged by both. The certificates and the time-stamping responder are made here and
answer on the loopback only.

Usage: signature_agreement_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import json
import os
import shutil
import unittest

import tools_support
from installer_tools.inspector.command_line import read_anchors
from installer_tools.inspector.report import inspect
from signing_support import (ANY_USAGE, CODE_SIGNING, SERVER_AUTH, TimeStampServer, issue,
                             issue_authority, issue_time_stamper, osslsigncode_sign,
                             osslsigncode_verdicts, read_signature, replace_signature, utc)
from tools_support import BUILD, Workspace

# A certificate that expired years ago, and a time inside its validity; one issued lately, and a
# time before it.
EXPIRED, INSIDE_EXPIRED = (utc(2020, 1, 1), utc(2021, 1, 1)), utc(2020, 6, 1)
LATE, BEFORE_LATE = (utc(2024, 1, 1), utc(2045, 1, 1)), utc(2023, 6, 1)


def inspect_signatures(path, ca, tsa_ca):
    """The inspector's report on each signature, --ca and --tsa-ca given: in this process, which
    spares a start of the interpreter per case (the command line is code_signing_test's)."""
    anchors = [read_anchors(file) for file in (ca, tsa_ca)]
    return inspect(path, None, *anchors)["signatures"]


def verdicts(signatures):
    """The inspector's verdict on each signature: (trusted, its time stamp verified or None)."""
    return [(s["trusted"], s["time_stamp"] and s["time_stamp"]["verified"]) for s in signatures]


def changed_byte(path, output, needle, occurrence=0):
    """A copy of path with one byte changed inside the occurrence of needle."""
    with open(path, "rb") as stream:
        data = bytearray(stream.read())
    at = -1
    for _ in range(occurrence + 1):
        at = data.index(needle, at + 1)
    data[at + len(needle) - 3] ^= 1
    with open(output, "wb") as stream:
        stream.write(data)
    return output


class AgreementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = workspace = Workspace("agreement")
        cls.unsigned = shutil.copy(os.path.join(BUILD, "bin", "packages", "install_bn.exe"),
                                   workspace.path("unsigned.exe"))
        with open(cls.unsigned, "rb") as stream:
            data = stream.read()
        # Bytes from the middle of the payload, to change one of them in a signed copy.
        cls.payload_sample = data[len(data) // 2:len(data) // 2 + 32]
        # The main chain and the time-stamping authority have RSA keys, as most do; the rest
        # EC keys.
        root = issue_authority("Quorva Test Root", rsa_key=True)
        cls.intermediate = issue_authority("Quorva Test Intermediate", root, rsa_key=True)
        server_intermediate = issue("Quorva Server CA", root, usages=(SERVER_AUTH,), ca=True)
        cls.signers = {
            "good": issue("Quorva Signer", cls.intermediate, rsa_key=True),
            "expired": issue("Quorva Expired Signer", cls.intermediate, valid=EXPIRED),
            "late": issue("Quorva Late Signer", cls.intermediate, valid=LATE),
            "server": issue("Quorva Server Only", cls.intermediate, usages=(SERVER_AUTH,)),
            "unrestricted": issue("Quorva Unrestricted Signer", cls.intermediate, usages=None),
            "any usage": issue("Quorva Any Usage Signer", cls.intermediate, usages=(ANY_USAGE,)),
            "under server CA": issue("Quorva Signer Under Server CA", server_intermediate),
        }
        not_a_ca = issue("Quorva Not A CA", root, usages=None)
        cls.signers["under non-CA"] = issue("Quorva Signer Under Non-CA", not_a_ca)
        cls.carried = {"under server CA": [server_intermediate],
                       "under non-CA": [not_a_ca]}
        tsa_root = issue_authority("Quorva TSA Root")
        cls.authorities = {
            "tsa": TimeStampServer(issue_time_stamper("Quorva TSA", tsa_root, rsa_key=True)),
            "old tsa": TimeStampServer(issue_time_stamper(
                "Quorva Old TSA", tsa_root, valid=(EXPIRED[0], LATE[0]))),
            "code tsa": TimeStampServer(issue_time_stamper(
                "Quorva Code-Signing TSA", tsa_root, usages=(CODE_SIGNING,))),
            "unrestricted tsa": TimeStampServer(issue_time_stamper(
                "Quorva Unrestricted TSA", tsa_root, usages=None)),
        }
        cls.files = {
            "root": workspace.file("root.pem", root.pem()),
            "bundle": workspace.file("bundle.pem", cls.intermediate.pem() + root.pem()),
            "intermediate": workspace.file("intermediate.pem", cls.intermediate.pem()),
            "other": workspace.file("other.pem", issue_authority("Someone Else").pem()),
            "tsa root": workspace.file("tsa-root.pem", tsa_root.pem()),
        }

    @classmethod
    def tearDownClass(cls):
        for authority in cls.authorities.values():
            authority.close()

    def sign(self, name, signer, *, source=None, carry_intermediate=True, stamp=None,
             stamp_at=None, legacy=False, signing_time=None):
        """Signs the unsigned package (or source, nesting) as signers[signer]; stamp names an
        authority of self.authorities."""
        issued = self.signers[signer]
        chain = self.carried.get(signer, [self.intermediate] if carry_intermediate else [])
        certificates = self.workspace.file(
            f"{name}.certs.pem", issued.pem() + b"".join(c.pem() for c in chain))
        key = self.workspace.file(f"{name}.key.pem", issued.key_pem())
        url = None if stamp is None else self.authorities[stamp].url(stamp_at)
        return osslsigncode_sign(source or self.unsigned, self.workspace.path(name),
                                 certificates, key, signing_time=signing_time, time_stamp=url,
                                 legacy_time_stamp=legacy, nest=source is not None)

    def test_agreement(self):
        """Each case: the inspector's verdicts (trusted; time stamp verified) on every signature
        are the expected ones, and osslsigncode's are the same, except on the two cases where
        Windows' rule and osslsigncode's differ (docs/releasing.md names them)."""
        sign, path = self.sign, self.workspace.path
        good = sign("good.exe", "good")
        expired_stamped = sign("expired-stamped.exe", "expired", signing_time=INSIDE_EXPIRED,
                               stamp="tsa", stamp_at=INSIDE_EXPIRED)
        expired_unstamped = sign("expired-unstamped.exe", "expired",
                                 signing_time=utc(2020, 7, 1))
        good_stamped = sign("good-stamped.exe", "good", stamp="tsa", stamp_at=utc(2024, 6, 1))
        expired_legacy = sign("expired-legacy.exe", "expired", signing_time=INSIDE_EXPIRED,
                              stamp="tsa", stamp_at=INSIDE_EXPIRED, legacy=True)
        server = sign("server.exe", "server")
        # The time stamp of one signature moved into another, whose value it does not stamp.
        donor = read_signature(expired_stamped)["content"]["signer_infos"][0]

        def transplant(signature):
            signature["content"]["signer_infos"][0]["unsigned_attrs"] = donor["unsigned_attrs"]
            return signature

        rows = [
            # name, file, --ca, --tsa-ca, expected [(trusted, time stamp verified)], disagreement
            ("good chain, no time stamp", good, "root", "tsa root", [(True, None)], None),
            ("good chain, RFC 3161 time stamp", sign("good-rfc.exe", "good", stamp="tsa"),
             "root", "tsa root", [(True, True)], None),
            ("good chain, Authenticode time stamp",
             sign("good-legacy.exe", "good", stamp="tsa", legacy=True), "root", "tsa root",
             [(True, True)], None),
            ("expired certificate, signing time inside its validity, no time stamp",
             expired_unstamped, "root", "tsa root", [(False, None)], None),
            ("expired certificate, RFC 3161 time stamp inside its validity", expired_stamped,
             "root", "tsa root", [(True, True)], None),
            ("expired certificate, Authenticode time stamp inside its validity", expired_legacy,
             "root", "tsa root", [(True, True)], None),
            ("expired certificate, time stamp after it expired",
             sign("expired-late-stamp.exe", "expired", signing_time=INSIDE_EXPIRED, stamp="tsa",
                  stamp_at=utc(2022, 6, 1)), "root", "tsa root", [(False, True)], None),
            ("certificate not yet valid at the time stamp",
             sign("not-yet.exe", "late", stamp="tsa", stamp_at=BEFORE_LATE), "root", "tsa root",
             [(False, True)], None),
            ("certificate issued after the claimed signing time, stamped now",
             sign("renewed.exe", "late", signing_time=BEFORE_LATE, stamp="tsa"), "root",
             "tsa root", [(True, True)], None),
            ("serverAuth-only certificate", server, "root", "tsa root", [(False, None)], None),
            ("certificate without extended key usage", sign("unrestricted.exe", "unrestricted"),
             "root", "tsa root", [(True, None)], None),
            ("certificate with anyExtendedKeyUsage", sign("any-usage.exe", "any usage"),
             "root", "tsa root", [(True, None)], "osslsigncode refuses anyExtendedKeyUsage"),
            ("intermediate CA restricted to serverAuth",
             sign("under-server-ca.exe", "under server CA"), "root", "tsa root",
             [(False, None)], "osslsigncode ignores a CA's extended key usage"),
            ("issuer that is not a CA", sign("under-non-ca.exe", "under non-CA"), "root",
             "tsa root", [(False, None)], None),
            ("wrong anchor", good, "other", "tsa root", [(False, None)], None),
            ("intermediate only in --ca",
             sign("leaf-only.exe", "good", carry_intermediate=False), "bundle", "tsa root",
             [(True, None)], None),
            ("anchor that is not self-signed", path("leaf-only.exe"), "intermediate",
             "tsa root", [(False, None)], None),
            ("byte changed in the signed content",
             changed_byte(good_stamped, path("content-changed.exe"), self.payload_sample),
             "root", "tsa root", [(False, True)], None),
            ("byte changed in the time stamp's genTime, certificate valid now",
             changed_byte(good_stamped, path("gentime-changed.exe"), b"20240601000000Z"),
             "root", "tsa root", [(True, False)], None),
            ("byte changed in the time stamp's genTime, certificate expired",
             changed_byte(expired_stamped, path("gentime-changed-expired.exe"),
                          b"20200601000000Z"), "root", "tsa root", [(False, False)], None),
            ("byte changed in the Authenticode time stamp's time, certificate expired",
             changed_byte(expired_legacy, path("legacy-time-changed.exe"), b"200601000000Z",
                          occurrence=1), "root", "tsa root", [(False, False)], None),
            ("byte changed in the signer's carried certificate",
             changed_byte(good_stamped, path("signer-changed.exe"), self.signers["good"].der()),
             "root", "tsa root", [(False, True)], None),
            ("byte changed in the carried intermediate",
             changed_byte(good_stamped, path("intermediate-changed.exe"),
                          self.intermediate.der()), "root", "tsa root", [(False, True)], None),
            ("byte changed in the carried intermediate, which --ca also gives",
             path("intermediate-changed.exe"), "bundle", "tsa root", [(True, True)], None),
            ("time stamp of another signature",
             replace_signature(expired_unstamped, path("transplanted.exe"), transplant),
             "root", "tsa root", [(False, False)], None),
            ("time stamp authority not under --tsa-ca", good_stamped, "root", "other",
             [(True, False)], None),
            ("time stamp authority expired since the time stamp",
             sign("old-tsa.exe", "good", stamp="old tsa", stamp_at=utc(2022, 6, 1)), "root",
             "tsa root", [(True, True)], None),
            ("time stamp authority without the time-stamping usage",
             sign("code-tsa.exe", "good", stamp="code tsa"), "root", "tsa root",
             [(True, False)], None),
            ("time stamp authority without extended key usage",
             sign("unrestricted-tsa.exe", "good", stamp="unrestricted tsa"), "root", "tsa root",
             [(True, True)], None),
            ("nested second signature", sign("nested.exe", "good", source=server), "root",
             "tsa root", [(False, None), (True, None)], None),
            ("nested time-stamped signature on a good one",
             sign("nested-stamped.exe", "expired", source=good, signing_time=INSIDE_EXPIRED,
                  stamp="tsa", stamp_at=INSIDE_EXPIRED), "root", "tsa root",
             [(True, None), (True, True)], None),
        ]
        for name, file, ca, tsa_ca, expected, disagreement in rows:
            with self.subTest(name):
                ca, tsa_ca = self.files[ca], self.files[tsa_ca]
                signatures = inspect_signatures(file, ca, tsa_ca)
                reference = osslsigncode_verdicts(file, ca, tsa_ca)
                # The measured table, for the log.
                print(f"{name}: inspector {verdicts(signatures)}, osslsigncode {reference}")
                self.assertEqual(verdicts(signatures), expected, json.dumps(signatures, indent=1))
                self.assertEqual(len(reference), len(expected))
                for (trusted, stamp), (reference_trusted, reference_stamp) in zip(expected,
                                                                                  reference):
                    # Windows' rule and osslsigncode's differ on these: docs/releasing.md names
                    # them.
                    self.assertEqual(reference_trusted, trusted if disagreement is None
                                     else not trusted, disagreement)
                    # osslsigncode says nothing of the time stamp of a file whose digest fails.
                    if reference_stamp is not None:
                        self.assertEqual(reference_stamp, stamp)


if __name__ == "__main__":
    tools_support.take_work_directory()
    unittest.main()
