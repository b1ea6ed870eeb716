"""The platform's resource functions as the installer calls them, replayed on a LoadedImage.

EnumResourceNamesW hands the callback each entry of the type's directory in stored order, a
string name copied up to its declared length (so the installer sees it only up to its first NUL
unit). FindResourceW upper-cases that name and looks it up by binary search among the named
entries, comparing at most the stored length, then takes the first language of a fixed list that
the binary search finds among the numbered entries, or else the first data entry.
SizeofResource reads the data entry's size and LoadResource returns the image's base plus the
entry's address, unchecked. Inside the look-ups and the enumeration a fault is caught and ends
the call with a failure; outside them it ends the program.
"""

import struct

from installer_tools.inspector.loaded_image import (DIRECTORY_ENTRY, DIRECTORY_HEADER, HIGH_BIT,
                                                    LOOKUP_LANGUAGES, RESOURCE_DIRECTORY, Fault)
from installer_tools.installer_rules import resource_name


class Directory:
    """One table of the resource tree at an address relative to the resource root."""

    def __init__(self, resources, offset):
        self.resources = resources
        self.offset = offset
        image, root = resources.image, resources.root
        named, numbered = image.unpack("<HH", root + offset + 12)
        self.named = named
        self.count = named + numbered

    def entry(self, position):
        """(name field, offset field) of an entry."""
        return self.resources.image.unpack(
            "<II", self.resources.root + self.offset + DIRECTORY_HEADER +
            DIRECTORY_ENTRY * position)

    def stored_name(self, name_field):
        """The units of a string name as stored: its length, then that many units."""
        image, root = self.resources.image, self.resources.root
        address = root + (name_field & ~HIGH_BIT)
        length, = image.unpack("<H", address)
        return image.read(address + 2, 2 * length).decode("utf-16-le", "surrogatepass")


def code_units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return struct.unpack(f"<{len(data) // 2}H", data)


def wcsncmp(first, second, count):
    """Compares UTF-16 units up to count, stopping at a NUL in both."""
    first, second = code_units(first), code_units(second)
    for position in range(count):
        a = first[position] if position < len(first) else 0
        b = second[position] if position < len(second) else 0
        if a != b:
            return a - b
        if a == 0:
            return 0
    return 0


def until_nul(text):
    return text.split("\0", 1)[0]


