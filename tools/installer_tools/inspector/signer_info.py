"""What a signature and its time stamps share: the signer's signed attributes and the signature
over them (the certificates it carries and the one that names it are in
installer_tools.certificates)."""

import hashlib

from cryptography import x509
from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes

from installer_tools.inspector.certificate_chain import signed_by

# What asn1crypto and cryptography raise for structures and certificates they cannot parse.
UNREADABLE = (ValueError, KeyError, IndexError, TypeError, AttributeError, UnsupportedAlgorithm,
              x509.InvalidVersion, x509.DuplicateExtension, x509.UnsupportedGeneralNameType)
# The signature algorithms checked here; any other is reported as not checked.
CHECKED_ALGORITHMS = ("rsassa_pkcs1v15", "ecdsa")


class Unchecked(Exception):
    """A check the inspector cannot make (an algorithm it does not know): reported as not made,
    never as passed or failed."""


def signed_attributes(signer):
    """The first value of each signed attribute asn1crypto can read and the checks use: the
    content type, the message digest and the signing time. Others (the program's description,
    for one) are of types it cannot decode."""
    return {a["type"].native: a["values"][0].native for a in signer["signed_attrs"] or []
            if a["type"].native in ("content_type", "message_digest", "signing_time")}


def digest(name, data):
    """data's digest by the algorithm name; Unchecked for one hashlib does not have."""
    try:
        return hashlib.new(name, data).digest()
    except ValueError:
        raise Unchecked(f"its digest algorithm {name} is not one the inspector checks")


def hash_algorithm(name):
    algorithm = getattr(hashes, name.upper(), None)
    if algorithm is None:
        raise Unchecked(f"its digest algorithm {name} is not one the inspector checks")
    return algorithm()


def signature_checks(signer, certificate):
    """Whether the signer's signature over its signed attributes checks against the
    certificate's key; Unchecked for an algorithm not checked here."""
    algorithm = signer["signature_algorithm"].signature_algo
    if algorithm not in CHECKED_ALGORITHMS:
        raise Unchecked(f"its signature algorithm {algorithm} is not one the inspector checks")
    attributes = signer["signed_attrs"].dump()
    # The signature covers the attributes as a SET, not under the [0] tag they are stored with.
    signed = b"\x31" + attributes[1:]
    return signed_by(signed, signer["signature"].native,
                     hash_algorithm(signer["digest_algorithm"]["algorithm"].native),
                     certificate.public_key())
