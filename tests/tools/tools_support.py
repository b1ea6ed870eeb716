"""What the tools' tests share: their work directory and paths, inputs for the builder (programs,
cabinets, certificates, a time-stamp server), reading back what it wrote, a Wine prefix of a
test's own, and for the inspector's tests packages read, damaged and run against its prediction.

A test script takes its work directory, its first argument, with take_work_directory(). The
release tools' package and the Wine start-up module come through PYTHONPATH, which the tests'
CMake set-up gives every Python test.
"""

import datetime
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

import wine_start
from installer_tools.builder.pe_resources import load_resources, resource_entries
from installer_tools.inspector.loaded_image import LoadedImage
from installer_tools.inspector.resource_lookup import Directory, Resources
from installer_tools.installer_rules import (CLIENT_STATE_KEY, PAYLOAD_TYPES, RESULT_VALUE,
                                             RT_RCDATA, SYSTEM_ERROR_VALUE, ExitCode)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.environ.get("BUILD_DIR") or os.path.join(ROOT, "build")
PACKER = os.path.join(ROOT, "tools", "pack-installer")
INSPECTOR = os.path.join(ROOT, "tools", "inspect-installer")
# The exit codes the payload stage ends with, and those of a run that got past it.
PAYLOAD_STAGE_CODES = {code for name, code in vars(ExitCode).items()
                       if not name.startswith("_")} - {ExitCode.SUCCESS}
PAST_PAYLOAD_CODES = {0, 105, 107, 110, 111, 117, 119, 120, 121, 122, 123, 124}
# The notes a run's outcome is read from (a result left behind also holds back the next run's).
RUN_NOTES = (RESULT_VALUE, SYSTEM_ERROR_VALUE)
# The test script's work directory, which Workspace uses: set by take_work_directory.
WORK = None


def take_work_directory():
    """The test script's work directory, its first argument, taken off the command line before
    unittest reads the rest."""
    global WORK
    WORK = os.path.abspath(sys.argv.pop(1))
    return WORK


def program_bytes(size):
    """Bytes the builder takes for a Windows program: a DOS header, the PE signature and the
    file header of an x64 executable, then random bytes."""
    data = bytearray(os.urandom(size))
    data[0:2] = b"MZ"
    data[0x3C:0x40] = (0x40).to_bytes(4, "little")
    data[0x40:0x44] = b"PE\0\0"
    data[0x44:0x46] = (0x8664).to_bytes(2, "little")
    data[0x56:0x58] = (0x22).to_bytes(2, "little")  # executable image, large addresses
    return bytes(data)



def read_resources(path):
    """Maps (type, name) to the bytes of each resource's first language."""
    pe = load_resources(path)
    found = {(kind, name): pe.get_data(entry.OffsetToData, entry.Size)
             for kind, name, entry in resource_entries(pe)}
    pe.close()
    return found


def payload_of(resources):
    return {key: value for key, value in resources.items() if isinstance(key[0], str)}


def real_link_text():
    """The link of the real build tree: the installer's objects and options."""
    with open(os.path.join(BUILD, "packable", "installer.link"), encoding="utf-8") as stream:
        return stream.read()


def fake_build(workspace, compiler, link_text=None):
    """A build tree whose link runs compiler: with the real link's inputs and options, or with
    none (for a compiler that never links)."""
    build = workspace.path("build")
    os.makedirs(os.path.join(build, "packable"))
    if link_text is None:
        lines = ["x86_64-w64-mingw32-windres", f"resource_script {ROOT}/resources/installer.rc",
                 f"resource_option -I{ROOT}/resources"]
        lines[0] = "windres " + lines[0]
    else:
        lines = [line for line in link_text.splitlines() if not line.startswith("compiler ")]
    with open(os.path.join(build, "packable", "installer.link"), "w") as stream:
        stream.write("\n".join([f"compiler {compiler}", *lines]) + "\n")
    return build


