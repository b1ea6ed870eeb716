"""The builder's checks of the texts it stores: the payload's resource names and the previous
version. Each refuses what the installer could not use, with the reason.
"""

import os
import re

from installer_tools.errors import Refusal
from installer_tools.installer_rules import (ARCHIVE_PREFIX, MAX_NAME_UNITS, SETUP_PREFIX,
                                             SETUP_PROGRAM, file_name_problem,
                                             longest_previous_version, resource_name,
                                             starts_with_ignoring_case, units)

# The name of a setup that the builder wraps in a cabinet, unless one is given.
WRAPPED_SETUP_NAME = "SETUP.EX_"
# Beyond what the installer refuses, characters no Windows file name holds: the run could not
# create the file.
RESERVED_CHARACTERS = set('<>:"/\\|?*')
# 1 to 4 numbers of ASCII digits separated by dots, as versions are written.
DOTTED_VERSION = re.compile(r"[0-9]+(?:\.[0-9]+){0,3}")
LARGEST_VERSION_PART = 65535


def is_text(text):
    """False for a string that UTF-16 cannot hold (an unpaired surrogate)."""
    try:
        text.encode("utf-16-le")
    except UnicodeEncodeError:
        return False
    return True


def check_name(role, name, prefix):
    if not is_text(name):
        raise Refusal(f"{role} name {name!r} is not valid text")
    if not starts_with_ignoring_case(name, prefix):
        raise Refusal(f"{role} name {name!r} does not begin with {prefix!r}")
    if units(name) > MAX_NAME_UNITS:
        raise Refusal(f"{role} name is {units(name)} UTF-16 units long (at most {MAX_NAME_UNITS})")
    bad = sorted({c for c in name if c in RESERVED_CHARACTERS or ord(c) < 0x20})
    if bad:
        raise Refusal(f"{role} name {name!r} holds characters a file name cannot: {''.join(bad)!r}")
    # The installer's own rule, which the characters above mostly cover already.
    problem = file_name_problem(name)
    if problem:
        raise Refusal(f"{role} name {name!r} {problem}")


def payload_names(arguments, wrap):
    """The archive's and the setup's resource names, checked and stored as the platform finds
    them; by default the files' names (SETUP.EX_ for a setup that wrap puts in a cabinet)."""
    archive_name = arguments.archive_name
    if archive_name is None:
        archive_name = os.path.basename(arguments.archive)
    setup_name = arguments.setup_name
    if setup_name is None:
        setup_name = WRAPPED_SETUP_NAME if wrap else os.path.basename(arguments.setup)
    check_name("archive", archive_name, ARCHIVE_PREFIX)
    check_name("setup", setup_name, SETUP_PREFIX)
    archive_name = resource_name(archive_name)
    setup_name = resource_name(setup_name)
    if arguments.setup_type != "BN" and setup_name.lower() == SETUP_PROGRAM:
        # The file the installer writes would be the very file the new setup program is made
        # into: expanded from the cabinet (BL) or rebuilt by the installed setup (B7).
        raise Refusal(f"setup name {setup_name!r} of a {arguments.setup_type} setup clashes with "
                      f"the {SETUP_PROGRAM!r} made from it")
    return archive_name, setup_name


def check_previous_version(text, archive_type, archive_name, setup_type):
    """Returns the resource's bytes: the text in UTF-16 with its terminator."""
    # Setup gets the text inside double quotes, unescaped: a quote would end it, and a final
    # backslash escape the closing quote, turning the switches after it into part of the text.
    # Only a version's digits and dots are let through.
    if not DOTTED_VERSION.fullmatch(text) or any(
            int(part) > LARGEST_VERSION_PART for part in text.split(".")):
        raise Refusal(f"previous version {text!r} is not a dotted version (1 to 4 numbers of "
                      f"0 to {LARGEST_VERSION_PART} separated by dots)")
    longest = longest_previous_version(archive_type, archive_name)
    if units(text) > longest:
        raise Refusal(f"previous version is {units(text)} UTF-16 units long; setup's command "
                      f"line holds at most {longest} with this archive name")
    if setup_type == "B7" and units(text) > MAX_NAME_UNITS:
        # A B7 setup needs the installed setup's path, which holds at most 259 units, to contain
        # the version.
        raise Refusal(f"previous version is {units(text)} UTF-16 units long; the installed "
                      f"setup path it must be found in holds at most {MAX_NAME_UNITS}")
    return text.encode("utf-16-le") + b"\0\0"
