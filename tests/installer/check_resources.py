#!/usr/bin/python3
"""The shipped executable's manifest and icon, read from the image as the loader finds them.

Windows refuses to start a program whose manifest is not well-formed XML (Wine does not), and its
icon decoder is documented for 32-bit RGBA PNG images only (Wine decodes others too): neither
fault would show in a run here.

Usage: check_resources.py INSTALLER_EXE
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree

from installer_tools.builder.pe_resources import load_resources, resource_entries

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Image:
    """The executable's resources: each name's first language, in the order the directory stores
    them."""

    def __init__(self, path):
        self.pe = load_resources(path)
        self.entries = list(resource_entries(self.pe))

    def resource_bytes(self, entry):
        return self.pe.get_data(entry.OffsetToData, entry.Size)

    def names_of_type(self, kind):
        return [(name, entry) for entry_kind, name, entry in self.entries if entry_kind == kind]


def manifest_failures(image):
    manifests = image.names_of_type(RT_MANIFEST)
    if [name for name, _ in manifests] != [1]:
        return ["one manifest, numbered 1, expected: %s" % [name for name, _ in manifests]]
    try:
        root = ElementTree.fromstring(image.resource_bytes(manifests[0][1]))
    except ElementTree.ParseError as error:
        return ["the manifest is not well-formed XML: %s" % error]
    failures = []
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        failures.append("the root is not an assembly of manifest version 1.0: %s" % root.tag)
    levels = [element.get("level") for element in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append("one requested execution level, asInvoker, expected: %s" % levels)
    identities = [
        element.attrib
        for element in root.findall(
            "%sdependency/%sdependentAssembly/%sassemblyIdentity" % (ASM_V1, ASM_V1, ASM_V1))
    ]
    common_controls = {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                       "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
    if not any(common_controls.items() <= identity.items() for identity in identities):
        failures.append("no dependency on common controls 6: %s" % identities)
    return failures


def icon_failures(image):
    groups = image.names_of_type(RT_GROUP_ICON)
    if len(groups) != 1:
        return ["one icon group expected, found %d" % len(groups)]
    group = image.resource_bytes(groups[0][1])
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind, count) != (0, 1, 1) or len(group) != 6 + 14:
        return ["the icon group holds one icon entry and nothing else: %r" % group]
    entry = struct.unpack_from("<BBBBHHIH", group, 6)
    width, height, colours, _, planes, bits, size, icon_id = entry
    failures = []
    if (width, height, colours, planes, bits) != (32, 32, 0, 1, 32):
        failures.append("the entry is not 32x32 at 32 bits: %r" % group[6:])
    icons = dict(image.names_of_type(RT_ICON))
    if icon_id not in icons:
        return failures + ["the entry names icon %d, which is not there" % icon_id]
    png = image.resource_bytes(icons[icon_id])
    if len(png) != size:
        failures.append("the entry gives %d bytes, the image holds %d" % (size, len(png)))
    # The first chunk of a PNG is IHDR: width, height, bit depth, colour type (6: RGBA), then the
    # compression, filter and interlace methods.
    if png[:8] != PNG_SIGNATURE or png[8:16] != struct.pack(">I", 13) + b"IHDR":
        return failures + ["the image is not a PNG that starts with its header: %r" % png[:16]]
    width, height, depth, colour_type = struct.unpack_from(">IIBB", png, 16)
    if (width, height, depth, colour_type) != (32, 32, 8, 6):
        failures.append("the PNG is %dx%d, bit depth %d, colour type %d, not 32x32 RGBA at 8 bits"
                        % (width, height, depth, colour_type))
    return failures


def main():
    image = Image(sys.argv[1])
    failed = 0
    for what, failures in (("manifest: well-formed, asInvoker, common controls 6",
                            manifest_failures(image)),
                           ("icon: one 32x32 entry, a 32-bit RGBA PNG", icon_failures(image))):
        print(("FAILED: " if failures else "ok: ") + what)
        for failure in failures:
            print("  " + failure)
        failed += bool(failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
