"""The installer image's load configuration, which the linker leaves unpointed.

The installer's objects carry a load configuration first in the read-only data
(installer/entry.cc, cmake/installer.ld): all zero but its size and DependentLoadFlags, with which
Windows 10 and later look for the libraries the image imports in the system directory alone. GNU
ld 2.40 does not fill the image's load-configuration directory from it, so after the link the
build points the directory of installer.exe at it (python3 -m installer_tools.load_config IMAGE,
which also writes the image's checksum anew), and the builder does so for every package.

A load configuration that Windows reads wrong can stop the program before it starts: the
structure's own size and the directory's are the same value, one of the structure's defined
sizes, and nothing in it points anywhere (no security cookie, no guard tables).
"""

import struct
import sys

import pefile

from installer_tools.errors import Refusal

LOAD_CONFIG_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]
# The 64-bit structure as the toolchain's header defines it, up to its guard flags.
LOAD_CONFIG_SIZE = 0x70
# DependentLoadFlags, which mingw's header and pefile call Reserved1.
DEPENDENT_LOAD_FLAGS_OFFSET = 0x4E
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# Where the linker script puts the structure: first in this section.
HOLDING_SECTION = b".rdata"


def expected_load_config():
    """The structure's bytes as the installer's objects carry it."""
    data = bytearray(LOAD_CONFIG_SIZE)
    struct.pack_into("<I", data, 0, LOAD_CONFIG_SIZE)
    struct.pack_into("<H", data, DEPENDENT_LOAD_FLAGS_OFFSET, LOAD_LIBRARY_SEARCH_SYSTEM32)
    return bytes(data)


def point_load_config(pe):
    """Points the image's load-configuration directory at the structure that begins its
    read-only data. An image whose read-only data does not begin with exactly that structure is
    refused: pointing the directory at anything else could keep Windows from starting it."""
    section = next((s for s in pe.sections if s.Name.rstrip(b"\0") == HOLDING_SECTION), None)
    if section is None or section.get_data(length=LOAD_CONFIG_SIZE) != expected_load_config():
        raise Refusal("the linked installer does not begin its read-only data with its load "
                      "configuration")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[LOAD_CONFIG_DIRECTORY]
    directory.VirtualAddress = section.VirtualAddress
    directory.Size = LOAD_CONFIG_SIZE


def mend_in_place(path):
    """Points the directory of the image at path and writes the file back with its checksum."""
    pe = pefile.PE(path, fast_load=True)
    point_load_config(pe)
    image = pe.write()
    pe.close()
    # pefile sums the bytes it parsed, not its changed fields: sum the image as it now is.
    pe = pefile.PE(data=bytes(image), fast_load=True)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    image = pe.write()
    pe.close()
    with open(path, "wb") as stream:
        stream.write(image)


def main(arguments):
    if len(arguments) != 1:
        print("usage: python3 -m installer_tools.load_config IMAGE", file=sys.stderr)
        return 2
    try:
        mend_in_place(arguments[0])
    except (Refusal, pefile.PEFormatError) as error:
        print(f"{arguments[0]}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{arguments[0]}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
