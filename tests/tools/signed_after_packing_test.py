#!/usr/bin/python3
"""Checks the release path for keys the builder cannot reach (a hardware module): a package
packed unsigned, then signed and time-stamped with osslsigncode, reads in the inspector as one
that the builder signed and time-stamped with the same key. Key files stand in for the module:
osslsigncode's PKCS#11 options change where the key is, not what is signed.

Usage: signed_after_packing_test.py WORK_DIR [unittest arguments]
"""

import json
import os
import subprocess
import time
import unittest

from tools_support import (INSPECTOR, TimeStampAuthority, Workspace, make_certificate,
                           program_bytes, take_work_directory)

DESCRIPTION = "Quorva Browser Installer"


def inspect(path, ca):
    result = subprocess.run([INSPECTOR, "--json", "--ca", ca, path], stdout=subprocess.PIPE,
                            text=True, check=True)
    return json.loads(result.stdout)


def osslsigncode(*arguments):
    subprocess.run(["osslsigncode", *arguments], stdout=subprocess.DEVNULL, check=True)


class SignedAfterPackingTest(unittest.TestCase):
    def test_signed_after_packing(self):
        workspace = Workspace("signed_after")
        cert, key = make_certificate(workspace)
        authority = TimeStampAuthority(workspace)
        self.addCleanup(authority.close)
        archive = workspace.file("browser.packed.7z", os.urandom(120000))
        setup = workspace.file("setup.exe", program_bytes(5000))
        # One signing time for both: the builder's comes from SOURCE_DATE_EPOCH.
        epoch = str(int(time.time()))

        def pack(name, *signing):
            output = workspace.path(name)
            result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                    "--previous-version", "11.0", *signing,
                                    env={"SOURCE_DATE_EPOCH": epoch})
            self.assertEqual(result.returncode, 0, result.stderr)
            return output

        unsigned = pack("unsigned.exe")
        by_builder = pack("by-builder.exe", "--sign-cert", cert, "--sign-key", key)
        stamped_by_builder = pack("stamped-by-builder.exe", "--sign-cert", cert, "--sign-key",
                                  key, "--timestamp-url", authority.url)
        after = workspace.path("after.exe")
        osslsigncode("sign", "-certs", cert, "-key", key, "-h", "sha256", "-n", DESCRIPTION,
                     "-time", epoch, "-in", unsigned, "-out", after)
        stamped_after = workspace.path("stamped-after.exe")
        osslsigncode("add", "-ts", authority.url, "-in", after, "-out", stamped_after)

        with self.subTest("signed"):
            report = inspect(after, cert)
            self.assertEqual(without_moments(report), without_moments(inspect(by_builder, cert)))
            signature = report["signature"]
            self.assertTrue(signature["intact"] and signature["authentic"] and
                            signature["trusted"], signature)
        with self.subTest("signed and time-stamped"):
            # The time stamps were made at different moments; the rest reads the same.
            reports = [inspect(path, cert) for path in (stamped_after, stamped_by_builder)]
            times = [report["signature"]["time_stamp"]["time"] for report in reports]
            self.assertTrue(all(times), times)
            self.assertEqual(without_moments(reports[0]), without_moments(reports[1]))
            self.assertIsNotNone(reports[0]["signature"]["time_stamp"]["authority"])


def without_moments(report):
    """The report without the times that depend on when it was made: the time stamp's, and the
    time its certificates were judged at (that one, or the moment of the inspection)."""
    for signature in report["signatures"] + [report["signature"]]:
        signature["validity_time"] = None
        if signature["time_stamp"] is not None:
            signature["time_stamp"]["time"] = None
    return report


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
