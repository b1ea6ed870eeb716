"""Authenticode signatures: reading the signature in a PE file's certificate table and checking
three things apart.

intact: the file's digest, the signed attributes and the signer's signature over them agree
  with the signer's certificate: the file is as it was signed by that certificate's key.
authentic: each certificate of the chain the signature carries is signed by its issuer's key up
  to the last (a self-signed one by its own) and was valid at the signing time; only then are
  the names in it the signer's.
trusted: the chain ends at an anchor the caller gave (--ca).
"""

import datetime
import hashlib

from asn1crypto import algos, cms, core, tsp
from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from installer_tools.inspector.loaded_image import SECURITY_DIRECTORY

WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
# The unsigned attribute in which osslsigncode and signtool carry an RFC 3161 time stamp.
RFC3161_TIME_STAMP = "1.3.6.1.4.1.311.3.3.1"
# A signature takes a few kilobytes; a table larger than this is not read.
LARGEST_TABLE = 16 << 20
# A chain longer than this is not followed.
LONGEST_CHAIN = 16


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


def authenticode_digest(image, table_offset, table_size, algorithm):
    """The file's digest without its checksum, its certificate table entry and that table."""
    file = image.file
    checksum = image.optional_offset + 64
    entry = image.directory_entry_offset(SECURITY_DIRECTORY)
    digest = hashlib.new(algorithm)
    for start, end in ((0, checksum), (checksum + 4, entry), (entry + 8, table_offset),
                       (table_offset + table_size, file.size)):
        for chunk in file.chunks(start, end - start):
            digest.update(chunk)
    return digest.digest()


def signed_by(data, signature, algorithm, key):
    """Whether signature is key's signature over data; False for keys it cannot check."""
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, data, padding.PKCS1v15(), algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, data, ec.ECDSA(algorithm))
        else:
            return False
    except (InvalidSignature, UnsupportedAlgorithm, ValueError, TypeError):
        return False
    return True


def issued_by(certificate, issuer):
    if certificate.issuer != issuer.subject:
        return False
    try:
        algorithm = certificate.signature_hash_algorithm
    except UnsupportedAlgorithm:
        return False
    return algorithm is not None and signed_by(certificate.tbs_certificate_bytes,
                                               certificate.signature, algorithm,
                                               issuer.public_key())


def verify_signer(signer, certificate):
    """Checks the signer's signature over its signed attributes with the certificate's key."""
    attributes = signer["signed_attrs"].dump()
    # The signature covers the attributes as a SET, not under the [0] tag they are stored with.
    signed = b"\x31" + attributes[1:]
    name = signer["digest_algorithm"]["algorithm"].native
    algorithm = getattr(hashes, name.upper(), None)
    return algorithm is not None and signed_by(signed, signer["signature"].native, algorithm(),
                                               certificate.public_key())


def validity(certificate):
    return (certificate.not_valid_before.replace(tzinfo=datetime.timezone.utc),
            certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc))


def check_chain(signer_certificate, certificates, signing_time):
    """(chain from the signer up, problem or None): each link signed by the next, the last one
    by itself, all valid at the signing time."""
    chain = [signer_certificate]
    while True:
        current = chain[-1]
        start, end = validity(current)
        name = current.subject.rfc4514_string()
        if signing_time > end:
            return chain, (f"the certificate {name} had expired at the signing time "
                           f"({end:%Y-%m-%d %H:%M:%S} UTC)")
        if signing_time < start:
            return chain, (f"the certificate {name} was not yet valid at the signing time "
                           f"(from {start:%Y-%m-%d %H:%M:%S} UTC)")
        if current.issuer == current.subject:
            if issued_by(current, current):
                return chain, None
            return chain, f"the certificate {name} is not signed by its own key"
        issuer = next((c for c in certificates if c not in chain and issued_by(current, c)), None)
        if issuer is None:
            return chain, (f"the certificate {name} is not signed by any certificate the "
                           "signature carries")
        if len(chain) == LONGEST_CHAIN:
            return chain, "the certificate chain is too long"
        chain.append(issuer)


