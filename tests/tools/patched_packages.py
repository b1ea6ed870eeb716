"""Packages that the builder made, patched in place as a damaged download or a builder's fault
would leave them, and run under Wine in the test file's prefix.

A run's installer lies two folders deep in a tree of its own, so that a file written anywhere
outside its scratch directory (beside it, or a folder above) shows in the tree afterwards. The
stand-in setup records its arguments as the platform's splitter reads them.
"""

import collections
import os
import struct

import tools_support
from installer_tools.builder.pe_resources import load_resources
from installer_tools.installer_rules import PREVIOUS_VERSION_ID, RT_RCDATA
from tools_support import BUILD, PredictionCase, pack, windows_path, write_bytes

FAKE_SETUP = os.path.join(BUILD, "bin", "fake_setup.exe")


class Run:
    """What one run did: its outcome (see PatchedPackageCase.run_tree), every file in its tree
    afterwards, relative to the tree, and the argument lists setup received, one per start."""

    def __init__(self, outcome, files, setup_arguments):
        self.outcome = outcome
        self.files = files
        self.setup_arguments = setup_arguments

    def __repr__(self):
        return (f"Run(outcome={self.outcome}, files={self.files}, "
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


class PatchedPackageCase(PredictionCase):
    """Packs installers with the stand-in setup and runs them, patched, in the Wine prefix of
    the test file, each from a tree of its own."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.archive = write_bytes(os.path.join(tools_support.WORK, "browser.7z"),
                                  os.urandom(20000))
        cls.runs = 0

    @classmethod
    def pack(cls, name, *arguments):
        """A package of the archive and the stand-in setup (in a cabinet unless the arguments
        say otherwise)."""
        return Package(pack(os.path.join(tools_support.WORK, "packed"), name, cls.archive,
                            FAKE_SETUP, *arguments))

    def run_tree(self, data, *arguments, outcome=True):
        """Runs the package's bytes from a tree of their own, with the arguments; returns the
        Run. With outcome, the run's notes are cleared first and its outcome read from them
        (PredictionCase.run_installer), and it takes no arguments; otherwise Run.outcome holds
        the bare exit code."""
        type(self).runs += 1
        base = os.path.join(tools_support.WORK, f"run{self.runs}")
        tree = os.path.join(base, "tree")
        installer = write_bytes(os.path.join(tree, "a", "b", "installer.exe"), data)
        record = os.path.join(base, "arguments.txt")
        env = {"FAKE_SETUP_RECORD_ARGUMENTS": windows_path(record)}
        if outcome:
            assert not arguments
            result = self.run_installer(installer, env)
        else:
            result = self.wine.run(installer, *arguments, env=env).returncode
        files = sorted(os.path.relpath(os.path.join(directory, name), tree).replace(os.sep, "/")
                       for directory, _, names in os.walk(tree) for name in names)
        return Run(result, files, setup_arguments(record))


def setup_arguments(record):
    """The argument lists the stand-in setup recorded, one per start."""
    if not os.path.exists(record):
        return []
    with open(record, "rb") as stream:
        text = stream.read().decode("utf-16-le")
    return [block.split("\n") for block in text.split("\n\n") if block]
