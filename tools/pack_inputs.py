"""The builder's checks of what it reads and writes before any work: the input files, their
size together, the output path and SOURCE_DATE_EPOCH."""

import os
import stat

from cabinet import CABINET_SIGNATURE
from image_layout import IMAGE_LIMIT
from refusal import Refusal


def read_input(role, path):
    """Returns the first bytes of the file, enough to recognise a cabinet."""
    if not os.path.lexists(path):
        raise Refusal(f"{role} file {path!r} is missing")
    if not os.path.isfile(path):
        raise Refusal(f"{role} file {path!r} is not a regular file")
    try:
        with open(path, "rb") as stream:
            head = stream.read(len(CABINET_SIGNATURE))
    except OSError as error:
        raise Refusal(f"{role} file {path!r} is unreadable: {error.strerror}")
    if not head:
        raise Refusal(f"{role} file {path!r} is empty")
    return head


def check_payload_size(archive_size, setup_size):
    if archive_size + setup_size >= IMAGE_LIMIT:
        raise Refusal("archive and setup together take 4 GiB or more; an executable holds less")


def check_output(output, sources):
    """sources: (role, path) of each input the output must not replace."""
    if os.path.isdir(output):
        raise Refusal(f"output {output!r} is a directory")
    if os.path.exists(output) and not stat.S_ISREG(os.stat(output).st_mode):
        # A named pipe, a device node: replacing it would break whatever uses it.
        raise Refusal(f"output {output!r} is not a regular file")
    for role, path in sources:
        if os.path.exists(output) and os.path.samefile(output, path):
            raise Refusal(f"output {output!r} is the {role} file")


def source_date_epoch():
    """The seconds of SOURCE_DATE_EPOCH, or None when it is not set."""
    text = os.environ.get("SOURCE_DATE_EPOCH")
    if text is None or text == "":
        return None
    try:
        return int(text)
    except ValueError:
        raise Refusal(f"SOURCE_DATE_EPOCH {text!r} is not a number of seconds")
