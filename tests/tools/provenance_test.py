#!/usr/bin/python3
"""Checks the provenance statement: what pack-installer --provenance writes, and
inspect-installer --provenance holding a package against it.

Usage: provenance_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import hashlib
import json
import os
import shutil
import subprocess
import unittest

from tools_support import INSPECTOR, PACKER, ROOT, program_bytes, take_work_directory

WORK = None
# 2023-11-14 22:13:20 UTC.
EPOCH = "1700000000"


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def pack(packer, *arguments, env=None):
    return subprocess.run([packer, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, **(env or {})))


def check(package, statement, *arguments):
    return subprocess.run([INSPECTOR, "--json", package, "--provenance", statement, *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def by_role(descriptors, role):
    return [d for d in descriptors if d["annotations"]["role"] == role]


class ProvenanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.archive = write(os.path.join(WORK, "browser.7z"), os.urandom(50000))
        cls.setup = write(os.path.join(WORK, "setup.exe"), program_bytes(4000))

    def pack(self, name, *arguments, archive=None):
        output, statement = os.path.join(WORK, name + ".exe"), os.path.join(WORK, name + ".json")
        result = pack(PACKER, "--archive", archive or self.archive, "--setup", self.setup,
                      "--output", output, "--provenance", statement, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return output, statement

    def test_statement(self):
        """Subject, dependencies, options and times; the same inputs give the same bytes."""
        arguments = ["--previous-version", "11.0", "--product-version", "12.0.1.0"]
        package, statement = self.pack("plain", *arguments)
        first = read(statement)
        self.pack("plain", *arguments)
        self.assertEqual(read(statement), first)

        document = json.loads(first)
        self.assertEqual(document["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(document["predicateType"], "https://slsa.dev/provenance/v1")
        self.assertEqual(document["subject"],
                         [{"name": "plain.exe", "digest": {"sha256": sha256(package)}}])
        definition = document["predicate"]["buildDefinition"]
        self.assertEqual(definition["externalParameters"], {
            "archive": self.archive, "setup": self.setup, "output": package,
            "previous-version": "11.0", "product-version": "12.0.1.0"})
        dependencies = definition["resolvedDependencies"]
        archive, = by_role(dependencies, "archive")
        self.assertEqual((archive["name"], archive["digest"]),
                         ("browser.7z", {"sha256": sha256(self.archive)}))
        self.assertEqual(archive["annotations"], {"role": "archive", "resourceType": "B7",
                                                  "resourceName": "BROWSER.7Z"})
        setup, = by_role(dependencies, "setup")
        self.assertEqual(setup["digest"], {"sha256": sha256(self.setup)})
        self.assertEqual(setup["annotations"]["packedIn"], "cabinet")
        installer, = by_role(dependencies, "installer")
        self.assertRegex(installer["digest"]["sha256"], "^[0-9a-f]{64}$")
        self.assertTrue(installer["annotations"]["linkedFrom"])
        run = document["predicate"]["runDetails"]
        self.assertEqual(run["metadata"], {"startedOn": "2023-11-14T22:13:20Z",
                                           "finishedOn": "2023-11-14T22:13:20Z"})
        # The cabinet the builder made is what the package carries.
        report = json.loads(subprocess.run([INSPECTOR, "--json", package],
                                           stdout=subprocess.PIPE, check=True).stdout)
        carried = next(r for r in report["resources"] if r["type"] == "BL")
        cabinet, = by_role(run["byproducts"], "setup")
        self.assertEqual(cabinet["digest"], {"sha256": carried["sha256"]})

    def test_checked_against_packages(self):
        """A statement that matches, and ones whose subject, archive, setup program or cabinet
        differ from the package: each difference named, and --require provenance fails."""
        package, statement = self.pack("checked")
        bn_package, bn_statement = self.pack("bn", "--setup-type", "BN")
        os.makedirs(os.path.join(WORK, "other"), exist_ok=True)
        other_archive = write(os.path.join(WORK, "other", "browser.7z"), os.urandom(50000))
        other_package, _ = self.pack("other", archive=other_archive)
        document = json.loads(read(statement))

        def edited(name, change):
            copy = json.loads(json.dumps(document))
            change(copy)
            return write(os.path.join(WORK, name + ".json"), json.dumps(copy).encode())

        def dependency(copy, role):
            return by_role(copy["predicate"]["buildDefinition"]["resolvedDependencies"],
                           role)[0]

        zeros = "0" * 64
        cases = [
            # package, statement, words of each difference
            (package, statement, []),
            (bn_package, bn_statement, []),
            (package, edited("subject", lambda c: c["subject"][0]["digest"].update(
                sha256=zeros)), ["no subject is the package"]),
            (package, edited("archive", lambda c: dependency(c, "archive")["digest"].update(
                sha256=zeros)), ["the archive resource B7 'BROWSER.7Z' has sha256"]),
            (package, edited("program", lambda c: dependency(c, "setup")["digest"].update(
                sha256=zeros)), ["the program in the setup resource BL 'SETUP.EX_'"]),
            (package, edited("cabinet", lambda c: c["predicate"]["runDetails"]["byproducts"][0][
                "digest"].update(sha256=zeros)), ["the statement's cabinet has " + zeros]),
            (other_package, statement, ["no subject is the package",
                                        "the archive resource B7 'BROWSER.7Z' has sha256"]),
        ]
        for package_path, statement_path, differences in cases:
            with self.subTest(package=os.path.basename(package_path),
                              statement=os.path.basename(statement_path)):
                result = check(package_path, statement_path)
                self.assertEqual(result.returncode, 0, result.stderr)
                provenance = json.loads(result.stdout)["provenance"]
                self.assertEqual(provenance["matches"], not differences)
                self.assertEqual(len(provenance["differences"]), len(differences),
                                 provenance["differences"])
                for words, found in zip(differences, provenance["differences"]):
                    self.assertIn(words, found)
                gated = check(package_path, statement_path, "--require", "provenance")
                if differences:
                    self.assertNotIn(gated.returncode, (0, 1), gated.stderr)
                    self.assertIn("provenance", gated.stderr)
                else:
                    self.assertEqual(gated.returncode, 0, gated.stderr)

    def test_source_commit(self):
        """The source commit is named when the tools' checkout is a clean work tree, and only
        then."""
        checkout = os.path.join(WORK, "checkout")
        shutil.copytree(os.path.join(ROOT, "tools"), os.path.join(checkout, "tools"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        git = ["git", "-C", checkout, "-c", "user.name=Test", "-c", "user.email=test@invalid"]
        subprocess.run([*git, "init", "-q"], check=True)
        write(os.path.join(checkout, ".gitignore"), b"__pycache__/\n")
        subprocess.run([*git, "add", "-A"], check=True)
        subprocess.run([*git, "commit", "-q", "-m", "tools"], check=True)
        commit = subprocess.run([*git, "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                                check=True).stdout.strip()
        packer = os.path.join(checkout, "tools", "pack-installer")
        for state, expected in (("clean", [{"gitCommit": commit}]), ("changed", [])):
            with self.subTest(state):
                if state == "changed":
                    write(os.path.join(checkout, "notes.txt"), b"not committed")
                statement = os.path.join(WORK, f"source-{state}.json")
                result = pack(packer, "--archive", self.archive, "--setup", self.setup,
                              "--output", os.path.join(WORK, f"source-{state}.exe"),
                              "--provenance", statement)
                self.assertEqual(result.returncode, 0, result.stderr)
                dependencies = json.loads(read(statement))["predicate"]["buildDefinition"][
                    "resolvedDependencies"]
                self.assertEqual([d["digest"] for d in by_role(dependencies, "source")],
                                 expected)

    def test_refused(self):
        """A statement that cannot be written, or that would replace an input: one line, and
        neither the installer nor a statement is left."""
        output = os.path.join(WORK, "refused.exe")
        cases = {os.path.join(WORK, "missing", "statement.json"): "cannot write provenance",
                 self.archive: "is the archive file",
                 WORK: "is a directory"}
        for statement, words in cases.items():
            with self.subTest(words):
                before = sorted(os.listdir(WORK))
                result = pack(PACKER, "--archive", self.archive, "--setup", self.setup,
                              "--output", output, "--provenance", statement)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(sorted(os.listdir(WORK)), before)


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
