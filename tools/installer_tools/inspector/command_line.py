"""The inspector's command line: its options and the lines it prints for a report."""

import argparse
import os
import re

from cryptography import x509

TOOL = "inspect-installer"
EPILOG = """\
Exit status: 0 with a report; 1 with one line on standard error for a file that cannot be read
or that the loader would not start; 3 when a requirement of --require is not met.

--extract writes only what a run would: a package the run would refuse is refused with the exit
code it predicts, and nothing is written. --diff's exit status is 0 when the two packages carry
the same payload (every resource, the previous version's included) and the same signer, 1 when
they differ, and 2 when either cannot be read.
"""


def print_signature(signature):
    if signature is None:
        print("signature: none")
        return
    print(f"signature: {signature['signer']} ({signature['digest_algorithm']}), signed "
          f"{signature['signing_time'] or 'at an unknown time'}")
    stamp = signature["time_stamp"]
    print(f"  time stamp: {stamp['time']} by {stamp['authority'] or 'an unnamed authority'} "
          "(not checked)" if stamp else "  time stamp: none")
    # Each word is printed only for what was checked and holds.
    held = [word for word in ("intact", "authentic", "trusted") if signature[word]]
    print(f"  verified: {', '.join(held) if held else 'nothing'}")
    if signature["problem"]:
        print(f"  NOT verified: {signature['problem']}")


def print_report(report):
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
    print_signature(report["signature"])
    extraction = report["extraction"]
    if extraction is None:
        print(f"extraction: not predicted, {report['not_predicted']}")
        return
    print(f"extraction: exit code {extraction['exit_code']}, system error "
          f"{extraction['system_error']}")
    if extraction["longest_run_directory"] is not None:
        print(f"  paths fit when run from a folder of at most "
              f"{extraction['longest_run_directory']} UTF-16 units (with its last backslash)")


def reason(error):
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


def read_anchors(path):
    with open(path, "rb") as stream:
        data = stream.read(1 << 20)
    if b"-----BEGIN" not in data:
        return [x509.load_der_x509_certificate(data)]
    blocks = re.findall(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", data, re.S)
    if not blocks:
        raise ValueError("no PEM certificate in it")
    return [x509.load_pem_x509_certificate(block) for block in blocks]


def print_provenance(provenance):
    if provenance is None:
        return
    if provenance["matches"]:
        print(f"provenance: matches {provenance['statement']}")
        return
    print(f"provenance: does NOT match {provenance['statement']}")
    for difference in provenance["differences"]:
        print(f"  {difference}")


def print_extracted(folder, files):
    for item in files:
        print(f"{os.path.join(folder, item['name'])}: {item['size']} bytes, sha256 "
              f"{item['sha256']} (resource {item['type']} {item['resource']!r})")


# The exit status when the report misses a requirement of --require.
REQUIREMENT_FAILED = 3
# What --require can ask for, and whether a report meets it.
REQUIREMENTS = {
    "provenance": lambda report: bool((report.get("provenance") or {}).get("matches")),
}


def requirements(text):
    words = [word for word in text.split(",") if word]
    unknown = [word for word in words if word not in REQUIREMENTS]
    if unknown:
        raise argparse.ArgumentTypeError(f"unknown requirement {unknown[0]!r} (known: "
                                         f"{', '.join(REQUIREMENTS)})")
    return words


def unmet_requirements(arguments, report):
    return [word for word in arguments.require if not REQUIREMENTS[word](report)]


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=TOOL, description="Reads a packed installer without running it and prints what it "
                               "carries and what a run would do with it.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE", nargs="?", help="the installer to read")
    parser.add_argument("--json", action="store_true", help="print one JSON object")
    parser.add_argument("--run-directory", metavar="DIR",
                        help="the Windows folder the installer would run from, to predict paths "
                             "that grow too long (by default they are assumed to fit)")
    parser.add_argument("--ca", metavar="FILE",
                        help="PEM certificates to trust: the signature is called trusted only "
                             "when its chain ends at one of them")
    parser.add_argument("--provenance", metavar="STATEMENT",
                        help="check FILE against a provenance statement (pack-installer "
                             "--provenance): its subject and the payload's digests")
    parser.add_argument("--require", metavar="LIST", type=requirements, default=[],
                        help="what must hold, comma-separated, or the exit status is "
                             f"{REQUIREMENT_FAILED} (the report is printed all the same): "
                             "provenance (the statement of --provenance matches)")
    parser.add_argument("--extract", metavar="DIR",
                        help="write the archive and the setup program of FILE into DIR (new or "
                             "empty) as a run hands them to setup, and list them")
    parser.add_argument("--diff", nargs=2, metavar=("OLD", "NEW"),
                        help="list what changed from package OLD to package NEW")
    arguments = parser.parse_args(argv)
    if arguments.diff is not None:
        if arguments.file is not None or arguments.extract or arguments.provenance or \
                arguments.require:
            parser.error("--diff takes two packages, and no FILE, --extract, --provenance or "
                         "--require")
    elif arguments.file is None:
        parser.error("the installer to read, FILE, is missing (or --diff OLD NEW)")
    elif arguments.extract is not None and (arguments.provenance or arguments.require):
        parser.error("--extract goes without --provenance and --require")
    if "provenance" in arguments.require and arguments.provenance is None:
        parser.error("--require provenance needs --provenance STATEMENT")
    return arguments
