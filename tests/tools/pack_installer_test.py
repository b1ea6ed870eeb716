#!/usr/bin/env python3
"""Checks tools/pack-installer on Linux: what it refuses, and the resources it writes.

Usage: pack_installer_test.py WORK_DIR   (the build tree comes from $BUILD_DIR)
Prints one line per failed check and a final "N passed, M failed".
"""

import mmap
import os
import shutil
import struct
import subprocess
import sys
import time

from check_results import Results

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKER = os.path.join(ROOT, "tools", "pack-installer")
RT_RCDATA = 10
RT_MANIFEST = 24


def read_resources(path):
    """Maps (type, name) to the bytes of the resource's first language in a PE file's .rsrc.

    Types and names are str for string identifiers and int otherwise.
    """
    with open(path, "rb") as stream, mmap.mmap(stream.fileno(), 0, access=mmap.ACCESS_READ) as pe:
        header = struct.unpack_from("<I", pe, 0x3C)[0]
        assert pe[header:header + 4] == b"PE\0\0"
        sections, optional_size = struct.unpack_from("<H12xH", pe, header + 6)
        optional = header + 24
        assert struct.unpack_from("<H", pe, optional)[0] == 0x20B  # PE32+
        rsrc_rva = struct.unpack_from("<I", pe, optional + 112 + 2 * 8)[0]
        table = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            table.append(struct.unpack_from("<8xIIII", pe, entry))  # vsize, rva, raw size, raw ptr

        def offset(rva):
            for vsize, start, raw_size, raw in table:
                if start <= rva < start + max(vsize, raw_size):
                    return raw + rva - start
            raise ValueError(f"RVA {rva:#x} outside every section")

        base = offset(rsrc_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<12xHH", pe, base + directory)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", pe, base + directory + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", pe, at)[0]
                    key = pe[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                _, data = next(entries(languages & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", pe, base + data)
                found[(kind, name)] = pe[offset(rva):offset(rva) + size]
        return found


def payload_of(resources):
    return {key: value for key, value in resources.items() if isinstance(key[0], str)}


class Workspace:
    def __init__(self, directory):
        self.directory = directory
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)

    def path(self, *names):
        return os.path.join(self.directory, *names)

    def file(self, name, data):
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def pack(self, *arguments, env=None):
        return subprocess.run([PACKER, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=dict(os.environ, **(env or {})))


def cabinet_listing(workspace, data):
    cabinet = workspace.file("listed.cab", data)
    listing = subprocess.run(["cabextract", "-l", cabinet], stdout=subprocess.PIPE, text=True)
    content = subprocess.run(["cabextract", "-q", "-p", cabinet], stdout=subprocess.PIPE).stdout
    # One "size | date time | name" line per file, after the dashed rule.
    lines = listing.stdout.splitlines()
    rule = next((i for i, line in enumerate(lines) if line.startswith("---")), len(lines))
    files = [line for line in lines[rule + 1:] if " | " in line]
    return files, content


def test_refusals(results, workspace):
    archive = workspace.file("browser.packed.7z", b"7z archive bytes")
    setup = workspace.file("setup.exe", b"MZ setup program")
    empty = workspace.file("browser.empty", b"")
    empty_setup = workspace.file("setup.empty", b"")
    wrong = workspace.file("archive.7z", b"7z")
    cabinet = workspace.file("setup.exe.cab", b"MSCF cabinet")
    folder = workspace.path("browser.folder")
    os.makedirs(folder)
    output = workspace.path("refused.exe")
    huge = workspace.path("browser.huge")
    with open(huge, "wb") as stream:
        stream.truncate((1 << 32) - 2)  # sparse; with the setup's 16 bytes just over 4 GiB
    long_name = "browser" + "x" * 253  # 260 units
    wide_name = "browser" + "\U0001F600" * 126 + "x"  # 7 + 252 + 1 = 260 UTF-16 units
    base = {"--archive": archive, "--setup": setup, "--output": output}
    # (what, changed arguments, environment, part of the message)
    rows = [
        ("missing archive", {"--archive": workspace.path("browser.none")}, None, "is missing"),
        ("missing setup", {"--setup": workspace.path("setup.none")}, None, "is missing"),
        ("archive is a directory", {"--archive": folder}, None, "not a regular file"),
        ("empty archive", {"--archive": empty}, None, "is empty"),
        ("empty setup", {"--setup": empty_setup}, None, "is empty"),
        ("archive file name without prefix", {"--archive": wrong}, None, "begin with 'browser'"),
        ("setup name without prefix", {"--setup-name": "install.exe"}, None, "begin with 'setup'"),
        ("names of the other role", {"--archive-name": "setup.7z"}, None, "begin with 'browser'"),
        ("prefix not at the start", {"--archive-name": "xbrowser"}, None, "begin with 'browser'"),
        ("name of 260 units", {"--archive-name": long_name}, None, "260 UTF-16 units"),
        ("name of 260 units with surrogates", {"--archive-name": wide_name}, None, "260 UTF-16"),
        ("path separator", {"--archive-name": "browser/x"}, None, "characters a file name"),
        ("backslash", {"--setup-name": "setup\\x"}, None, "characters a file name"),
        ("stream colon", {"--archive-name": "browser.7z:s"}, None, "characters a file name"),
        ("quote", {"--archive-name": 'browser"x'}, None, "characters a file name"),
        ("control character", {"--setup-name": "setup\tx"}, None, "characters a file name"),
        ("name that is not UTF-8", {"--archive-name": "browser\udcff"}, None, "not valid text"),
        ("trailing dot", {"--archive-name": "browser."}, None, "ends with a dot"),
        ("trailing space", {"--setup-name": "setup.exe "}, None, "ends with a dot or a space"),
        ("unknown archive type", {"--archive-type": "B8"}, None, "unknown archive type"),
        ("lower-case setup type", {"--setup-type": "bn"}, None, "unknown setup type"),
        ("BL setup named like its expansion",
         {"--setup": cabinet, "--setup-name": "Setup.exe"}, None, "clashes"),
        ("B7 setup named like the new setup program", {"--setup-type": "B7"}, None, "clashes"),
        ("output directory missing", {"--output": workspace.path("none/out.exe")}, None,
         "cannot write output"),
        ("output is a directory", {"--output": folder}, None, "is a directory"),
        ("output is an input", {"--output": setup}, None, "is the setup file"),
        ("payload of 4 GiB", {"--archive": huge}, None, "4 GiB or more"),
        ("unusable SOURCE_DATE_EPOCH", {}, {"SOURCE_DATE_EPOCH": "yesterday"},
         "SOURCE_DATE_EPOCH"),
        ("missing argument", {"--output": None}, None, "--output"),
    ]
    before = sorted(os.listdir(workspace.directory))
    for what, changes, env, message in rows:
        arguments = dict(base, **changes)
        command = [part for key, value in arguments.items() if value is not None
                   for part in (key, value)]
        result = workspace.pack(*command, env=env)
        lines = result.stderr.splitlines()
        results.check(result.returncode != 0, f"refusal '{what}': exit code 0")
        results.check(len(lines) == 1 and message in lines[0],
                      f"refusal '{what}': message {result.stderr!r} lacks {message!r}")
        results.check(not os.path.exists(output) and sorted(os.listdir(workspace.directory)) ==
                      before, f"refusal '{what}': left a file behind")
    with open(setup, "rb") as stream:
        results.check(stream.read() == b"MZ setup program", "refusal overwrote an input")


def test_failed_link(results, workspace):
    # A build tree whose linker always fails: the failure comes after the temporary files exist.
    build = workspace.path("build")
    os.makedirs(os.path.join(build, "packable"))
    with open(os.path.join(build, "packable", "installer.link"), "w") as stream:
        stream.write(f"compiler /bin/false\nwindres x86_64-w64-mingw32-windres\n"
                     f"resource_script {ROOT}/resources/installer.rc\n"
                     f"resource_option -I{ROOT}/resources\n")
    archive = workspace.file("browser.7z", b"archive")
    setup = workspace.file("setup.exe", b"MZ")
    output = workspace.path("out", "installer.exe")
    os.makedirs(os.path.dirname(output))
    result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                            env={"BUILD_DIR": build})
    lines = result.stderr.splitlines()
    results.check(result.returncode != 0, "failed link: exit code 0")
    results.check(lines and "false failed with exit code 1" in lines[-1],
                  f"failed link: message {result.stderr!r}")
    results.check(os.listdir(os.path.dirname(output)) == [], "failed link: left files behind")


def test_layout(results, workspace):
    archive_bytes = os.urandom(70000)
    setup_bytes = b"MZ" + os.urandom(5000)
    archive = workspace.file("browser.packed.7z", archive_bytes)
    setup = workspace.file("setup.exe", setup_bytes)
    mixed_setup = workspace.file("Setup-Fake.exe", setup_bytes)
    cabinet = workspace.file("setup.cab", b"MSCF" + os.urandom(100))
    output = workspace.path("installer.exe")

    # The shipped layout: a 7z archive and a setup program wrapped into a cabinet.
    result = workspace.pack("--archive", archive, "--setup", setup, "--output", output)
    if results.check(result.returncode == 0, f"default pack failed: {result.stderr}"):
        resources = read_resources(output)
        payload = payload_of(resources)
        results.check(sorted(payload) == [("B7", "BROWSER.PACKED.7Z"), ("BL", "SETUP.EX_")],
                      f"default payload names: {sorted(payload)}")
        results.check(payload.get(("B7", "BROWSER.PACKED.7Z")) == archive_bytes,
                      "archive resource differs from the archive")
        files, content = cabinet_listing(workspace, payload.get(("BL", "SETUP.EX_"), b""))
        results.check(len(files) == 1 and files[0].endswith(" | setup.exe"),
                      f"cabinet listing: {files!r}")
        results.check(content == setup_bytes, "cabinet does not hold the setup program")
        results.check((RT_RCDATA, 1) not in resources, "previous version written unasked")
        results.check((RT_MANIFEST, 1) in resources and (16, 1) in resources,
                      "the installer's manifest or version block is missing")
        results.check(os.access(output, os.X_OK), "output is not executable")

    # (archive type, setup type, setup file, extra arguments, expected payload keys); a plain
    # setup file of type BL is wrapped into a cabinet, every other input is embedded unchanged.
    at_limit = "browser" + "\U0001F600" * 126  # 259 units
    rows = [
        ("BL", "BN", mixed_setup, [], [("BL", "BROWSER.PACKED.7Z"), ("BN", "SETUP-FAKE.EXE")]),
        ("BN", "B7", mixed_setup, [], [("B7", "SETUP-FAKE.EXE"), ("BN", "BROWSER.PACKED.7Z")]),
        ("B7", "BL", cabinet, [], [("B7", "BROWSER.PACKED.7Z"), ("BL", "SETUP.CAB")]),
        ("B7", "BL", setup, ["--setup-name", "setup.cab", "--archive-name", "Browser überall.7z"],
         [("B7", "BROWSER ÜBERALL.7Z"), ("BL", "SETUP.CAB")]),
        ("BN", "BN", setup, ["--archive-name", "browser" + "y" * 252, "--setup-name", "SETUP"],
         [("BN", "BROWSER" + "Y" * 252), ("BN", "SETUP")]),
        ("B7", "BN", setup, ["--archive-name", at_limit], [("B7", at_limit.upper()),
                                                             ("BN", "SETUP.EXE")]),
    ]
    for archive_type, setup_type, setup_file, extra, expected in rows:
        label = f"{archive_type}/{setup_type} {os.path.basename(setup_file)} {extra}"
        result = workspace.pack("--archive", archive, "--setup", setup_file, "--output", output,
                                "--archive-type", archive_type, "--setup-type", setup_type, *extra)
        if not results.check(result.returncode == 0, f"{label}: {result.stderr}"):
            continue
        payload = payload_of(read_resources(output))
        results.check(sorted(payload) == expected, f"{label}: names {sorted(payload)}")
        archive_key = next((k for k in payload if k[1].startswith("BROWSER")), None)
        setup_key = next((k for k in payload if k[1].startswith("SETUP")), None)
        results.check(payload.get(archive_key) == archive_bytes, f"{label}: archive bytes")
        with open(setup_file, "rb") as stream:
            setup_data = stream.read()
        embedded = payload.get(setup_key, b"")
        if setup_type == "BL" and not setup_data.startswith(b"MSCF"):
            files, embedded = cabinet_listing(workspace, embedded)
            results.check(len(files) == 1 and files[0].endswith(" | setup.exe"),
                          f"{label}: cabinet listing {files!r}")
        results.check(embedded == setup_data, f"{label}: setup bytes")


def test_previous_version(results, workspace):
    archive = workspace.file("browser.7z", b"archive")
    setup = workspace.file("setup.exe", b"MZ")
    output = workspace.path("previous.exe")
    for text, expected in [("71.0.3578.98", "71.0.3578.98".encode("utf-16-le") + b"\0\0"),
                           ("", b"\0\0"),
                           ("版本 7", "版本 7".encode("utf-16-le") + b"\0\0")]:
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                "--previous-version", text)
        if results.check(result.returncode == 0, f"previous version {text!r}: {result.stderr}"):
            data = read_resources(output).get((RT_RCDATA, 1))
            results.check(data == expected, f"previous version {text!r}: resource {data!r}")


def test_deterministic(results, workspace):
    archive = workspace.file("browser.packed.7z", os.urandom(50000))
    setup = workspace.file("setup.exe", b"MZ" + os.urandom(3000))
    builds = []
    for index, (mtime, epoch) in enumerate([(1000000000, None), (1600000000, None),
                                            (1000000000, "1700000000"),
                                            (1600000000, "1700000000")]):
        # The setup file's own modification time must not reach the cabinet, and a clock stamp
        # anywhere would differ after a second.
        os.utime(setup, (mtime, mtime))
        time.sleep(1.1)
        output = workspace.path(f"build{index}.exe")
        env = {"SOURCE_DATE_EPOCH": epoch} if epoch else None
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                "--previous-version", "1.0", env=env)
        results.check(result.returncode == 0, f"build {index}: {result.stderr}")
        with open(output, "rb") as stream:
            builds.append(stream.read())
    results.check(builds[0] == builds[1], "same inputs, different installers")
    results.check(builds[2] == builds[3], "same inputs and SOURCE_DATE_EPOCH, different installers")
    results.check(builds[0] != builds[2], "SOURCE_DATE_EPOCH does not reach the cabinet date")
    files, _ = cabinet_listing(workspace, payload_of(read_resources(workspace.path("build2.exe")))
                               .get(("BL", "SETUP.EX_"), b""))
    results.check(len(files) == 1 and "| 14.11.2023 22:13:20 |" in files[0],
                  f"cabinet date: {files!r}")


def test_large_payload(results, workspace):
    size = 101 * 1024 * 1024
    archive = workspace.path("browser.large.7z")
    with open(archive, "wb") as stream:
        for _ in range(size // (1 << 20)):
            stream.write(os.urandom(1 << 20))
    setup = workspace.file("setup.exe", b"MZ" + os.urandom(1000))
    output = workspace.path("large.exe")
    result = workspace.pack("--archive", archive, "--setup", setup, "--output", output)
    if results.check(result.returncode == 0, f"large pack: {result.stderr}"):
        data = read_resources(output).get(("B7", "BROWSER.LARGE.7Z"))
        with open(archive, "rb") as stream:
            results.check(data is not None and len(data) == size and data == stream.read(),
                          "the 101 MiB archive resource differs from the archive")
    shutil.rmtree(workspace.directory)


def main():
    work = os.path.abspath(sys.argv[1])
    results = Results()
    for test in (test_refusals, test_failed_link, test_layout, test_previous_version, test_deterministic,
                 test_large_payload):
        test(results, Workspace(os.path.join(work, test.__name__)))
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
