"""The inspector's command line: its options and the lines it prints for a report."""

import argparse
import os
import textwrap

from installer_tools.certificates import parse_certificates
from installer_tools.inspector import TOOL
from installer_tools.inspector.exit_codes import DIFF_MEANINGS, MEANINGS
from installer_tools.inspector.gates import REQUIREMENTS, parse_requirements
from installer_tools.program import VERSION

# The system's whole bundle of roots is about 200 KiB.
LARGEST_BUNDLE = 16 << 20

# Windows exit codes are 32-bit.
LARGEST_EXIT_CODE = 0xFFFFFFFF


def print_time_stamp(stamp):
    if stamp is None:
        print("  time stamp: none")
        return
    print(f"  time stamp: {stamp['time'] or 'no time'} by "
          f"{stamp['authority'] or 'an unnamed authority'} ({stamp['kind']}), "
          + ("verified" if stamp["verified"] else f"NOT verified: {stamp['problem']}"))


def print_signature(signature, title):
    signer = signature["signer"] or "an unknown signer"
    claimed = signature["signing_time"]
    print(f"{title}: {signer} ({signature['digest_algorithm'] or 'unknown digest'})"
          + (f", signing time {claimed} as the signer claims it" if claimed else ""))
    print_time_stamp(signature["time_stamp"])
    if signature["validity_time"]:
        source = ("the time stamp's time" if signature["validity_time_source"] == "time stamp"
                  else "the present time")
        print(f"  certificates judged at {source}, {signature['validity_time']}")
    if signature["chain"]:
        print(f"  chain: {' < '.join(signature['chain'])}")
    # Each word is printed only for what was checked and holds.
    held = [word for word in ("intact", "authentic", "trusted") if signature[word]]
    print(f"  verified: {', '.join(held) if held else 'nothing'}")
    if signature["problem"]:
        print(f"  NOT verified: {signature['problem']}")
    if held:
        print("  not checked: revocation (no CRL or OCSP responder is consulted)")


def print_signatures(signatures):
    if not signatures:
        print("signature: none")
    for index, signature in enumerate(signatures):
        print_signature(signature, f"nested signature {index}" if index else "signature")


def print_imports(imports):
    if imports is None:
        print("imports: more than the inspector follows")
        return
    print("imports: " + ", ".join(f"{item['library']} ({item['functions']} functions)"
                                  for item in imports))


def print_gates(report):
    for verdict in report["requirements"]:
        print(f"required {verdict['name']}: " +
              ("holds" if verdict["held"] else f"does NOT hold: {verdict['problem']}"))
    expected = report["expected_exit"]
    if expected is not None:
        print(f"expected exit code {expected['code']}: " +
              ("holds" if expected["held"] else f"does NOT hold: {expected['problem']}"))


def print_report(report):
    print_imports(report["imports"])
    for item in report["resources"]:
        name = item["name"] if isinstance(item["name"], int) else repr(item["name"])
        if item["problem"]:
            size = "" if item["size"] is None else f"{item['size']} bytes declared, "
            print(f"resource {item['type']} {name}: {size}{item['problem']}")
            continue
        print(f"resource {item['type']} {name}: {item['size']} bytes, sha256 {item['sha256']}")
        if item["type"] == "BL":
            if item["cabinet_file"] is None:
                print("  not a cabinet with a readable first file")
            else:
                print(f"  cabinet's first file {item['cabinet_file']!r}: "
                      f"{item['cabinet_file_size']} bytes")
    print(f"product version: {report['product_version'] or 'none'}")
    version = report["previous_version"]
    print(f"previous version: {'none' if version is None else repr(version)}")
    print_signatures(report["signatures"])
    extraction = report["extraction"]
    if extraction is None:
        print(f"extraction: not predicted, {report['not_predicted']}")
    else:
        print(f"extraction: exit code {extraction['exit_code']}, system error "
              f"{extraction['system_error']}")
        if extraction["longest_run_directory"] is not None:
            print(f"  paths fit when run from a folder of at most "
                  f"{extraction['longest_run_directory']} UTF-16 units (with its last backslash)")
        if extraction["assumes_own_code"]:
            print("  assumes the installer's own code as built: no intact, authentic signature "
                  "covers the package's code and headers")


def reason(error):
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


def read_anchors(path):
    """The certificates of a PEM bundle or a DER file; OSError or ValueError."""
    if path is None:
        return None
    with open(path, "rb") as stream:
        data = stream.read(LARGEST_BUNDLE + 1)
    if len(data) > LARGEST_BUNDLE:
        raise ValueError(f"larger than {LARGEST_BUNDLE >> 20} MiB, no certificate bundle")
    return parse_certificates(data)


