"""What the installer's payload stage would do with a package, predicted by its own rules.

The payload types are scanned in the order B7, BL, BN; within a type the platform hands over the
names as resource_lookup replays it, and the scan of a type ends without an error where the
platform's enumeration or look-up ends it (an integer identifier, a name the look-up cannot find,
an empty resource). A string name that begins with neither "browser" nor "setup" is error 13, a
second archive or setup 68, a name of 260 units or more 206, charged to the archive until it has
been found under an earlier type and to setup after that. Then the files are written in order:
each path must fit, and bytes the loader has not mapped cannot be written (1784). A BL setup must
be a cabinet whose first file reads back whole.
"""

from installer_tools.cabinet import first_file_of
from installer_tools.inspector.resource_lookup import named_resources
from installer_tools.installer_rules import (ARCHIVE_PREFIX, ERROR_FILE_NOT_FOUND,
                                             ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_DATA,
                                             ERROR_INVALID_USER_BUFFER, ERROR_TOO_MANY_NAMES,
                                             LONGEST_SCRATCH_BASE, PATH_UNITS, PAYLOAD_TYPES,
                                             SCRATCH_SUFFIX_UNITS, SETUP_PREFIX, SETUP_PROGRAM,
                                             ExitCode, starts_with_ignoring_case, units)

# The most of a cabinet's head read to find its first file's entry.
CABINET_HEAD = 1 << 16


def find_payload(resources):
    """Scans the payload as the installer does.

    Returns ({"archive"/"setup": (type, name, address, size)}, exit code, system error); the
    exit code is None when the scan found no fault (a role may still be missing).
    """
    found = {}
    kinds = {}
    for kind in PAYLOAD_TYPES:
        for name, address, size in named_resources(resources, kind):
            role = ("archive" if starts_with_ignoring_case(name, ARCHIVE_PREFIX) else
                    "setup" if starts_with_ignoring_case(name, SETUP_PREFIX) else None)
            error = 0
            if role is None:
                error = ERROR_INVALID_DATA
            elif role in found:
                error = ERROR_TOO_MANY_NAMES
            elif units(name) >= PATH_UNITS:
                error = ERROR_FILENAME_EXCED_RANGE
            if error:
                code = (ExitCode.SETUP_EXTRACTION_FAILED if "archive" in kinds else
                        ExitCode.ARCHIVE_EXTRACTION_FAILED)
                return found, code, error
            found[role] = (kind, name, address, size)
        for role in found:
            kinds.setdefault(role, kind)
    return found, None, 0


def written_names(found):
    """The files the stage writes into the scratch directory, in the order it writes them."""
    setup_kind, setup_name, _, _ = found["setup"]
    written = [found["archive"][1], SETUP_PROGRAM if setup_kind == "BN" else setup_name]
    if setup_kind == "BL":
        written.append(SETUP_PROGRAM)
    return written


def first_file_of_resource(image, address, size, sink=None, work_folder=None):
    """As cabinet.first_file_of, for a cabinet in the image, copied out in chunks:
    (name, size, problem)."""
    def write_cabinet(stream):
        for chunk in image.chunks(address, size):
            stream.write(chunk)
    return first_file_of(image.read(address, min(size, CABINET_HEAD)), write_cabinet, sink,
                         work_folder)


def predict_extraction(image, resources, run_directory):
    """(exit code, system error, longest run directory in units) of the payload stage."""
    found, code, error = find_payload(resources)
    if code is not None:
        return code, error, None
    if "archive" not in found:
        return ExitCode.ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, None
    if "setup" not in found:
        return ExitCode.SETUP_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, None

    written = written_names(found)
    longest = min([LONGEST_SCRATCH_BASE] +
                  [PATH_UNITS - 1 - SCRATCH_SUFFIX_UNITS - units(n) for n in written])
    folder = None
    if run_directory is not None:
        folder = run_directory if run_directory.endswith("\\") else run_directory + "\\"
        if units(folder) > LONGEST_SCRATCH_BASE:
            return ExitCode.PATH_TOO_LONG, 0, longest

    def fits(name):
        return folder is None or units(folder) + SCRATCH_SUFFIX_UNITS + units(name) < PATH_UNITS

    _, _, archive_address, archive_size = found["archive"]
    setup_kind, _, setup_address, setup_size = found["setup"]
    if not fits(written[0]):
        return ExitCode.PATH_TOO_LONG, 0, longest
    if not image.readable(archive_address, archive_size):
        return ExitCode.ARCHIVE_EXTRACTION_FAILED, ERROR_INVALID_USER_BUFFER, longest
    if not fits(written[1]):
        return ExitCode.PATH_TOO_LONG, 0, longest
    if not image.readable(setup_address, setup_size):
        return ExitCode.SETUP_WRITE_FAILED, ERROR_INVALID_USER_BUFFER, longest
    if setup_kind != "BL":
        return ExitCode.SUCCESS, 0, longest
    if not fits(written[2]):
        return ExitCode.PATH_TOO_LONG, 0, longest
    _, _, problem = first_file_of_resource(image, setup_address, setup_size)
    if problem:
        return ExitCode.SETUP_EXTRACTION_FAILED, 0, longest
    return ExitCode.SUCCESS, 0, longest
