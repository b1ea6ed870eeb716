"""Whether a file is a Windows program the loader could start, from its bytes in order.

The bytes can come in chunks of any size from anywhere (a file, cabextract's output): only the
DOS header and the 24 bytes of the PE signature and file header it points to are kept.
"""

import struct

DOS_HEADER = 0x40
# The PE signature and the file header up to its characteristics.
PE_HEADER = 24
# Enough to hold a PE header that overlaps the DOS header.
PREFIX = DOS_HEADER + PE_HEADER
# IMAGE_FILE_EXECUTABLE_IMAGE and IMAGE_FILE_DLL of the file header's characteristics.
EXECUTABLE_IMAGE = 0x0002
DLL = 0x2000


class ProgramHeaders:
    """Fed a file's bytes in order; problem() says why it is no program, or None."""

    def __init__(self):
        self.prefix = bytearray()
        self.offset = 0
        self.pe_header = bytearray(PE_HEADER)
        self.pe_header_filled = 0

    def header_offset(self):
        """Where the DOS header says the PE header is, once it is known; None before, or when
        there is no DOS header."""
        if len(self.prefix) < DOS_HEADER or self.prefix[:2] != b"MZ":
            return None
        return struct.unpack_from("<I", self.prefix, 0x3C)[0]

    def feed(self, chunk):
        start = self.offset
        self.offset += len(chunk)
        if len(self.prefix) < PREFIX:
            self.prefix += chunk[:PREFIX - len(self.prefix)]
        header = self.header_offset()
        if header is None or header + PE_HEADER <= PREFIX:
            return
        low, high = max(header, start), min(header + PE_HEADER, self.offset)
        if low < high:
            self.pe_header[low - header:high - header] = chunk[low - start:high - start]
            self.pe_header_filled += high - low

    def complete(self):
        """Whether more bytes can change the answer (the file's size aside)."""
        if len(self.prefix) < DOS_HEADER:
            return False
        header = self.header_offset()
        return (header is None or header + PE_HEADER <= len(self.prefix) or
                self.pe_header_filled == PE_HEADER)

    def problem(self, size):
        """Why a file of size bytes that begins with the bytes fed is not a Windows program that
        the loader could start, or None."""
        header = self.header_offset()
        if header is None or size < DOS_HEADER:
            return 'has no DOS header ("MZ")'
        if header + PE_HEADER > size:
            return "has no PE header (it would lie past the end of the file)"
        if header + PE_HEADER <= PREFIX:
            pe_header = self.prefix[header:header + PE_HEADER]
        else:
            pe_header = self.pe_header
        if pe_header[:4] != b"PE\0\0":
            return 'has no PE header (no "PE" signature)'
        characteristics, = struct.unpack_from("<H", pe_header, 22)
        if not characteristics & EXECUTABLE_IMAGE or characteristics & DLL:
            return "is not marked as an executable program"
        return None
