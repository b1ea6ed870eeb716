"""The import table as the loader reads it before the program's first instruction.

The loader walks the import descriptors up to the first without a library name or an import
address table; for each it reads the library's name, the lookup table and every function's
hint/name entry, and writes the functions' addresses into the import address table. A read or
write of memory the image does not map faults the start (exit 5 under Wine), and a library that
no file can be named after is not found (0xC0000135, exit 53): either way the process never
reaches its entry point. An image without imports starts, but the installer's first call to the
system then jumps nowhere.

Whether a library or a function exists on the system the file cannot tell: the installer as built
imports functions of kernel32 and advapi32 only, and the report lists what a package imports.
"""

import struct

from installer_tools.inspector.loaded_image import IMPORT_DIRECTORY, Fault, NotLoadable

DESCRIPTOR = "<IIIII"
DESCRIPTOR_SIZE = struct.calcsize(DESCRIPTOR)
THUNK_SIZE = 8
ORDINAL_FLAG = 1 << 63
# No file name holds these bytes: a library named with one is never found.
NOT_IN_FILE_NAMES = frozenset(range(0x20)) | frozenset(b'*?"<>|')
# Far more than any installer imports: a larger table is not followed.
MOST_FUNCTIONS = 1 << 16
LONGEST_NAME = 1 << 12
NAME_CHUNK = 64


class TooLarge(Exception):
    """The import table is larger than the inspector follows; the run is not predicted."""


def in_a_section(image, rva):
    return any(s.virtual_address <= rva < s.virtual_address + s.map_size for s in image.sections)


def read_text(image, rva, what):
    """The bytes at an image address up to their NUL; NotLoadable where they run into memory the
    image does not map before it."""
    text = bytearray()
    while len(text) < LONGEST_NAME:
        at = rva + len(text)
        try:
            chunk = image.read(at, NAME_CHUNK)
        except Fault:
            # The chunk crosses the end of what is mapped: its mapped head, then the fault.
            chunk = b""
            while image.readable(at + len(chunk), 1):
                chunk += image.read(at + len(chunk), 1)
            if b"\0" not in chunk:
                where = "runs" if text or chunk else "lies"
                raise NotLoadable(f"{what} {where} outside the image")
        end = chunk.find(b"\0")
        if end >= 0:
            return bytes(text + chunk[:end])
        text += chunk
    raise TooLarge(f"{what} is longer than {LONGEST_NAME} bytes")


def descriptors(image, rva):
    """(library name, lookup table, import address table) of each descriptor, up to the first
    without a name or an address table, as the loader counts them."""
    found = []
    while True:
        try:
            lookup, _, _, name, address_table = image.unpack(
                DESCRIPTOR, rva + DESCRIPTOR_SIZE * len(found))
        except Fault:
            raise NotLoadable("its import directory runs outside the image")
        if name == 0 or address_table == 0:
            return found
        # Without a lookup table the loader reads the names from the address table itself.
        found.append((name, lookup or address_table, address_table))
        if len(found) > MOST_FUNCTIONS:
            raise TooLarge(f"its import directory holds more than {MOST_FUNCTIONS} descriptors")


def lookup_entries(image, rva, library):
    """A lookup table's entries up to its terminating 0."""
    entries = []
    while True:
        try:
            entry, = image.unpack("<Q", rva + THUNK_SIZE * len(entries))
        except Fault:
            raise NotLoadable(f"the lookup table of {library} runs outside the image")
        if entry == 0:
            return entries
        entries.append(entry)
        if len(entries) > MOST_FUNCTIONS:
            raise TooLarge(f"it imports more than {MOST_FUNCTIONS} functions")


def read_library(image, name_rva, lookup_rva, address_table):
    """(name, count of functions) of one imported library, read as the loader binds it."""
    name = read_text(image, name_rva, "the name of an imported library")
    shown = name.decode("latin-1")
    if not name or NOT_IN_FILE_NAMES.intersection(name):
        raise NotLoadable(f"it imports from {shown!r}, which no file can be named")
    entries = lookup_entries(image, lookup_rva, shown)
    if not image.readable(address_table, THUNK_SIZE * len(entries)):
        raise NotLoadable(f"the import address table of {shown} runs outside the image")
    for entry in entries:
        if entry & ORDINAL_FLAG:
            continue
        # Wine takes the entry's low 32 bits as the address of the hint/name entry.
        hint_name = entry & 0xFFFFFFFF
        if not image.readable(hint_name, 2):
            raise NotLoadable(f"a function imported from {shown} lies outside the image")
        read_text(image, hint_name + 2, f"the name of a function imported from {shown}")
    return shown, len(entries)


def read_imports(image):
    """[{"library", "functions"}] of the import table in its order. NotLoadable where the loader
    cannot bind it; TooLarge for a table larger than the inspector follows."""
    directory = image.directory(IMPORT_DIRECTORY)
    if directory is None:
        raise NotLoadable("it imports nothing, so its first call to the system faults")
    rva, _ = directory
    # The loader takes the directory's address as it is; the platform's own images hold it in a
    # section, and one in the headers or past the image is no table a linker wrote.
    if not in_a_section(image, rva):
        raise NotLoadable("its import directory lies in none of its sections")
    found = descriptors(image, rva)
    if not found:
        raise NotLoadable("it imports nothing, so its first call to the system faults")
    libraries = []
    total = 0
    for name_rva, lookup_rva, address_table in found:
        name, count = read_library(image, name_rva, lookup_rva, address_table)
        total += count
        if total > MOST_FUNCTIONS:
            raise TooLarge(f"it imports more than {MOST_FUNCTIONS} functions")
        libraries.append({"library": name, "functions": count})
    return libraries
