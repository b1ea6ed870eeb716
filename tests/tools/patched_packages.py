"""Packages that the builder made, patched in place as a damaged download or a builder's fault
would leave them, and run under Wine in a prefix of their own.

A run's installer lies two folders deep in a tree of its own, so that a file written anywhere
outside its scratch directory (beside it, or a folder above) shows in the tree afterwards. The
stand-in setup records its arguments as the platform's splitter reads them.
"""

import collections
import os
import re
import shutil
import struct
import subprocess

from installer_tools.builder.pe_resources import load_resources
from installer_tools.installer_rules import (CLIENT_STATE_KEY, PREVIOUS_VERSION_ID, RT_RCDATA,
                                             SYSTEM_ERROR_VALUE)
from tools_support import BUILD, PACKER, Wine

FAKE_SETUP = os.path.join(BUILD, "bin", "fake_setup.exe")
ERROR_VALUE = "InstallerError"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Run:
    """What one run did: its exit code; the failure note's exit code and system error (None
    when it left none); every file in its tree afterwards, relative to the tree; and the
    argument lists setup received, one per start."""

    def __init__(self, code, note, files, setup_arguments):
        self.code = code
        self.note = note
        self.files = files
        self.setup_arguments = setup_arguments

    def __repr__(self):
        return (f"Run(code={self.code}, note={self.note}, files={self.files}, "
                f"setup_arguments={self.setup_arguments})")


# Where a resource's fields and bytes lie in the file: its data entry, its name's length field
# (None for an integer identifier) and its bytes; and the address and size the entry holds.
Entry = collections.namedtuple("Entry", "entry_offset name_offset data_offset address size")
PREVIOUS_VERSION = (RT_RCDATA, PREVIOUS_VERSION_ID)


class Package:
    """A packed installer's bytes and the places of its resources in them."""

    def __init__(self, path):
        with open(path, "rb") as stream:
            self.data = bytes(stream.read())
        pe = load_resources(path)
        self.image_size = pe.OPTIONAL_HEADER.SizeOfImage
        self.code_address = next(s.VirtualAddress for s in pe.sections
                                 if s.Name.rstrip(b"\0") == b".text")
        self.entries = {}
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                data = name.directory.entries[0].data.struct
                key = (str(kind.name) if kind.name is not None else kind.id,
                       str(name.name) if name.name is not None else name.id)
                self.entries[key] = Entry(
                    data.get_file_offset(),
                    pe.get_offset_from_rva(name.name.get_rva()) if name.name is not None else None,
                    pe.get_offset_from_rva(data.OffsetToData), data.OffsetToData, data.Size)
        pe.close()

    def with_entry(self, key, address, size):
        """The package with the resource's data entry pointing at address, size bytes."""
        data = bytearray(self.data)
        struct.pack_into("<II", data, self.entries[key].entry_offset, address, size)
        return bytes(data)

    def with_name(self, key, name):
        """The package with the resource's name replaced by one of the same length."""
        data = bytearray(self.data)
        offset = self.entries[key].name_offset
        length, = struct.unpack_from("<H", data, offset)
        encoded = name.encode("utf-16-le")
        assert len(encoded) == 2 * length, f"{name!r} is not {length} units long"
        data[offset + 2:offset + 2 + len(encoded)] = encoded
        return bytes(data)

    def with_bytes(self, key, patch):
        """The package with patch(bytearray of the resource's bytes) applied in place."""
        data = bytearray(self.data)
        entry = self.entries[key]
        resource = bytearray(data[entry.data_offset:entry.data_offset + entry.size])
        patch(resource)
        data[entry.data_offset:entry.data_offset + entry.size] = resource
        return bytes(data)


class PackageRunner:
    """Packs installers with the stand-in setup and runs them in a Wine prefix of its own."""

    def __init__(self, work):
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.wine = Wine(os.path.join(work, "wineprefix"))
        # The installer notes a failure only in a client-state key that exists.
        assert self.wine.reg("add", CLIENT_STATE_KEY, "/f").returncode == 0
        self.archive = os.path.join(work, "browser.7z")
        with open(self.archive, "wb") as stream:
            stream.write(os.urandom(20000))
        self.runs = 0

    def stop(self):
        self.wine.stop()

    def pack(self, name, *arguments):
        """A package of the archive and the stand-in setup (in a cabinet unless the arguments
        say otherwise)."""
        output = os.path.join(self.work, "packed", name)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        subprocess.run([PACKER, "--archive", self.archive, "--setup", FAKE_SETUP, "--output",
                        output, *arguments], check=True, stdout=subprocess.DEVNULL)
        return Package(output)

    def run(self, data, *arguments, note=True):
        """Runs the package's bytes from a tree of their own; returns the Run. Without note the
        client-state values are neither cleared before nor read after (Run.note is None)."""
        self.runs += 1
        base = os.path.join(self.work, f"run{self.runs}")
        tree = os.path.join(base, "tree")
        folder = os.path.join(tree, "a", "b")
        os.makedirs(folder)
        installer = os.path.join(folder, "installer.exe")
        with open(installer, "wb") as stream:
            stream.write(data)
        record = os.path.join(base, "arguments.txt")
        if note:
            # A result left by an earlier run would hold the note back.
            self.wine.reg("delete", CLIENT_STATE_KEY, "/va", "/f")
        code = self.wine.run(installer, *arguments,
                             env={"FAKE_SETUP_RECORD_ARGUMENTS": windows_path(record)}).returncode
        files = sorted(os.path.relpath(os.path.join(directory, name), tree).replace(os.sep, "/")
                       for directory, _, names in os.walk(tree) for name in names)
        return Run(code, self.note() if note else None, files, self.setup_arguments(record))

    def note(self):
        """(exit code, system error) of the failure note, or None."""
        query = self.wine.reg("query", CLIENT_STATE_KEY)
        values = {}
        for name in (ERROR_VALUE, SYSTEM_ERROR_VALUE):
            match = re.search(name.encode() + rb"\s+REG_DWORD\s+0x([0-9a-fA-F]+)", query.stdout)
            if match:
                values[name] = int(match.group(1), 16)
        if ERROR_VALUE not in values:
            return None
        return values[ERROR_VALUE], values.get(SYSTEM_ERROR_VALUE)

    @staticmethod
    def setup_arguments(record):
        if not os.path.exists(record):
            return []
        with open(record, "rb") as stream:
            text = stream.read().decode("utf-16-le")
        return [block.split("\n") for block in text.split("\n\n") if block]
