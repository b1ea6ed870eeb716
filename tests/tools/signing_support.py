"""Signing fixtures of the tools' tests: certificates with the validity and usages a case needs, a
time-stamping responder on the loopback that stamps at the time its URL names (by RFC 3161 or by
the older Authenticode protocol), and osslsigncode to sign with and to judge by.
"""

import base64
import datetime
import hashlib
import re
import struct
import subprocess

from asn1crypto import algos, cms, core, tsp
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from tools_support import LoopbackServer, QuietHandler

CODE_SIGNING = ExtendedKeyUsageOID.CODE_SIGNING
TIME_STAMPING = ExtendedKeyUsageOID.TIME_STAMPING
SERVER_AUTH = ExtendedKeyUsageOID.SERVER_AUTH
ANY_USAGE = x509.ObjectIdentifier("2.5.29.37.0")


def utc(*parts):
    return datetime.datetime(*parts, tzinfo=datetime.timezone.utc)


# A validity wide enough for any case that does not choose its own.
ALWAYS = (utc(2015, 1, 1), utc(2045, 1, 1))


class Issued:
    """A certificate and its private key."""

    def __init__(self, certificate, key):
        self.certificate, self.key = certificate, key

    def pem(self):
        return self.certificate.public_bytes(serialization.Encoding.PEM)

    def der(self):
        return self.certificate.public_bytes(serialization.Encoding.DER)

    def key_pem(self):
        return self.key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption())


def issue(name, issuer=None, *, valid=ALWAYS, usages=(CODE_SIGNING,), ca=False,
          critical_usage=False, rsa_key=False):
    """A certificate named CN=name, signed by issuer (an Issued) or by itself, valid from
    valid[0] to valid[1], with these extended key usages (None: no such extension).
    Its key is an EC P-256 one, which takes no time to make, or an RSA one."""
    key = (rsa.generate_private_key(public_exponent=65537, key_size=2048) if rsa_key
           else ec.generate_private_key(ec.SECP256R1()))
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    builder = (x509.CertificateBuilder().subject_name(subject)
               .issuer_name(issuer.certificate.subject if issuer else subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(valid[0]).not_valid_after(valid[1])
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=True, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    if usages is not None:
        builder = builder.add_extension(x509.ExtendedKeyUsage(list(usages)),
                                        critical=critical_usage)
    return Issued(builder.sign((issuer or Issued(None, key)).key, hashes.SHA256()), key)


def issue_authority(name, issuer=None, *, valid=ALWAYS, rsa_key=False):
    """A CA certificate without a restriction of usage."""
    return issue(name, issuer, valid=valid, usages=None, ca=True, rsa_key=rsa_key)


def issue_time_stamper(name, issuer, *, valid=ALWAYS, usages=(TIME_STAMPING,), rsa_key=False):
    """A time-stamping authority's certificate, its usage critical as RFC 3161 asks."""
    return issue(name, issuer, valid=valid, usages=usages, critical_usage=True, rsa_key=rsa_key)


def sign_bytes(key, data):
    """(signature algorithm, key's signature over data with SHA-256)."""
    if isinstance(key, rsa.RSAPrivateKey):
        return "sha256_rsa", key.sign(data, padding.PKCS1v15(), hashes.SHA256())
    return "sha256_ecdsa", key.sign(data, ec.ECDSA(hashes.SHA256()))


def signer_info(signer, content, content_type, attributes):
    """signer's SignerInfo over content with the content type, its digest and attributes."""
    signed = cms.CMSAttributes([
        cms.CMSAttribute({"type": "content_type", "values": [content_type]}),
        cms.CMSAttribute({"type": "message_digest", "values": [hashlib.sha256(content).digest()]}),
        *attributes])
    certificate = asn1_x509.Certificate.load(signer.der())
    algorithm, signature = sign_bytes(signer.key, signed.dump())
    return cms.SignerInfo({
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": {
            "issuer": certificate.issuer, "serial_number": certificate.serial_number}}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": signed,
        "signature_algorithm": {"algorithm": algorithm},
        "signature": signature,
    })


def signed_data(signer, chain, content, content_type, attributes):
    octets = core.OctetString if content_type == "data" else core.ParsableOctetString
    return cms.ContentInfo({"content_type": "signed_data", "content": {
        "version": "v1" if content_type == "data" else "v3",
        "digest_algorithms": [algos.DigestAlgorithm({"algorithm": "sha256"})],
        "encap_content_info": {"content_type": content_type, "content": octets(content)},
        "certificates": [asn1_x509.Certificate.load(c.der()) for c in [signer, *chain]],
        "signer_infos": [signer_info(signer, content, content_type, attributes)],
    }})


class AuthenticodeTimeStampRequest(core.Sequence):
    """The older Authenticode protocol's request: the signature to stamp, wrapped as data."""
    _fields = [("type", core.ObjectIdentifier), ("content", cms.ContentInfo)]


