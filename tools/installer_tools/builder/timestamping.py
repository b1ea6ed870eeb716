"""Adding an RFC 3161 time stamp to a signed image, in a step of its own after signing.

osslsigncode waits without limit on a server that accepts a connection and never answers; here
every try has a time limit, the servers are tried in the order given and the list once more, and
each server's reasons are kept for the one line that ends a build without a time stamp. The
image is changed only once an answer has been checked, so a try that runs out leaves it as
signed.

The time stamp is what osslsigncode's -ts adds: the server's token over the SHA-256 of the
signature's value, carried as an unsigned attribute of the signer.
"""

import hashlib
import http.client
import os
import signal
import struct
import urllib.error
import urllib.request

import pefile
from asn1crypto import cms, tsp

from installer_tools.builder.checksum import checksum_after_change
from installer_tools.certificates import carried_certificates, signer_certificate
from installer_tools.errors import Refusal

RFC3161_COUNTER_SIGNATURE = "1.3.6.1.4.1.311.3.3.1"
SECURITY_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
WIN_CERT_REVISION_2 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
# Every server is tried this many times, a round of the whole list at a time.
ROUNDS = 2
# A time-stamp response is a few kilobytes: a server that sends more is not one.
LARGEST_RESPONSE = 1 << 20
GRANTED = ("granted", "granted_with_mods")


class TryFailed(Exception):
    """One try at one server gave no usable time stamp; the message says why."""


class Deadline(BaseException):
    """The try's time limit: a BaseException, so that no library's handler of errors takes it
    for a failure of its own and goes on waiting."""


