"""A package as the Windows loader (Wine's, which the tests run) maps it and finds its resources,
read in place from the file, a few bytes at a time.

Nothing here holds the file in memory: headers, directories and names are read with pread, and
a resource's bytes are handed out in chunks. Every value of the file is distrusted; a read past
what the loader maps is a Fault, which the callers turn into what the platform does at that
point (a failed look-up, an ended enumeration or a crash of the installer).
"""

import os
import stat
import struct

PAGE = 0x1000
# The loader maps sections from the file in 512-byte sectors, whatever the file alignment says.
SECTOR_MASK = 0x1FF
# Wine's image loader reads at most this many section headers.
MOST_SECTIONS = 96
PE32_PLUS = 0x20B
AMD64 = 0x8664
IMPORT_DIRECTORY = 1
RESOURCE_DIRECTORY = 2
SECURITY_DIRECTORY = 4
# The resource directory header and one of its entries.
DIRECTORY_HEADER = 16
DIRECTORY_ENTRY = 8
HIGH_BIT = 0x80000000
# The languages a neutral FindResourceW tries in order under an English (United States) user and
# system locale, before it settles for the first entry: neutral, the locale's, English.
LOOKUP_LANGUAGES = (0x0000, 0x0409, 0x0009, 0x0409, 0x0009, 0x0409)


class Fault(Exception):
    """A read of memory the loader has not mapped."""


class NotLoadable(Exception):
    """The loader refuses to start the file; the message says why."""


def sector_round(value):
    return (value + SECTOR_MASK) & ~SECTOR_MASK


def page_round(value):
    return (value + PAGE - 1) & ~(PAGE - 1)


class FileBytes:
    """A regular file read by offset; reads past its end come back short."""

    def __init__(self, path):
        # Without O_NONBLOCK, opening a FIFO would wait for a writer before it could be refused.
        self.descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            status = os.fstat(self.descriptor)
            if not stat.S_ISREG(status.st_mode):
                raise OSError(0, "not a regular file")
        except OSError:
            os.close(self.descriptor)
            raise
        self.size = status.st_size

    def close(self):
        os.close(self.descriptor)

    def read(self, offset, length):
        if offset >= self.size or length <= 0:
            return b""
        return os.pread(self.descriptor, min(length, self.size - offset), offset)

    def chunks(self, offset, length, chunk=1 << 20):
        while length > 0:
            data = self.read(offset, min(chunk, length))
            if not data:
                return
            yield data
            offset += len(data)
            length -= len(data)


class Section:
    def __init__(self, raw):
        (self.name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_pointer
         ) = struct.unpack_from("<8sIIII", raw)
        self.characteristics, = struct.unpack_from("<I", raw, 36)
        # What the loader maps: the virtual size (or the raw size when that is 0) in whole pages,
        # and from the file the raw data in whole sectors, no more than that.
        self.map_size = page_round(self.virtual_size or self.raw_size)
        self.file_start = self.raw_pointer & ~SECTOR_MASK
        self.file_size = min((self.raw_size + (self.raw_pointer & SECTOR_MASK) + SECTOR_MASK)
                             & ~SECTOR_MASK, self.map_size)


