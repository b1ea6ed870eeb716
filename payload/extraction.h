#pragma once

#include <windows.h>
#include <stdint.h>

#include "installer/exit_status.h"
#include "text/bounded_string.h"

// The payload's resource types, in the order the scan visits them; the order decides which
// status a scan error is charged to. Each name is stored once, with no pointer to it in the image.
alignas(wchar_t) inline constexpr wchar_t kPayloadTypes[][3] = {L"B7", L"BL", L"BN"};
inline constexpr const wchar_t* kTypeB7 = kPayloadTypes[0];
inline constexpr const wchar_t* kTypeBL = kPayloadTypes[1];
inline constexpr const wchar_t* kTypeBN = kPayloadTypes[2];

// Writes the archive and setup resources of the module into the scratch directory, expanding a
// cabinet-compressed setup into "setup.exe".
ExitStatus ExtractPayload(HMODULE module, const wchar_t* scratch_directory, PathBuffer& setup_path,
                          ResourceTypeBuffer& setup_type, PathBuffer& archive_path,
                          ResourceTypeBuffer& archive_type, int32_t& max_removal_attempts);
