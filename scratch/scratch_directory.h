#pragma once

#include <windows.h>
#include <stddef.h>

#include "installer/exit_status.h"
#include "platform/unique_resource.h"
#include "text/bounded_string.h"

// Creates "QX_" + five hex digits + ".tmp" in the base directory (which ends in a backslash);
// on success the scratch buffer holds its path with a final backslash, and `hold` a handle that
// keeps anyone else from renaming or removing the directory until it is released.
ExitStatus CreateScratchDirectory(const wchar_t* base_directory, PathBuffer& scratch_directory,
                                  UniqueFileHandle& hold);
// True with a null descriptor when the volume keeps no access-control lists; true with a
// descriptor (freed by the caller with LocalFree) otherwise; false when building it failed.
bool BuildScratchSecurityDescriptor(const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor);
// The owner SID of the process token in string form, freed by the caller with LocalFree.
bool GetOwnerSidString(LPWSTR* sid_string);
bool HexEncode(const BYTE* bytes, size_t count, wchar_t* output, size_t capacity);