class Resources:
    """The resource tree of an image as the platform reads it."""

    def __init__(self, image):
        self.image = image
        found = image.directory(RESOURCE_DIRECTORY)
        self.root = None
        if found is not None and found[1] >= DIRECTORY_HEADER:
            self.root = found[0]

    def find_by_name(self, directory, name, want_directory):
        """A child by binary search among the named entries; None when not found."""
        low, high = 0, directory.named - 1
        length = len(code_units(until_nul(name)))
        while low <= high:
            position = (low + high) // 2
            name_field, offset_field = directory.entry(position)
            stored = directory.stored_name(name_field)
            difference = wcsncmp(name, stored, len(code_units(stored)))
            if difference == 0 and length == len(code_units(stored)):
                if bool(offset_field & HIGH_BIT) == want_directory:
                    return offset_field & ~HIGH_BIT
                return None
            if difference < 0:
                high = position - 1
            else:
                low = position + 1
        return None

    def find_by_id(self, directory, number, want_directory):
        low, high = directory.named, directory.count - 1
        while low <= high:
            position = (low + high) // 2
            name_field, offset_field = directory.entry(position)
            if name_field & 0xFFFF == number:
                if bool(offset_field & HIGH_BIT) == want_directory:
                    return offset_field & ~HIGH_BIT
                return None
            if name_field & 0xFFFF > number:
                high = position - 1
            else:
                low = position + 1
        return None

    def find_child(self, directory, key, want_directory):
        if isinstance(key, int):
            return self.find_by_id(directory, key, want_directory)
        return self.find_by_name(directory, key, want_directory)

    def first_data(self, directory):
        for position in range(directory.count):
            _, offset_field = directory.entry(position)
            if not offset_field & HIGH_BIT:
                return offset_field
        return None

    def type_directory(self, kind):
        """The directory of a type (an int or a name), or None where look-up fails."""
        if self.root is None:
            return None
        try:
            offset = self.find_child(Directory(self, 0), lookup_key(kind), True)
            return None if offset is None else Directory(self, offset)
        except Fault:
            return None

    def find(self, kind, name):
        """FindResourceW: the data entry's address relative to the root, or None."""
        if self.root is None:
            return None
        try:
            kind, name = lookup_key(kind), lookup_key(name)
            if kind is None or name is None:
                return None
            offset = self.find_child(Directory(self, 0), kind, True)
            if offset is None:
                return None
            offset = self.find_child(Directory(self, offset), name, True)
            if offset is None:
                return None
            languages = Directory(self, offset)
            for language in LOOKUP_LANGUAGES:
                found = self.find_by_id(languages, language, False)
                if found is not None:
                    return found
            return self.first_data(languages)
        except Fault:
            return None

    def data_entry(self, found):
        """SizeofResource and LoadResource: (image address of the bytes, size). Fault where
        the data entry itself is not mapped."""
        address, size = self.image.unpack("<II", self.root + found)
        return address, size

    def locate(self, kind, name):
        """(image address, size) of a resource's bytes, or None where the look-up finds nothing
        or its data entry is not mapped. The bytes themselves may still lie outside the image."""
        found = self.find(kind, name)
        if found is None:
            return None
        try:
            return self.data_entry(found)
        except Fault:
            return None

    def enumerate_names(self, kind):
        """EnumResourceNamesW's calls: yields each name (an int, or the text the callback gets,
        cut at its first NUL); the caller stops when its callback would answer false. A fault
        ends the enumeration."""
        directory = self.type_directory(kind)
        if directory is None:
            return
        try:
            for position in range(directory.count):
                name_field, _ = directory.entry(position)
                if name_field & HIGH_BIT:
                    yield until_nul(directory.stored_name(name_field))
                else:
                    yield name_field & 0xFFFF
        except Fault:
            return


def lookup_key(key):
    """What the platform looks a name or type up by: "#digits" is a number, other text is
    upper-cased; None where it refuses the name."""
    if isinstance(key, int):
        return key
    if key.startswith("#"):
        digits = until_nul(key[1:]).lstrip(" \t\n\r")
        sign = digits[:1] if digits[:1] in "+-" else ""
        number = 0
        for character in digits[len(sign):]:
            if not "0" <= character <= "9":
                break
            number = number * 10 + ord(character) - 48
        number = -number & 0xFFFFFFFF if sign == "-" else number & 0xFFFFFFFF
        return None if number >> 16 else number
    key = until_nul(key)
    # Under Wine, a name with a surrogate that is not part of a pair is never found.
    if any("\ud800" <= c <= "\udfff" for c in key):
        return None
    return upper_case_units(key)


def visit_resource(resources, kind, name):
    """What the installer's enumeration callback gets for one name: (name, address, size), or
    None where it answers false (an integer identifier, a failed look-up, an empty resource or a
    fault while reading the data entry)."""
    if isinstance(name, int):
        return None
    located = resources.locate(kind, name)
    if located is None or located[1] == 0:
        return None
    return (name, *located)


def named_resources(resources, kind):
    """The string-named resources of a type the installer's scan is handed, in order, as
    (name, image address, size); it stops where the platform's enumeration or the callback
    does."""
    for name in resources.enumerate_names(kind):
        visited = visit_resource(resources, kind, name)
        if visited is None:
            return
        yield visited


def upper_case_units(text):
    """Upper-cases as the platform does, one UTF-16 unit at a time: characters outside the Basic
    Multilingual Plane, stored as two units, stay as they are."""
    return "".join(c if ord(c) > 0xFFFF else resource_name(c) for c in text)