class Workspace:
    def __init__(self, name):
        self.directory = os.path.join(WORK, name)
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)

    def path(self, *names):
        return os.path.join(self.directory, *names)

    def file(self, name, data):
        with open(self.path(name), "wb") as stream:
            stream.write(data)
        return self.path(name)

    def pack(self, *arguments, env=None):
        return subprocess.run([PACKER, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=dict(os.environ, **(env or {})))


def make_cabinet(workspace, name, data):
    """A cabinet holding one file "setup.exe" with these bytes, written by gcab."""
    folder = workspace.path(name + ".d")
    os.makedirs(folder)
    with open(os.path.join(folder, "setup.exe"), "wb") as stream:
        stream.write(data)
    subprocess.run(["gcab", "-c", "-z", workspace.path(name), "setup.exe"], cwd=folder, check=True)
    return workspace.path(name)


def cabinet_listing(workspace, data):
    cabinet = workspace.file("listed.cab", data)
    listing = subprocess.run(["cabextract", "-l", cabinet], stdout=subprocess.PIPE, text=True)
    content = subprocess.run(["cabextract", "-q", "-p", cabinet], stdout=subprocess.PIPE).stdout
    # One "size | date time | name" line per file, after the dashed rule.
    lines = listing.stdout.splitlines()
    rule = next((i for i, line in enumerate(lines) if line.startswith("---")), len(lines))
    return [line for line in lines[rule + 1:] if " | " in line], content


def make_certificate(workspace, name="signer", *extensions):
    """A self-signed code-signing certificate and its RSA key, made with openssl."""
    cert, key = workspace.path(f"{name}-cert.pem"), workspace.path(f"{name}-key.pem")
    usage = extensions or ("extendedKeyUsage=codeSigning",)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "30", "-subj", f"/CN=Quorva Test {name}",
                    *[part for extension in usage for part in ("-addext", extension)]],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_expired_certificate(workspace):
    """A code-signing certificate valid through 2020 only, and its key."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quorva Expired Signer")])
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(datetime.datetime(2020, 1, 1))
                   .not_valid_after(datetime.datetime(2021, 1, 1))
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                                  critical=False)
                   .sign(key, hashes.SHA256()))
    cert = workspace.file("expired-cert.pem",
                          certificate.public_bytes(serialization.Encoding.PEM))
    key_file = workspace.file("expired-key.pem", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    return cert, key_file


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that keeps the test's output clean of its access log."""

    def log_message(self, *arguments):
        pass


class LoopbackServer:
    """An HTTP server on the loopback only, serving with handler in a thread of its own until
    close()."""

    def __init__(self, handler):
        self.server = http.server.HTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class TimeStampAuthority:
    """An RFC 3161 time-stamp responder on the loopback only: openssl ts -reply behind a small
    HTTP server, with a test TSA certificate of its own. It counts the requests it answered."""

    def __init__(self, workspace):
        self.cert, self.key = make_certificate(
            workspace, "tsa", "extendedKeyUsage=critical,timeStamping")
        self.directory = workspace.directory
        with open(workspace.path("tsa.serial"), "w") as stream:
            stream.write("01\n")
        self.config = workspace.file("tsa.cnf", "\n".join([
            "[ tsa ]", "default_tsa = tsa_config", "[ tsa_config ]",
            f"serial = {workspace.path('tsa.serial')}", f"signer_cert = {self.cert}",
            f"signer_key = {self.key}", "signer_digest = sha256", "default_policy = 1.2.3.4.1",
            "digests = sha256, sha384, sha512", "accuracy = secs:1", "ess_cert_id_alg = sha256",
            ""]).encode())
        self.requests = 0
        authority = self

        class Handler(QuietHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", authority.config, "-queryfile",
                     "/dev/stdin", "-out", "/dev/stdout"], input=query,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                authority.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.loopback = LoopbackServer(Handler)
        self.url = f"http://127.0.0.1:{self.loopback.port}/"

    def close(self):
        self.loopback.close()


def osslsigncode_verify(path, cert):
    return subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", cert],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class Wine:
    """A Wine prefix of a test's own: its server started detached, programs run with their output
    caught and a start that failed inside Wine retried, its registry reached in the 32-bit view
    the installer uses."""

    def __init__(self, prefix):
        self.env = wine_start.environment(prefix)
        wine_start.bring_up(self.env)

    def run(self, *command, env=None, silent_start_fails=False):
        return wine_start.run_captured([self.env["WINE"], *command],
                                       dict(self.env, **(env or {})), "tools_support.Wine",
                                       silent_start_fails)

    def reg(self, *arguments):
        # reg writes a line whatever it does, so ending with 1 and nothing written is a start
        # that failed inside Wine (seen under load: a delete that never ran left a stale value).
        return self.run("reg", *arguments, "/reg:32", silent_start_fails=True)

    def stop(self):
        subprocess.run([self.env["WINESERVER"], "-k"], env=self.env, stderr=subprocess.DEVNULL)


