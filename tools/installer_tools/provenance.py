"""The provenance statement's shape, shared by the builder that writes it and the inspector that
checks a package against it: an in-toto Statement v1 whose predicate is SLSA Provenance v1.

Each resolved dependency and byproduct carries a "role" annotation: "archive" and "setup" for the
payload's inputs, "installer" for the executable the payload was laid into, "source" for the
checkout's commit. A payload input also names the resource it became ("resourceType",
"resourceName"); a setup program that the builder put into a cabinet says so ("packedIn":
"cabinet"), and that cabinet, which is what the package carries, is a byproduct with the same
role.
"""

import hashlib

STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/provenance/v1"
# What the external parameters mean and how the build is done: docs/releasing.md, "Releasing".
BUILD_TYPE = "urn:quorva:installer-package:v1"
BUILDER_ID = "urn:quorva:pack-installer"

PAYLOAD_ROLES = ("archive", "setup")
PACKED_IN_CABINET = "cabinet"


def file_sha256(path, chunk_size=1 << 20):
    """The file's SHA-256 in hex, read in chunks."""
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(chunk_size), b""):
            digest.update(chunk)
    return digest.hexdigest()
