"""The unsigned image inside a package whose Authenticode signature was added after packing
(osslsigncode sign, add -ts, sign -nest): the file as the builder wrote it, so that it can be held
against the provenance statement's subject.

Signing appends the certificate table, pads the file to 8 bytes before it, points the security
directory entry at it and updates the PE checksum; nothing else. Undoing exactly that gives the
builder's bytes back: the file up to the table (or up to the end of its last section's data when
only zero bytes of such padding lie between), with the entry zeroed and the checksum recomputed
over what is left, as the builder computes it. Whether that is the subject only its SHA-256 says;
nothing here decides it.

The file is read in chunks, twice: once to sum it for the checksum, which lies before the bytes
it covers, and once to hash it.
"""

import hashlib
import struct

from installer_tools.inspector.loaded_image import SECURITY_DIRECTORY, LoadedImage
from installer_tools.pe_checksum import pe_checksum_finish, words_at

# The certificate table starts on an 8-byte boundary; osslsigncode pads the file with zeros to it.
TABLE_ALIGNMENT = 8
# A WIN_CERTIFICATE's header; a table smaller than one holds no signature.
CERTIFICATE_HEADER = 8
CHUNK = 1 << 20


def candidate_lengths(image, table_offset):
    """The lengths the unsigned file can have had: the table's offset, and the end of the last
    section's data when the bytes from there to the table are padding (fewer than 8, all zero)."""
    lengths = [table_offset]
    data_end = max((s.raw_pointer + s.raw_size for s in image.sections if s.raw_size), default=0)
    padding = table_offset - data_end
    if 0 < padding < TABLE_ALIGNMENT and table_offset % TABLE_ALIGNMENT == 0 and \
            image.file.read(data_end, padding) == bytes(padding):
        lengths.append(data_end)
    return lengths


def chunks_between(file, start, end):
    """(offset, bytes) of the file's chunks from start to end; OSError when it ends before."""
    offset = start
    for chunk in file.chunks(start, end - start, CHUNK):
        yield offset, chunk
        offset += len(chunk)
    if offset != end:
        raise OSError(0, "the file changed while it was read")


def unsigned_image_sha256s(path):
    """The SHA-256 (hex) of each image the file can have been before a signature was added to
    it; none when it carries no certificate table, or when bytes follow the table (signing puts
    it last). OSError where the file cannot be read, NotLoadable where it is no image."""
    with LoadedImage(path) as image:
        found = image.directory(SECURITY_DIRECTORY)
        if found is None:
            return []
        table_offset, table_size = found
        checksum_field = image.optional_offset + 64
        entry = image.directory_entry_offset(SECURITY_DIRECTORY)
        head_end = entry + 8
        if (table_size < CERTIFICATE_HEADER or table_offset < head_end or
                table_offset + table_size != image.file.size):
            return []
        lengths = candidate_lengths(image, table_offset)
        # The headers as the builder wrote them, but for the checksum, which is summed as 0.
        head = bytearray(image.file.read(0, head_end))
        head[checksum_field:checksum_field + 4] = bytes(4)
        head[entry:entry + 8] = bytes(8)
        # The padding a shorter length leaves out is zeros: the same sum serves every length.
        total = words_at(head, 0)
        for offset, chunk in chunks_between(image.file, head_end, table_offset):
            total = (total + words_at(chunk, offset)) % 0xFFFF
        digests = []
        for length in lengths:
            struct.pack_into("<I", head, checksum_field, pe_checksum_finish(total, length))
            digests.append(hashlib.sha256(head))
        for offset, chunk in chunks_between(image.file, head_end, table_offset):
            for length, digest in zip(lengths, digests):
                digest.update(memoryview(chunk)[:max(0, length - offset)])
        return [digest.hexdigest() for digest in digests]
