"""Signing the installer: Authenticode with SHA-256 through osslsigncode. credentials checks the
certificate and key first; timestamping adds the time stamp afterwards."""

import os
import re
import subprocess

from installer_tools.errors import Refusal

# The program description that Windows shows where it names a signed program.
DEFAULT_DESCRIPTION = "Quorva Browser Installer"
# A line of OpenSSL's error queue, as osslsigncode prints it after its own lines.
OPENSSL_ERROR_LINE = re.compile(r"^[0-9A-F]+:error:")


def osslsigncode_reason(output):
    """osslsigncode's own first line about the failure, without OpenSSL's error queue."""
    for line in output.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line and line != "Failed" and not OPENSSL_ERROR_LINE.match(line):
            return line
    return "no reason given"


def sign(unsigned, signed, work_directory, *, certificate=None, key=None, pkcs12=None,
         password_file=None, signing_time=None, description=DEFAULT_DESCRIPTION, url=None):
    """Writes signed from unsigned, with a PKCS#12 file or a certificate and its key.

    signing_time (seconds since 1970) fixes the signature's time, so that the same key signs the
    same image to the same bytes. The time stamp is a step of its own (timestamping), since
    osslsigncode waits without limit on a server that never answers.
    """
    command = ["osslsigncode", "sign", "-h", "sha256", "-n", description]
    if pkcs12:
        command += ["-pkcs12", os.path.abspath(pkcs12)]
    else:
        command += ["-certs", os.path.abspath(certificate), "-key", os.path.abspath(key)]
    if password_file:
        command += ["-readpass", os.path.abspath(password_file)]
    if url:
        command += ["-i", url]
    if signing_time is not None:
        command += ["-time", str(signing_time)]
    try:
        result = subprocess.run(command + ["-in", unsigned, "-out", signed], cwd=work_directory,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
    except OSError as error:
        raise Refusal(f"cannot run osslsigncode: {error.strerror}")
    if result.returncode != 0:
        raise Refusal(f"osslsigncode failed with exit code {result.returncode}: "
                      f"{osslsigncode_reason(result.stdout)}")
