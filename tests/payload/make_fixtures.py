#!/usr/bin/env python3
"""Writes the payload tests' data files and cabinets into the directory given as the argument.

Cabinets come from gcab; the layouts gcab cannot write (no file, a damaged data block, a read-only
entry, files continued across cabinets) are made by patching its output along the published
cabinet format.
"""
import os
import random
import struct
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
stage = os.path.join(out, "stage")
os.makedirs(stage, exist_ok=True)

rng = random.Random(20261216)
# Incompressible and compressible halves, so the cabinet has several data blocks of both kinds.
setup = rng.randbytes(40000) + b"setup program text " * 3000
second = rng.randbytes(5000)
archive = b"archive bytes " * 200 + rng.randbytes(3000)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def make_cabinet(*files):
    for name, data in files:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    path = os.path.join(stage, "out.cab")
    subprocess.run(["gcab", "-c", "-z", path] + [name for name, _ in files], cwd=stage, check=True)
    with open(path, "rb") as f:
        return bytearray(f.read())


# CFHEADER: cbCabinet at 8, coffFiles at 16, cFolders at 26, cFiles at 28, flags at 30; no
# reserve area. CFFOLDER (8 bytes each) follows at 36: coffCabStart, cCFData, typeCompress.
# CFFILE: cbFile, uoffFolderStart, iFolder at 8, date at 10, time at 12, attribs at 14, name.
def file_entries(cab):
    offset = struct.unpack_from("<I", cab, 16)[0]
    for _ in range(struct.unpack_from("<H", cab, 28)[0]):
        yield offset
        offset = cab.index(b"\0", offset + 16) + 1


def first_entry(cab):
    return next(file_entries(cab))


# 2021-03-04 05:06:08 in MS-DOS form, so tests know the entry's time.
DOS_DATE = ((2021 - 1980) << 9) | (3 << 5) | 4
DOS_TIME = (5 << 11) | (6 << 5) | (8 // 2)


def fix_dates(cab):
    for entry in file_entries(cab):
        struct.pack_into("<HH", cab, entry + 10, DOS_DATE, DOS_TIME)
    return cab


def add_neighbour_names(cab, flag, names):
    """Marks the cabinet as one of a set and inserts the neighbour's cabinet and disk names."""
    extra = b"".join(n.encode() + b"\0" for n in names)
    flags = struct.unpack_from("<H", cab, 30)[0] | flag
    struct.pack_into("<H", cab, 30, flags)
    struct.pack_into("<I", cab, 8, struct.unpack_from("<I", cab, 8)[0] + len(extra))
    struct.pack_into("<I", cab, 16, struct.unpack_from("<I", cab, 16)[0] + len(extra))
    for folder in range(struct.unpack_from("<H", cab, 26)[0]):
        at = 36 + 8 * folder
        struct.pack_into("<I", cab, at, struct.unpack_from("<I", cab, at)[0] + len(extra))
    return cab[:36] + extra + cab[36:]


write("archive.bin", archive)
write("setup.bin", setup)
write("second.bin", second)

one = fix_dates(make_cabinet(("setup.exe", setup)))
write("one.cab", one)

read_only = bytearray(one)
struct.pack_into("<H", read_only, first_entry(read_only) + 14, 0x21)
write("read_only.cab", read_only)

two = fix_dates(make_cabinet(("first.bin", setup), ("second.bin", second)))
write("two.cab", two)

def damage_second_block(cab):
    """The second data block loses its "CK" signature and some of its bytes, so both the checksum
    and the decompression fail after the first block has been written."""
    cab = bytearray(cab)
    block = struct.unpack_from("<I", cab, 36)[0]
    block += 8 + struct.unpack_from("<H", cab, block + 4)[0]
    for i in range(block + 8, block + 48):
        cab[i] ^= 0x5A
    return cab


write("damaged.cab", damage_second_block(one))
# Only the first file's data is damaged; the second file's would expand.
write("damaged_first_of_two.cab", damage_second_block(two))

# A valid header and one folder without any data block or file.
empty = bytearray(struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, 44, 0, 44, 0, 3, 1, 1, 0, 0, 0, 0))
empty += struct.pack("<IHH", 44, 0, 1)
write("empty.cab", empty)

# The first file goes on in a next cabinet: its size is more than this cabinet's data holds.
to_next = bytearray(one)
entry = first_entry(to_next)
struct.pack_into("<IIH", to_next, entry, len(setup) + 50000, 0, 0xFFFE)
write("continued_to_next.cab", add_neighbour_names(to_next, 0x2, ["next.cab", "disk 2"]))

# The first file is the tail of one begun in a previous cabinet; the second is whole.
from_previous = bytearray(two)
entry = first_entry(from_previous)
struct.pack_into("<H", from_previous, entry + 8, 0xFFFD)
write("continued_from_previous.cab",
      add_neighbour_names(from_previous, 0x1, ["previous.cab", "disk 1"]))

# Headers that the system library would misread: no folder for the file (Wine's library reads
# unmapped memory), a file whose folder is past the last one (Wine takes the last folder), and a
# declared size larger than the cabinet's bytes.
no_folder = bytearray(one)
struct.pack_into("<H", no_folder, 26, 0)
write("no_folder.cab", no_folder)

folder_beyond = bytearray(one)
struct.pack_into("<H", folder_beyond, first_entry(folder_beyond) + 8, 1)
write("folder_beyond.cab", folder_beyond)

declared_larger = bytearray(one)
struct.pack_into("<I", declared_larger, 8, len(one) + 1)
write("declared_larger.cab", declared_larger)


def add_reserve(cab, header_reserve, folder_reserve):
    """Gives the cabinet reserved areas: the header's own, and one after each folder entry."""
    folders = struct.unpack_from("<H", cab, 26)[0]
    grow = 4 + header_reserve + folders * folder_reserve
    out = bytearray(cab[:36])
    struct.pack_into("<H", out, 30, struct.unpack_from("<H", out, 30)[0] | 0x4)
    struct.pack_into("<I", out, 8, len(cab) + grow)
    struct.pack_into("<I", out, 16, struct.unpack_from("<I", out, 16)[0] + grow)
    out += struct.pack("<HBB", header_reserve, folder_reserve, 0) + bytes(range(header_reserve))
    for folder in range(folders):
        entry = bytearray(cab[36 + 8 * folder:44 + 8 * folder])
        struct.pack_into("<I", entry, 0, struct.unpack_from("<I", entry, 0)[0] + grow)
        out += entry + b"\xAA" * folder_reserve
    return out + cab[36 + 8 * folders:]


write("reserved.cab", add_reserve(one, 6, 3))

