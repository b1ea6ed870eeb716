"""Reading a PE file's resources with pefile: the entries in the order the directory stores them.

The builder lays its payload into the linked image's entries and reads back the image it wrote.
"""

import struct

import pefile

RESOURCE_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]


def load_resources(path):
    """Opens a PE file with its resource directory parsed (and nothing else)."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[RESOURCE_DIRECTORY])
    return pe


def entry_key(pe, entry):
    """The entry's identifier: an int, or the name as stored (UTF-16, unpaired surrogates kept)."""
    if entry.name is None:
        return entry.id
    rva = entry.name.get_rva()
    units = struct.unpack("<H", pe.get_data(rva, 2))[0]
    return pe.get_data(rva + 2, 2 * units).decode("utf-16-le", "surrogatepass")


def resource_entries(pe):
    """Yields (type, name, data entry structure) in the order the directory stores them, with the
    first language of each name: the one the installer's look-up of a single-language name gets."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if not hasattr(kind, "directory"):
            continue
        for name in kind.directory.entries:
            languages = getattr(name, "directory", None)
            if languages is None or not languages.entries:
                continue
            data = getattr(languages.entries[0], "data", None)
            if data is not None:
                yield entry_key(pe, kind), entry_key(pe, name), data.struct

