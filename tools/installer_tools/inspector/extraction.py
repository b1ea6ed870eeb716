"""The payload back out: the files a run hands to setup, written as the run writes them.

The archive under its resource name, and the setup as the run leaves it for the launch: a BN
setup as "setup.exe", a BL cabinet expanded into "setup.exe" (the cabinet itself is not kept: the
run removes it), a B7 update input under its resource name. Only a package whose payload stage
the inspector predicts to succeed is extracted, and only under plain file names, so that nothing
lands outside the folder.

The package is read in place and each file written in chunks, under a temporary name in the
folder, then linked to its own name once complete (a link never replaces a file). On any failure
every file written is removed again, and the folder too when it was made here.
"""

import hashlib
import os
import re
import tempfile

from installer_tools.errors import Refusal
from installer_tools.inspector.loaded_image import LoadedImage
from installer_tools.inspector.prediction import find_payload, first_file_of_resource
from installer_tools.inspector.report import predicted_outcome
from installer_tools.inspector.resource_lookup import Resources
from installer_tools.installer_rules import SETUP_PROGRAM, ExitCode

# Characters no Windows file name holds: separators and a drive's colon, which would take the
# file out of the folder, and those that CreateFileW refuses (ERROR_INVALID_NAME).
NOT_IN_FILE_NAMES = set('\\/:<>"|?*')
DEVICE_NAME = re.compile(r"(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?", re.IGNORECASE)


def file_name_problem(name):
    """Why the name is no plain file name in a folder, on Windows or here; None when it is."""
    bad = sorted({c for c in name if c in NOT_IN_FILE_NAMES or ord(c) < 0x20 or c == "\x7f"})
    if bad:
        return f"holds characters a file name cannot: {''.join(bad)!r}"
    if name in (".", ".."):
        return "names a folder"
    if name[-1:] in (".", " "):
        return "ends with a dot or a space"
    if DEVICE_NAME.fullmatch(name):
        return "is a device's name"
    try:
        # Names are written in UTF-8 here; half a surrogate pair has no UTF-8 form.
        name.encode("utf-8")
    except UnicodeError:
        return "is not valid text"
    return None


def exit_code_name(code):
    return next((name for name, value in vars(ExitCode).items() if value == code), "")


def prepare_folder(folder):
    """Makes the folder, or takes an empty one; returns whether it was made here."""
    try:
        os.mkdir(folder)
        return True
    except FileExistsError:
        pass
    except OSError as error:
        raise Refusal(f"cannot make the folder {folder!r}: {error.strerror}")
    if not os.path.isdir(folder):
        raise Refusal(f"{folder!r} is not a folder")
    try:
        if os.listdir(folder):
            raise Refusal(f"the folder {folder!r} is not empty")
    except OSError as error:
        raise Refusal(f"cannot read the folder {folder!r}: {error.strerror}")
    return False


class Writer:
    """Writes new files into the folder and remembers them, to take them back on failure."""

    def __init__(self, folder):
        self.folder = folder
        self.written = []
        umask = os.umask(0)
        os.umask(umask)
        self.mode = 0o666 & ~umask

    def write(self, name, fill):
        """Writes the file name with what fill(write) hands to write; returns its size and
        sha256."""
        digest = hashlib.sha256()
        size = 0
        descriptor, partial = tempfile.mkstemp(prefix=".extract-", dir=self.folder)
        try:
            with os.fdopen(descriptor, "wb") as stream:
                def write(chunk):
                    nonlocal size
                    stream.write(chunk)
                    digest.update(chunk)
                    size += len(chunk)
                fill(write)
            os.chmod(partial, self.mode)
            final = os.path.join(self.folder, name)
            os.link(partial, final)
            self.written.append(final)
        finally:
            os.unlink(partial)
        return size, digest.hexdigest()

    def take_back(self):
        for path in self.written:
            try:
                os.unlink(path)
            except OSError:
                pass


def copy_of(image, address, size):
    def fill(write):
        for chunk in image.chunks(address, size):
            write(chunk)
    return fill


def expansion_of(image, address, size, folder, name):
    """Writes the cabinet's first file; the cabinet's own copy lies in the folder meanwhile, as
    the run's does."""
    def fill(write):
        _, _, problem = first_file_of_resource(image, address, size, write, folder)
        if problem:
            raise Refusal(f"not extracted: the setup cabinet {name!r} {problem}")
    return fill


def files_to_write(image, found, folder):
    """(file name, fill, resource type, resource name) of each file, in the run's order."""
    archive_kind, archive_name, address, size = found["archive"]
    files = [(archive_name, copy_of(image, address, size), archive_kind, archive_name)]
    kind, name, address, size = found["setup"]
    if kind == "B7":
        files.append((name, copy_of(image, address, size), kind, name))
    elif kind == "BN":
        files.append((SETUP_PROGRAM, copy_of(image, address, size), kind, name))
    else:
        files.append((SETUP_PROGRAM, expansion_of(image, address, size, folder, name), kind,
                      name))
    return files


def extract(package, folder, run_directory=None):
    """Writes the payload's files into folder, which must be new or empty, and returns them as
    {"name", "size", "sha256", "type", "resource"} each. Refusal where the run would not get
    that far or a file cannot be written; NotLoadable and OSError as inspect raises them."""
    with LoadedImage(package) as image:
        resources = Resources(image)
        outcome, why = predicted_outcome(image, resources, run_directory)
        if outcome is None:
            raise Refusal(f"not extracted: {why}")
        code, error, _ = outcome
        if code != ExitCode.SUCCESS:
            raise Refusal(f"not extracted: a run would end with exit code {code} "
                          f"({exit_code_name(code)}), system error {error}")
        found, _, _ = find_payload(resources)
        files = files_to_write(image, found, folder)
        for file_name, _, kind, name in files:
            problem = file_name_problem(file_name)
            if problem:
                raise Refusal(f"not extracted: the {kind} resource's name {name!r} {problem}")
        made = prepare_folder(folder)
        writer = Writer(folder)
        written = []
        try:
            for file_name, fill, kind, name in files:
                size, sha256 = writer.write(file_name, fill)
                written.append({"name": file_name, "size": size, "sha256": sha256,
                                "type": kind, "resource": name})
        except BaseException as failure:
            writer.take_back()
            if made:
                try:
                    os.rmdir(folder)
                except OSError:
                    pass
            if isinstance(failure, OSError):
                raise Refusal(f"cannot write into {folder!r}: "
                              f"{failure.strerror or failure}") from failure
            raise
    return written
