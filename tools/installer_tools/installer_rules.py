"""The installer's rules as the release tools need them, stated once.

The builder refuses what the installer could not run; the inspector predicts what a run does.
Both read these: the payload types and the previous version's resource, the 260-unit path buffer,
the scratch directory's name, the setup program's name, setup's command-line room, what makes a
payload name a plain file name and a previous version usable, and the exit codes and system errors
of extraction; and, for the tests that run packages, the registry values a run reads and writes.
The exit codes, the reserved device names and the registry names must match the installer's C++;
tests/tools/installer_rules_test.py checks that they do.
"""

import re

# The payload's resource types, in the order the installer scans them.
PAYLOAD_TYPES = ("B7", "BL", "BN")
# The installed version a package updates: resource 1 of RT_RCDATA, UTF-16 with a terminator.
RT_RCDATA = 10
PREVIOUS_VERSION_ID = 1
# Every payload name begins with one of these (ASCII letters in any case).
ARCHIVE_PREFIX = "browser"
SETUP_PREFIX = "setup"

# The device names Windows reserves in every folder, alone or before a dot and an extension, in
# any case of A to Z: a file of such a name is the device.
RESERVED_DEVICE_NAMES = ("CON", "PRN", "AUX", "NUL", *(f"COM{n}" for n in range(1, 10)),
                         *(f"LPT{n}" for n in range(1, 10)))
# What would lead a name out of its folder: another folder, a drive or a stream.
PATH_SEPARATORS = "\\/:"

# The installer's path buffers, terminator included; a name takes at most one unit less.
PATH_UNITS = 260
MAX_NAME_UNITS = PATH_UNITS - 1
# Setup's command line buffer, terminator included.
COMMAND_LINE_UNITS = 1040

# The scratch directory beside the installer: "QX_", five hex digits and ".tmp".
SCRATCH_PREFIX = "QX_"
SCRATCH_NAME_OF_ANY_RUN = "QX_00000.tmp"
SCRATCH_NAME_PATTERN = re.compile(re.escape(SCRATCH_PREFIX) + r"[0-9A-Fa-f]{5}\.tmp")
# What the scratch directory adds to the installer's folder: its name and a backslash.
SCRATCH_SUFFIX_UNITS = len(SCRATCH_NAME_OF_ANY_RUN) + 1
# The scratch directory is only made when "QX_" leaves 11 units of the path buffer.
LONGEST_SCRATCH_BASE = PATH_UNITS - len(SCRATCH_PREFIX) - 11
# The shortest scratch directory: that of an installer run from a drive's root.
SHORTEST_SCRATCH_DIRECTORY = "C:\\" + SCRATCH_NAME_OF_ANY_RUN + "\\"
# The setup program's name in the scratch directory, and of a setup cabinet's only file.
SETUP_PROGRAM = "setup.exe"


# The registry, in its 32-bit view under HKCU for a user's run. The cleanup switch: "0" keeps what
# a run extracted.
CLEANUP_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaBrowser"
CLEANUP_VALUE = "BrowserInstallerCleanup"
# Where a run notes its outcome: the stable channel's client-state key, and in it the result and
# the system error of a failure (written only where no earlier result is left).
CLIENT_STATE_KEY = r"HKCU\Software\Quorva\Update\ClientState\{4F7A2E91-0B3C-4D58-9E26-71C8A5D3B0F4}"
RESULT_VALUE = "InstallerResult"
SYSTEM_ERROR_VALUE = "InstallerExtraCode1"


class ExitCode:
    """The installer's exit codes that extraction ends with (names and values as in C++)."""
    SUCCESS = 0
    PATH_TOO_LONG = 108
    ARCHIVE_EXTRACTION_FAILED = 112
    SETUP_EXTRACTION_FAILED = 115
    SETUP_WRITE_FAILED = 116


# The system errors that extraction reports with its exit code.
ERROR_FILE_NOT_FOUND = 2
ERROR_INVALID_DATA = 13
ERROR_TOO_MANY_NAMES = 68
ERROR_FILENAME_EXCED_RANGE = 206
# WriteFile's answer for bytes it cannot read: a resource the loader has not mapped.
ERROR_INVALID_USER_BUFFER = 1784


def units(text):
    """The text's length in UTF-16 units; unpaired surrogates count one each."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def resource_name(text):
    """Upper-cases one unit at a time, as the platform does when it looks a name up."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in text)


def starts_with_ignoring_case(text, prefix):
    """Folds only ASCII A to Z, as the installer's own comparison does (prefix in lower case)."""
    head = text[:len(prefix)]
    return len(head) == len(prefix) and all(
        (a.lower() if "A" <= a <= "Z" else a) == b for a, b in zip(head, prefix))


def file_name_problem(name):
    """Why the installer refuses a payload name (with error 13), or None for a plain file name:
    one that, joined to the scratch directory, names a file in it and nothing else."""
    if not name:
        return "is empty"
    if any(c in PATH_SEPARATORS for c in name):
        return "holds a path separator or a colon"
    if any(ord(c) < 0x20 for c in name):
        return "holds a control character"
    # Windows strips a trailing dot or blank, which also makes "." and ".." the folders.
    if name[-1] in ". ":
        return "ends with a dot or a space"
    for device in RESERVED_DEVICE_NAMES:
        if starts_with_ignoring_case(name, device.lower()) and name[len(device):][:1] in ("", "."):
            return f"is the reserved device name {device}"
    return None


def is_plain_file_name(name):
    return file_name_problem(name) is None


def fits_between_quotes(text):
    """False for a previous version that the installer takes as absent: setup gets it between
    double quotes, where a quote would end it early and a final backslash would escape the closing
    quote, so that the switches forwarded after it would become part of it."""
    return '"' not in text and not text.endswith("\\")


def archive_switch(archive_type):
    """The switch that hands setup the archive's path."""
    return "install-archive" if archive_type == "B7" else "uncompressed-archive"


def longest_previous_version(archive_type, archive_name):
    """The most units the previous version may take and still fit setup's command line.

    The shortest command line the installer can build, from an installer in a drive's root:
      "C:\\QX_xxxxx.tmp\\setup.exe" --install-archive="C:\\QX_xxxxx.tmp\\NAME" --previous-version="V"
    (--uncompressed-archive for a BL or BN archive). The switches a run forwards are its
    caller's: a run whose switches do not fit ends with COMMAND_LINE_TOO_LONG (105), so the
    package is checked without them.
    """
    fixed = (f'"{SHORTEST_SCRATCH_DIRECTORY}{SETUP_PROGRAM}" --{archive_switch(archive_type)}='
             f'"{SHORTEST_SCRATCH_DIRECTORY}{archive_name}" --previous-version=""')
    return COMMAND_LINE_UNITS - 1 - units(fixed)
