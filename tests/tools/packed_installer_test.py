#!/usr/bin/env python3
"""Packs installers with tools/pack-installer and runs them under Wine, checking what they extract.

Usage: packed_installer_test.py WORK_DIR   (the build tree comes from $BUILD_DIR)

The runs use a Wine prefix of their own, so that the cleanup value they set cannot meet the
registry tests of the shared prefix. Prints one line per failed check and "N passed, M failed".
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

from check_results import Results

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKER = os.path.join(ROOT, "tools", "pack-installer")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
CLEANUP_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaBrowser"
SCRATCH_NAME = re.compile(r"QX_[0-9A-Fa-f]{5}\.tmp")
ARCHIVE_NAME = "BROWSER.PACKED.7Z"


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([os.path.join(ROOT, "cmake", "wine-up"), prefix], env=self.env,
                       check=True)

    def run(self, *command):
        return subprocess.run([WINE, *command], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)


def write_random(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as stream:
        while size:
            chunk = os.urandom(min(size, 1 << 20))
            digest.update(chunk)
            stream.write(chunk)
            size -= len(chunk)
    return digest.digest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(1 << 20), b""):
            digest.update(chunk)
    return digest.digest()


def run_packed(results, wine, directory, archive, setup, archive_type, setup_type,
               archive_name=ARCHIVE_NAME):
    """Packs and runs one installer; returns (exit code, {file name: digest} of its scratch
    directory), or None when it could not be packed or left no single scratch directory."""
    label = f"archive {archive_type} / setup {setup_type}"
    os.makedirs(directory)
    installer = os.path.join(directory, "installer.exe")
    packed = subprocess.run([PACKER, "--archive", archive, "--setup", setup, "--output", installer,
                             "--archive-type", archive_type, "--setup-type", setup_type,
                             "--archive-name", archive_name],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not results.check(packed.returncode == 0, f"{label}: packing failed: {packed.stdout}"):
        return None
    code = wine.run(installer)
    scratch = [name for name in os.listdir(directory) if name != "installer.exe"]
    if not results.check(len(scratch) == 1 and SCRATCH_NAME.fullmatch(scratch[0]),
                         f"{label}: exit code {code}, beside the installer: {scratch}"):
        return None
    folder = os.path.join(directory, scratch[0])
    return code, {name: file_digest(os.path.join(folder, name)) for name in os.listdir(folder)}


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    results = Results()
    wine = Wine(os.path.join(work, "wineprefix"))
    try:
        # "0" keeps what the installer extracted, so that it can be compared here.
        results.check(wine.run("reg", "add", CLEANUP_KEY, "/v", "BrowserInstallerCleanup",
                               "/t", "REG_SZ", "/d", "0", "/f") == 0, "cannot set the cleanup value")
        archive = os.path.join(work, "archive.7z")
        archive_digest = write_random(archive, 300000)
        # Not a program: whatever the launch does with it, the extracted bytes are what count.
        setup = os.path.join(work, "setup-program")
        setup_digest = write_random(setup, 40000)
        expected = {ARCHIVE_NAME: archive_digest, "setup.exe": setup_digest}

        for archive_type in ("B7", "BL", "BN"):
            for setup_type in ("BL", "BN"):
                label = f"archive {archive_type} / setup {setup_type}"
                outcome = run_packed(results, wine, os.path.join(work, archive_type + setup_type),
                                     archive, setup, archive_type, setup_type)
                if outcome:
                    results.check(outcome[1] == expected,
                                  f"{label}: exit code {outcome[0]}, scratch directory holds "
                                  f"{sorted(outcome[1])}, or their bytes differ")

        # A B7 setup needs the installed setup program to rebuild it; there is none here.
        outcome = run_packed(results, wine, os.path.join(work, "B7B7"), archive, setup, "B7", "B7")
        if outcome:
            results.check(outcome[0] != 0, "archive B7 / setup B7: reported success")

        # The platform looks names up in upper case, non-ASCII letters included; a name stored
        # with a lower-case letter would never be found.
        outcome = run_packed(results, wine, os.path.join(work, "unicode"), archive, setup, "BN",
                             "BN", archive_name="Browser-über.7z")
        if outcome:
            results.check(outcome[1] == {"BROWSER-ÜBER.7Z": archive_digest,
                                         "setup.exe": setup_digest},
                          f"non-ASCII archive name: exit code {outcome[0]}, scratch directory "
                          f"holds {sorted(outcome[1])}, or their bytes differ")

        # A payload over 100 MB, mapped and written straight from the resource.
        large = os.path.join(work, "large.7z")
        large_digest = write_random(large, 101 * 1024 * 1024)
        outcome = run_packed(results, wine, os.path.join(work, "large"), large, setup, "B7", "BN")
        os.unlink(large)
        if outcome:
            results.check(outcome[1] == {ARCHIVE_NAME: large_digest, "setup.exe": setup_digest},
                          f"101 MiB archive: scratch directory holds {sorted(outcome[1])}, "
                          "or their bytes differ")
    finally:
        wine.stop()
    if not results.failed:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
