"""How the builder stops on bad input or a failed step, and how it runs the programs it calls.

A Refusal is reported as one line on standard error, with exit code 1 and no output file.
"""

import os
import subprocess
import sys


class Refusal(Exception):
    """Bad input: reported as one line, with a non-zero exit and no output file."""


def run_tool(command, cwd, env=None):
    """Runs an external program quietly; when it fails, shows its output and refuses."""
    try:
        result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        raise Refusal(f"cannot run {command[0]}: {error.strerror}")
    if result.returncode != 0:
        sys.stderr.buffer.write(result.stdout)
        raise Refusal(f"{os.path.basename(command[0])} failed with exit code {result.returncode}")


def input_chunks(path, chunk_size):
    """Yields the file's bytes in chunks; a failed open or read is refused, naming the file."""
    try:
        with open(path, "rb") as stream:
            while True:
                chunk = stream.read(chunk_size)
                if not chunk:
                    return
                yield chunk
    except OSError as error:
        raise Refusal(f"cannot read {path!r}: {error.strerror}")


def write_failure(name, error):
    """The one line for a write that failed: the output as given and the system's reason."""
    return Refusal(f"cannot write output {name!r}: {error.strerror or error}")
