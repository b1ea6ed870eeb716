"""The inspector's program: reads a packed installer without running it and prints what it carries
and what a run would do with it, then holds it to the gates of its command line.

The command line and the printed lines are in command_line; the report itself comes from report,
the prediction of the payload stage from prediction, the gates' verdicts from gates. The exit
codes are in exit_codes; run_program (installer_tools.program) turns every other way of ending
into one line and an exit code.
"""

import sys

from installer_tools.inspector import TOOL
from installer_tools.inspector.exit_codes import CANNOT_FINISH, UNUSABLE_INPUT
from installer_tools.program import requires_modules, run_program

with requires_modules(TOOL, CANNOT_FINISH):
    import json

    from installer_tools.inspector.command_line import (parse_arguments, print_report,
                                                        read_anchors, reason)
    from installer_tools.inspector.gates import (gates_exit_code, judge_expected_exit,
                                                 judge_requirements)
    from installer_tools.inspector.loaded_image import NotLoadable
    from installer_tools.inspector.report import SCHEMA, inspect


def print_json(report):
    print(json.dumps({"schema": SCHEMA, **report}, indent=1))


def main(argv):
    arguments = parse_arguments(argv)
    try:
        anchors = None if arguments.ca is None else read_anchors(arguments.ca)
    except (OSError, ValueError) as error:
        print(f"{TOOL}: {arguments.ca}: no certificate can be read: {reason(error)}",
              file=sys.stderr)
        return UNUSABLE_INPUT
    try:
        report = inspect(arguments.file, arguments.run_directory, anchors)
    except OSError as error:
        print(f"{TOOL}: {arguments.file}: {reason(error)}", file=sys.stderr)
        return UNUSABLE_INPUT
    except NotLoadable as error:
        print(f"{TOOL}: {arguments.file}: cannot be loaded: {error}", file=sys.stderr)
        if arguments.json:
            print_json({"loadable": False, "problem": str(error)})
        return UNUSABLE_INPUT
    report["requirements"] = judge_requirements(report, arguments.require)
    report["expected_exit"] = (None if arguments.expect_exit is None else
                               judge_expected_exit(report, arguments.expect_exit))
    if arguments.json:
        print_json(report)
    else:
        print_report(report)
    # The report goes to standard output, which a pipeline may keep; each failed gate is named
    # where its log shows it too.
    for verdict in report["requirements"]:
        if not verdict["held"]:
            print(f"{TOOL}: {arguments.file}: required {verdict['name']} does not hold: "
                  f"{verdict['problem']}", file=sys.stderr)
    expected = report["expected_exit"]
    if expected is not None and not expected["held"]:
        print(f"{TOOL}: {arguments.file}: expected exit code {expected['code']}: "
              f"{expected['problem']}", file=sys.stderr)
    return gates_exit_code(report["requirements"], expected)


if __name__ == "__main__":
    sys.exit(run_program(TOOL, main, sys.argv[1:], CANNOT_FINISH))
