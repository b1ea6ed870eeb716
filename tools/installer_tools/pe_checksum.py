"""The PE checksum's arithmetic, shared by the builder that writes it and the inspector that
recomputes it over the unsigned image inside a package signed after packing."""


def words_at(data, offset):
    """The sum of data's 16-bit little-endian words modulo 0xFFFF, for data that lies at offset
    in the file.

    The checksum folds the words with end-around carry, which is their sum modulo 0xFFFF; a
    whole chunk read as one little-endian number has the same remainder. Bytes at an odd offset
    are the other halves of the words.
    """
    return int.from_bytes(data if offset % 2 == 0 else b"\0" + data, "little") % 0xFFFF


def pe_checksum_finish(total, length):
    """The checksum of a file of length bytes whose words (the checksum field taken as 0) sum to
    total modulo 0xFFFF."""
    # Folding never gives 0 once a word was not 0, and an image is never all zeros: a sum
    # divisible by 0xFFFF folds to 0xFFFF.
    folded = total or 0xFFFF
    return (folded + length) & 0xFFFFFFFF
