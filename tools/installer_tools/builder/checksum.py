"""The PE checksum, summed while the image is written so that the payload is read only once.

ChecksummedWriter streams the image to its file in order, chunk by chunk; nothing holds the
payload in memory whole.
"""

from installer_tools.errors import Refusal
from installer_tools.external import input_chunks

COPY_CHUNK = 16 << 20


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


class ChecksummedWriter:
    """Writes the image in order, summing it for the PE checksum on the way."""

    def __init__(self, stream):
        self.stream = stream
        self.offset = 0
        self.total = 0

    def write(self, data):
        # A chunk at an odd offset has its bytes in the other halves of the 16-bit words.
        self.total = pe_checksum_add(self.total, data if self.offset % 2 == 0 else b"\0" + data)
        self.stream.write(data)
        self.offset += len(data)

    def pad_to(self, offset):
        self.write(bytes(offset - self.offset))

    def copy(self, path, size):
        for chunk in input_chunks(path, COPY_CHUNK):
            self.write(chunk)
            size -= len(chunk)
        if size != 0:
            raise Refusal(f"{path!r} changed size while it was packed")

    def checksum(self):
        return pe_checksum_finish(self.total, self.offset)
