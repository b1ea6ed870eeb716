"""Certificates as both tools read them: every certificate of a PEM or DER file, and what a
certificate may be used for, by the rule Windows applies to extended key usage.

The cryptography modules take about a second to load: only signing builds and the inspector
import this module.
"""

import re

from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID, ExtensionOID

CODE_SIGNING = ExtendedKeyUsageOID.CODE_SIGNING
TIME_STAMPING = ExtendedKeyUsageOID.TIME_STAMPING
ANY_EXTENDED_KEY_USAGE = x509.ObjectIdentifier("2.5.29.37.0")
USAGE_NAMES = {CODE_SIGNING: "code signing", TIME_STAMPING: "time stamping"}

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