class TimeStampServer:
    """A time-stamping responder on the loopback, signing as authority (an Issued, carrying
    chain). It stamps at the time the request's URL names (url(when)), or at its clock's: by
    RFC 3161 for osslsigncode -ts, by the older Authenticode protocol for -t."""

    def __init__(self, authority, chain=()):
        self.authority, self.chain = authority, list(chain)
        self.serial = 0
        server = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                path = self.path.strip("/")
                when = (datetime.datetime.fromtimestamp(int(path), datetime.timezone.utc)
                        if path else datetime.datetime.now(datetime.timezone.utc).replace(
                            microsecond=0))
                if self.headers.get("Content-Type") == "application/timestamp-query":
                    reply, kind = server.rfc3161(body, when), "application/timestamp-reply"
                else:
                    reply, kind = server.authenticode(body, when), "application/octet-stream"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.loopback = LoopbackServer(Handler)

    def url(self, when=None):
        stamped_at = "" if when is None else int(when.timestamp())
        return f"http://127.0.0.1:{self.loopback.port}/{stamped_at}"

    def rfc3161(self, body, when):
        request = tsp.TimeStampReq.load(body)
        self.serial += 1
        info = tsp.TSTInfo({
            "version": "v1", "policy": "1.2.3.4.1", "message_imprint": request["message_imprint"],
            "serial_number": self.serial, "gen_time": when, "accuracy": {"seconds": 1},
            **({"nonce": request["nonce"].native} if request["nonce"].native else {})})
        certificate_id = tsp.SigningCertificateV2({"certs": [{
            "hash_algorithm": {"algorithm": "sha256"},
            "cert_hash": hashlib.sha256(self.authority.der()).digest()}]})
        token = signed_data(self.authority, self.chain, info.dump(), "tst_info", [
            cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": when})]}),
            cms.CMSAttribute({"type": "signing_certificate_v2", "values": [certificate_id]})])
        return tsp.TimeStampResp({"status": {"status": "granted"},
                                  "time_stamp_token": token}).dump()

    def authenticode(self, body, when):
        request = AuthenticodeTimeStampRequest.load(base64.b64decode(body))
        stamped = request["content"]["content"].native
        response = signed_data(self.authority, self.chain, stamped, "data", [
            cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": when})]})])
        return base64.b64encode(response.dump())

    def close(self):
        self.loopback.close()


def osslsigncode_sign(unsigned, output, certificates, key, *, signing_time=None,
                      time_stamp=None, legacy_time_stamp=False, nest=False):
    """Signs unsigned into output with osslsigncode: certificates a PEM file of the signer's
    certificate and those to carry, time_stamp a responder's URL."""
    command = ["osslsigncode", "sign", "-h", "sha256", "-certs", certificates, "-key", key]
    if signing_time is not None:
        command += ["-time", str(int(signing_time.timestamp()))]
    if time_stamp is not None:
        command += ["-t" if legacy_time_stamp else "-ts", time_stamp]
    if nest:
        command.append("-nest")
    subprocess.run(command + ["-in", unsigned, "-out", output], check=True,
                   stdout=subprocess.DEVNULL)
    return output


def osslsigncode_verdicts(path, ca, tsa_ca):
    """osslsigncode verify's verdict on each signature, in its order: (the signature verifies,
    its time stamp verifies or None where it reports on none)."""
    output = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", ca,
                             "-TSA-CAfile", tsa_ca], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout
    verdicts = []
    for block in re.split(r"^Signature Index: \d+.*$", output, flags=re.M)[1:]:
        stamp = re.search(r"^Timestamp Server Signature verification: (\w+)", block, re.M)
        verdicts.append(("\nSignature verification: ok\n" in block,
                         None if stamp is None else stamp.group(1) == "ok"))
    return verdicts


def security_directory(data):
    """The file offset of a PE32+ file's certificate table entry."""
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    return optional + 112 + 4 * 8


def read_signature(path):
    """The ContentInfo of a file's signature."""
    with open(path, "rb") as stream:
        data = stream.read()
    offset, _ = struct.unpack_from("<II", data, security_directory(data))
    length = struct.unpack_from("<I", data, offset)[0]
    return cms.ContentInfo.load(data[offset + 8:offset + length])


def replace_signature(path, output, change):
    """Writes output as path with its signature's ContentInfo passed through change."""
    with open(path, "rb") as stream:
        data = bytearray(stream.read())
    entry = security_directory(data)
    offset, size = struct.unpack_from("<II", data, entry)
    length = struct.unpack_from("<I", data, offset)[0]
    signature = change(cms.ContentInfo.load(bytes(data[offset + 8:offset + length])))
    encoded = signature.dump(force=True)
    encoded += b"\0" * (-len(encoded) % 8)
    table = struct.pack("<IHH", len(encoded) + 8, 0x0200, 2) + encoded
    struct.pack_into("<II", data, entry, offset, len(table))
    with open(output, "wb") as stream:
        stream.write(data[:offset] + table)
    return output
