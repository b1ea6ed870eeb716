"""What lies outside the tools' own process: the programs they run and the input files they read.
A failure of either is a Refusal that names the program or the file.
"""

import os
import subprocess
import sys

from installer_tools.errors import Refusal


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