class LoadedImage:
    """The headers of a 64-bit PE file and the memory the loader would map from it.

    Raises NotLoadable for what the loader refuses, OSError for a file that cannot be read.
    """

    def __init__(self, path):
        self.file = FileBytes(path)
        try:
            self._read_headers()
        except BaseException:
            self.file.close()
            raise

    def close(self):
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _read_headers(self):
        file = self.file
        if file.size == 0:
            raise NotLoadable("the file is empty")
        dos = file.read(0, 64)
        if len(dos) < 64 or dos[:2] != b"MZ":
            raise NotLoadable("not a Windows program (no MZ header)")
        self.nt_offset, = struct.unpack_from("<I", dos, 60)
        head = file.read(self.nt_offset, 24)
        if len(head) < 24 or head[:4] != b"PE\0\0":
            raise NotLoadable("not a Windows program (no PE header)")
        machine, self.section_count, _, _, _, self.optional_size, _ = struct.unpack_from(
            "<HHIIIHH", head, 4)
        # The loader reads what the file holds of the optional header and takes the rest as 0.
        optional = file.read(self.nt_offset + 24, min(self.optional_size, 240))
        optional = optional[:self.optional_size].ljust(240, b"\0")
        magic, = struct.unpack_from("<H", optional, 0)
        if magic != PE32_PLUS or machine != AMD64:
            raise NotLoadable("not a 64-bit x64 Windows program")
        self.optional_offset = self.nt_offset + 24
        self.entry_point, = struct.unpack_from("<I", optional, 16)
        self.image_size, self.headers_size, self.checksum = struct.unpack_from("<III", optional, 56)
        self.directory_count, = struct.unpack_from("<I", optional, 108)
        self.directories = [struct.unpack_from("<II", optional, 112 + 8 * i) for i in range(16)]
        if self.section_count > MOST_SECTIONS:
            raise NotLoadable(f"{self.section_count} sections, more than the loader reads")
        table = self.optional_offset + self.optional_size
        raw = file.read(table, 40 * self.section_count)
        if len(raw) < 40 * self.section_count:
            raise NotLoadable("the section table runs past the end of the file")
        self.sections = [Section(raw[40 * i:40 * i + 40]) for i in range(self.section_count)]
        total = page_round(self.image_size)
        for section in self.sections:
            end = section.virtual_address + page_round(section.map_size)
            if section.virtual_address > total or end > total:
                raise NotLoadable(f"section {section_name(section)} lies outside the image")
            # The file's last sector may be cut short; a whole missing sector may not.
            if section.file_size and section.file_start + section.file_size > sector_round(
                    file.size):
                raise NotLoadable(f"section {section_name(section)} runs past the end of the "
                                  "file (the file is cut short)")
        self.header_map = page_round(min(self.headers_size, total) or PAGE)
        # Wine maps such an image, but its first instruction is not there: it faults at once.
        if not any(s.virtual_address <= self.entry_point < s.virtual_address + s.file_size
                   for s in self.sections):
            raise NotLoadable("its entry point lies in none of its sections")

    def directory(self, index):
        """(rva, size) of a data directory, or None where the loader finds none."""
        if index >= self.directory_count:
            return None
        rva, size = self.directories[index]
        return None if rva == 0 else (rva, size)

    def directory_entry_offset(self, index):
        return self.optional_offset + 112 + 8 * index

    def _place(self, rva):
        """(file offset or None for zeros, bytes mapped from there on) of an image address."""
        for section in self.sections:
            start = section.virtual_address
            if start <= rva < start + section.map_size:
                inside = rva - start
                if inside < section.file_size:
                    return section.file_start + inside, section.file_size - inside
                return None, section.map_size - inside
        if rva < self.header_map:
            return (rva if rva < self.file.size else None), self.header_map - rva
        raise Fault(rva)

    def file_offset(self, rva):
        """Where in the file the byte at an image address comes from; None for a zero byte."""
        return self._place(rva)[0]

    def read(self, rva, length):
        """The mapped bytes at an image address; Fault where any of them is not mapped."""
        if rva < 0 or length < 0:
            raise Fault(rva)
        return b"".join(self.chunks(rva, length, chunk=max(length, 1)))

    def chunks(self, rva, length, chunk=1 << 20):
        while length > 0:
            offset, run = self._place(rva)
            step = min(run, length, chunk)
            if offset is None:
                yield bytes(step)
            else:
                data = self.file.read(offset, step)
                yield data + bytes(step - len(data))
            rva += step
            length -= step

    def readable(self, rva, length):
        try:
            while length > 0:
                _, run = self._place(rva)
                rva += min(run, length)
                length -= min(run, length)
        except Fault:
            return False
        return True

    def unpack(self, layout, rva):
        return struct.unpack(layout, self.read(rva, struct.calcsize(layout)))

    def in_resource_section(self, rva, size):
        """Whether the size bytes at an image address lie wholly inside the resource section, as
        the installer judges a resource's bytes before it takes them: the first section of the
        table whose [address, address + virtual size) holds the resource directory's address,
        all read from the headers as mapped. False where no section holds it. Fault where the
        headers it reads are not mapped."""
        nt_offset, = self.unpack("<I", 0x3C)
        section_count, = self.unpack("<H", nt_offset + 6)
        optional_size, = self.unpack("<H", nt_offset + 20)
        # The directory's entry is read whatever NumberOfRvaAndSizes says.
        directory, = self.unpack("<I", nt_offset + 24 + 112 + 8 * RESOURCE_DIRECTORY)
        table = nt_offset + 24 + optional_size
        for index in range(section_count):
            length, start = self.unpack("<II", table + 40 * index + 8)
            if 0 <= directory - start < length:
                into = rva - start
                return 0 <= into <= length and size <= length - into
        return False


def section_name(section):
    return repr(section.name.rstrip(b"\0").decode("latin-1"))