def time_limit(seconds, work):
    """work() within seconds of wall-clock time, or Deadline. A timer signal, not a socket
    timeout: that bounds each wait, and a server that trickles a byte at a time never ends."""
    armed = [True]

    def expire(number, frame):
        if armed[0]:
            raise Deadline()

    previous = signal.signal(signal.SIGALRM, expire)
    try:
        signal.setitimer(signal.ITIMER_REAL, seconds)
        try:
            return work()
        finally:
            # A signal that is already on its way finds the limit disarmed.
            armed[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.signal(signal.SIGALRM, previous)


def request(signature):
    """The query for the signature's value, with a nonce that the answer must repeat."""
    imprint = hashlib.sha256(signature).digest()
    nonce = int.from_bytes(os.urandom(8), "big")
    query = tsp.TimeStampReq({
        "version": 1,
        "message_imprint": {"hash_algorithm": {"algorithm": "sha256"},
                            "hashed_message": imprint},
        "nonce": nonce, "cert_req": True})
    return query.dump(), imprint, nonce


def exchange(url, query):
    """Posts the query; returns the answer's bytes or raises TryFailed with the reason."""
    message = urllib.request.Request(url, data=query, method="POST",
                                     headers={"Content-Type": "application/timestamp-query"})
    try:
        with urllib.request.urlopen(message) as answer:
            data = answer.read(LARGEST_RESPONSE + 1)
    except urllib.error.HTTPError as error:
        raise TryFailed(f"it answered HTTP {error.code} {error.reason}")
    except urllib.error.URLError as error:
        reason = error.reason
        raise TryFailed(reason.strerror if isinstance(reason, OSError) and reason.strerror
                        else str(reason))
    except (OSError, http.client.HTTPException) as error:
        raise TryFailed(f"the connection failed: {error.strerror or error}"
                        if isinstance(error, OSError) else f"its answer is no HTTP: {error!r}")
    if len(data) > LARGEST_RESPONSE:
        raise TryFailed(f"its answer is larger than {LARGEST_RESPONSE} bytes")
    return data


def token_from(data, imprint, nonce):
    """The time-stamp token of a granted answer for this imprint and nonce, or TryFailed."""
    try:
        answer = tsp.TimeStampResp.load(data)
        status = answer["status"]
        if status["status"].native not in GRANTED:
            details = [str(status["status"].native)]
            if status["fail_info"].native:
                details.append(", ".join(sorted(status["fail_info"].native)))
            if status["status_string"].native:
                details += status["status_string"].native
            raise TryFailed(f"it refused the request: {'; '.join(details)}")
        token = answer["time_stamp_token"]
        info = token["content"]["encap_content_info"]["content"].parsed
        stamped = info["message_imprint"]
        if (stamped["hash_algorithm"]["algorithm"].native != "sha256" or
                stamped["hashed_message"].native != imprint or info["nonce"].native != nonce):
            raise TryFailed("its time stamp is for other data")
        return token
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        raise TryFailed(f"its answer is not a time-stamp response ({error})")


def describe_token(token, url):
    """The time stamp as the summary shows it, the time and authority (the name in the
    certificate of the token's signer) as the inspector reads them, and the server that gave
    it."""
    info = token["content"]["encap_content_info"]["content"].parsed
    try:
        signer = signer_certificate(token["content"]["signer_infos"][0],
                                    carried_certificates(token["content"]))
    except ValueError:
        signer = None
    authority = None if signer is None else signer.subject.rfc4514_string()
    return {"time": info["gen_time"].native.isoformat(), "authority": authority, "url": url}


class SignedImage:
    """Where a signed image keeps its signature: the certificate table at the end of the file,
    its entry in the data directory and the checksum field."""

    def __init__(self, path):
        pe = pefile.PE(path, fast_load=True)
        try:
            entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY]
            self.table_offset, self.table_size = entry.VirtualAddress, entry.Size
            self.entry_offset = entry.get_file_offset()
            self.checksum_offset = pe.OPTIONAL_HEADER.get_file_offset() + 0x40
            self.checksum = pe.OPTIONAL_HEADER.CheckSum
        finally:
            pe.close()
        self.length = os.path.getsize(path)
        with open(path, "rb") as stream:
            stream.seek(self.table_offset)
            self.table = stream.read(self.table_size)
        length, = struct.unpack_from("<I", self.table)
        self.signed_data = cms.ContentInfo.load(self.table[8:length])

    def signature(self):
        """The value the signer's key made, which a time stamp covers."""
        return self.signed_data["content"]["signer_infos"][0]["signature"].native

    def attach(self, path, token):
        """Writes the signature back with the token as the signer's unsigned attribute, with
        the table's size and the checksum brought up to date."""
        signer = self.signed_data["content"]["signer_infos"][0]
        signer["unsigned_attrs"] = cms.CMSAttributes([cms.CMSAttribute({
            "type": RFC3161_COUNTER_SIGNATURE, "values": [token]})])
        signature = self.signed_data.dump()
        padding = -len(signature) % 8
        table = struct.pack("<IHH", 8 + len(signature) + padding, WIN_CERT_REVISION_2,
                            WIN_CERT_TYPE_PKCS_SIGNED_DATA) + signature + bytes(padding)
        entry_before = struct.pack("<II", self.table_offset, self.table_size)
        entry_after = struct.pack("<II", self.table_offset, len(table))
        checksum = checksum_after_change(
            self.checksum, self.length,
            [(self.entry_offset, entry_before, entry_after),
             (self.table_offset, self.table, table)], self.table_offset + len(table))
        with open(path, "r+b") as stream:
            stream.seek(self.table_offset)
            stream.write(table)
            stream.truncate()
            stream.seek(self.entry_offset)
            stream.write(entry_after)
            stream.seek(self.checksum_offset)
            stream.write(struct.pack("<I", checksum))


def try_server(url, signature, timeout):
    """One try: the token of a checked answer, or TryFailed."""
    query, imprint, nonce = request(signature)
    try:
        data = time_limit(timeout, lambda: exchange(url, query))
    except Deadline:
        raise TryFailed(f"no answer within {timeout:g} s")
    return token_from(data, imprint, nonce)


def stamp(path, urls, timeout, progress):
    """Adds a time stamp from the first server that gives one to the signed image at path;
    returns the stamp's time, authority and server. Refuses, naming each server and why it
    failed, when none does."""
    image = SignedImage(path)
    reasons = [[] for _ in urls]
    for round_number in range(ROUNDS):
        for index, url in enumerate(urls):
            progress.step(f"time-stamping at {url}" +
                          (" (once more)" if round_number else ""))
            try:
                token = try_server(url, image.signature(), timeout)
            except TryFailed as failure:
                reasons[index].append(str(failure))
                continue
            image.attach(path, token)
            return describe_token(token, url)
    failures = "; ".join(f"{url}: {summarise(tries)}" for url, tries in zip(urls, reasons))
    raise Refusal(f"no time-stamping server gave a time stamp (each was tried {ROUNDS} times): "
                  f"{failures}")


def summarise(tries):
    """One server's reasons, once each, in the order they came, in one line."""
    unique = list(dict.fromkeys(" ".join(reason.split()) for reason in tries))
    return unique[0] if len(unique) == 1 else ", then ".join(unique)
