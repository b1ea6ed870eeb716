"""Authenticode signatures: every signature in a PE file's certificate table (the primary one and
those nested in it, as osslsigncode -nest adds them), each checked three ways apart.

intact: the file's digest, the signed attributes and the signer's signature over them agree
  with the signer's certificate: the file is as it was signed by that certificate's key.
authentic: a chain from the signer's certificate up to a self-signed one, through the
  certificates the signature carries and those given with --ca, is signed link by link, allows
  code signing and was valid at the time judged; only then are the names in it the signer's.
trusted: that chain ends at a self-signed certificate given with --ca.

The time judged is that of the signature's time stamp when the time stamp is verified
(time_stamp), and the present time otherwise: the signing time in the signed attributes is only
the signer's claim. Revocation is not checked.
"""

import datetime
import hashlib

from asn1crypto import algos, cms, core

from installer_tools.certificates import (CODE_SIGNING, carried_certificates,
                                          signer_certificate)
from installer_tools.inspector.certificate_chain import judge_chain, name_of
from installer_tools.inspector.loaded_image import SECURITY_DIRECTORY
from installer_tools.inspector.signer_info import (UNREADABLE, Unchecked, digest,
                                                   signature_checks, signed_attributes)
from installer_tools.inspector.time_stamp import time_stamp

WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
# The unsigned attribute that holds a further, nested signature.
NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
# A signature takes a few kilobytes; a table larger than this is not read.
LARGEST_TABLE = 16 << 20
# More signatures than this in one file are not read.
MOST_SIGNATURES = 16


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


def file_digests(image, table_offset, table_size, algorithms):
    """The file's digests by each algorithm, without its checksum, its certificate table entry
    and that table, in one pass over the file."""
    file = image.file
    checksum = image.optional_offset + 64
    entry = image.directory_entry_offset(SECURITY_DIRECTORY)
    running = {name: hashlib.new(name) for name in algorithms}
    for start, end in ((0, checksum), (checksum + 4, entry), (entry + 8, table_offset),
                       (table_offset + table_size, file.size)):
        for chunk in file.chunks(start, end - start):
            for hashing in running.values():
                hashing.update(chunk)
    return {name: hashing.digest() for name, hashing in running.items()}


def read_table(image):
    """The PKCS#7 signature of the certificate table's first entry, with the table's file
    offset and size, or a problem text."""
    offset, size = image.directory(SECURITY_DIRECTORY)
    if size > LARGEST_TABLE:
        return f"the certificate table is {size} bytes, too large for a signature"
    table = image.file.read(offset, size)
    if len(table) < size:
        return "the certificate table runs past the end of the file"
    length = int.from_bytes(table[0:4], "little")
    kind = int.from_bytes(table[6:8], "little")
    if kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA or not 8 < length <= len(table):
        return "the certificate table holds no PKCS#7 signature"
    return offset, size, table[8:length]


def nested_signatures(signed_data):
    """The signatures nested in a signature's signer, in the order they are stored."""
    found = []
    for signer in signed_data["signer_infos"]:
        for attribute in signer["unsigned_attrs"] or []:
            if attribute["type"].dotted == NESTED_SIGNATURE:
                found += [value["content"] for value in attribute["values"]]
    return found


def every_signature(primary):
    """The primary signature and those nested in it, depth first, at most MOST_SIGNATURES."""
    found, waiting = [], [primary]
    while waiting and len(found) < MOST_SIGNATURES:
        signed_data = waiting.pop(0)
        found.append(signed_data)
        try:
            waiting[0:0] = nested_signatures(signed_data)
        except UNREADABLE:
            pass
    return found