def requirement_list(text):
    try:
        return parse_requirements(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def exit_code(text):
    """A 32-bit exit code, in decimal or 0x-hexadecimal."""
    try:
        code = int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        code = -1
    if not 0 <= code <= LARGEST_EXIT_CODE:
        raise argparse.ArgumentTypeError(f"not an exit code: {text!r}")
    return code


def listed(term, text):
    return textwrap.fill(text, 79, initial_indent=f"  {term:13}", subsequent_indent=" " * 15)


EXTRACT_AND_DIFF = """\
--extract writes only what a run would: a package the run would refuse is refused with the exit
code it predicts, and nothing is written. --diff compares the payload (every resource, the
previous version's included) and the signer of two packages."""


def epilog():
    lines = [EXTRACT_AND_DIFF, "", "requirements (--require, any of them, comma-separated):"]
    lines += [listed(name, meaning) for name, (meaning, _) in REQUIREMENTS.items()]
    lines += ["", "exit codes:"]
    lines += [listed(str(code), meaning) for code, meaning in MEANINGS]
    lines += [listed("SIGPIPE", "a reader of standard output that went away ends the inspector "
                                "quietly, as it ends any Unix tool (141 in a shell)")]
    lines += ["", "exit codes of --diff, as diff's:"]
    lines += [listed(str(code), meaning) for code, meaning in DIFF_MEANINGS]
    return "\n".join(lines)


def print_provenance(provenance):
    if provenance is None:
        return
    if provenance["matches"]:
        signed_after = provenance["subject_match"] == "unsigned image"
        print(f"provenance: matches {provenance['statement']}" +
              (" (the package before it was signed)" if signed_after else ""))
        return
    print(f"provenance: does NOT match {provenance['statement']}")
    for difference in provenance["differences"]:
        print(f"  {difference}")


def print_extracted(folder, files):
    for item in files:
        print(f"{os.path.join(folder, item['name'])}: {item['size']} bytes, sha256 "
              f"{item['sha256']} (resource {item['type']} {item['resource']!r})")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=TOOL, description="Reads a packed installer without running it and prints what it "
                               "carries and what a run would do with it.",
        epilog=epilog(), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE", nargs="?", help="the installer to read")
    parser.add_argument("--json", action="store_true", help="print one JSON object")
    parser.add_argument("--run-directory", metavar="DIR",
                        help="the Windows folder the installer would run from, to predict paths "
                             "that grow too long (by default they are assumed to fit)")
    parser.add_argument("--ca", metavar="FILE",
                        help="certificates (PEM, or one DER) to trust: a signature is called "
                             "trusted only when its chain ends at a self-signed one of them; "
                             "the others complete chains")
    parser.add_argument("--tsa-ca", metavar="FILE",
                        help="certificates to trust for time stamps (by default those of --ca)")
    parser.add_argument("--provenance", metavar="STATEMENT",
                        help="check FILE against a provenance statement (pack-installer "
                             "--provenance): its subject (FILE, or FILE as it was before a "
                             "signature was added after packing) and the payload's digests")
    parser.add_argument("--require", metavar="LIST", type=requirement_list, action="append",
                        default=[],
                        help="properties the package must have, comma-separated (listed below); "
                             "exit code 3 when one does not hold, the report printed all the "
                             "same")
    parser.add_argument("--expect-exit", metavar="N", type=exit_code,
                        help="the exit code the payload stage must be predicted to end with (0: "
                             "extraction succeeds and setup's own code ends the run); exit code "
                             "4 when it is not")
    parser.add_argument("--extract", metavar="DIR",
                        help="write the archive and the setup program of FILE into DIR (new or "
                             "empty) as a run hands them to setup, and list them")
    parser.add_argument("--diff", nargs=2, metavar=("OLD", "NEW"),
                        help="list what changed from package OLD to package NEW")
    parser.add_argument("--version", action="version", version=f"{TOOL} {VERSION}")
    arguments = parser.parse_args(argv)
    arguments.require = [name for names in arguments.require for name in names]
    gates = arguments.require or arguments.expect_exit is not None
    if arguments.diff is not None:
        if arguments.file is not None or arguments.extract or arguments.provenance or gates:
            parser.error("--diff takes two packages, and no FILE, --extract, --provenance, "
                         "--require or --expect-exit")
    elif arguments.file is None:
        parser.error("the installer to read, FILE, is missing (or --diff OLD NEW)")
    elif arguments.extract is not None and (arguments.provenance or gates):
        parser.error("--extract goes without --provenance, --require and --expect-exit")
    if "provenance" in arguments.require and arguments.provenance is None:
        parser.error("--require provenance needs --provenance STATEMENT")
    return arguments
