#pragma once

#include <windows.h>
#include <stddef.h>

#include "core/exit_status.h"
#include "platform/unique_resource.h"
#include "text/bounded_string.h"

// The run's private directory for the payload, held from its creation until just before its
// removal: while `hold` is open nobody else can rename or remove it and put a link in its place.
struct ScratchDirectory {
  PathBuffer path;  // ends in a backslash
  UniqueFileHandle hold;
};

// Creates "QX_" + five hex digits + ".tmp" in the base directory (which ends in a backslash).
// On success the path names it, with a final backslash, and the hold is open; on failure
// nothing is held and the path means nothing.
ExitStatus CreateScratchDirectory(const wchar_t* base_directory, ScratchDirectory& scratch);
// True with a null descriptor when the volume keeps no access-control lists; true with a
// descriptor (freed by the caller with LocalFree) otherwise; false when building it failed.
bool BuildScratchSecurityDescriptor(const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor);
// The owner SID of the process token in string form, freed by the caller with LocalFree.
bool GetOwnerSidString(LPWSTR* sid_string);
// Writes the bytes as 2 * count upper-case hex digits, each byte's high digit first, followed by a
// terminator. Returns true iff the capacity (in units) is larger than 2 * count; otherwise writes
// nothing.
bool HexEncode(const BYTE* bytes, size_t count, wchar_t* output, size_t capacity);
