"""The signing certificate and key, read before osslsigncode runs: a wrong password, a key that
does not match, an unreadable file or a certificate that cannot sign code is refused with its
reason in one line (osslsigncode reports the first ones in a page of OpenSSL errors, and signs
with the last all the same), and a certificate that is not valid now is named.

The cryptography modules take about a second to load: only a signing build imports this module.
"""

import datetime

from asn1crypto import pkcs12 as pkcs12_structure
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

from installer_tools.certificates import (CODE_SIGNING, allows_usage, parse_certificates,
                                          usage_text)
from installer_tools.errors import Refusal


def read_password(path):
    """The password file's first line, without its line ending (as osslsigncode reads it)."""
    if path is None:
        return None
    with open(path, "rb") as stream:
        return stream.read().split(b"\n")[0].rstrip(b"\r")


def public_key_bytes(key):
    return key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)


def is_encrypted_key(data):
    for load in (serialization.load_pem_private_key, serialization.load_der_private_key):
        try:
            load(data, None)
        except TypeError:
            return True
        except Exception:
            continue
    return False


def load_private_key(data, password):
    """The key, or the reason it cannot be used: PEM or DER, encrypted or not."""
    for load in (serialization.load_pem_private_key, serialization.load_der_private_key):
        for attempt in (password, None) if password is not None else (None,):
            try:
                return load(data, attempt), None
            except (TypeError, ValueError):
                # TypeError: encrypted without a password, or a password for a plain key.
                continue
            except Exception as error:  # a kind of key that cryptography names but cannot use
                return None, f"cannot be read: {error}"
    if is_encrypted_key(data):
        if password is None:
            return None, "is encrypted: give its password with --sign-password-file"
        return None, "cannot be opened with the password given"
    return None, "holds no readable private key (PEM or DER)"


def load_certificates(path):
    """Every certificate of a PEM file (the signer and its chain), or the one of a DER file."""
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        return parse_certificates(data)
    except ValueError:
        raise Refusal(f"signing certificate file {path!r} holds no readable certificate "
                      f"(PEM or DER)")


def load_pkcs12(path, password):
    with open(path, "rb") as stream:
        data = stream.read()
    # A file without a password may be protected by the empty one.
    for attempt in ([password] if password is not None else [None, b""]):
        try:
            key, certificate, others = pkcs12.load_key_and_certificates(data, attempt)
            break
        except ValueError:
            continue
    else:
        try:
            pkcs12_structure.Pfx.load(data).native
        except Exception:
            raise Refusal(f"PKCS#12 file {path!r} is not a readable PKCS#12 file")
        if password is None:
            raise Refusal(f"PKCS#12 file {path!r} needs a password (--sign-password-file)")
        raise Refusal(f"PKCS#12 file {path!r} cannot be opened with the password given")
    if key is None or certificate is None:
        raise Refusal(f"PKCS#12 file {path!r} does not hold both a certificate and its key")
    return certificate, others


def is_authority(certificate):
    try:
        return certificate.extensions.get_extension_for_class(x509.BasicConstraints).value.ca
    except x509.ExtensionNotFound:
        return False


def check_code_signing(signer, others, path):
    """Refuses a signer whose extended key usage leaves out code signing, or one given with a
    CA that restricts the usages under it so: Windows would not accept the signature."""
    try:
        authorities = [c for c in others if c != signer and is_authority(c)]
        for certificate in [signer, *authorities]:
            if allows_usage(certificate, CODE_SIGNING):
                continue
            name = certificate.subject.rfc4514_string()
            what = (f"signing certificate {name!r} cannot sign code" if certificate == signer
                    else f"CA certificate {name!r} given with the signer in {path!r} does not "
                         "allow code signing under it")
            raise Refusal(f"{what}: its extended key usage allows only "
                          f"{usage_text(certificate)}")
    except (ValueError, x509.DuplicateExtension) as error:
        raise Refusal(f"signing certificate file {path!r} holds a certificate whose extensions "
                      f"cannot be read: {error}")


def signing_certificate(certificate=None, key=None, pkcs12_file=None, password_file=None):
    """The certificate that signs, after checking that its key opens and matches it and that it
    and the CAs given with it allow code signing."""
    password = read_password(password_file)
    if pkcs12_file:
        signer, others = load_pkcs12(pkcs12_file, password)
        check_code_signing(signer, others, pkcs12_file)
        return signer
    certificates = load_certificates(certificate)
    with open(key, "rb") as stream:
        private_key, problem = load_private_key(stream.read(), password)
    if problem:
        raise Refusal(f"signing key {key!r} {problem}")
    public = public_key_bytes(private_key.public_key())
    signer = next((c for c in certificates if public_key_bytes(c.public_key()) == public), None)
    if signer is None:
        raise Refusal(f"signing key {key!r} does not match the certificate in {certificate!r}")
    check_code_signing(signer, certificates, certificate)
    return signer


def signing_warnings(signer, time_stamped):
    """What a release engineer should know about a signature that is made all the same.

    Windows judges the certificate at the time stamp's time, which is now, or without one at the
    time it checks, which is later: never at the signing time, which is only the signer's claim.
    """
    warnings = []
    name = signer.subject.rfc4514_string()
    now = datetime.datetime.utcnow()
    if signer.not_valid_after < now:
        warnings.append(f"the signing certificate {name!r} expired on "
                        f"{signer.not_valid_after:%Y-%m-%d %H:%M:%S} UTC; Windows does not "
                        f"accept its signature")
    if signer.not_valid_before > now:
        warnings.append(f"the signing certificate {name!r} is valid only from "
                        f"{signer.not_valid_before:%Y-%m-%d %H:%M:%S} UTC; Windows does not "
                        f"accept its signature" + ("" if time_stamped else " before then"))
    if not time_stamped:
        warnings.append("signed without a time stamp (--timestamp-url): the signature stops "
                        "being valid when the certificate expires")
    return warnings
