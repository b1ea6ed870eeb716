"""Authenticode signatures: reading the signature in a PE file's certificate table and checking
that it is intact, the file's digest, the signed attributes and the signer's signature.

It says whether a signature is intact, not whether its certificate is trusted.
"""

import hashlib

from asn1crypto import algos, cms, core
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from pe_resources import SECURITY_DIRECTORY

WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


def authenticode_digest(data, pe, algorithm):
    """The file's digest without its checksum, its certificate table entry and that table."""
    checksum = pe.OPTIONAL_HEADER.get_file_offset() + 0x40
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
    entry = security.get_file_offset()
    digest = hashlib.new(algorithm)
    digest.update(data[:checksum])
    digest.update(data[checksum + 4:entry])
    digest.update(data[entry + 8:security.VirtualAddress])
    digest.update(data[security.VirtualAddress + security.Size:])
    return digest.digest()


def verify_signer(signer, certificate):
    """Checks the signer's signature over its signed attributes with the certificate's key."""
    attributes = signer["signed_attrs"].dump()
    # The signature covers the attributes as a SET, not under the [0] tag they are stored with.
    signed = b"\x31" + attributes[1:]
    algorithm = getattr(hashes, signer["digest_algorithm"]["algorithm"].native.upper())()
    key = certificate.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signer["signature"].native, signed, padding.PKCS1v15(), algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signer["signature"].native, signed, ec.ECDSA(algorithm))
        else:
            return False
    except InvalidSignature:
        return False
    return True


def describe_signature(pe, data):
    """None without a signature; otherwise the signer, the digest algorithm, whether the
    signature is intact (not whether its certificate is trusted) and, if not, why."""
    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
    if security.Size == 0:
        return None
    result = {"signer": None, "digest_algorithm": None, "verified": False, "problem": None}
    table = data[security.VirtualAddress:security.VirtualAddress + security.Size]
    try:
        length = int.from_bytes(table[0:4], "little")
        kind = int.from_bytes(table[6:8], "little")
        if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA or not 8 < length <= len(table):
            result["problem"] = "the certificate table holds no PKCS#7 signature"
            return result
        signed_data = cms.ContentInfo.load(table[8:length])["content"]
        signer = signed_data["signer_infos"][0]
        identifier = signer["sid"].chosen
        certificate = next(c.chosen for c in signed_data["certificates"]
                           if c.chosen.issuer == identifier["issuer"]
                           and c.chosen.serial_number == identifier["serial_number"].native)
        certificate = x509.load_der_x509_certificate(certificate.dump())
        result["signer"] = certificate.subject.rfc4514_string()
        algorithm = signer["digest_algorithm"]["algorithm"].native
        result["digest_algorithm"] = algorithm
        content = signed_data["encap_content_info"]
        if content["content_type"].dotted != SPC_INDIRECT_DATA:
            result["problem"] = "the signature is not over a file digest"
            return result
        # asn1crypto knows no Authenticode types: it hands the content over as a plain sequence.
        indirect = SpcIndirectDataContent.load(content["content"].dump(), explicit=0)
        claimed = indirect["message_digest"]
        # Only the digest is read: others, such as the program's description and URL, are of
        # types asn1crypto cannot decode.
        attributes = {a["type"].native: a["values"][0].native for a in signer["signed_attrs"]
                      if a["type"].native == "message_digest"}
        # The signed attributes carry a digest of the indirect data without its outer header.
        if attributes.get("message_digest") != hashlib.new(algorithm, indirect.contents).digest():
            result["problem"] = "the signed attributes do not match the signed content"
        elif claimed["digest"].native != authenticode_digest(
                data, pe, claimed["digest_algorithm"]["algorithm"].native):
            result["problem"] = "the file's digest does not match the signature"
        elif not verify_signer(signer, certificate):
            result["problem"] = "the signature does not check against its certificate"
        else:
            result["verified"] = True
    except (ValueError, KeyError, IndexError, StopIteration, TypeError, AttributeError) as error:
        result["problem"] = f"the signature cannot be read: {error}"
    return result
