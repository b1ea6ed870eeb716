"""What a signature and its time stamps share: the certificates a CMS structure carries, the one
that names its signer, the signer's signed attributes and the signature over them."""

import hashlib
import warnings

from cryptography import x509
from cryptography.exceptions import UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes

from installer_tools.inspector.certificate_chain import signed_by

# What asn1crypto and cryptography raise for structures and certificates they cannot parse.
UNREADABLE = (ValueError, KeyError, IndexError, TypeError, AttributeError, UnsupportedAlgorithm,
              x509.InvalidVersion, x509.DuplicateExtension, x509.UnsupportedGeneralNameType)
# A signature carries a handful of certificates; more than this are not read, since each one can
# make further paths for a chain to be tried along.
MOST_CERTIFICATES = 64
# The signature algorithms checked here; any other is reported as not checked.
CHECKED_ALGORITHMS = ("rsassa_pkcs1v15", "ecdsa")


class Unchecked(Exception):
    """A check the inspector cannot make (an algorithm it does not know): reported as not made,
    never as passed or failed."""


def carried_certificates(signed_data):
    """The certificates signed_data carries; ValueError for more than MOST_CERTIFICATES."""
    found = [c for c in signed_data["certificates"] or [] if c.name == "certificate"]
    if len(found) > MOST_CERTIFICATES:
        raise ValueError(f"it carries {len(found)} certificates, more than the "
                         f"{MOST_CERTIFICATES} the inspector reads")
    # A certificate with a negative serial number draws a deprecation warning that would break
    # the one-line output; Windows reads such certificates, and so does the inspector.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return [x509.load_der_x509_certificate(c.chosen.dump()) for c in found]


def signer_certificate(signer, certificates):
    """The certificate that the signer's identifier names, or None."""
    identifier = signer["sid"]
    if identifier.name == "issuer_and_serial_number":
        issuer = identifier.chosen["issuer"].dump()
        serial = identifier.chosen["serial_number"].native
        return next((c for c in certificates if c.issuer.public_bytes() == issuer
                     and c.serial_number == serial), None)
    key_identifier = identifier.chosen.native
    for certificate in certificates:
        try:
            found = certificate.extensions.get_extension_for_class(x509.SubjectKeyIdentifier)
        except x509.ExtensionNotFound:
            continue
        if found.value.digest == key_identifier:
            return certificate
    return None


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
