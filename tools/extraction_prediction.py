"""What the installer's payload stage would do with a package, predicted by its own rules.

The payload types are scanned in the order B7, BL, BN; within a type the names come in the order
the resource directory holds them (string names first), and an integer identifier, an empty
resource or a name that the platform's upper-casing look-up cannot find ends the scan of that type
without an error; a string name that begins with neither "browser" nor "setup" is error 13, a
second archive or setup 68, a name of 260 units or more 206, charged to the archive until it has
been found under an earlier type and to setup after that. A BL setup must be a cabinet whose first
file reads back whole.
"""

from cabinet import first_cabinet_file
from installer_rules import (ARCHIVE_PREFIX, ERROR_FILE_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE,
                             ERROR_INVALID_DATA, ERROR_TOO_MANY_NAMES, LONGEST_SCRATCH_BASE,
                             PATH_UNITS, PAYLOAD_TYPES, SCRATCH_SUFFIX_UNITS, SETUP_PREFIX,
                             SETUP_PROGRAM, ExitCode, resource_name, starts_with_ignoring_case,
                             units)


def find_payload(image):
    """Scans the payload as the installer does.

    Returns ({"archive"/"setup": (type, name, entry)}, exit code, system error); the exit code is
    None when the scan found no fault (a role may still be missing).
    """
    found = {}
    kinds = {}
    for kind in PAYLOAD_TYPES:
        error = 0
        for name, entry in image.names_of_type(kind):
            if isinstance(name, int) or resource_name(name) != name or entry.Size == 0:
                break
            role = ("archive" if starts_with_ignoring_case(name, ARCHIVE_PREFIX) else
                    "setup" if starts_with_ignoring_case(name, SETUP_PREFIX) else None)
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
            found[role] = (kind, name, entry)
        for role in found:
            kinds.setdefault(role, kind)
    return found, None, 0


def written_names(found):
    """The files the stage writes into the scratch directory, in the order it checks their paths."""
    setup_kind, setup_name, _ = found["setup"]
    written = [found["archive"][1], SETUP_PROGRAM if setup_kind == "BN" else setup_name]
    if setup_kind == "BL":
        written.append(SETUP_PROGRAM)
    return written


def paths_fit(run_directory, written):
    folder = run_directory if run_directory.endswith("\\") else run_directory + "\\"
    if units(folder) > LONGEST_SCRATCH_BASE:
        return False
    return all(units(folder) + SCRATCH_SUFFIX_UNITS + units(name) < PATH_UNITS
               for name in written)


def predict_extraction(image, run_directory):
    """(exit code, system error, longest run directory in units) of the payload stage."""
    found, code, error = find_payload(image)
    if code is not None:
        return code, error, None
    if "archive" not in found:
        return ExitCode.ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, None
    if "setup" not in found:
        return ExitCode.SETUP_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, None

    written = written_names(found)
    longest = min([LONGEST_SCRATCH_BASE] +
                  [PATH_UNITS - 1 - SCRATCH_SUFFIX_UNITS - units(n) for n in written])
    if run_directory is not None and not paths_fit(run_directory, written):
        return ExitCode.PATH_TOO_LONG, 0, longest
    setup_kind, _, setup_entry = found["setup"]
    if setup_kind == "BL":
        _, _, problem = first_cabinet_file(image.resource_bytes(setup_entry))
        if problem:
            return ExitCode.SETUP_EXTRACTION_FAILED, 0, longest
    return ExitCode.SUCCESS, 0, longest
