#!/usr/bin/python3
"""Checks that the release tools' statement of the installer's rules agrees with the installer:
its exit codes, the reserved device names of its file-name rule, and the registry and
scratch-directory names the tests that run packages use; and that the tools' file-name rule
refuses what it must.

Usage: installer_rules_test.py [unittest arguments]
"""

import glob
import os
import re
import unittest

from installer_tools import installer_rules
from installer_tools.installer_rules import ExitCode

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
EXIT_STATUS_HEADER = os.path.join(ROOT, "core", "exit_status.h")
# Where the installer states which names are plain file names.
FILE_NAME_HEADER = os.path.join(ROOT, "text", "file_name.h")
# The installer's own sources: every folder of C++ outside the tests.
PRODUCT_FOLDERS = ("text", "platform", "core", "scratch", "payload", "updater", "setup",
                   "installer")


def header_exit_codes(text):
    """NAME -> value of each enumerator of the header's ExitCode."""
    body = re.search(r"\benum\s+ExitCode\b[^{]*\{(.*?)\}", text, re.S)
    if body is None:
        return {}
    return {name: int(value, 0) for name, value in
            re.findall(r"\b([A-Z][A-Z0-9_]*)\s*=\s*(0[xX][0-9a-fA-F]+|\d+)", body.group(1))}


def header_device_names(text):
    """The wide literals of the header's kReservedDeviceNames table, in order."""
    table = re.search(r"\bkReservedDeviceNames\b[^=]*=\s*\{(.*?)\};", text, re.S)
    return [] if table is None else re.findall(r'L"([^"]*)"', table.group(1))


def module_exit_codes():
    return {name: value for name, value in vars(ExitCode).items() if not name.startswith("_")}


def disagreements(header_text, codes):
    """The names whose value in the header differs from codes, or that the header lacks."""
    header = header_exit_codes(header_text)
    return sorted(name for name, value in codes.items() if header.get(name) != value)


def wide_literals(text):
    """The wide string literals of C++ source, their backslash escapes undone."""
    return {re.sub(r"\\(.)", r"\1", body) for body in re.findall(r'L"((?:[^"\\]|\\.)*)"', text)}


def product_literals():
    found = set()
    for folder in PRODUCT_FOLDERS:
        for path in glob.glob(os.path.join(ROOT, folder, "*.[ch]*")):
            with open(path, encoding="utf-8") as stream:
                found |= wide_literals(stream.read())
    return found


def installer_names():
    """The names the tools state, as the installer's sources must spell them: the root key is
    the caller's, and the client-state key is its prefix joined to the stable channel's GUID."""
    names = {name: getattr(installer_rules, name).split("\\", 1)[1]
             for name in ("CLEANUP_KEY", "CLIENT_STATE_KEY")}
    names.update({name: getattr(installer_rules, name) for name in
                  ("CLEANUP_VALUE", "RESULT_VALUE", "SYSTEM_ERROR_VALUE", "SCRATCH_PREFIX")})
    return names


def unspelled(literals, names):
    """The names no literal (or, for a key, no two literals joined) spells."""
    joined = literals | {a + b for a in literals for b in literals if a.endswith("\\")}
    return sorted(name for name, value in names.items() if value not in joined)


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


class FileNames(unittest.TestCase):
    def test_the_tools_device_names_are_the_installers(self):
        with open(FILE_NAME_HEADER, encoding="utf-8") as stream:
            header = header_device_names(stream.read())
        self.assertIn("LPT9", header)
        self.assertEqual(sorted(header), sorted(installer_rules.RESERVED_DEVICE_NAMES))

    def test_a_changed_table_is_read_as_changed(self):
        # The reading itself: a name left out of the header's table must show.
        with open(FILE_NAME_HEADER, encoding="utf-8") as stream:
            header = stream.read()
        self.assertNotIn("COM5", header_device_names(header.replace('L"COM5", ', "")))

    def test_plain_file_names(self):
        cases = [
            # name, plain
            ("BROWSER.PACKED.7Z", True), ("setup.exe", True), ("setup", True),
            ("a..b", True), (".hidden", True), ("versión 7", True), ("setup\u00a0", True),
            ("", False), (".", False), ("..", False), ("setup.", False), ("setup ", False),
            ("setup\\..\\a", False), ("setup/a", False), ("C:setup", False),
            ("setup.exe:stream", False), ("setup\x01", False), ("setup\x1f.exe", False),
            ("setup\t", False),
            # Device names, alone or with any extension, in any case of A to Z.
            ("CON", False), ("con", False), ("Nul.txt", False), ("aux.tar.gz", False),
            ("PRN.", False), ("COM1", False), ("com9.log", False), ("LPT1", False),
            ("lpt9.x", False),
            # Only a device name itself, or one before a dot, is the device.
            ("COM0", True), ("COM10", True), ("LPT", True), ("CONSOLE", True),
            ("CON-1", True), ("xCON", True), ("NUL_", True),
            # Only ASCII letters fold: a dotless capital I is not an i.
            ("COM\u0131", True),
        ]
        for name, plain in cases:
            with self.subTest(name=name):
                self.assertEqual(installer_rules.is_plain_file_name(name), plain)

    def test_previous_versions_between_quotes(self):
        for text, fits in (("12.0.1", True), ("", True), ("12\\0", True), ("12.0.1\\", False),
                           ('12.0.1"x', False), ('"', False), ("\\", False)):
            with self.subTest(text=text):
                self.assertEqual(installer_rules.fits_between_quotes(text), fits)


class RegistryAndScratchNames(unittest.TestCase):
    def test_the_tools_names_are_the_installers(self):
        self.assertEqual(unspelled(product_literals(), installer_names()), [])

    def test_a_changed_name_is_unspelled(self):
        literals = product_literals()
        names = dict(installer_names(), RESULT_VALUE="InstallerOutcome",
                     CLIENT_STATE_KEY=installer_names()["CLIENT_STATE_KEY"].lower())
        self.assertEqual(unspelled(literals, names), ["CLIENT_STATE_KEY", "RESULT_VALUE"])


if __name__ == "__main__":
    unittest.main()
