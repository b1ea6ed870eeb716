"""Setup cabinets: reading a cabinet's first file back, and wrapping a setup program in one.

Cabinets are read with cabextract and written with gcab, programs independent of the installer's
own expansion, so that a cabinet the installer could not expand is caught by something other than
the code that wrote it.
"""

import os
import struct
import subprocess
import tempfile

from installer_tools.errors import Refusal
from installer_tools.external import input_chunks, run_tool
from installer_tools.installer_rules import SETUP_PROGRAM
from installer_tools.program_headers import ProgramHeaders

CABINET_SIGNATURE = b"MSCF"
# A CFFILE's folder index when the file is split across cabinets.
CONTINUED_FOLDERS = {0xFFFD: "continued from a previous cabinet",
                     0xFFFE: "continued in a next cabinet",
                     0xFFFF: "continued from a previous and in a next cabinet"}
# The cabinet's fixed header (CFHEADER without its optional fields), and a file's entry
# (CFFILE) with the longest name the format allows and its terminator.
CABINET_HEADER = 36
FILE_ENTRY = 16 + 256 + 1
# The most of a cabinet read to find its first file's entry: a chunk, never the whole file.
LONGEST_HEAD = 16 << 20
# 2000-01-01 00:00:00 UTC: the cabinet entry's date when SOURCE_DATE_EPOCH is not set.
DEFAULT_EPOCH = 946684800


def cabextract_pattern(raw_name):
    """cabextract's -F pattern for exactly this name. cabextract matches with fnmatch, against
    the name with its backslashes turned into slashes: a name such as "setup[1].exe" would
    otherwise select other files, or none."""
    name = os.fsdecode(raw_name).replace("\\", "/")
    return "".join("\\" + c if c in "*?[]" else c for c in name)


def first_file_of(head, write_cabinet, sink=None, work_folder=None):
    """Names the cabinet's first file and says whether it can be read back whole.

    head: the cabinet's first bytes, enough to hold its first file's entry; write_cabinet(stream)
    writes the whole cabinet. cabextract's output is counted as it comes, never held; sink, when
    given, is handed the first file's bytes in order, and no more. The cabinet's copy lies in
    work_folder (by default the system's temporary folder) and is gone on return.

    Returns (name, size, problem): problem is None when cabextract writes the whole first file,
    or says why the installer's expansion would fail; name and size are None when the cabinet
    lists no readable first file.
    """
    if head[:4] != CABINET_SIGNATURE or len(head) < CABINET_HEADER:
        return None, None, "not a cabinet"
    files_offset, = struct.unpack_from("<I", head, 16)
    count, = struct.unpack_from("<H", head, 28)
    if count == 0:
        return None, None, "holds no file"
    try:
        size, _, folder, _, _, attributes = struct.unpack_from("<IIHHHH", head, files_offset)
        end = head.index(b"\0", files_offset + 16)
    except (struct.error, ValueError):
        return None, None, "its file list is cut short"
    # Attribute 0x80 marks a UTF-8 name; other names are in the system's code page, of which
    # ASCII is the part every code page agrees on.
    raw_name = bytes(head[files_offset + 16:end])
    name = raw_name.decode("utf-8" if attributes & 0x80 else "latin-1", "replace")
    if folder in CONTINUED_FOLDERS:
        return name, size, f"its first file is {CONTINUED_FOLDERS[folder]}"
    with tempfile.TemporaryDirectory(prefix=".cabinet-", dir=work_folder) as folder_path:
        cabinet = os.path.join(folder_path, "c.cab")
        with open(cabinet, "wb") as stream:
            write_cabinet(stream)
        try:
            # -F selects by name: every file of that name comes out, in the cabinet's order.
            process = subprocess.Popen(["cabextract", "-q", "-p", "-F",
                                        cabextract_pattern(raw_name), cabinet],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except OSError as error:
            return name, size, f"cabextract cannot run: {error.strerror}"
        written = 0
        try:
            for chunk in iter(lambda: process.stdout.read(1 << 20), b""):
                if sink is not None and written < size:
                    sink(chunk[:size - written])
                written += len(chunk)
        except BaseException:
            process.kill()
            raise
        finally:
            process.stdout.close()
            code = process.wait()
    if code != 0 or written < size:
        return name, size, "its first file cannot be read back whole"
    return name, size, None


def check_cabinet(path):
    """Refuses a setup cabinet whose first file the installer could not expand, or could
    expand but not start (the run would end with 124)."""
    headers = ProgramHeaders()
    try:
        with open(path, "rb") as stream:
            # The fixed header, then as far as the first file's entry and its name reach.
            head = stream.read(CABINET_HEADER)
            if len(head) == CABINET_HEADER and head[:4] == CABINET_SIGNATURE:
                files_offset, = struct.unpack_from("<I", head, 16)
                head += stream.read(min(files_offset + FILE_ENTRY, LONGEST_HEAD) - len(head))

            def write_cabinet(output):
                stream.seek(0)
                for chunk in iter(lambda: stream.read(1 << 20), b""):
                    output.write(chunk)
            name, size, problem = first_file_of(head, write_cabinet, headers.feed)
    except OSError as error:
        raise Refusal(f"setup cabinet {path!r} is unreadable: {error.strerror}")
    if problem:
        raise Refusal(f"setup cabinet {path!r} {problem}")
    problem = headers.problem(size)
    if problem:
        raise Refusal(f"setup cabinet {path!r}: its first file {name!r} is not a Windows "
                      f"program: it {problem}")


def entry_time(source_date_epoch):
    """The date of a wrapped setup's entry: SOURCE_DATE_EPOCH (checked to be a DOS date) or
    2000."""
    return DEFAULT_EPOCH if source_date_epoch is None else source_date_epoch


def wrap_in_cabinet(setup_path, staging, epoch):
    """Writes staging/setup.cab holding the setup program as "setup.exe"; returns its path."""
    folder = os.path.join(staging, "cabinet")
    os.mkdir(folder)
    staged = os.path.join(folder, SETUP_PROGRAM)
    with open(staged, "wb") as stream:
        for chunk in input_chunks(setup_path, 16 << 20):
            stream.write(chunk)
    # gcab stamps the entry with the file's modification time, read as local time.
    os.utime(staged, (epoch, epoch))
    cabinet = os.path.join(staging, "setup.cab")
    run_tool(["gcab", "-c", "-z", cabinet, SETUP_PROGRAM], folder,
             dict(os.environ, TZ="UTC"))
    return cabinet
