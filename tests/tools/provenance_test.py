#!/usr/bin/python3
"""Checks the provenance statement: what pack-installer --provenance writes, and
inspect-installer --provenance holding a package against it, also one signed after packing.

Usage: provenance_test.py WORK_DIR [unittest arguments]   (build tree from $BUILD_DIR)
"""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import unittest

import pefile

from tools_support import (INSPECTOR, PACKER, ROOT, TimeStampAuthority, Workspace,
                           make_certificate, program_bytes, read_bytes, take_work_directory,
                           write_bytes)

WORK = None
# 2023-11-14 22:13:20 UTC.
EPOCH = "1700000000"


def sha256(path):
    return hashlib.sha256(read_bytes(path)).hexdigest()


def pack(packer, *arguments, env=None):
    return subprocess.run([packer, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, **(env or {})))


def check(package, statement, *arguments):
    return subprocess.run([INSPECTOR, "--json", package, "--provenance", statement, *arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def by_role(descriptors, role):
    return [d for d in descriptors if d["annotations"]["role"] == role]


def osslsigncode(*arguments):
    subprocess.run(["osslsigncode", *arguments], stdout=subprocess.DEVNULL, check=True)


def certificate_table(path):
    """(file offset, size) of the certificate table, as the security directory entry gives it."""
    pe = pefile.PE(path, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    pe.close()
    return entry.VirtualAddress, entry.Size


def grown_by_three(source, destination):
    """source with its last section's data 3 bytes longer, and so a length that is no multiple
    of 8, with the PE checksum as pefile computes it."""
    pe = pefile.PE(source)
    pe.sections[-1].SizeOfRawData += 3
    data = bytearray(pe.write() + b"\x5a\xa5\x5a")
    pe.close()
    pe = pefile.PE(data=bytes(data))
    struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_file_offset() + 0x40,
                     pe.generate_checksum())
    pe.close()
    return write_bytes(destination, data)


class ProvenanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.archive = write_bytes(os.path.join(WORK, "browser.7z"), os.urandom(50000))
        cls.setup = write_bytes(os.path.join(WORK, "setup.exe"), program_bytes(4000))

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
        first = read_bytes(statement)
        self.pack("plain", *arguments)
        self.assertEqual(read_bytes(statement), first)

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
        other_archive = write_bytes(os.path.join(WORK, "other", "browser.7z"), os.urandom(50000))
        other_package, _ = self.pack("other", archive=other_archive)
        document = json.loads(read_bytes(statement))

        def edited(name, change):
            copy = json.loads(json.dumps(document))
            change(copy)
            return write_bytes(os.path.join(WORK, name + ".json"), json.dumps(copy).encode())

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

    def test_signed_after_packing(self):
        """A package packed unsigned and signed afterwards (stamped, given a nested signature,
        padded before its certificate table) matches through the unsigned image inside it; a
        byte changed anywhere but in the signature still fails."""
        workspace = Workspace("signed-after")
        cert, key = make_certificate(workspace)
        second_cert, second_key = make_certificate(workspace, "second")
        authority = TimeStampAuthority(workspace)
        self.addCleanup(authority.close)
        unsigned, statement = self.pack("signed-after")

        def signed(source, name, *arguments):
            output = workspace.path(name)
            osslsigncode(*arguments, "-in", source, "-out", output)
            return output

        def sign(source, name):
            return signed(source, name, "sign", "-certs", cert, "-key", key, "-h", "sha256")

        def changed(source, name, offset, data):
            content = read_bytes(source)
            content[offset:offset + len(data)] = data
            return write_bytes(workspace.path(name), content)

        signed_package = sign(unsigned, "signed.exe")
        stamped = signed(signed_package, "stamped.exe", "add", "-ts", authority.url)
        nested = signed(signed_package, "nested.exe", "sign", "-nest", "-certs", second_cert,
                        "-key", second_key, "-h", "sha256")
        # A file whose length is no multiple of 8: osslsigncode pads it before the table.
        odd = grown_by_three(unsigned, workspace.path("odd.exe"))
        odd_statement = json.loads(read_bytes(statement))
        odd_statement["subject"][0]["digest"]["sha256"] = sha256(odd)
        odd_statement = write_bytes(workspace.path("odd.json"), json.dumps(odd_statement).encode())
        padded = sign(odd, "padded.exe")
        table_offset, _ = certificate_table(padded)
        self.assertEqual((table_offset, read_bytes(padded)[len(read_bytes(odd)):table_offset]),
                         (len(read_bytes(odd)) + 5, bytes(5)))
        # One byte of the archive's, in the middle of the resource.
        archive_byte = read_bytes(signed_package).index(read_bytes(self.archive)[:64]) + 25000
        payload_changed = changed(signed_package, "payload-changed.exe", archive_byte,
                                  bytes([read_bytes(signed_package)[archive_byte] ^ 1]))
        after_table = write_bytes(workspace.path("after-table.exe"),
                                  read_bytes(signed_package) + bytes(8))
        padding_changed = changed(padded, "padding-changed.exe", table_offset - 1, b"\1")

        cases = [
            # package, statement, what of it is a subject
            (unsigned, statement, "file"),
            (signed_package, statement, "unsigned image"),
            (stamped, statement, "unsigned image"),
            (nested, statement, "unsigned image"),
            (padded, odd_statement, "unsigned image"),
            (payload_changed, statement, None),
            (after_table, statement, None),
            (padding_changed, odd_statement, None),
        ]
        for package, statement_path, subject_match in cases:
            with self.subTest(os.path.basename(package)):
                result = check(package, statement_path, "--require", "provenance")
                self.assertEqual(result.returncode, 0 if subject_match else 3, result.stderr)
                provenance = json.loads(result.stdout)["provenance"]
                self.assertEqual(provenance["subject_match"], subject_match)
                if subject_match:
                    self.assertEqual(provenance["differences"], [])
                else:
                    self.assertIn("no subject is the package", provenance["differences"][0])
        # The signatures were added, not broken on the way.
        for package in (signed_package, stamped, nested, padded):
            signatures = json.loads(check(package, statement).stdout)["signatures"]
            self.assertEqual([s["intact"] for s in signatures],
                             [True, True] if package == nested else [True])

    def test_source_commit(self):
        """The source commit is named when the tools' checkout is a clean work tree, and only
        then."""
        checkout = os.path.join(WORK, "checkout")
        shutil.copytree(os.path.join(ROOT, "tools"), os.path.join(checkout, "tools"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        git = ["git", "-C", checkout, "-c", "user.name=Test", "-c", "user.email=test@invalid"]
        subprocess.run([*git, "init", "-q"], check=True)
        write_bytes(os.path.join(checkout, ".gitignore"), b"__pycache__/\n")
        subprocess.run([*git, "add", "-A"], check=True)
        subprocess.run([*git, "commit", "-q", "-m", "tools"], check=True)
        commit = subprocess.run([*git, "rev-parse", "HEAD"], stdout=subprocess.PIPE, text=True,
                                check=True).stdout.strip()
        packer = os.path.join(checkout, "tools", "pack-installer")
        for state, expected in (("clean", [{"gitCommit": commit}]), ("changed", [])):
            with self.subTest(state):
                if state == "changed":
                    write_bytes(os.path.join(checkout, "notes.txt"), b"not committed")
                statement = os.path.join(WORK, f"source-{state}.json")
                result = pack(packer, "--archive", self.archive, "--setup", self.setup,
                              "--output", os.path.join(WORK, f"source-{state}.exe"),
                              "--provenance", statement)
                self.assertEqual(result.returncode, 0, result.stderr)
                dependencies = json.loads(read_bytes(statement))["predicate"]["buildDefinition"][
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
