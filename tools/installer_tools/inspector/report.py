"""The inspector's report of a package: whether the loader would start it, what it imports, its
payload resources, the previous version, the signature, and the predicted outcome of the payload
stage, as one dictionary (printed as JSON or as lines by the inspector's command line).

The file is read in place and resources are hashed in chunks, so that memory stays small
whatever the file's size.
"""

import hashlib
import struct

from installer_tools.inspector.authenticode import describe_signatures
from installer_tools.inspector.imports import TooLarge, read_imports
from installer_tools.inspector.loaded_image import Fault, LoadedImage
from installer_tools.inspector.prediction import first_file_of_resource, predict_extraction
from installer_tools.inspector.resource_lookup import Resources
from installer_tools.installer_rules import (PAYLOAD_TYPES, PREVIOUS_VERSION_ID, RT_RCDATA,
                                             fits_between_quotes)

# The JSON report's schema: raised when a field changes its meaning or goes away, not when one is
# added.
SCHEMA = 1

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_ID = 1
# The most of the previous version read: far more than setup's command line can take.
LONGEST_VERSION_BYTES = 1 << 20

RT_VERSION = 16
VERSION_BLOCK_ID = 1
# A version block is a few hundred bytes; more is no block the builder wrote.
LONGEST_VERSION_BLOCK = 1 << 16
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def describe_resource(image, resources, kind, name):
    """What the platform's look-up gives for one resource, as the report lists it."""
    item = {"type": kind, "name": name, "size": None, "sha256": None, "problem": None}
    found = resources.find(kind, name)
    if found is None:
        item["problem"] = "the platform's look-up does not find it"
        return item
    try:
        address, size = resources.data_entry(found)
    except Fault:
        item["problem"] = "its data entry lies outside the image"
        return item
    item["size"] = size
    if not image.readable(address, size):
        item["problem"] = "its bytes lie outside the image"
        return item
    try:
        inside = image.in_resource_section(address, size)
    except Fault:
        inside = False
    if not inside:
        item["problem"] = "its bytes lie outside the resource section, where the run refuses them"
        return item
    digest = hashlib.sha256()
    for chunk in image.chunks(address, size):
        digest.update(chunk)
    item["sha256"] = digest.hexdigest()
    if kind == "BL":
        inside = hashlib.sha256()
        item["cabinet_file"], item["cabinet_file_size"], problem = first_file_of_resource(
            image, address, size, inside.update)
        item["cabinet_file_sha256"] = None if problem else inside.hexdigest()
    return item


def describe_resources(image, resources):
    found = []
    for kind in PAYLOAD_TYPES:
        for name in resources.enumerate_names(kind):
            found.append(describe_resource(image, resources, kind, name))
    if resources.find(RT_RCDATA, PREVIOUS_VERSION_ID) is not None:
        found.append(describe_resource(image, resources, RT_RCDATA, PREVIOUS_VERSION_ID))
    return found


class ReadsOutsideImage(Exception):
    """Before its payload stage the installer (or the loader) reads, unguarded, memory the image
    does not map. What lies there depends on the process, not on the file: most often nothing,
    and the run ends in an access violation; so the run is not predicted."""


def loader_manifest(image, resources):
    """The loader reads the program's manifest (resource 1 of RT_MANIFEST) before the program
    starts. A data entry it cannot read means no manifest; the manifest's bytes it reads
    unguarded."""
    found = resources.find(RT_MANIFEST, CREATEPROCESS_MANIFEST_ID)
    if found is None:
        return
    try:
        address, size = resources.data_entry(found)
    except Fault:
        return
    if not image.readable(address, size):
        raise ReadsOutsideImage("its manifest lies outside the image")


def previous_version(image, resources):
    """Resource 1 of RT_RCDATA as the installer takes it: UTF-16 of an even, non-zero size, inside
    the resource section, whose last unit is NUL, read up to its first NUL, and that can stand
    between the quotes of a setup switch; None for anything else. The installer reads the data
    entry and the image's headers unguarded (ReadsOutsideImage where the image does not map
    them)."""
    found = resources.find(RT_RCDATA, PREVIOUS_VERSION_ID)
    if found is None:
        return None
    try:
        address, size = resources.data_entry(found)
    except Fault:
        raise ReadsOutsideImage("its previous version's data entry lies outside the image")
    if size == 0 or size % 2:
        return None
    try:
        if not image.in_resource_section(address, size):
            return None
    except Fault:
        raise ReadsOutsideImage("its section table lies outside what the loader maps")
    if image.read(address + size - 2, 2) != b"\0\0":
        return None
    text, fits = text_to_nul(image, address, size)
    return text if fits else None


