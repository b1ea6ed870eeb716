"""Starts Windows programs under Wine with the project's environment (cmake/wine.env) and tells a
start that failed inside Wine from a program that ran.

Under load Wine 8 sometimes fails a start before the program runs: its client loses the
connection to the server while the new process registers, prints `wine client error:0: ...` and
exits with 1. Such a start is tried again, at most twice, and said so on standard error. Nothing
else is: a program that fails, crashes or hangs is passed on as it is."""

import os
import re
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.realpath(__file__))
RETRIES = 2
# Wine's client writes "wine client error:<thread id>: <call>: <reason>" when its connection to
# the server fails, and exits with 1. Thread id 0: the process's first thread was not registered
# with the server yet, so none of the program's code has run and starting it again is safe. A
# non-zero id means the program may have run; that is its own failure.
START_FAILURE = re.compile(rb"(?:wine client error:0: [^\n]*\n)+")
START_FAILURE_STATUS = 1
# Enough standard error to recognise Wine's lines and to quote them as evidence.
KEPT_ERROR_BYTES = 16384


def environment(prefix):
    """The environment of a Wine run in `prefix`: this process's, with cmake/wine.env over it."""
    env = dict(os.environ, WINEPREFIX=prefix)
    with open(os.path.join(HERE, "wine.env"), encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                name, value = line.split("=", 1)
                env[name] = value
    return env


def bring_up(env):
    """Starts the prefix's persistent server and services with their streams detached."""
    subprocess.run([os.path.join(HERE, "wine-up"), env["WINEPREFIX"]], env=env, check=True)


def failed_to_start(status, output, wine_error, silent_start_fails=False):
    """True iff a run ended as Wine ends a start that failed before the program ran: status 1,
    nothing on standard output and only Wine's client error lines on standard error. With
    silent_start_fails, for programs that always write before they can fail, status 1 with
    nothing on either stream counts too."""
    if status != START_FAILURE_STATUS or output:
        return False
    if silent_start_fails and not wine_error:
        return True
    return START_FAILURE.fullmatch(wine_error) is not None


def note(who, text):
    sys.stderr.write(f"{who}: {text}\n")
    sys.stderr.flush()


def quoted(data):
    return data.decode("utf-8", "replace").rstrip("\n")


def with_retries(start, name, who):
    """Calls start() -> (result, failed_to_start, what Wine wrote) until a start gets as far as
    the program, at most 1 + RETRIES times, and returns the last result."""
    for retry in range(1, RETRIES + 1):
        result, failed, wine_error = start()
        if not failed:
            return result
        said = quoted(wine_error) if wine_error else "nothing written"
        note(who, f"Wine failed to start {name} before it ran (status {START_FAILURE_STATUS}: "
                  f"{said}); starting it again, retry {retry} of {RETRIES}")
    result, failed, _ = start()
    if failed:
        note(who, f"Wine failed to start {name} {RETRIES + 1} times before it ran; giving up")
    return result


def run_captured(command, env, who, silent_start_fails=False):
    """Runs a command with standard input empty and its output caught as the bytes of both
    streams together; a start that failed in Wine is retried (silent_start_fails: see
    failed_to_start) and its output left out."""
    def start():
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        failed = failed_to_start(result.returncode, b"", result.stdout, silent_start_fails)
        return result, failed, result.stdout
    return with_retries(start, command[1] if len(command) > 1 else command[0], who)


class Relay:
    """Passes what a child writes to one of its streams on to ours as it comes, and notes how
    much came and the start of it."""

    def __init__(self, source, sink, keep):
        self.count = 0
        self.kept = bytearray()
        self.thread = threading.Thread(target=self.relay, args=(source, sink, keep))
        self.thread.start()

    def relay(self, source, sink, keep):
        sink_open = True
        while chunk := os.read(source, 65536):
            self.count += len(chunk)
            self.kept += chunk[:max(0, keep - len(self.kept))]
            view = memoryview(chunk)
            # A reader that went away must not stop the child: keep reading, drop the bytes.
            while sink_open and view:
                try:
                    view = view[os.write(sink, view):]
                except OSError:
                    sink_open = False
        os.close(source)


def start_streaming(command, env):
    """Runs a command once with standard input shared and both output streams passed on as they
    come. Returns (status, bytes on standard output, kept standard error, its full length)."""
    out_read, out_write = os.pipe()
    error_read, error_write = os.pipe()
    try:
        process = subprocess.Popen(command, env=env, stdout=out_write, stderr=error_write)
    finally:
        os.close(out_write)
        os.close(error_write)
    # A stop asked of the wrapper is passed to the program; an interrupt from the terminal
    # reaches the program by itself.
    forward = lambda number, frame: process.send_signal(number)
    previous = {number: signal.signal(number, forward)
                for number in (signal.SIGTERM, signal.SIGHUP)}
    previous[signal.SIGINT] = signal.signal(signal.SIGINT, lambda number, frame: None)
    output = Relay(out_read, sys.stdout.fileno(), 0)
    error = Relay(error_read, sys.stderr.fileno(), KEPT_ERROR_BYTES)
    status = process.wait()
    # The streams end when the last process holding them ends, as they did for the caller.
    output.thread.join()
    error.thread.join()
    for number, handler in previous.items():
        signal.signal(number, handler)
    return status, output.count, bytes(error.kept), error.count


def describe(status):
    if status < 0:
        return f"signal {-status} ({signal.Signals(-status).name})"
    return f"status {status}"


def run_streaming(command, env, who, silent_start_fails=False):
    """Runs a command as if it were this process: standard input, output and error shared as they
    come, its status returned. A start that failed in Wine is retried (silent_start_fails: see
    failed_to_start); a run that ends non-zero without output is followed by its status and what
    Wine wrote on standard error."""
    name = command[1] if len(command) > 1 else command[0]

    def start():
        result = start_streaming(command, env)
        status, output_count, kept_error, error_count = result
        failed = (error_count == len(kept_error) and
                  failed_to_start(status, output_count > 0, kept_error, silent_start_fails))
        return result, failed, kept_error

    status, output_count, kept_error, error_count = with_retries(start, name, who)
    if status != 0 and output_count == 0:
        if not error_count:
            said = " and nothing on standard error"
        else:
            shown = "" if error_count == len(kept_error) else (
                f" (its first {len(kept_error)} of {error_count} bytes)")
            said = f"; on standard error{shown}:\n{quoted(kept_error)}"
        note(who, f"{name} ended with {describe(status)} and no output{said}")
    return status


def exit_as(status):
    """Ends this process as the program ended: with its status, or by the same signal."""
    if status < 0:
        if -status != signal.SIGKILL:
            signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        sys.exit(128 - status)
    sys.exit(status)


def main(prefix, arguments):
    """The wrapper that runs every test program: `wine-run PROGRAM ARGUMENTS...` in `prefix`.
    WINE_RUN_LOADER names a stand-in for Wine's loader, which needs no server."""
    env = environment(prefix)
    loader = os.environ.get("WINE_RUN_LOADER")
    if not loader:
        bring_up(env)
        loader = env["WINE"]
    # Every program run here is a GoogleTest program, which writes its banner to standard output
    # before any case runs, and fails with output. Under load Wine 8 has also ended such a start
    # with status 1 and nothing at all on either stream, so that is a failed start here too.
    exit_as(run_streaming([loader, *arguments], env, "wine-run", silent_start_fails=True))
