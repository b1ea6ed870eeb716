"""Certificates as both tools read them: every certificate of a PEM or DER file, those a CMS
signature carries and the one that names its signer, and what a certificate may be used for, by
the rule Windows applies to extended key usage.

The cryptography modules take about a second to load: only signing builds and the inspector
import this module.
"""

import re
import warnings

from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID, ExtensionOID

CODE_SIGNING = ExtendedKeyUsageOID.CODE_SIGNING
TIME_STAMPING = ExtendedKeyUsageOID.TIME_STAMPING
ANY_EXTENDED_KEY_USAGE = x509.ObjectIdentifier("2.5.29.37.0")
USAGE_NAMES = {CODE_SIGNING: "code signing", TIME_STAMPING: "time stamping"}

# A signature carries a handful of certificates; more than this are not read, since each one can
# make further paths for a chain to be tried along.
MOST_CERTIFICATES = 64

PEM_CERTIFICATE = re.compile(rb"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----",
                             re.DOTALL)


def parse_certificates(data):
    """Every certificate of PEM data, or the one certificate of DER data; ValueError when there
    is none or one cannot be read."""
    blocks = PEM_CERTIFICATE.findall(data)
    if not blocks and b"-----BEGIN" in data:
        raise ValueError("no PEM certificate in it")
    try:
        if blocks:
            return [x509.load_pem_x509_certificate(block) for block in blocks]
        return [x509.load_der_x509_certificate(data)]
    except (ValueError, x509.InvalidVersion) as error:
        # The parser's own words name ASN.1 tags, which say nothing to the reader.
        raise ValueError("not a PEM or DER certificate") from error


def extended_key_usage(certificate):
    """The usages the certificate names, or None when it restricts none."""
    try:
        return list(certificate.extensions.get_extension_for_oid(
            ExtensionOID.EXTENDED_KEY_USAGE).value)
    except x509.ExtensionNotFound:
        return None


def allows_usage(certificate, usage):
    """Whether Windows lets the certificate serve usage, in a chain as at its end: without an
    extended key usage it serves every use, with one only those it names (anyExtendedKeyUsage
    naming all). ValueError where its extensions cannot be read."""
    named = extended_key_usage(certificate)
    return named is None or usage in named or ANY_EXTENDED_KEY_USAGE in named


def usage_text(certificate):
    """The extended key usages a certificate names, as OpenSSL spells them."""
    names = []
    for usage in extended_key_usage(certificate) or []:
        if usage == ANY_EXTENDED_KEY_USAGE:
            names.append("anyExtendedKeyUsage")
        else:
            names.append(usage.dotted_string if usage._name == "Unknown OID" else usage._name)
    return ", ".join(names)


def carried_certificates(signed_data):
    """The certificates signed_data carries; ValueError for one that cannot be read or for more
    than MOST_CERTIFICATES."""
    found = [c for c in signed_data["certificates"] or [] if c.name == "certificate"]
    if len(found) > MOST_CERTIFICATES:
        raise ValueError(f"it carries {len(found)} certificates, more than the "
                         f"{MOST_CERTIFICATES} read")
    # A certificate with a negative serial number draws a deprecation warning that would break
    # the one-line output; Windows reads such certificates, and so do the tools.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return [x509.load_der_x509_certificate(c.chosen.dump()) for c in found]
        except x509.InvalidVersion as error:
            raise ValueError(str(error)) from error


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
