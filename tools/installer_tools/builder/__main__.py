"""The builder's program: packs an archive and a setup program into the installer as its payload
resources.

The command line is in command_line, the steps in packing. A refusal ends the program with one
line on standard error and exit code 1; a termination signal ends it by that signal, after the
work files are gone. run_program (installer_tools.program) ends every other way with one line and
exit code 1 too (a reader of standard output that went away: by SIGPIPE, quietly), a summary that
cannot be written included, which comes after the installer is in place.
"""

import os
import sys

from installer_tools.builder.command_line import TOOL, parse_arguments
from installer_tools.errors import Refusal
from installer_tools.program import (Stopped, end_by_signal, requires_modules, run_program,
                                     stop_on_termination_signals)

# Every failure of the builder ends with this code.
FAILED = 1

with requires_modules(TOOL, FAILED):
    from installer_tools.builder.packing import pack

# The repository the package lies in (tools/installer_tools/builder/): its build tree holds the
# installer's objects.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__)))))


def main(argv):
    stop_on_termination_signals()
    try:
        pack(parse_arguments(argv), REPOSITORY)
    except Refusal as refusal:
        print(f"{TOOL}: {refusal}", file=sys.stderr)
        return FAILED
    except Stopped as stopped:
        # Cleaned up on the way out; end by the signal itself so that the caller sees it.
        return end_by_signal(stopped.number)
    return 0


if __name__ == "__main__":
    sys.exit(run_program(TOOL, main, sys.argv[1:], FAILED))
