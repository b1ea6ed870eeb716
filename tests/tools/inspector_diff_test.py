#!/usr/bin/python3
"""Checks inspect-installer --diff: what it lists between two packages and its exit status (0 for
the same payload and signer, 1 when they differ, 2 when a package cannot be read).

Usage: inspector_diff_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import hashlib
import json
import os
import shutil
import subprocess
import unittest

from tools_support import INSPECTOR, PACKER, program_bytes, take_work_directory, write_bytes

WORK = None


def diff(old, new, *arguments):
    return subprocess.run([INSPECTOR, "--diff", old, new, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


class DiffTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.archive = write_bytes(os.path.join(WORK, "browser.7z"), os.urandom(40000))
        os.makedirs(os.path.join(WORK, "other"))
        cls.other_archive = write_bytes(os.path.join(WORK, "other", "browser.7z"),
                                        os.urandom(40001))
        cls.setup = write_bytes(os.path.join(WORK, "setup.exe"), program_bytes(3000))
        cls.cert = os.path.join(WORK, "cert.pem")
        cls.key = os.path.join(WORK, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        cls.key, "-out", cls.cert, "-days", "30", "-subj",
                        "/CN=Quorva Diff Signer"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pack(self, name, *arguments, archive=None):
        output = os.path.join(WORK, name)
        subprocess.run([PACKER, "--archive", archive or self.archive, "--setup", self.setup,
                        "--output", output, *arguments], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        return output

    def test_equal_packages(self):
        """The same inputs packed twice, and a package against itself: nothing listed as
        changed, exit status 0."""
        first, second = self.pack("first.exe"), self.pack("second.exe")
        for old, new in ((first, second), (first, first)):
            result = diff(old, new, "--json")
            self.assertEqual(result.returncode, 0, result.stderr)
            report = json.loads(result.stdout)
            self.assertTrue(report["same_payload_and_signer"])
            self.assertEqual(report["resources"], {"added": [], "removed": [], "changed": []})
            self.assertFalse(any(report[field]["changed"] for field in (
                "product_version", "previous_version", "signer", "time_stamp", "extraction")))
        text = diff(first, second).stdout
        self.assertIn("payload and signer: the same", text)
        self.assertNotIn("resource", text)

    def test_changed_packages(self):
        """Each change is listed with both sides; the payload and the signer decide the exit
        status, the versions alone do not."""
        base = self.pack("base.exe")
        archive = {"type": "B7", "name": "BROWSER.7Z"}
        cases = {
            # name: (package, exit status, what the JSON shows)
            "another archive": (
                self.pack("archive.exe", archive=self.other_archive), 1,
                lambda r: r["resources"]["changed"] == [dict(
                    archive, old={"size": 40000, "sha256": sha256(self.archive),
                                  "problem": None},
                    new={"size": 40001, "sha256": sha256(self.other_archive),
                         "problem": None})]),
            "a BN setup in place of the BL cabinet": (
                self.pack("bn.exe", "--setup-type", "BN"), 1,
                lambda r: ([(x["type"], x["name"]) for x in r["resources"]["removed"]],
                           [(x["type"], x["name"]) for x in r["resources"]["added"]]) ==
                ([("BL", "SETUP.EX_")], [("BN", "SETUP.EXE")])),
            "a previous version": (
                self.pack("previous.exe", "--previous-version", "11.0"), 1,
                lambda r: r["previous_version"] == {"old": None, "new": "11.0", "changed": True}
                and [x["type"] for x in r["resources"]["added"]] == [10]),
            "signed": (
                self.pack("signed.exe", "--sign-cert", self.cert, "--sign-key", self.key), 1,
                lambda r: r["signer"] == {"old": None, "new": "CN=Quorva Diff Signer",
                                          "changed": True} and not any(r["resources"].values())),
            "only the product version": (
                self.pack("version.exe", "--product-version", "12.0.2.0"), 0,
                lambda r: r["product_version"] == {"old": "1.0.0.0", "new": "12.0.2.0",
                                                   "changed": True}),
        }
        for name, (package, status, holds) in cases.items():
            with self.subTest(name):
                result = diff(base, package, "--json")
                self.assertEqual(result.returncode, status, result.stderr)
                report = json.loads(result.stdout)
                self.assertEqual(report["same_payload_and_signer"], status == 0)
                self.assertTrue(holds(report), json.dumps(report, indent=1))
        text = diff(base, cases["another archive"][0]).stdout.splitlines()
        self.assertIn("resource B7 'BROWSER.7Z': changed", text)
        self.assertIn(f"  new: 40001 bytes, sha256 {sha256(self.other_archive)}", text)
        self.assertEqual(text[-1], "payload and signer: differ")

    def test_unreadable_packages(self):
        """A package that is missing or no program: one line, exit status 2, on either side."""
        base = self.pack("readable.exe")
        text = write_bytes(os.path.join(WORK, "notes.txt"), b"not a program\n")
        for old, new in ((base, os.path.join(WORK, "missing.exe")), (text, base)):
            with self.subTest(old=old, new=new):
                result = diff(old, new)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual(result.stdout, "")


def sha256(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
