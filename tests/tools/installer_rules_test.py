#!/usr/bin/python3
"""Checks that the release tools' statement of the installer's rules agrees with the installer.

Usage: installer_rules_test.py [unittest arguments]
"""

import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from installer_rules import ExitCode  # noqa: E402

EXIT_STATUS_HEADER = os.path.join(ROOT, "core", "exit_status.h")


def header_exit_codes(text):
    """NAME -> value of each enumerator of the header's ExitCode."""
    body = re.search(r"\benum\s+ExitCode\b[^{]*\{(.*?)\}", text, re.S)
    if body is None:
        return {}
    return {name: int(value, 0) for name, value in
            re.findall(r"\b([A-Z][A-Z0-9_]*)\s*=\s*(0[xX][0-9a-fA-F]+|\d+)", body.group(1))}


def module_exit_codes():
    return {name: value for name, value in vars(ExitCode).items() if not name.startswith("_")}


def disagreements(header_text, codes):
    """The names whose value in the header differs from codes, or that the header lacks."""
    header = header_exit_codes(header_text)
    return sorted(name for name, value in codes.items() if header.get(name) != value)


class ExitCodes(unittest.TestCase):
    def setUp(self):
        with open(EXIT_STATUS_HEADER, encoding="utf-8") as stream:
            self.header = stream.read()

    def test_the_tools_codes_are_the_installers(self):
        codes = module_exit_codes()
        self.assertIn("PATH_TOO_LONG", codes)
        self.assertIn("PATH_TOO_LONG", header_exit_codes(self.header))
        self.assertEqual(disagreements(self.header, codes), [])

    def test_a_changed_or_missing_code_is_a_disagreement(self):
        # The comparison itself, on the real header edited: it must not pass what differs.
        codes = module_exit_codes()
        changed = re.sub(r"\bPATH_TOO_LONG\s*=\s*\d+", "PATH_TOO_LONG = 199", self.header)
        self.assertEqual(disagreements(changed, codes), ["PATH_TOO_LONG"])
        missing = re.sub(r"\bSETUP_EXTRACTION_FAILED\s*=\s*\d+,", "", self.header)
        self.assertEqual(disagreements(missing, codes), ["SETUP_EXTRACTION_FAILED"])


if __name__ == "__main__":
    unittest.main()
