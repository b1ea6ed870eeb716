"""Linking the installer with stand-ins for its payload resources.

The installer's own objects come from the build tree (packable/installer.link, written by CMake);
this module links them with the same options that build installer.exe, adding a resource object
in which each payload resource is a one-byte stand-in. layout then writes the payload itself
into the linked image: pushed through windres and ld, 138 MB took several seconds and three
copies, while the linker has nothing to decide about those bytes.
"""

import os
import subprocess
import sys

from installer_tools.builder.layout import FILE_ALIGNMENT
from installer_tools.errors import Refusal
from installer_tools.external import run_tool
from installer_tools.installer_rules import PREVIOUS_VERSION_ID


def read_link_file(link_file):
    """The link's inputs and options, or None while a file they name is not built yet."""
    if not os.path.isfile(link_file):
        return None
    entries = {"option": [], "input": [], "resource_option": []}
    with open(link_file, encoding="utf-8") as stream:
        for line in stream:
            key, _, value = line.rstrip("\n").partition(" ")
            if key in ("compiler", "windres", "resource_script"):
                entries[key] = value
            elif key in entries:
                entries[key].append(value)
    files = [i for i in entries["input"] if not i.startswith("-l")]
    files.append(entries.get("resource_script", ""))
    return entries if all(os.path.isfile(f) for f in files) else None


def find_build_inputs(root):
    """The link's inputs from $BUILD_DIR (default root/build), built on first use."""
    build = os.environ.get("BUILD_DIR") or os.path.join(root, "build")
    link_file = os.path.join(build, "packable", "installer.link")
    entries = read_link_file(link_file)
    if entries is None:
        # First use: build the installer's inputs (quietly; failures still show their output).
        result = subprocess.run([os.path.join(root, "scripts", "build"), "--target", "installer"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        entries = read_link_file(link_file)
        if result.returncode != 0 or entries is None:
            sys.stderr.buffer.write(result.stdout)
            raise Refusal(f"cannot build the installer's objects in {build!r}")
    return entries


def rc_string(text):
    # Names hold no quote or backslash (refused before), so quoting alone keeps them intact.
    return '"' + text + '"'


def link_with_stand_ins(entries, staging, payload_keys, previous_version, product_version):
    """Links the installer in staging with a one-byte stand-in for each (type, name) of the
    payload, the previous version's bytes (or None) as they are and the product version (four
    numbers, or None for the resource script's own); returns the image's path."""
    with open(os.path.join(staging, "stand-in.bin"), "wb") as stream:
        stream.write(b"\0")
    lines = []
    if product_version is not None:
        lines += [f"#define PRODUCT_VERSION_NUMBERS {','.join(map(str, product_version))}",
                  f"#define PRODUCT_VERSION_TEXT \"{'.'.join(map(str, product_version))}\""]
    lines.append(f"#include {rc_string(entries['resource_script'])}")
    lines += [f"{rc_string(name)} {kind} stand-in.bin" for kind, name in payload_keys]
    if previous_version is not None:
        with open(os.path.join(staging, "previous.bin"), "wb") as stream:
            stream.write(previous_version)
        lines.append(f"{PREVIOUS_VERSION_ID} RCDATA previous.bin")
    with open(os.path.join(staging, "payload.rc"), "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")
    run_tool([entries["windres"], "--codepage=65001", *entries["resource_option"],
              "payload.rc", "-O", "coff", "-o", "payload.o"], staging)
    linked = os.path.join(staging, "linked.exe")
    run_tool([entries["compiler"], *entries["option"],
              f"-Wl,--file-alignment,{FILE_ALIGNMENT:#x}", *entries["input"],
              "payload.o", "-o", linked], staging)
    return linked
