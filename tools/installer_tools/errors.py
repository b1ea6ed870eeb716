"""How the builder stops on bad input or a failed step.

A Refusal is reported as one line on standard error, with exit code 1 and no output file.
"""


class Refusal(Exception):
    """Bad input: reported as one line, with a non-zero exit and no output file."""


def write_failure(name, error):
    """The one line for a write that failed: the output as given and the system's reason."""
    return Refusal(f"cannot write output {name!r}: {error.strerror or error}")