def run_inspector(path, *arguments):
    return subprocess.run([INSPECTOR, "--json", *arguments, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def inspect(path, *arguments):
    result = run_inspector(path, *arguments)
    if result.returncode != 0:
        raise AssertionError(f"inspect-installer failed: {result.stderr}")
    return json.loads(result.stdout)


def pack(directory, name, archive, setup, *arguments, env=None):
    output = os.path.join(directory, name)
    os.makedirs(os.path.dirname(output), exist_ok=True)
    subprocess.run([PACKER, "--archive", archive, "--setup", setup, "--output", output,
                    *arguments], check=True, env=env, stdout=subprocess.DEVNULL)
    return output


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(data)
    return path


def read_bytes(path):
    with open(path, "rb") as stream:
        return bytearray(stream.read())


class Layout:
    """File offsets of a package's headers and resource tree, to damage them on purpose."""

    def __init__(self, path):
        with LoadedImage(path) as image:
            self.optional = image.optional_offset
            self.sections = self.optional + image.optional_size
            self.section_count = image.section_count
            resources = Resources(image)
            self.root = image.file_offset(resources.root)
            self.data_entries = {}
            self.names = {}
            self.name_fields = {}
            first_data = None
            for kind in (*PAYLOAD_TYPES, RT_RCDATA):
                directory = resources.type_directory(kind)
                for position in range(directory.count if directory else 0):
                    name_field, offset_field = directory.entry(position)
                    self.name_fields[kind, position] = image.file_offset(
                        resources.root + directory.offset + 16 + 8 * position)
                    if name_field & 0x80000000:
                        self.names[kind, position] = image.file_offset(
                            resources.root + (name_field & 0x7FFFFFFF))
                    _, data_field = Directory(resources, offset_field & 0x7FFFFFFF).entry(0)
                    entry = image.file_offset(resources.root + data_field)
                    self.data_entries[kind, position] = entry
                    address, _ = resources.data_entry(data_field)
                    start = image.file_offset(address)
                    first_data = start if first_data is None else min(first_data, start)
            # windres writes the tables, names and data entries first, then the bytes.
            self.directory_end = first_data
            self.resource_section = self.sections + 40 * (self.section_count - 1)

    def header_fields(self):
        """(start, end) of the header fields the loader and the resource look-ups read."""
        optional = self.optional
        return [(optional - 20 + 2, optional - 20 + 4),      # NumberOfSections
                (optional - 20 + 16, optional - 20 + 18),    # SizeOfOptionalHeader
                (optional + 56, optional + 64),              # SizeOfImage, SizeOfHeaders
                (optional + 108, optional + 112),            # NumberOfRvaAndSizes
                (optional + 128, optional + 136),            # the resource directory's entry
                (self.resource_section, self.resource_section + 40)]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class PredictionCase(unittest.TestCase):
    """Cases that run packages in a Wine prefix of their own, which holds the client-state key
    the installer notes a failure in, and compare each run with the inspector's prediction."""

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.wine = Wine(os.path.join(WORK, "wineprefix"))
        # The installer notes a failure's system error only in an existing client-state key.
        assert cls.wine.reg("add", CLIENT_STATE_KEY, "/f").returncode == 0

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def notes_left(self):
        """The run notes the client-state key still holds; all of them when the query gave no
        answer."""
        query = self.wine.reg("query", CLIENT_STATE_KEY)
        if query.returncode != 0:
            return RUN_NOTES
        return tuple(value for value in RUN_NOTES
                     if re.search(rb"^\s+" + value.encode() + rb"\s", query.stdout, re.M))

    def clear_notes(self):
        """Removes the notes of the run before and makes sure they are gone: a result left
        behind holds back the next run's own note, and its outcome would be read from a note it
        never wrote (a delete whose start failed inside Wine has left one)."""
        for _ in range(5):
            self.wine.reg("delete", CLIENT_STATE_KEY, "/va", "/f")
            left = self.notes_left()
            if not left:
                return
        self.fail(f"the client-state key still holds {left} after five deletes")

    def run_package(self, installer, env=None):
        """Runs a package once the notes of the run before are gone; returns the exit code."""
        self.clear_notes()
        return self.wine.run(installer, env=env).returncode

    def run_installer(self, installer, env=None):
        """(exit code, system error) of the payload stage as the run reports it: (0, 0) once
        the run got past it, None when the program never reached it (not started, crashed)."""
        code = self.run_package(installer, env)
        if code in PAST_PAYLOAD_CODES:
            return 0, 0
        if code not in PAYLOAD_STAGE_CODES:
            return None
        query = self.wine.reg("query", CLIENT_STATE_KEY, "/v", SYSTEM_ERROR_VALUE)
        match = re.search(SYSTEM_ERROR_VALUE.encode() + rb"\s+REG_DWORD\s+0x([0-9a-fA-F]+)",
                          query.stdout)
        self.assertIsNotNone(match, query.stdout)
        return code, int(match.group(1), 16)

    def check_prediction(self, installer):
        predicted = inspect(installer, "--run-directory",
                            windows_path(os.path.dirname(installer)))["extraction"]
        actual = self.run_installer(installer)
        self.assertEqual((predicted["exit_code"], predicted["system_error"]), actual)
        return actual

    def compare(self, installer):
        """The inspector's verdict on a package and the real run's outcome; a problem text or
        None when they agree."""
        inspected = run_inspector(installer, "--run-directory",
                                  windows_path(os.path.dirname(installer)))
        if inspected.returncode not in (0, 1) or "Traceback" in inspected.stderr:
            return f"the inspector ended with {inspected.returncode}: {inspected.stderr}"
        actual = self.run_installer(installer)
        if inspected.returncode == 1:
            if "cannot be loaded" not in inspected.stderr or actual is not None:
                return f"inspector: {inspected.stderr.strip()}; the run: {actual}"
            return None
        report = json.loads(inspected.stdout)
        extraction = report["extraction"]
        if extraction is None:
            # No prediction: the run depends on memory outside the image, not on the file.
            return None
        predicted = (extraction["exit_code"], extraction["system_error"])
        return None if predicted == actual else f"predicted {predicted}, the run gave {actual}"
