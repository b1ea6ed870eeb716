"""The builder's command line: its options, its help, and the option pairs that go together.

A mistake in it is a Refusal like any other bad input.
"""

import argparse
import urllib.parse

from installer_tools.errors import Refusal
from installer_tools.installer_rules import PAYLOAD_TYPES
from installer_tools.program import VERSION

TOOL = "pack-installer"
DESCRIPTION = "Packs an archive and a setup program into the installer as its payload resources."
EPILOG = """\
A name must be a plain file name of at most 259 UTF-16 units: no \\ / : * ? " < > | or control
characters, no trailing dot or space. The setup program the installer starts must be a Windows
program: a BN setup itself, a BL setup's file, or a BL cabinet's first file, which must also read
back whole. Bad input is refused with one line on standard error, exit code 1 and no output file;
so is a failed link or signing, a signing certificate (or a CA given with it) whose extended key
usage leaves out code signing, and a payload that would make the image 2 GiB or larger. Warnings
(a signing certificate that is expired or not valid yet, a signature without a time stamp, an
archive that is a program beside a setup that is not) go to standard error; --strict refuses them
instead.

On success one line on standard output names the installer, its size and its SHA-256; --json
prints a summary in its place. Long work (a payload of more than 256 MiB, signing) shows its
progress on standard error when that is a terminal.

The same inputs give a byte-identical installer; SOURCE_DATE_EPOCH (whole seconds, 1980 to 2049)
sets the date of the cabinet's entry (default 2000-01-01) and, when set, the signing time, so that
a signed build with the same RSA key is byte-identical too, unless it is time-stamped. The
installer's objects come from the build tree ($BUILD_DIR, default build/ in the repository),
built with scripts/build on first use.

--provenance names the installer written (its sha256), the archive, the setup program and the
installer executable it was packed from, the source commit when the checkout is a clean git work
tree, and the options given; its times are SOURCE_DATE_EPOCH when that is set, so that the same
inputs give the same statement.

Signing uses osslsigncode (Authenticode, SHA-256). Without --timestamp-url the signature carries no
time stamp and stops being valid when the certificate expires; the builder warns about that. The
time-stamping servers are tried in the order given, and the whole list once more; each try has
--timestamp-timeout seconds. When none gives a time stamp, the build is refused with a line that
names each server and why it failed.
"""
# Each try at a time-stamping server, when --timestamp-timeout is not given.
DEFAULT_TIMESTAMP_TIMEOUT = 30
# The longest time limit that is still a time limit (and that the timer takes).
LONGEST_TIMEOUT = 86400


class Parser(argparse.ArgumentParser):
    """Refuses a bad command line, as any other bad input, in place of argparse's exit code 2."""

    def error(self, message):
        raise Refusal(message)


