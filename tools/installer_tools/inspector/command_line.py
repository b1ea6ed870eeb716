"""The inspector's command line: its options and the lines it prints for a report."""

import argparse
import os

from installer_tools.certificates import parse_certificates

TOOL = "inspect-installer"
# The system's whole bundle of roots is about 200 KiB.
LARGEST_BUNDLE = 16 << 20
EPILOG = """\
Exit status: 0 with a report; 1 with one line on standard error for a file that cannot be read
or that the loader would not start; 3 when a requirement of --require is not met.

--extract writes only what a run would: a package the run would refuse is refused with the exit
code it predicts, and nothing is written. --diff's exit status is 0 when the two packages carry
the same payload (every resource, the previous version's included) and the same signer, 1 when
they differ, and 2 when either cannot be read.
"""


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
    print_signatures(report["signatures"])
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
    """The certificates of a PEM bundle or a DER file; OSError or ValueError."""
    if path is None:
        return None
    with open(path, "rb") as stream:
        data = stream.read(LARGEST_BUNDLE + 1)
    if len(data) > LARGEST_BUNDLE:
        raise ValueError(f"larger than {LARGEST_BUNDLE >> 20} MiB, no certificate bundle")
    return parse_certificates(data)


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
                        help="certificates (PEM, or one DER) to trust: a signature is called "
                             "trusted only when its chain ends at a self-signed one of them; "
                             "the others complete chains")
    parser.add_argument("--tsa-ca", metavar="FILE",
                        help="certificates to trust for time stamps (by default those of --ca)")
    parser.add_argument("--provenance", metavar="STATEMENT",
                        help="check FILE against a provenance statement (pack-installer "
                             "--provenance): its subject (FILE, or FILE as it was before a "
                             "signature was added after packing) and the payload's digests")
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
