#!/usr/bin/python3
"""Checks what tools/pack-installer refuses, and that a refusal, a failed step or a signal leaves
no output and no work file: bad input, names and versions, an image of 2 GiB, an output that
cannot be written, inputs changed while packed.

Usage: builder_refusals_test.py WORK_DIR [unittest arguments]   (the build tree from $BUILD_DIR)
"""

import os
import resource
import signal
import stat
import subprocess
import time
import unittest

from installer_tools.builder.pe_resources import load_resources, resource_entries
from tools_support import (PACKER, Workspace, fake_build, make_cabinet, program_bytes,
                           real_link_text, take_work_directory)

SETUP_PROGRAM = program_bytes(200)


class RefusalTest(unittest.TestCase):
    def test_refusals(self):
        workspace = Workspace("refusals")
        archive = workspace.file("browser.packed.7z", b"7z archive bytes")
        setup = workspace.file("setup.exe", SETUP_PROGRAM)
        empty = workspace.file("browser.empty", b"")
        empty_setup = workspace.file("setup.empty", b"")
        wrong = workspace.file("archive.7z", b"7z")
        cabinet = make_cabinet(workspace, "setup.exe.cab", program_bytes(300))
        garbage_cabinet = workspace.file("setup.garbage.cab", b"MSCF" + os.urandom(200))
        empty_cabinet = workspace.file(
            "setup.empty.cab",
            bytes.fromhex("4d53434600000000" "2c000000" "00000000" "2c000000" "00000000"
                          "0301" "0100" "0000" "0000" "0000" "2c000000" "0000" "0100"))
        # The cabinet's data block damaged after gcab wrote it: the listing still reads.
        damaged = bytearray(open(make_cabinet(workspace, "setup.d.cab", os.urandom(5000)),
                                 "rb").read())
        for i in range(len(damaged) - 200, len(damaged) - 100):
            damaged[i] ^= 0x5A
        damaged_cabinet = workspace.file("setup.damaged.cab", bytes(damaged))
        folder = workspace.path("browser.folder")
        os.makedirs(folder)
        fifo = workspace.path("out.fifo")
        os.mkfifo(fifo)
        device = workspace.path("out.null")
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        output = workspace.path("refused.exe")
        # Sparse: with the setup, 2 GiB exactly, and 4 GiB less one byte.
        half = workspace.path("browser.half")
        with open(half, "wb") as stream:
            stream.truncate((1 << 31) - len(SETUP_PROGRAM))
        huge = workspace.path("browser.huge")
        with open(huge, "wb") as stream:
            stream.truncate((1 << 32) - 1 - len(SETUP_PROGRAM))
        # Setups that the installer would start and the loader could not.
        text_setup = workspace.file("setup.txt", b"not a program at all")
        dos_only = workspace.file("setup.dos", b"MZ" + bytes(100))
        header_past_end = bytearray(SETUP_PROGRAM[:0x50])
        header_past_end[0x3C:0x40] = (0x48).to_bytes(4, "little")
        header_past_end = workspace.file("setup.cut", bytes(header_past_end))
        library = bytearray(SETUP_PROGRAM)
        library[0x56:0x58] = (0x2022).to_bytes(2, "little")
        library = workspace.file("setup.dll", bytes(library))
        long_name = "browser" + "x" * 253  # 260 units
        wide_name = "browser" + "\U0001F600" * 126 + "x"  # 7 + 252 + 1 = 260 UTF-16 units
        # The archive name "browser.packed.7z" leaves 1039 - 103 units for the version.
        too_long_version = "1" * 937
        base = {"--archive": archive, "--setup": setup, "--output": output}
        # (what, changed arguments, environment, part of the message)
        rows = [
            ("missing archive", {"--archive": workspace.path("browser.none")}, None, "is missing"),
            ("missing setup", {"--setup": workspace.path("setup.none")}, None, "is missing"),
            ("archive is a directory", {"--archive": folder}, None, "not a regular file"),
            ("empty archive", {"--archive": empty}, None, "is empty"),
            ("empty setup", {"--setup": empty_setup}, None, "is empty"),
            ("archive file name without prefix", {"--archive": wrong}, None,
             "begin with 'browser'"),
            ("setup name without prefix", {"--setup-name": "install.exe"}, None,
             "begin with 'setup'"),
            ("names of the other role", {"--archive-name": "setup.7z"}, None,
             "begin with 'browser'"),
            ("prefix not at the start", {"--archive-name": "xbrowser"}, None,
             "begin with 'browser'"),
            ("name of 260 units", {"--archive-name": long_name}, None, "260 UTF-16 units"),
            ("name of 260 units with surrogates", {"--archive-name": wide_name}, None,
             "260 UTF-16"),
            ("path separator", {"--archive-name": "browser/x"}, None, "characters a file name"),
            ("backslash", {"--setup-name": "setup\\x"}, None, "characters a file name"),
            ("stream colon", {"--archive-name": "browser.7z:s"}, None, "characters a file name"),
            ("quote", {"--archive-name": 'browser"x'}, None, "characters a file name"),
            ("control character", {"--setup-name": "setup\tx"}, None, "characters a file name"),
            ("name that is not UTF-8", {"--archive-name": "browser\udcff"}, None,
             "not valid text"),
            ("trailing dot", {"--archive-name": "browser."}, None, "ends with a dot"),
            ("trailing space", {"--setup-name": "setup.exe "}, None, "ends with a dot or a space"),
            ("unknown archive type", {"--archive-type": "B8"}, None, "--archive-type"),
            ("lower-case setup type", {"--setup-type": "bn"}, None, "--setup-type"),
            ("BL setup named like its expansion",
             {"--setup": cabinet, "--setup-name": "Setup.exe"}, None, "clashes"),
            ("B7 setup named like the new setup program", {"--setup-type": "B7"}, None,
             "clashes"),
            ("previous version that ends its quotes",
             {"--previous-version": '1" --system-level --x="'}, None, "quote"),
            ("previous version with a line feed", {"--previous-version": "1\n2"}, None,
             "control characters"),
            ("previous version with DEL", {"--previous-version": "1\x7f"}, None,
             "control characters"),
            ("previous version that no command line holds",
             {"--previous-version": too_long_version}, None, "at most 936"),
            ("previous version of 260 units for a B7 setup",
             {"--previous-version": "1" * 260, "--setup-type": "B7", "--setup-name": "setup.b7"},
             None, "at most 259"),
            ("cabinet signature and garbage", {"--setup": garbage_cabinet}, None,
             "setup cabinet"),
            ("cabinet without a file", {"--setup": empty_cabinet}, None, "holds no file"),
            ("cabinet with damaged data", {"--setup": damaged_cabinet}, None,
             "cannot be read back whole"),
            ("output directory missing", {"--output": workspace.path("none/out.exe")}, None,
             "cannot write output"),
            ("output is a directory", {"--output": folder}, None, "is a directory"),
            ("output is a named pipe", {"--output": fifo}, None, "not a regular file"),
            ("output is a device node", {"--output": device}, None, "not a regular file"),
            ("output is an input", {"--output": setup}, None, "is the setup file"),
            ("payload of 2 GiB", {"--archive": half}, None, "no image of 2 GiB"),
            ("payload of 4 GiB less one byte", {"--archive": huge}, None, "no image of 2 GiB"),
            ("BN setup that is text", {"--setup": text_setup, "--setup-type": "BN"}, None,
             "not a Windows program: it has no DOS header"),
            ("BN setup with a DOS header only", {"--setup": dos_only, "--setup-type": "BN"},
             None, "not a Windows program: it has no PE header"),
            ("BN setup whose PE header lies past its end",
             {"--setup": header_past_end, "--setup-type": "BN"}, None, "past the end"),
            ("BN setup that is a library", {"--setup": library, "--setup-type": "BN"}, None,
             "not marked as an executable"),
            ("product version of three numbers", {"--product-version": "12.0.1"}, None,
             "is not four numbers of 0 to 65535"),
            ("product version of five numbers", {"--product-version": "12.0.1.0.0"}, None,
             "four numbers"),
            ("product version past 65535", {"--product-version": "12.65536.0.0"}, None,
             "four numbers"),
            ("negative product version", {"--product-version": "12.-1.0.0"}, None,
             "four numbers"),
            ("product version with an empty number", {"--product-version": "12..0.0"}, None,
             "four numbers"),
            ("product version with non-ASCII digits", {"--product-version": "12.\u0661.0.0"},
             None, "four numbers"),
            ("description without signing", {"--sign-description": "x"}, None,
             "--sign-description needs --sign-cert"),
            ("time stamp without signing", {"--timestamp-url": "http://127.0.0.1:1/"}, None,
             "--timestamp-url needs --sign-cert"),
        ]
        # SOURCE_DATE_EPOCH that cannot be used as given: no number, a sign, a fraction,
        # before the DOS dates of the cabinet, past the signing time's UTCTime, huge.
        rows += [(f"SOURCE_DATE_EPOCH {value!r}", {}, {"SOURCE_DATE_EPOCH": value},
                  "is not whole seconds from 315532800 (1980-01-01) to 2524607999")
                 for value in ("yesterday", "-1", "+1700000000", " 1700000000", "1700000000.5",
                               "1_700_000_000", "\u0661\u0667\u0660\u0660\u0660\u0660\u0660"
                               "\u0660\u0660\u0660", "315532799", "2524608000",
                               "99999999999999999999")]
        rows += [
            ("missing argument", {"--output": None}, None, "--output"),
            ("key without certificate", {"--sign-key": setup}, None, "go together"),
            ("missing certificate", {"--sign-cert": workspace.path("none.pem"),
                                     "--sign-key": setup}, None, "is missing"),
        ]
        before = sorted(os.listdir(workspace.directory))
        for what, changes, env, message in rows:
            with self.subTest(what):
                arguments = dict(base, **changes)
                command = [part for key, value in arguments.items() if value is not None
                           for part in (key, value)]
                result = workspace.pack(*command, env=env)
                lines = result.stderr.splitlines()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(message, lines[0])
                self.assertFalse(os.path.exists(output))
                self.assertEqual(sorted(os.listdir(workspace.directory)), before)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))
        with open(setup, "rb") as stream:
            self.assertEqual(stream.read(), SETUP_PROGRAM)

    def test_previous_version_boundaries(self):
        """The longest version the shortest command line holds, per archive switch."""
        workspace = Workspace("previous_boundaries")
        archive = workspace.file("browser.packed.7z", b"archive")
        setup = workspace.file("setup.exe", program_bytes(100))
        output = workspace.path("out.exe")
        # "C:\QX_xxxxx.tmp\setup.exe" --install-archive="C:\QX_xxxxx.tmp\BROWSER.PACKED.7Z"
        # --previous-version="" takes 103 units (108 with --uncompressed-archive) of 1039.
        for archive_type, longest in (("B7", 936), ("BN", 931)):
            for length, accepted in ((longest, True), (longest + 1, False)):
                with self.subTest(archive_type=archive_type, length=length):
                    result = workspace.pack("--archive", archive, "--setup", setup,
                                            "--setup-type", "BN", "--archive-type", archive_type,
                                            "--output", output, "--previous-version",
                                            "7" * length)
                    self.assertEqual(result.returncode == 0, accepted, result.stderr)


    def assert_refused_cleanly(self, result, message, output):
        """One line with the message, no output, and no work file beside it."""
        lines = result.stderr.splitlines()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(message, lines[0])
        self.assertFalse(os.path.lexists(output))
        self.assertEqual([n for n in os.listdir(os.path.dirname(output))
                          if n.startswith(".")], [])

    def test_image_of_2_gib(self):
        """The limit comes from the image's layout: an archive that leaves the image one page
        short of 2 GiB is the largest; 8 bytes more (the payload's alignment) are refused,
        although archive and setup together stay well under 2 GiB."""
        workspace = Workspace("image_limit")
        archive = workspace.file("browser.7z", os.urandom(1000))
        setup = workspace.file("setup.exe", SETUP_PROGRAM)
        small = workspace.path("small.exe")
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", small,
                                "--setup-type", "BN")
        self.assertEqual(result.returncode, 0, result.stderr)
        pe = load_resources(small)
        setup_entry = next(e for kind, _, e in resource_entries(pe) if kind == "BN" and
                           e.Size == len(SETUP_PROGRAM))
        payload_end = setup_entry.OffsetToData + setup_entry.Size
        # What follows the payload's last page in memory (nothing, unless sections move up).
        tail = pe.OPTIONAL_HEADER.SizeOfImage - (-(-payload_end // 4096) * 4096)
        pe.close()
        os.unlink(small)
        largest = 1000 + ((1 << 31) - tail - 4096 - payload_end) // 8 * 8
        big = workspace.path("browser.big")
        with open(big, "wb") as stream:
            stream.truncate(largest + 8)  # sparse
        self.assertLess(largest + 8 + len(SETUP_PROGRAM), 1 << 31)
        output = workspace.path("big.exe")
        result = workspace.pack("--archive", big, "--setup", setup, "--output", output,
                                "--setup-type", "BN")
        self.assert_refused_cleanly(result, f"would take {1 << 31} bytes in memory; Windows "
                                    f"loads no image of 2 GiB", output)

    def test_output_that_cannot_be_written(self):
        """A full filesystem (a small tmpfs of its own) or a file size limit: one line naming
        the output and the reason, and nothing left beside it."""
        workspace = Workspace("full")
        archive = workspace.file("browser.7z", os.urandom(3 << 20))
        setup = workspace.file("setup.exe", SETUP_PROGRAM)
        arguments = ["--archive", archive, "--setup", setup]
        mount = workspace.path("mount")
        os.makedirs(mount)
        output = os.path.join(mount, "installer.exe")
        # Mounts a 1 MiB tmpfs in a mount namespace of its own, packs into it, lists what is
        # left there.
        script = ('mount -t tmpfs -o size=1m none "$0" || exit 99; "$@"; code=$?; '
                  'ls -A "$0"; exit $code')
        full = subprocess.run(["unshare", "-m", "sh", "-c", script, mount, PACKER, *arguments,
                               "--output", output],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        with self.subTest("full filesystem"):
            if full.returncode == 99:
                self.skipTest(f"no tmpfs can be mounted here: {full.stderr.strip()}")
            self.assertEqual(full.returncode, 1, full.stderr)
            self.assertEqual(full.stderr.splitlines(),
                             [f"pack-installer: cannot write output {output!r}: "
                              f"No space left on device"])
            self.assertEqual(full.stdout, "", "left in the full filesystem")
        with self.subTest("file size limit"):
            limited = workspace.path("limited.exe")
            result = subprocess.run(
                [PACKER, *arguments, "--output", limited], stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (2 << 20, 2 << 20)))
            self.assert_refused_cleanly(result, f"cannot write output {limited!r}: File too large",
                                        limited)

    def test_input_changed_while_packed(self):
        """A linker stand-in changes an input after the builder checked it and before it is
        read: rewritten to the same size, replaced by a file of the same size, grown, cut."""
        link_text = real_link_text()
        compiler = next(line.split(" ", 1)[1] for line in link_text.splitlines()
                        if line.startswith("compiler "))
        # Each closes its file before the exec, which would drop what a buffer still holds.
        changes = {
            "rewritten": "with open(p, 'r+b') as f: f.seek(0x60); f.write(b'changed')",
            "replaced": "data = open(p, 'rb').read()\n"
                        "with open(p + '.new', 'wb') as f:\n"
                        "    f.write(data[:0x60] + data[0x60:][::-1])\n"
                        "os.replace(p + '.new', p)",
            "grown": "with open(p, 'ab') as f: f.write(b'more')",
            "cut": "os.truncate(p, os.path.getsize(p) - 1)",
        }
        for role in ("archive", "setup"):
            for what, change in changes.items():
                with self.subTest(role=role, change=what):
                    workspace = Workspace(f"changed_{role}_{what}")
                    archive = workspace.file("browser.7z", os.urandom(20000))
                    setup = workspace.file("setup.exe", SETUP_PROGRAM)
                    changed = archive if role == "archive" else setup
                    # Written long ago, so that a rewrite now changes the modification time
                    # however coarse the file system's clock.
                    os.utime(changed, (1000000000, 1000000000))
                    linker = workspace.file("linker", (
                        f"#!/usr/bin/python3\nimport os, sys\np = {changed!r}\n{change}\n"
                        f"os.execvp({compiler!r}, [{compiler!r}] + sys.argv[1:])\n").encode())
                    os.chmod(linker, 0o755)
                    build = fake_build(workspace, linker, link_text)
                    output = workspace.path("installer.exe")
                    result = workspace.pack("--archive", archive, "--setup", setup, "--output",
                                            output, "--setup-type", "BN",
                                            env={"BUILD_DIR": build})
                    self.assert_refused_cleanly(result, f"{changed!r} changed", output)


class StoppedTest(unittest.TestCase):
    def test_failed_link_leaves_nothing(self):
        workspace = Workspace("failed_link")
        build = fake_build(workspace, "/bin/false")
        archive = workspace.file("browser.7z", b"archive")
        setup = workspace.file("setup.exe", program_bytes(100))
        output = workspace.path("out", "installer.exe")
        os.makedirs(os.path.dirname(output))
        result = workspace.pack("--archive", archive, "--setup", setup, "--output", output,
                                env={"BUILD_DIR": build})
        self.assertEqual(result.returncode, 1)
        self.assertIn("false failed with exit code 1", result.stderr.splitlines()[-1])
        self.assertEqual(os.listdir(os.path.dirname(output)), [])

    def test_signal_during_link_leaves_nothing(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal.Signals(number).name):
                workspace = Workspace(f"stopped_{number}")
                # A linker that says it has started and then waits to be stopped.
                started = workspace.path("started")
                linker = workspace.file("linker", f"#!/bin/sh\n: > {started}\nexec sleep 600\n"
                                        .encode())
                os.chmod(linker, 0o755)
                build = fake_build(workspace, linker)
                archive = workspace.file("browser.7z", os.urandom(100000))
                setup = workspace.file("setup.exe", program_bytes(100))
                output = workspace.path("out", "installer.exe")
                os.makedirs(os.path.dirname(output))
                with subprocess.Popen([PACKER, "--archive", archive, "--setup", setup,
                                       "--output", output], stderr=subprocess.PIPE,
                                      env=dict(os.environ, BUILD_DIR=build)) as packer:
                    # The link has begun once the linker leaves its mark.
                    while not os.path.exists(started):
                        if packer.poll() is not None:
                            self.fail(f"packer ended early: {packer.stderr.read()}")
                        time.sleep(0.01)
                    packer.send_signal(number)
                    packer.wait()
                self.assertEqual(packer.returncode, -number)
                self.assertEqual(os.listdir(os.path.dirname(output)), [])


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
