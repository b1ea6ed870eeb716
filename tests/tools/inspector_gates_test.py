#!/usr/bin/python3
"""Checks the inspector's gates (--require, --expect-exit) and exit codes, its JSON report's
schema, and that docs/releasing.md describes every field the JSON report holds.

Usage: inspector_gates_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import json
import os
import re
import subprocess
import unittest

from tools_support import (INSPECTOR, ROOT, TimeStampAuthority, Workspace, make_certificate,
                           program_bytes, take_work_directory)

# A folder from which the installer's paths no longer fit: the payload stage ends with 108.
LONG_RUN_DIRECTORY = "C:\\" + "d" * 240
PATH_TOO_LONG = 108


def inspect(path, *arguments):
    return subprocess.run([INSPECTOR, *arguments, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def field_paths(value, prefix=""):
    """The dotted paths of every field of a JSON value, "[]" standing for a list's items."""
    paths = set()
    if isinstance(value, dict):
        for key, item in value.items():
            path = f"{prefix}.{key}" if prefix else key
            paths.add(path)
            paths |= field_paths(item, path)
    elif isinstance(value, list):
        for item in value:
            paths |= field_paths(item, prefix + "[]")
    return paths


class GatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("gates")
        archive = cls.workspace.file("browser.7z", os.urandom(3000))
        setup = cls.workspace.file("setup.exe", program_bytes(2000))
        cls.cert, key = make_certificate(cls.workspace)
        cls.other_cert, _ = make_certificate(cls.workspace, "other")
        authority = TimeStampAuthority(cls.workspace)
        cls.tsa_cert = authority.cert
        cls.packages = {}
        cls.statement = cls.workspace.path("unsigned.intoto.json")
        try:
            for name, options in (
                    ("unsigned", ["--provenance", cls.statement]),
                    ("signed", ["--sign-cert", cls.cert, "--sign-key", key]),
                    ("stamped", ["--sign-cert", cls.cert, "--sign-key", key, "--timestamp-url",
                                 authority.url]),
                    # Another release: its statement's payload is not this one's.
                    ("other", ["--product-version", "12.0.2.0"])):
                output = cls.workspace.path(f"{name}.exe")
                result = cls.workspace.pack("--archive", archive, "--setup", setup,
                                            "--previous-version", "11.0", "--output", output,
                                            *options)
                assert result.returncode == 0, result.stderr
                cls.packages[name] = output
        finally:
            authority.close()
        cls.packages["not a program"] = cls.workspace.file("text.exe", b"hello\n")

    def test_gates(self):
        """Each gate alone and together: the exit code, the verdicts in the report (text and
        JSON alike) and one line on standard error for each gate that failed."""
        cases = [
            # package, arguments, exit code, {requirement: held}, expected exit held
            ("unsigned", [], 0, {}, None),
            ("unsigned", ["--require", "intact"], 3, {"intact": False}, None),
            ("signed", ["--require", "intact,authentic"], 0,
             {"intact": True, "authentic": True}, None),
            # Nothing is trusted without --ca, and only what --ca names.
            ("signed", ["--require", "trusted"], 3, {"trusted": False}, None),
            ("signed", ["--require", "trusted", "--ca", self.other_cert], 3, {"trusted": False},
             None),
            ("signed", ["--require", "intact,authentic,trusted", "--ca", self.cert], 0,
             {"intact": True, "authentic": True, "trusted": True}, None),
            ("signed", ["--require", "trusted", "--require", "timestamped", "--ca", self.cert], 3,
             {"trusted": True, "timestamped": False}, None),
            # A time stamp whose authority is not trusted is no time stamp to rely on.
            ("stamped", ["--require", "timestamped", "--ca", self.cert], 3,
             {"timestamped": False}, None),
            ("stamped", ["--require", "timestamped,trusted", "--ca", self.cert, "--tsa-ca",
                         self.tsa_cert], 0, {"timestamped": True, "trusted": True}, None),
            ("unsigned", ["--provenance", self.statement, "--require", "provenance"], 0,
             {"provenance": True}, None),
            ("other", ["--provenance", self.statement, "--require", "provenance"], 3,
             {"provenance": False}, None),
            ("unsigned", ["--expect-exit", "0"], 0, {}, True),
            ("unsigned", ["--expect-exit", "112"], 4, {}, False),
            ("unsigned", ["--expect-exit", str(PATH_TOO_LONG), "--run-directory",
                          LONG_RUN_DIRECTORY], 0, {}, True),
            ("unsigned", ["--expect-exit", "0", "--run-directory", LONG_RUN_DIRECTORY], 4, {},
             False),
            # Both fail: the requirement's code, and both named.
            ("unsigned", ["--require", "authentic", "--expect-exit", "112"], 3,
             {"authentic": False}, False),
            ("signed", ["--require", "intact", "--expect-exit", "112"], 4, {"intact": True},
             False),
        ]
        for package, arguments, code, required, expected in cases:
            with self.subTest(package=package, arguments=arguments):
                path = self.packages[package]
                failed = sum(not held for held in required.values()) + (expected is False)
                for output in ("json", "text"):
                    result = inspect(path, *arguments, *(["--json"] if output == "json" else []))
                    self.assertEqual(result.returncode, code, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), failed, result.stderr)
                    self.assertTrue(all(line.startswith(f"inspect-installer: {path}: ")
                                        for line in lines), result.stderr)
                    if output == "text":
                        for name, held in required.items():
                            self.assertRegex(result.stdout, rf"(?m)^required {name}: " +
                                             ("holds$" if held else "does NOT hold: ."))
                        continue
                    report = json.loads(result.stdout)
                    self.assertEqual(report["schema"], 1)
                    self.assertEqual({v["name"]: v["held"] for v in report["requirements"]},
                                     required)
                    for verdict in report["requirements"]:
                        self.assertEqual(verdict["problem"] is None, verdict["held"])
                    if expected is None:
                        self.assertIsNone(report["expected_exit"])
                    else:
                        self.assertEqual(report["expected_exit"]["held"], expected)

    def test_unusable_input_and_bad_command_lines(self):
        """A file the loader would not start is 1 whatever the gates; a wrong gate is 2."""
        result = inspect(self.packages["not a program"], "--json", "--require", "intact",
                         "--expect-exit", "0")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(json.loads(result.stdout),
                         {"schema": 1, "loadable": False, "problem": "not a Windows program "
                                                                     "(no MZ header)"})
        unsigned = self.packages["unsigned"]
        for arguments in (["--require", "signed"], ["--require", "intact,signed"],
                          ["--expect-exit", "x"], ["--expect-exit", "-1"],
                          ["--expect-exit", str(1 << 32)], ["--require", "provenance"],
                          ["--extract", self.workspace.path("out"), "--expect-exit", "0"],
                          ["--diff", unsigned, unsigned, "--require", "intact"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([INSPECTOR, *arguments] + (
                    [] if "--diff" in arguments else [unsigned]), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertNotIn("Traceback", result.stderr)
        # Every requirement the help lists is one the command line takes.
        listed = re.findall(r"(?m)^  (\w+) +.+$",
                            inspect("", "--help").stdout.split("requirements")[1]
                            .split("exit codes:")[0])
        self.assertEqual(listed, ["intact", "authentic", "trusted", "timestamped", "provenance"])
        self.assertEqual(inspect(self.packages["signed"], "--require", ",".join(listed),
                                 "--ca", self.cert, "--provenance", self.statement).returncode, 3)

    def test_readme_describes_every_field(self):
        """Every field of the JSON report, of every kind of package, is in the release engineers'
        page of the documentation."""
        with open(os.path.join(ROOT, "docs", "releasing.md"), encoding="utf-8") as stream:
            readme = stream.read()
        paths = set()
        for package, arguments in (
                ("signed", ["--require", "intact", "--expect-exit", "0"]),
                ("stamped", []),
                ("unsigned", ["--run-directory", "C:\\x", "--provenance", self.statement]),
                ("not a program", [])):
            result = inspect(self.packages[package], "--json", *arguments)
            paths |= field_paths(json.loads(result.stdout))
        # Present in every report above, whatever else is.
        self.assertTrue({"schema", "signature.time_stamp.time", "resources[].cabinet_file",
                         "requirements[].held", "expected_exit.code",
                         "provenance.differences"} <= paths, paths)
        # Each item of signatures has the fields of signature, which the page lists once.
        paths = {re.sub(r"^signatures\[\]\.", "signature.", path) for path in paths}
        self.assertEqual(sorted(p for p in paths if f"`{p}`" not in readme), [])

    def test_every_json_document_names_its_schema(self):
        unsigned, signed = self.packages["unsigned"], self.packages["signed"]
        for arguments in (["--diff", unsigned, signed],
                          [unsigned, "--extract", self.workspace.path("extracted")]):
            with self.subTest(arguments[0]):
                result = subprocess.run([INSPECTOR, "--json", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertIn(result.returncode, (0, 1), result.stderr)
                self.assertEqual(json.loads(result.stdout)["schema"], 1)


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
