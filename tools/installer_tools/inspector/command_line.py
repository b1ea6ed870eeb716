"""The inspector's command line: its options and the lines it prints for a report."""

import argparse
import re

from cryptography import x509

TOOL = "inspect-installer"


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


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=TOOL, description="Reads a packed installer without running it and prints what it "
                               "carries and what a run would do with it.")
    parser.add_argument("file", metavar="FILE", help="the installer to read")
    parser.add_argument("--json", action="store_true", help="print one JSON object")
    parser.add_argument("--run-directory", metavar="DIR",
                        help="the Windows folder the installer would run from, to predict paths "
                             "that grow too long (by default they are assumed to fit)")
    parser.add_argument("--ca", metavar="FILE",
                        help="PEM certificates to trust: the signature is called trusted only "
                             "when its chain ends at one of them")
    return parser.parse_args(argv)
