"""Certificate chains as Authenticode builds and judges them: from a signer's certificate up
through any certificate the signature carries or the caller gives, to a self-signed one; judged
at one time and for one usage. Only a self-signed certificate the caller gave is an anchor.

Revocation is not checked: no CRL or OCSP responder is consulted.
"""

import datetime

from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtensionOID

from installer_tools.certificates import USAGE_NAMES, allows_usage, usage_text

# A chain longer than this is not followed.
LONGEST_CHAIN = 16
# Certificates that share names can make many paths; this many are judged at most.
MOST_PATHS = 64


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
    """Whether issuer's name and key signed certificate."""
    if certificate.issuer != issuer.subject:
        return False
    try:
        algorithm = certificate.signature_hash_algorithm
    except UnsupportedAlgorithm:
        return False
    return algorithm is not None and signed_by(certificate.tbs_certificate_bytes,
                                               certificate.signature, algorithm,
                                               issuer.public_key())


def self_signed(certificate):
    return certificate.issuer == certificate.subject and issued_by(certificate, certificate)


def name_of(certificate):
    return certificate.subject.rfc4514_string()


def validity(certificate):
    return (certificate.not_valid_before.replace(tzinfo=datetime.timezone.utc),
            certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc))


def extension(certificate, oid):
    try:
        return certificate.extensions.get_extension_for_oid(oid).value
    except x509.ExtensionNotFound:
        return None


def issuer_problem(certificate, below):
    """Why certificate may not sign the chain's certificates under it, of which below are CAs;
    None when it may. A version 3 certificate is a CA by its basic constraints, or, without
    them, by a key usage that signs certificates (as OpenSSL judges; Windows is no looser)."""
    name = name_of(certificate)
    constraints = extension(certificate, ExtensionOID.BASIC_CONSTRAINTS)
    usage = extension(certificate, ExtensionOID.KEY_USAGE)
    if constraints is not None and not constraints.ca:
        return f"the certificate {name} signs a certificate but is not a CA"
    if constraints is None and certificate.version == x509.Version.v3 and usage is None:
        return f"the certificate {name} signs a certificate but does not say it is a CA"
    if usage is not None and not usage.key_cert_sign:
        return f"the certificate {name} signs a certificate but its key usage does not allow it"
    if constraints is not None and constraints.path_length is not None \
            and below > constraints.path_length:
        return (f"the certificate {name} allows {constraints.path_length} CA certificates under "
                f"it, and the chain has {below}")
    return None


def paths_up(signer, pool):
    """Every path from the signer up through pool: each ends at a self-signed certificate, where
    no issuer is found, or at the longest chain followed."""
    found = []
    # Paths share links: each signature is checked once.
    checked = {}

    def signs(issuer, certificate):
        if (issuer, certificate) not in checked:
            checked[issuer, certificate] = issued_by(certificate, issuer)
        return checked[issuer, certificate]

    def extend(path):
        if len(found) == MOST_PATHS:
            return
        current = path[-1]
        if self_signed(current) or len(path) == LONGEST_CHAIN:
            found.append(path)
            return
        issuers = [c for c in pool if c not in path and signs(c, current)]
        if not issuers:
            found.append(path)
        for issuer in issuers:
            extend(path + [issuer])

    extend([signer])
    return found


def path_problem(path, when, moment, usage, anchor_option):
    """Why path is no valid chain for usage at when (moment says which time that is in words);
    None when it is one."""
    for position, certificate in enumerate(path):
        name = name_of(certificate)
        start, end = validity(certificate)
        if when > end:
            return (f"the certificate {name} had expired {moment} "
                    f"({end:%Y-%m-%d %H:%M:%S} UTC)")
        if when < start:
            return (f"the certificate {name} was not yet valid {moment} "
                    f"(from {start:%Y-%m-%d %H:%M:%S} UTC)")
        if not allows_usage(certificate, usage):
            return (f"the certificate {name} is not for {USAGE_NAMES[usage]} (its extended key "
                    f"usage: {usage_text(certificate)})")
        if position > 0:
            problem = issuer_problem(certificate, position - 1)
            if problem:
                return problem
    last = path[-1]
    if self_signed(last):
        return None
    if len(path) == LONGEST_CHAIN:
        return f"the certificate chain is longer than {LONGEST_CHAIN} certificates"
    return (f"the certificate {name_of(last)} is not signed by any certificate the signature "
            f"carries or {anchor_option} gives")


class Verdict:
    """The chain judged (from the signer up), whether it is authentic (a valid chain to a
    self-signed certificate) and trusted (to one of the anchors), and if not, why."""

    def __init__(self, chain, authentic, trusted, problem):
        self.chain, self.authentic, self.trusted, self.problem = chain, authentic, trusted, problem


def judge_chain(signer, carried, anchors, when, moment, usage, anchor_option="--ca"):
    """The best chain from signer through carried and anchors (None: no anchors given), judged
    at when for usage. A chain that holds and ends at an anchor wins; then one that holds; else
    the problem of the chain nearest to it."""
    pool = []
    for certificate in [*carried, *(anchors or [])]:
        if certificate not in pool:
            pool.append(certificate)
    judged = [(path, path_problem(path, when, moment, usage, anchor_option))
              for path in paths_up(signer, pool)]
    anchored = [(path, problem) for path, problem in judged if anchors and path[-1] in anchors]
    for path, problem in anchored:
        if problem is None:
            return Verdict(path, True, True, None)
    for path, problem in judged:
        if problem is None:
            missing = None if anchors is None else (
                f"the certificate chain does not end at a certificate given with {anchor_option}")
            return Verdict(path, True, False, missing)
    path, problem = (anchored or judged)[0]
    return Verdict(path, False, False, problem)