def parse_arguments(argv):
    parser = Parser(prog=TOOL, description=DESCRIPTION, epilog=EPILOG, allow_abbrev=False,
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--archive", required=True, metavar="FILE",
                        help='the archive setup installs from (its name must begin "browser")')
    parser.add_argument("--setup", required=True, metavar="FILE",
                        help='the setup program, or a cabinet holding it (name must begin "setup")')
    parser.add_argument("--output", required=True, metavar="FILE",
                        help="the installer to write; replaced only when packing succeeds")
    parser.add_argument("--archive-type", default="B7", choices=PAYLOAD_TYPES,
                        help='B7 (default; setup gets "install-archive"), BL or BN '
                             '("uncompressed-archive")')
    parser.add_argument("--setup-type", default="BL", choices=PAYLOAD_TYPES,
                        help='BL (default): a cabinet; a file that is not one yet is put into a '
                             'cabinet holding "setup.exe" and named SETUP.EX_. BN: the program '
                             'itself. B7: an update that the installed setup turns into the new '
                             'setup program.')
    parser.add_argument("--archive-name", metavar="NAME",
                        help="resource name; by default the file's name. Stored in upper case, "
                             "as the resource compiler stores names, and written under that name "
                             "on extraction")
    parser.add_argument("--setup-name", metavar="NAME",
                        help="as --archive-name (a BL or B7 setup may not be named setup.exe: "
                             "that name is made from it)")
    parser.add_argument("--previous-version", metavar="VERSION",
                        help="the installed version this package updates (resource 1, RT_RCDATA, "
                             "UTF-16): 1 to 4 numbers of 0 to 65535 separated by dots")
    parser.add_argument("--product-version", metavar="A.B.C.D",
                        help="the release's version in the version block (file and product "
                             "versions and their strings): four numbers of 0 to 65535; default "
                             "1.0.0.0")
    signing = parser.add_mutually_exclusive_group()
    signing.add_argument("--sign-cert", metavar="CERT.pem",
                         help="sign with this certificate (PEM; may hold the chain) ...")
    parser.add_argument("--sign-key", metavar="KEY.pem", help="... and this private key")
    signing.add_argument("--sign-pkcs12", metavar="FILE.p12",
                         help="sign with the certificate and key of a PKCS#12 file")
    parser.add_argument("--sign-password-file", metavar="FILE",
                        help="the password of the key or PKCS#12 file")
    parser.add_argument("--sign-description", metavar="TEXT",
                        help="the program's description in the signature, which Windows shows "
                             "where it names the program (default: \"Quorva Browser "
                             "Installer\")")
    parser.add_argument("--sign-url", metavar="URL",
                        help="a web address for the program, in the signature")
    parser.add_argument("--timestamp-url", metavar="URL", action="append",
                        help="an RFC 3161 time-stamping server (http or https): the signature "
                             "stays valid after the certificate expires. May be given more than "
                             "once: the servers are tried in order")
    parser.add_argument("--timestamp-timeout", metavar="SECONDS", type=seconds,
                        help="the time each try at a time-stamping server may take (default "
                             f"{DEFAULT_TIMESTAMP_TIMEOUT})")
    parser.add_argument("--strict", action="store_true",
                        help="refuse, in place of every warning")
    parser.add_argument("--json", action="store_true",
                        help="print a summary of what was built as one JSON object, in place "
                             "of the line that names the installer")
    parser.add_argument("--provenance", metavar="FILE",
                        help="also write a provenance statement of the build to FILE: an "
                             "in-toto Statement v1 with a SLSA Provenance v1 predicate, put in "
                             "place with the installer")
    parser.add_argument("--version", action="version", version=f"{TOOL} {VERSION}")
    arguments = parser.parse_args(argv)
    arguments.given = given_options(parser, argv)
    if (arguments.sign_cert is None) != (arguments.sign_key is None):
        raise Refusal("--sign-cert and --sign-key go together")
    if arguments.sign_password_file and not (arguments.sign_cert or arguments.sign_pkcs12):
        raise Refusal("--sign-password-file needs --sign-cert or --sign-pkcs12")
    for name in ("sign_description", "sign_url", "timestamp_url", "timestamp_timeout"):
        if getattr(arguments, name) is not None and not (arguments.sign_cert or
                                                         arguments.sign_pkcs12):
            raise Refusal(f"--{name.replace('_', '-')} needs --sign-cert or --sign-pkcs12")
    for url in arguments.timestamp_url or []:
        check_timestamp_url(url)
    if arguments.timestamp_timeout is not None and not arguments.timestamp_url:
        raise Refusal("--timestamp-timeout needs --timestamp-url")
    if arguments.timestamp_timeout is None:
        arguments.timestamp_timeout = DEFAULT_TIMESTAMP_TIMEOUT
    return arguments


def seconds(text):
    """A time limit: a number of seconds above 0 and up to a day (such as 30 or 2.5)."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 < value <= LONGEST_TIMEOUT:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds above 0 and at "
                                         f"most {LONGEST_TIMEOUT}")
    return value


def check_timestamp_url(url):
    """Only a web server can be a time-stamping server; urllib would also open files."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme.lower() not in ("http", "https") or not parts.hostname:
        raise Refusal(f"--timestamp-url {url!r} is not an http:// or https:// URL")


def given_options(parser, argv):
    """The options given on the command line, under their names without the leading dashes, with
    their values as parsed (the defaults of options not given are left out); --provenance itself
    is not one of them."""
    not_given = object()
    # argparse sets no default for an attribute the namespace already holds; an option given
    # more than once appends to a list, which must start as None.
    namespace = argparse.Namespace(**{
        action.dest: None if isinstance(action, argparse._AppendAction) else not_given
        for action in parser._actions})
    parser.parse_args(argv, namespace)
    given = {}
    for action in parser._actions:
        value = getattr(namespace, action.dest)
        if value is not_given or value is None or action.dest == "provenance":
            continue
        given[action.option_strings[-1].lstrip("-")] = value
    return given
