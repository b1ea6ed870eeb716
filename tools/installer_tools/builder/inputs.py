"""The builder's checks of what it reads and writes before any work: the input files, their
size together, whether a file is a program, the output path, SOURCE_DATE_EPOCH and the product
version; and the inputs' identity, compared again once they have been read."""

import os
import re
import stat

from installer_tools.builder.layout import IMAGE_SIZE_LIMIT
from installer_tools.cabinet import CABINET_SIGNATURE
from installer_tools.errors import Refusal
from installer_tools.program_headers import ProgramHeaders

# The signing time is a UTCTime (1950 to 2049) and a wrapped setup's date a DOS date (1980 to
# 2107): SOURCE_DATE_EPOCH must fit both to be used as given.
EPOCH_RANGE = (315532800, 2524607999)
EPOCH_RANGE_TEXT = "315532800 (1980-01-01) to 2524607999 (2049-12-31 23:59:59 UTC)"
# Read at a time while looking for a program's headers, which mostly lie in the first 512 bytes.
HEADERS_CHUNK = 1 << 16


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


def identity(path):
    """What changes when a file is rewritten, replaced, grown or cut, even to the same size."""
    status = os.stat(path)
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns)


def check_unchanged(role, path, before):
    try:
        now = identity(path)
    except OSError as error:
        raise Refusal(f"{role} file {path!r} went away while it was packed: {error.strerror}")
    if now != before:
        raise Refusal(f"{role} file {path!r} changed while it was packed")


def program_problem(path):
    """Why the file is not a Windows program that the loader could start, or None; only as much
    of it is read as its headers take."""
    headers = ProgramHeaders()
    try:
        with open(path, "rb") as stream:
            size = os.fstat(stream.fileno()).st_size
            for chunk in iter(lambda: stream.read(HEADERS_CHUNK), b""):
                headers.feed(chunk)
                if headers.complete():
                    break
    except OSError as error:
        raise Refusal(f"{path!r} is unreadable: {error.strerror}")
    return headers.problem(size)


def check_payload_size(archive_size, setup_size):
    """A first check before any work; the image's real layout is checked after the link."""
    if archive_size + setup_size >= IMAGE_SIZE_LIMIT:
        raise Refusal(f"archive and setup together take {archive_size + setup_size} bytes; "
                      f"Windows loads no image of 2 GiB ({IMAGE_SIZE_LIMIT} bytes) or more")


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
    """The seconds of SOURCE_DATE_EPOCH, or None when it is not set; a value that could not be
    used as it is (so that two builds would differ, or a date no verifier reads) is refused."""
    text = os.environ.get("SOURCE_DATE_EPOCH")
    if text is None or text == "":
        return None
    if not re.fullmatch(r"[0-9]+", text) or not (
            EPOCH_RANGE[0] <= int(text) <= EPOCH_RANGE[1]):
        raise Refusal(f"SOURCE_DATE_EPOCH {text!r} is not whole seconds from "
                      f"{EPOCH_RANGE_TEXT}")
    return int(text)


def product_version(text):
    """The four numbers of --product-version ("12.0.1.0"), each 0 to 65535."""
    parts = text.split(".")
    if len(parts) != 4 or not all(re.fullmatch(r"[0-9]{1,5}", p) and int(p) <= 0xFFFF
                                  for p in parts):
        raise Refusal(f"product version {text!r} is not four numbers of 0 to 65535 "
                      f"joined by dots (such as 12.0.1.0)")
    return tuple(int(p) for p in parts)
