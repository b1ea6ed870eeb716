"""The inspector's program: reads a packed installer without running it and prints what it carries
and what a run would do with it; or writes its payload out (--extract), or lists what changed
between two packages (--diff).

The command line and the printed lines are in command_line; the report itself comes from report,
the prediction of the payload stage from prediction, the extraction from extraction, the
difference from diff, the provenance check from provenance_check and the gates' verdicts
(--require, --expect-exit) from gates. The exit codes are in exit_codes; run_program
(installer_tools.program) turns every other way of ending into one line and an exit code.
"""

import sys

from installer_tools.inspector import TOOL
from installer_tools.inspector.exit_codes import (CANNOT_FINISH, DIFF_DIFFERENT, DIFF_SAME,
                                                  DIFF_TROUBLE, REPORTED, UNUSABLE_INPUT)
from installer_tools.program import (Stopped, end_by_signal, requires_modules, run_program,
                                     stop_on_termination_signals)

with requires_modules(TOOL, CANNOT_FINISH):
    import json

    from installer_tools.errors import Refusal
    from installer_tools.inspector.command_line import (parse_arguments, print_extracted,
                                                        print_gates, print_provenance,
                                                        print_report, read_anchors, reason)
    from installer_tools.inspector.diff import diff_reports, print_diff
    from installer_tools.inspector.extraction import extract
    from installer_tools.inspector.gates import (gates_exit_code, judge_expected_exit,
                                                 judge_requirements)
    from installer_tools.inspector.loaded_image import NotLoadable
    from installer_tools.inspector.provenance_check import check_provenance, read_statement
    from installer_tools.inspector.report import SCHEMA, inspect
    from installer_tools.inspector.unsigned_image import unsigned_image_sha256s
    from installer_tools.provenance import file_sha256


def print_json(document):
    """Every JSON document the inspector prints names its schema first."""
    print(json.dumps({"schema": SCHEMA, **document}, indent=1))


def say_unreadable(path, error):
    """One line on standard error for a package that cannot be read (OSError) or that the
    loader would not start (NotLoadable)."""
    if isinstance(error, NotLoadable):
        print(f"{TOOL}: {path}: cannot be loaded: {error}", file=sys.stderr)
    else:
        print(f"{TOOL}: {path}: {reason(error)}", file=sys.stderr)


def read_report(path, arguments, anchors):
    """The report, or None after one line on standard error; anchors: the certificates of --ca
    and of --tsa-ca."""
    try:
        return inspect(path, arguments.run_directory, *anchors)
    except (OSError, NotLoadable) as error:
        say_unreadable(path, error)
        if isinstance(error, NotLoadable) and arguments.json and arguments.diff is None:
            print_json({"loadable": False, "problem": str(error)})
    return None


def extract_main(arguments):
    stop_on_termination_signals()
    try:
        files = extract(arguments.file, arguments.extract, arguments.run_directory)
    except Refusal as refusal:
        print(f"{TOOL}: {arguments.file}: {refusal}", file=sys.stderr)
        return UNUSABLE_INPUT
    except (OSError, NotLoadable) as error:
        say_unreadable(arguments.file, error)
        return UNUSABLE_INPUT
    except Stopped as stopped:
        # Taken back on the way out; end by the signal itself so that the caller sees it.
        return end_by_signal(stopped.number)
    if arguments.json:
        print_json({"directory": arguments.extract, "files": files})
    else:
        print_extracted(arguments.extract, files)
    return REPORTED


def diff_main(arguments, anchors):
    reports = [read_report(path, arguments, anchors) for path in arguments.diff]
    if None in reports:
        return DIFF_TROUBLE
    difference = dict(old=arguments.diff[0], new=arguments.diff[1], **diff_reports(*reports))
    if arguments.json:
        print_json(difference)
    else:
        print_diff(difference)
    return DIFF_SAME if difference["same_payload_and_signer"] else DIFF_DIFFERENT


def check_statement(arguments, report):
    """Adds the provenance check to the report; False after one line on standard error where the
    statement or the package cannot be read."""
    try:
        statement = read_statement(arguments.provenance)
    except (OSError, ValueError) as error:
        print(f"{TOOL}: {arguments.provenance}: no statement can be read: {reason(error)}",
              file=sys.stderr)
        return False
    try:
        package_sha256 = file_sha256(arguments.file)
        checked = check_provenance(statement, package_sha256, report,
                                   lambda: unsigned_image_sha256s(arguments.file))
    except (OSError, NotLoadable) as error:
        say_unreadable(arguments.file, error)
        return False
    report["provenance"] = dict(statement=arguments.provenance, **checked)
    return True


def judge_gates(arguments, report):
    """Adds the gates' verdicts to the report; their exit code."""
    report["requirements"] = judge_requirements(report, arguments.require)
    report["expected_exit"] = (None if arguments.expect_exit is None else
                               judge_expected_exit(report, arguments.expect_exit))
    return gates_exit_code(report["requirements"], report["expected_exit"])


def name_failed_gates(arguments, report):
    """The report goes to standard output, which a pipeline may keep; each failed gate is named
    where its log shows it too."""
    for verdict in report["requirements"]:
        if not verdict["held"]:
            print(f"{TOOL}: {arguments.file}: required {verdict['name']} does not hold: "
                  f"{verdict['problem']}", file=sys.stderr)
    expected = report["expected_exit"]
    if expected is not None and not expected["held"]:
        print(f"{TOOL}: {arguments.file}: expected exit code {expected['code']}: "
              f"{expected['problem']}", file=sys.stderr)


def main(argv):
    arguments = parse_arguments(argv)
    if arguments.extract is not None:
        return extract_main(arguments)
    trouble = DIFF_TROUBLE if arguments.diff is not None else UNUSABLE_INPUT
    anchors = []
    for path in (arguments.ca, arguments.tsa_ca):
        try:
            anchors.append(read_anchors(path))
        except (OSError, ValueError) as error:
            print(f"{TOOL}: {path}: no certificate can be read: {reason(error)}",
                  file=sys.stderr)
            return trouble
    if arguments.diff is not None:
        return diff_main(arguments, anchors)
    report = read_report(arguments.file, arguments, anchors)
    if report is None:
        return UNUSABLE_INPUT
    if arguments.provenance is not None and not check_statement(arguments, report):
        return UNUSABLE_INPUT
    code = judge_gates(arguments, report)
    if arguments.json:
        print_json(report)
    else:
        print_report(report)
        print_provenance(report.get("provenance"))
        print_gates(report)
    name_failed_gates(arguments, report)
    return code


if __name__ == "__main__":
    sys.exit(run_program(TOOL, main, sys.argv[1:], CANNOT_FINISH))
