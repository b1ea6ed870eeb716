"""What tools/pack-installer and tools/inspect-installer both need to know about a package.

The PE side is read with pefile; the cabinet side with cabextract, an independent reader, so that
a cabinet the installer could not expand is caught by something other than the code that wrote it.
"""

import os
import struct
import subprocess
import tempfile

import pefile

PAYLOAD_TYPES = ("B7", "BL", "BN")
RT_RCDATA = 10
PREVIOUS_VERSION_ID = 1
RESOURCE_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]
SECURITY_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
CABINET_SIGNATURE = b"MSCF"
# A CFFILE's folder index when the file is split across cabinets.
CONTINUED_FOLDERS = {0xFFFD: "continued from a previous cabinet",
                     0xFFFE: "continued in a next cabinet",
                     0xFFFF: "continued from a previous and in a next cabinet"}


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


def units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def pe_checksum_add(total, data):
    """Adds bytes that start at an even file offset to a running PE checksum sum.

    The checksum folds 16-bit little-endian words with end-around carry, which is their sum
    modulo 0xFFFF; a whole chunk read as one little-endian number has the same remainder.
    """
    return (total + int.from_bytes(data, "little") % 0xFFFF) % 0xFFFF


def pe_checksum_finish(total, length):
    # Folding never gives 0 once a word was not 0, and an image is never all zeros: a sum
    # divisible by 0xFFFF folds to 0xFFFF.
    folded = total or 0xFFFF
    return (folded + length) & 0xFFFFFFFF


def first_cabinet_file(data):
    """Names the cabinet's first file and says whether it can be read back whole.

    Returns (name, size, problem): problem is None when cabextract writes the whole first file,
    or says why the installer's expansion would fail; name and size are None when the cabinet
    lists no readable first file.
    """
    if data[:4] != CABINET_SIGNATURE or len(data) < 36:
        return None, None, "not a cabinet"
    files_offset, = struct.unpack_from("<I", data, 16)
    count, flags = struct.unpack_from("<HH", data, 28)
    if count == 0:
        return None, None, "holds no file"
    try:
        size, _, folder = struct.unpack_from("<IIH", data, files_offset)
        end = data.index(b"\0", files_offset + 16)
    except (struct.error, ValueError):
        return None, None, "its file list is cut short"
    attributes, = struct.unpack_from("<H", data, files_offset + 14)
    # Attribute 0x80 marks a UTF-8 name; other names are in the system's code page, of which
    # ASCII is the part every code page agrees on.
    raw_name = bytes(data[files_offset + 16:end])
    name = raw_name.decode("utf-8" if attributes & 0x80 else "latin-1", "replace")
    if folder in CONTINUED_FOLDERS:
        return name, size, f"its first file is {CONTINUED_FOLDERS[folder]}"
    with tempfile.TemporaryDirectory(prefix="cabinet-") as folder_path:
        cabinet = os.path.join(folder_path, "c.cab")
        with open(cabinet, "wb") as stream:
            stream.write(data)
        try:
            # -F selects by name: every file of that name comes out, in the cabinet's order.
            result = subprocess.run(["cabextract", "-q", "-p", "-F", os.fsdecode(raw_name), cabinet],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except OSError as error:
            return name, size, f"cabextract cannot run: {error.strerror}"
    if result.returncode != 0 or len(result.stdout) < size:
        return name, size, "its first file cannot be read back whole"
    return name, size, None