def ends_at_anchor(chain, anchors):
    last = chain[-1]
    return any(last == anchor or issued_by(last, anchor) for anchor in anchors)


def read_table(image):
    """(file offset, size, bytes) of the certificate table, or a problem text."""
    found = image.directory(SECURITY_DIRECTORY)
    offset, size = found
    if size > LARGEST_TABLE:
        return f"the certificate table is {size} bytes, too large for a signature"
    table = image.file.read(offset, size)
    if len(table) < size:
        return "the certificate table runs past the end of the file"
    return offset, size, table


def time_stamp(signer):
    """The RFC 3161 time stamp the signer carries, as {"time", "authority"}, or None. Shown, not
    checked: its own signature and the authority's chain are not verified here."""
    for attribute in signer["unsigned_attrs"] or []:
        if attribute["type"].dotted != RFC3161_TIME_STAMP:
            continue
        token = cms.ContentInfo.load(attribute["values"][0].dump())["content"]
        info = tsp.TSTInfo.load(token["encap_content_info"]["content"].parsed.dump())
        authority = next((c.chosen.subject.human_friendly for c in token["certificates"] or []
                          if c.name == "certificate"), None)
        return {"time": info["gen_time"].native.isoformat(), "authority": authority}
    return None


def describe_signature(image, anchors=None):
    """None without a signature; otherwise the signer, the digest algorithm, whether the
    signature is intact, authentic and (with anchors) trusted, and if not, why."""
    if image.directory(SECURITY_DIRECTORY) is None:
        return None
    result = {"signer": None, "digest_algorithm": None, "signing_time": None, "time_stamp": None,
              "intact": False, "authentic": False, "trusted": False, "problem": None}
    table = read_table(image)
    if isinstance(table, str):
        result["problem"] = table
        return result
    table_offset, table_size, table = table
    try:
        length = int.from_bytes(table[0:4], "little")
        kind = int.from_bytes(table[6:8], "little")
        if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA or not 8 < length <= len(table):
            result["problem"] = "the certificate table holds no PKCS#7 signature"
            return result
        signed_data = cms.ContentInfo.load(table[8:length])["content"]
        signer = signed_data["signer_infos"][0]
        identifier = signer["sid"].chosen
        carried = [x509.load_der_x509_certificate(c.chosen.dump())
                   for c in signed_data["certificates"] if c.name == "certificate"]
        certificate = next(c for c in carried
                           if c.issuer.public_bytes() == identifier["issuer"].dump()
                           and c.serial_number == identifier["serial_number"].native)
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
        # Only the digest and the signing time are read: others, such as the program's
        # description and URL, are of types asn1crypto cannot decode.
        attributes = {a["type"].native: a["values"][0].native for a in signer["signed_attrs"]
                      if a["type"].native in ("message_digest", "signing_time")}
        signing_time = attributes.get("signing_time")
        if signing_time is not None:
            result["signing_time"] = signing_time.isoformat()
        result["time_stamp"] = time_stamp(signer)
        # The signed attributes carry a digest of the indirect data without its outer header.
        if attributes.get("message_digest") != hashlib.new(algorithm, indirect.contents).digest():
            result["problem"] = "the signed attributes do not match the signed content"
            return result
        if claimed["digest"].native != authenticode_digest(
                image, table_offset, table_size,
                claimed["digest_algorithm"]["algorithm"].native):
            result["problem"] = "the file's digest does not match the signature"
            return result
        if not verify_signer(signer, certificate):
            result["problem"] = "the signature does not check against its certificate"
            return result
        result["intact"] = True
        # Without a signing time the chain is checked at the time of the check.
        when = signing_time or datetime.datetime.now(datetime.timezone.utc)
        chain, problem = check_chain(certificate, carried, when)
        if problem:
            result["problem"] = problem
            return result
        result["authentic"] = True
        if anchors is not None:
            if ends_at_anchor(chain, anchors):
                result["trusted"] = True
            else:
                result["problem"] = "the certificate chain does not end at the given anchor"
    except (ValueError, KeyError, IndexError, StopIteration, TypeError, AttributeError,
            UnsupportedAlgorithm) as error:
        result["problem"] = f"the signature cannot be read: {error}"
    return result
