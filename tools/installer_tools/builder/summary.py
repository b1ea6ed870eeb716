"""What the builder says it built: one line with the installer's name, size and SHA-256, or with
--json a summary of it, its resources, versions and signature, named as the inspector's report
names them, so that the two can be compared.
"""

import hashlib
import json
import os

from installer_tools.builder.checksum import COPY_CHUNK
from installer_tools.external import input_chunks
from installer_tools.installer_rules import PAYLOAD_TYPES


def file_digest(path, progress):
    """(size, SHA-256) of the file, read in chunks."""
    size = 0
    digest = hashlib.sha256()
    advance = progress.measured("hashing the installer", os.path.getsize(path))
    for chunk in input_chunks(path, COPY_CHUNK):
        digest.update(chunk)
        size += len(chunk)
        advance(len(chunk))
    return size, digest.hexdigest()


def resource_order(item):
    """The inspector's order: payload types as the installer scans them, each type's names as the
    directory sorts them (every archive name begins "BROWSER", every setup name "SETUP"), then
    the previous version."""
    kind = item["type"]
    return (PAYLOAD_TYPES.index(kind) if kind in PAYLOAD_TYPES else len(PAYLOAD_TYPES),
            str(item["name"]))


def summary(output_name, size, sha256, resources, product_version, previous_version, signature,
            warnings):
    """resources: (type, name, size, sha256) of each resource the builder laid in; signature:
    None, or the signer's name and the time stamp (None, or its time, authority and server)."""
    return {"output": output_name, "size": size, "sha256": sha256,
            "resources": sorted(({"type": kind, "name": name, "size": length, "sha256": digest}
                                 for kind, name, length, digest in resources),
                                key=resource_order),
            "product_version": product_version, "previous_version": previous_version,
            "signature": signature, "warnings": warnings}


def print_summary(built, as_json, stream):
    if as_json:
        json.dump(built, stream, indent=1)
        stream.write("\n")
    else:
        stream.write(f"{built['output']}: {built['size']} bytes, sha256 {built['sha256']}\n")
