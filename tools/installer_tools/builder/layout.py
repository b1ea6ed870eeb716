"""The installer image's layout: the payload laid into the linked image's resource section.

The link gives each payload resource a one-byte stand-in; lay_out_payload points the stand-ins at
the real bytes, appended to the resource section, and writes the image with its PE checksum in
one streaming pass. check_laid_out reads the result back.
"""

import pefile

from installer_tools.builder.checksum import ChecksummedWriter
from installer_tools.builder.pe_resources import (RESOURCE_DIRECTORY, load_resources,
                                                  resource_entries)
from installer_tools.errors import Refusal, write_failure

# The platform's own linker makes no image of 2 GiB or more, and the loader is not known to take
# one; below that, every size and address of the image fits its 32-bit field.
IMAGE_SIZE_LIMIT = 1 << 31
# The loader maps a section straight from the file only when it starts on a page boundary.
FILE_ALIGNMENT = 0x1000
PAYLOAD_ALIGNMENT = 8
READ_ONLY_DATA = (pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_INITIALIZED_DATA"] |
                  pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_READ"])


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def lay_out_payload(linked, output, payload, output_name, advance=lambda count: None):
    """Writes the linked image to output with the payload in its resource section; returns the
    SHA-256 of each payload file by its (type, name), hashed as it was copied.

    payload: ((type, name), file, size) for each stand-in resource of the link; advance(count)
    is told of the payload's bytes as they are written. The resource
    section grows by the payload and becomes read-only (ld marks it writable, and a writable
    image section is charged commit for its whole size); base relocations, should the linker
    ever put any after it (the installer needs none today), move up behind it.
    """
    pe = load_resources(linked)
    header = pe.OPTIONAL_HEADER
    directories = header.DATA_DIRECTORY
    resources = directories[RESOURCE_DIRECTORY]
    relocations = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    sections = sorted(pe.sections, key=lambda s: s.VirtualAddress)
    index = next((i for i, s in enumerate(sections)
                  if s.VirtualAddress == resources.VirtualAddress), None)
    layout = [s.Name.rstrip(b"\0") for s in sections]
    if index is None or layout[index + 1:] not in ([], [b".reloc"]):
        raise Refusal(f"the linked installer has an unexpected section layout {layout}")
    rsrc = sections[index]
    moved = sections[index + 1:]
    if rsrc.PointerToRawData % FILE_ALIGNMENT:
        raise Refusal("the linker did not align the resource section to a page")
    data_entries = {(kind, name): entry for kind, name, entry in resource_entries(pe)}

    placed = []
    end = rsrc.Misc_VirtualSize
    for key, path, size in payload:
        start = align(end, PAYLOAD_ALIGNMENT)
        data_entries[key].OffsetToData = rsrc.VirtualAddress + start
        data_entries[key].Size = size
        placed.append((start, key, path, size))
        end = start + size
    old_raw_size = rsrc.SizeOfRawData
    rsrc.Misc_VirtualSize = end
    rsrc.SizeOfRawData = align(end, header.FileAlignment)
    rsrc.Characteristics = READ_ONLY_DATA
    resources.Size = end
    header.SizeOfInitializedData += rsrc.SizeOfRawData - old_raw_size
    next_address = align(rsrc.VirtualAddress + end, header.SectionAlignment)
    next_raw = rsrc.PointerToRawData + rsrc.SizeOfRawData
    moved_bytes = []
    for section in moved:
        moved_bytes.append(section.get_data(length=section.SizeOfRawData))
        shift = next_address - section.VirtualAddress
        if section.contains_rva(relocations.VirtualAddress):
            relocations.VirtualAddress += shift
        section.VirtualAddress = next_address
        section.PointerToRawData = next_raw
        next_address = align(next_address + section.Misc_VirtualSize, header.SectionAlignment)
        next_raw += section.SizeOfRawData
    if next_address >= IMAGE_SIZE_LIMIT:
        pe.close()
        raise Refusal(f"with this payload the installer image would take {next_address} bytes "
                      f"in memory; Windows loads no image of 2 GiB ({IMAGE_SIZE_LIMIT} bytes) "
                      f"or more")
    header.SizeOfImage = next_address
    header.CheckSum = 0
    image = pe.write()
    checksum_offset = header.get_file_offset() + 0x40
    pe.close()

    try:
        with open(output, "wb") as stream:
            writer = ChecksummedWriter(stream)
            writer.write(image[:rsrc.PointerToRawData + placed[0][0]])
            digests = {}
            for start, key, path, size in placed:
                writer.pad_to(rsrc.PointerToRawData + start)
                digests[key] = writer.copy(path, size, advance)
            writer.pad_to(rsrc.PointerToRawData + rsrc.SizeOfRawData)
            for data in moved_bytes:
                writer.write(data)
            stream.seek(checksum_offset)
            stream.write(writer.checksum().to_bytes(4, "little"))
    except OSError as error:
        # Failed reads of the payload are refused inside copy; what is left is the writing.
        raise write_failure(output_name, error)
    return digests


def check_laid_out(path, expected):
    """The tools have been seen to drop resources with no more than a warning: read them back.

    expected maps (type, name) to each resource's size; the resource section must be read-only.
    Returns the product version of the version block ("12.0.1.0"), as the image carries it.
    """
    try:
        pe = load_resources(path)
        sizes = {(kind, name): entry.Size for kind, name, entry in resource_entries(pe)}
        rsrc = next(s for s in pe.sections if s.contains_rva(
            pe.OPTIONAL_HEADER.DATA_DIRECTORY[RESOURCE_DIRECTORY].VirtualAddress))
        flags = rsrc.Characteristics
        fixed = pe.VS_FIXEDFILEINFO[0]
        version = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
                   fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
        pe.close()
    except (pefile.PEFormatError, StopIteration, AttributeError, IndexError):
        raise Refusal("the linked installer's resources cannot be read back")
    missing = [key for key, size in expected.items() if sizes.get(key) != size]
    if missing:
        raise Refusal(f"the linked installer lacks the resources {missing}")
    if flags != READ_ONLY_DATA:
        raise Refusal(f"the installer's resource section has the flags {flags:#x}")
    return ".".join(map(str, version))