def text_to_nul(image, address, size):
    """The UTF-16 text at an image address up to its first NUL unit (at most the first
    LONGEST_VERSION_BYTES of it, far more than setup's command line holds), read in chunks, and
    whether the whole of it can stand between quotes."""
    kept = bytearray()
    pending = b""
    quote, last = False, ""
    for chunk in image.chunks(address, size):
        data = pending + chunk
        even = len(data) - len(data) % 2
        data, pending = data[:even], data[even:]
        # Only the quote, the backslash and NUL are looked for: single units, whatever a chunk's
        # end does to a surrogate pair.
        end = data.find(b"\0\0")
        while end >= 0 and end % 2:
            end = data.find(b"\0\0", end + 1)
        if end >= 0:
            data = data[:end]
        part = data.decode("utf-16-le", "surrogatepass")
        quote = quote or '"' in part
        last = part[-1:] or last
        kept += data[:max(0, LONGEST_VERSION_BYTES - len(kept))]
        if end >= 0:
            break
    return (kept.decode("utf-16-le", "surrogatepass"),
            not quote and fits_between_quotes(last))


def product_version(image, resources):
    """The product version of the version block's fixed part (VS_FIXEDFILEINFO), or None."""
    located = resources.locate(RT_VERSION, VERSION_BLOCK_ID)
    if located is None:
        return None
    address, size = located
    if not image.readable(address, size) or size > LONGEST_VERSION_BLOCK:
        return None
    data = image.read(address, size)
    at = data.find(FIXED_FILE_INFO_SIGNATURE)
    if at < 0 or len(data) < at + 24:
        return None
    high, low = struct.unpack_from("<II", data, at + 16)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def covers_the_code(signature):
    """Whether an intact, authentic signature vouches that the code and headers are the ones its
    signer signed."""
    return signature is not None and signature["intact"] and signature["authentic"]


def inspect(path, run_directory, anchors=None, tsa_anchors=None):
    """The report; NotLoadable where the loader would refuse the file, OSError where it cannot
    be read."""
    with LoadedImage(path) as image:
        try:
            imports = read_imports(image)
        except TooLarge as reason:
            imports, too_large = None, reason
        resources = Resources(image)
        signatures = describe_signatures(image, anchors, tsa_anchors) or []
        # Windows judges a file by its primary signature; the nested ones follow it.
        report = {"loadable": True, "imports": imports,
                  "resources": describe_resources(image, resources),
                  "previous_version": None,
                  "product_version": product_version(image, resources),
                  "signature": signatures[0] if signatures else None, "signatures": signatures,
                  "extraction": None, "not_predicted": None}
        if imports is None:
            report["not_predicted"] = (f"its import table is larger than the inspector follows "
                                       f"({too_large})")
            return report
        outcome, report["not_predicted"] = predicted_outcome(image, resources, run_directory)
        if outcome is not None:
            report["previous_version"] = previous_version(image, resources)
            code, error, longest = outcome
            # The prediction follows the installer's code as built; nothing else vouches for a
            # package's code than a signature over it.
            report["extraction"] = {"exit_code": code, "system_error": error,
                                    "longest_run_directory": longest,
                                    "assumes_own_code": not covers_the_code(report["signature"])}
        return report


def predicted_outcome(image, resources, run_directory):
    """((exit code, system error, longest run directory) of the payload stage, None), or
    (None, why not) where the run reads memory outside the image before it gets there."""
    try:
        loader_manifest(image, resources)
        previous_version(image, resources)
    except ReadsOutsideImage as fault:
        return None, (f"{fault}: the run reads memory outside the image before extraction, and "
                      "most likely faults")
    return predict_extraction(image, resources, run_directory), None
