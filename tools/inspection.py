"""The inspector's report of a package: its payload resources, the previous version, the
signature, and the predicted outcome of the payload stage, as one dictionary (printed as JSON or
as lines by tools/inspect-installer)."""

import hashlib
import struct

from authenticode import describe_signature
from cabinet import first_cabinet_file
from extraction_prediction import predict_extraction
from installer_rules import PAYLOAD_TYPES, PREVIOUS_VERSION_ID, RT_RCDATA
from pe_resources import Image

RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def describe_resources(image):
    found = []
    for kind, name, entry in image.entries:
        if kind not in PAYLOAD_TYPES and (kind, name) != (RT_RCDATA, PREVIOUS_VERSION_ID):
            continue
        data = image.resource_bytes(entry)
        item = {"type": kind, "name": name, "size": entry.Size,
                "sha256": hashlib.sha256(data).hexdigest()}
        if kind == "BL":
            item["cabinet_file"], item["cabinet_file_size"], _ = first_cabinet_file(data)
        found.append(item)
    return found


def previous_version(image):
    """Resource 1 of RT_RCDATA as the installer takes it: UTF-16 of an even, non-zero size whose
    last unit is NUL, read up to its first NUL."""
    entry = next((e for kind, name, e in image.entries
                  if (kind, name) == (RT_RCDATA, PREVIOUS_VERSION_ID)), None)
    if entry is None or entry.Size == 0 or entry.Size % 2:
        return None
    data = image.resource_bytes(entry)
    if len(data) != entry.Size or data[-2:] != b"\0\0":
        return None
    text = data.decode("utf-16-le", "surrogatepass")
    return text[:text.index("\0")]


def product_version(image):
    """The product version of the version block's fixed part (VS_FIXEDFILEINFO), or None."""
    entry = next((e for kind, _, e in image.entries if kind == RT_VERSION), None)
    data = image.resource_bytes(entry) if entry is not None else b""
    at = data.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0 or len(data) < at + 24:
        return None
    high, low = struct.unpack_from("<II", data, at + 16)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def inspect(path, run_directory):
    image = Image(path)
    code, error, longest = predict_extraction(image, run_directory)
    return {
        "resources": describe_resources(image),
        "previous_version": previous_version(image),
        "product_version": product_version(image),
        "signature": describe_signature(image.pe, image.data),
        "extraction": {"exit_code": code, "system_error": error,
                       "longest_run_directory": longest},
    }
