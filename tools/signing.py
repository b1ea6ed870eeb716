"""Signing the installer: Authenticode with SHA-256 through osslsigncode, without a time stamp."""

import os

from refusal import run_tool


def sign(unsigned, signed, work_directory, *, certificate=None, key=None, pkcs12=None,
         password_file=None, signing_time=None):
    """Writes signed from unsigned, with a PKCS#12 file or a certificate and its key.

    signing_time (seconds since 1970) fixes the signature's time, so that the same key signs the
    same image to the same bytes.
    """
    command = ["osslsigncode", "sign", "-h", "sha256"]
    if pkcs12:
        command += ["-pkcs12", os.path.abspath(pkcs12)]
    else:
        command += ["-certs", os.path.abspath(certificate), "-key", os.path.abspath(key)]
    if password_file:
        command += ["-readpass", os.path.abspath(password_file)]
    if signing_time is not None:
        command += ["-time", str(signing_time)]
    run_tool(command + ["-in", unsigned, "-out", signed], work_directory)
