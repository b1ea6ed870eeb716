"""The inspector's program: reads a packed installer without running it and prints what it carries
and what a run would do with it.

The command line and the printed lines are in command_line; the report itself comes from report,
the prediction of the payload stage from prediction. Exit status 0 with a report, 1 with one line
on standard error for a file that cannot be read or that the loader would not start.
"""

import json
import sys

from installer_tools.inspector.command_line import (TOOL, parse_arguments, print_report,
                                                    read_anchors, reason)
from installer_tools.inspector.loaded_image import NotLoadable
from installer_tools.inspector.report import inspect


def main(argv):
    arguments = parse_arguments(argv)
    anchors = {}
    for option, path in (("ca", arguments.ca), ("tsa_ca", arguments.tsa_ca)):
        try:
            anchors[option] = read_anchors(path)
        except (OSError, ValueError) as error:
            print(f"{TOOL}: {path}: no certificate can be read: {reason(error)}",
                  file=sys.stderr)
            return 1
    try:
        report = inspect(arguments.file, arguments.run_directory, anchors["ca"],
                         anchors["tsa_ca"])
    except OSError as error:
        print(f"{TOOL}: {arguments.file}: {reason(error)}", file=sys.stderr)
        return 1
    except NotLoadable as error:
        print(f"{TOOL}: {arguments.file}: cannot be loaded: {error}", file=sys.stderr)
        if arguments.json:
            json.dump({"loadable": False, "problem": str(error)}, sys.stdout, indent=1)
            sys.stdout.write("\n")
        return 1
    if arguments.json:
        json.dump(report, sys.stdout, indent=1)
        sys.stdout.write("\n")
    else:
        print_report(report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