class Signature:
    """One signature read far enough to be judged, and its report."""

    def __init__(self, signed_data, nested):
        self.signed_data = signed_data
        self.signer = self.certificate = self.indirect = self.file_algorithm = None
        self.carried = []
        self.report = {"nested": nested, "signer": None, "digest_algorithm": None,
                       "signing_time": None, "time_stamp": None, "validity_time": None,
                       "validity_time_source": None, "chain": [], "revocation_checked": False,
                       "intact": False, "authentic": False, "trusted": False, "problem": None}

    def read(self):
        """Reads the signer, its certificate and the signed file digest; a problem text when
        they are not there."""
        signed_data = self.signed_data
        if len(signed_data["signer_infos"]) != 1:
            return (f"the signature has {len(signed_data['signer_infos'])} signers; Authenticode "
                    "has one")
        self.signer = signed_data["signer_infos"][0]
        self.carried = carried_certificates(signed_data)
        self.certificate = signer_certificate(self.signer, self.carried)
        if self.certificate is None:
            return "the signature does not carry its signer's certificate"
        self.report["signer"] = name_of(self.certificate)
        self.report["digest_algorithm"] = self.signer["digest_algorithm"]["algorithm"].native
        signing_time = signed_attributes(self.signer).get("signing_time")
        if signing_time is not None:
            self.report["signing_time"] = signing_time.isoformat()
        content = signed_data["encap_content_info"]
        if content["content_type"].dotted != SPC_INDIRECT_DATA:
            return "the signature is not over a file digest"
        # asn1crypto knows no Authenticode types: it hands the content over as a plain sequence.
        self.indirect = SpcIndirectDataContent.load(content["content"].dump(), explicit=0)
        claimed = self.indirect["message_digest"]
        self.file_algorithm = claimed["digest_algorithm"]["algorithm"].native
        return None

    def intact_problem(self, digests):
        indirect = self.indirect
        # The signed attributes carry a digest of the indirect data without its outer header.
        if signed_attributes(self.signer).get("message_digest") != digest(
                self.report["digest_algorithm"], indirect.contents):
            return "the signed attributes do not match the signed content"
        algorithm = self.file_algorithm
        if algorithm not in digests:
            raise Unchecked(f"the file's digest algorithm {algorithm} is not one the inspector "
                            "checks")
        if indirect["message_digest"]["digest"].native != digests[algorithm]:
            return "the file's digest does not match the signature"
        if not signature_checks(self.signer, self.certificate):
            return "the signature does not check against its certificate"
        return None

    def judge(self, digests, anchors, tsa_anchors, tsa_option, now):
        report = self.report
        stamp = time_stamp(self.signer, self.carried, tsa_anchors, tsa_option)
        if stamp is not None:
            report["time_stamp"] = stamp.report
        problem = self.intact_problem(digests)
        if problem:
            report["problem"] = problem
            return
        report["intact"] = True
        stamped = stamp is not None and stamp.time is not None
        when = stamp.time if stamped else now
        report["validity_time"] = when.isoformat()
        report["validity_time_source"] = "time stamp" if stamped else "present"
        moment = "at the time stamped" if stamped else "at the present time"
        verdict = judge_chain(self.certificate, self.carried, anchors, when, moment, CODE_SIGNING)
        report["chain"] = [name_of(certificate) for certificate in verdict.chain]
        report["authentic"], report["trusted"] = verdict.authentic, verdict.trusted
        report["problem"] = verdict.problem


def describe_signatures(image, anchors=None, tsa_anchors=None, now=None):
    """None without a certificate table; otherwise a report for each signature, the primary
    first: its signer, digest algorithm, claimed signing time, time stamp, the time its
    certificates were judged at, whether it is intact, authentic and (with anchors) trusted,
    and if not, why. Time stamps are checked against tsa_anchors, or anchors without them."""
    if image.directory(SECURITY_DIRECTORY) is None:
        return None
    now = now or datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    tsa_option = "--tsa-ca" if tsa_anchors is not None else "--ca"
    tsa_anchors = tsa_anchors if tsa_anchors is not None else anchors
    table = read_table(image)
    if isinstance(table, str):
        return [unread(table)]
    table_offset, table_size, data = table
    try:
        signatures = [Signature(signed_data, nested=index > 0) for index, signed_data
                      in enumerate(every_signature(cms.ContentInfo.load(data)["content"]))]
    except UNREADABLE as error:
        return [unread(f"the signature cannot be read: {error}")]
    readable = []
    for signature in signatures:
        try:
            signature.report["problem"] = signature.read()
        except UNREADABLE as error:
            signature.report["problem"] = f"the signature cannot be read: {error}"
        if signature.report["problem"] is None:
            readable.append(signature)
    algorithms = {signature.file_algorithm for signature in readable}
    digests = file_digests(image, table_offset, table_size,
                           algorithms & hashlib.algorithms_available)
    for signature in readable:
        try:
            signature.judge(digests, anchors, tsa_anchors, tsa_option, now)
        except Unchecked as unchecked:
            signature.report["problem"] = f"not checked: {unchecked}"
        except UNREADABLE as error:
            signature.report["problem"] = f"the signature cannot be read: {error}"
    return [signature.report for signature in signatures]


def unread(problem):
    signature = Signature(None, nested=False)
    signature.report["problem"] = problem
    return signature.report
