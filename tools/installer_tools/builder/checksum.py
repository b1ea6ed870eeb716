"""The PE checksum, summed while the image is written so that the payload is read only once.

ChecksummedWriter streams the image to its file in order, chunk by chunk, and hashes each payload
file on the way; nothing holds the payload in memory whole. checksum_after_change brings the
checksum up to date after a few bytes change (a time stamp added to the signature).
"""

import hashlib

from installer_tools.errors import Refusal
from installer_tools.external import input_chunks
from installer_tools.pe_checksum import pe_checksum_finish, words_at

COPY_CHUNK = 16 << 20


class ChecksummedWriter:
    """Writes the image in order, summing it for the PE checksum on the way."""

    def __init__(self, stream):
        self.stream = stream
        self.offset = 0
        self.total = 0

    def write(self, data):
        # A chunk at an odd offset has its bytes in the other halves of the 16-bit words.
        self.total = (self.total + words_at(data, self.offset)) % 0xFFFF
        self.stream.write(data)
        self.offset += len(data)

    def pad_to(self, offset):
        self.write(bytes(offset - self.offset))

    def copy(self, path, size, advance):
        """Copies the file of size bytes; returns its SHA-256. advance(count) is told of each
        chunk written."""
        digest = hashlib.sha256()
        for chunk in input_chunks(path, COPY_CHUNK):
            self.write(chunk)
            digest.update(chunk)
            advance(len(chunk))
            size -= len(chunk)
        if size != 0:
            raise Refusal(f"{path!r} changed size while it was packed")
        return digest.hexdigest()

    def checksum(self):
        return pe_checksum_finish(self.total, self.offset)


def checksum_after_change(checksum, length, changes, new_length):
    """The PE checksum of a file after some of its bytes changed, from its checksum before: the
    checksum is the words' sum modulo 0xFFFF and the length, so only the bytes that change are
    read, not the whole file.

    changes: (offset, bytes before, bytes after) for each changed run (a run at the end may
    change its length); the checksum field itself is none of them.
    """
    total = (checksum - length) % 0xFFFF
    for offset, before, after in changes:
        total = (total - words_at(before, offset) + words_at(after, offset)) % 0xFFFF
    return pe_checksum_finish(total, new_length)
