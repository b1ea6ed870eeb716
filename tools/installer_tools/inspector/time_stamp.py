"""A signature's time stamp, checked: an RFC 3161 token, or the older Authenticode
counter-signature. Verified means that it stamps this very signature (its imprint or digest is
the hash of the signature's value), that its own signature checks against its signer's
certificate, and that this certificate may stamp time and chains, at the time stamped, to a
certificate the caller gave (--tsa-ca, else --ca)."""

from asn1crypto import tsp

from installer_tools.certificates import (TIME_STAMPING, carried_certificates,
                                          signer_certificate)
from installer_tools.inspector.certificate_chain import judge_chain, name_of
from installer_tools.inspector.signer_info import (UNREADABLE, Unchecked, digest,
                                                   signature_checks, signed_attributes)

# The unsigned attributes that carry a time stamp: an RFC 3161 token (as osslsigncode -ts and
# signtool /tr add it) and the older Authenticode counter-signature (osslsigncode -t, signtool /t).
RFC3161_TOKEN = "1.3.6.1.4.1.311.3.3.1"
COUNTER_SIGNATURE = "1.2.840.113549.1.9.6"
TST_INFO = "1.2.840.113549.1.9.16.1.4"


class TimeStamp:
    """One time stamp: its report (kind, time, authority, verified, problem) and, when
    verified, the time it vouches for."""

    def __init__(self, kind):
        self.report = {"kind": kind, "time": None, "authority": None, "verified": False,
                       "problem": None}
        self.time = None

    def fail(self, problem):
        self.report["problem"] = problem
        return self


def check_signer(stamp, signer, certificate, certificates, when, anchors, anchor_option):
    """The checks a token and a counter-signature share once their content is known to match:
    the signature over the signed attributes and the chain, at the time stamped, of the
    certificate that made it."""
    if certificate is None:
        return stamp.fail("its signer's certificate is not carried")
    if not signature_checks(signer, certificate):
        return stamp.fail("its signature does not check against its certificate")
    if not anchors:
        return stamp.fail("no certificate was given to check its authority against (--tsa-ca "
                          "or --ca)")
    verdict = judge_chain(certificate, certificates, anchors, when, "at the time stamped",
                          TIME_STAMPING, anchor_option)
    if not verdict.trusted:
        return stamp.fail(verdict.problem)
    stamp.report["verified"] = True
    stamp.time = when
    return stamp


def authority(stamp, signer, certificates):
    """The certificate of the time stamp's signer, named in its report; None if not carried."""
    certificate = signer_certificate(signer, certificates)
    if certificate is not None:
        stamp.report["authority"] = name_of(certificate)
    return certificate


def check_token(stamp, token, stamped, carried, anchors, anchor_option):
    signed_data = token["content"]
    content = signed_data["encap_content_info"]
    if content["content_type"].dotted != TST_INFO:
        return stamp.fail("the token holds no time-stamp information")
    info_bytes = content["content"].contents
    info = tsp.TSTInfo.load(info_bytes)
    when = info["gen_time"].native
    stamp.report["time"] = when.isoformat()
    signer = signed_data["signer_infos"][0]
    certificates = carried_certificates(signed_data) + carried
    certificate = authority(stamp, signer, certificates)
    imprint = info["message_imprint"]
    if imprint["hashed_message"].native != digest(
            imprint["hash_algorithm"]["algorithm"].native, stamped):
        return stamp.fail("its message imprint is not the hash of the signature it stamps")
    attributes = signed_attributes(signer)
    if attributes.get("message_digest") != digest(signer["digest_algorithm"]["algorithm"].native,
                                                   info_bytes):
        return stamp.fail("its time-stamp information does not match its signed attributes")
    return check_signer(stamp, signer, certificate, certificates, when, anchors, anchor_option)


def check_counter_signature(stamp, signer, stamped, carried, anchors, anchor_option):
    attributes = signed_attributes(signer)
    when = attributes.get("signing_time")
    if when is None:
        return stamp.fail("it names no time")
    stamp.report["time"] = when.isoformat()
    certificate = authority(stamp, signer, carried)
    if attributes.get("message_digest") != digest(signer["digest_algorithm"]["algorithm"].native,
                                                   stamped):
        return stamp.fail("its digest is not that of the signature it stamps")
    return check_signer(stamp, signer, certificate, carried, when, anchors, anchor_option)


def time_stamp(signer, carried, anchors, anchor_option):
    """The TimeStamp of the signer's first time stamp that verifies, else of its first one; None
    without one. carried: the certificates the signature carries (a counter-signer's among
    them)."""
    stamped = signer["signature"].native
    found = []
    for attribute in signer["unsigned_attrs"] or []:
        kind = attribute["type"].dotted
        if kind not in (RFC3161_TOKEN, COUNTER_SIGNATURE):
            continue
        for value in attribute["values"]:
            if kind == RFC3161_TOKEN:
                stamp, check = TimeStamp("RFC 3161"), check_token
            else:
                stamp, check = TimeStamp("Authenticode counter-signature"), check_counter_signature
            try:
                check(stamp, value, stamped, carried, anchors, anchor_option)
            except Unchecked as unchecked:
                stamp.fail(f"not checked: {unchecked}")
            except UNREADABLE as error:
                stamp.fail(f"it cannot be read: {error}")
            found.append(stamp)
    if not found:
        return None
    return next((stamp for stamp in found if stamp.report["verified"]), found[0])
