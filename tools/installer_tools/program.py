"""How both programs start and end: their version, the modules they need, their standard output,
and the one line a failure ends with. No traceback reaches the user.

A program's __main__ imports what it needs inside requires_modules, and its entry point hands its
main to run_program, which turns every way of ending into an exit code: main's own, argparse's,
a failed write to standard output (one line), a reader that went away (SIGPIPE, quietly, as any
Unix tool ends), an interrupt (SIGINT) or a fault of the program itself (one line).
"""

import contextlib
import errno
import os
import signal
import sys

# The release tools' version, which both programs print for --version.
VERSION = "1.0.0"

SYSTEM_PYTHON = "/usr/bin/python3"
# The Debian packages that hold the modules the tools import beyond Python's own.
DEBIAN_MODULES = "python3-pefile, python3-asn1crypto and python3-cryptography"


class OutputFailed(Exception):
    """A write to standard output failed; error is the OSError it failed with."""

    def __init__(self, error):
        super().__init__(error)
        self.error = error


class GuardedOutput:
    """Standard output whose failures are told apart from every other OSError of the program.
    A standard output that was closed when the program started (sys.stdout None) fails on the
    first write, so that nothing printed is lost unnoticed."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        if self.stream is None:
            raise OutputFailed(OSError(errno.EBADF, "standard output is closed"))
        try:
            return self.stream.write(text)
        except OSError as error:
            raise OutputFailed(error)

    def flush(self):
        if self.stream is None:
            return
        try:
            self.stream.flush()
        except OSError as error:
            raise OutputFailed(error)

    def __getattr__(self, name):
        return getattr(self.stream, name)


class NoErrorOutput:
    """Standard error that was closed when the program started: its lines go nowhere, rather
    than to standard output, where print(file=None) would send them."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def say(line):
    """One line on standard error, if it can be written at all."""
    try:
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def missing_module_line(tool, missing):
    return (f"{tool}: the module {missing.name} is missing from this Python "
            f"({sys.executable or 'unknown'}): start {tool} with {SYSTEM_PYTHON} and Debian's "
            f"{DEBIAN_MODULES} (scripts/install-deps installs them)")


@contextlib.contextmanager
def requires_modules(tool, exit_code):
    """Around a program's imports: a module the interpreter lacks ends the program with one line
    that says which interpreter to use."""
    try:
        yield
    except ModuleNotFoundError as missing:
        say(missing_module_line(tool, missing))
        raise SystemExit(exit_code)


def discard_output():
    """Points standard output at /dev/null, so that what is still buffered cannot fail again
    when the interpreter flushes it on the way out."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
    except OSError:
        pass


class Stopped(BaseException):
    """A termination signal arrived while files were written; they go on the way out, before the
    program ends by the signal (end_by_signal)."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def raise_stopped(number, frame):
    raise Stopped(number)


def stop_on_termination_signals():
    """From now on an interrupt, a termination or a hang-up raises Stopped."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, raise_stopped)


def end_by_signal(number):
    """Ends the process by the signal, as the caller expects; where the signal is blocked, the
    exit code a shell gives it."""
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    return 128 + number


def run_program(tool, main, argv, failure_code):
    """main(argv)'s exit code, with standard output flushed. failure_code is the program's code
    for a report it could not write, a module its interpreter lacks, or a fault of its own."""
    output = GuardedOutput(sys.stdout)
    sys.stdout = output
    if sys.stderr is None:
        sys.stderr = NoErrorOutput()
    try:
        try:
            code = main(argv)
        except SystemExit as stop:
            code = stop.code
        output.flush()
    except OutputFailed as failed:
        discard_output()
        if failed.error.errno == errno.EPIPE:
            return end_by_signal(signal.SIGPIPE)
        say(f"{tool}: cannot write to standard output: {failed.error.strerror or failed.error}")
        return failure_code
    except KeyboardInterrupt:
        discard_output()
        return end_by_signal(signal.SIGINT)
    except ModuleNotFoundError as missing:
        say(missing_module_line(tool, missing))
        return failure_code
    except Exception as error:
        say(f"{tool}: internal error, please report it: {type(error).__name__}: {error}")
        return failure_code
    if code is None:
        return 0
    return code if isinstance(code, int) else failure_code
