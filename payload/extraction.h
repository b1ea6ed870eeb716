#pragma once

#include <windows.h>
#include <stdint.h>

#include "core/exit_status.h"
#include "text/bounded_string.h"

// The payload's resource types, in the order the scan visits them; the order decides which
// status a scan error is charged to. Each name is stored once, with no pointer to it in the image.
alignas(wchar_t) inline constexpr wchar_t kPayloadTypes[][3] = {L"B7", L"BL", L"BN"};
inline constexpr const wchar_t* kTypeB7 = kPayloadTypes[0];
inline constexpr const wchar_t* kTypeBL = kPayloadTypes[1];
inline constexpr const wchar_t* kTypeBN = kPayloadTypes[2];

// What the setup program is called in the scratch directory when its resource is the program
// itself (BN) or a cabinet (BL), and what the installed setup writes from an update (B7).
alignas(wchar_t) inline constexpr wchar_t kSetupProgramName[] = L"setup.exe";

// True when the type the scan found is that payload type.
inline bool IsPayloadType(const ResourceTypeBuffer& type, const wchar_t* payload_type) {
  return lstrcmpW(type.Data(), payload_type) == 0;
}

// Writes the archive and setup resources of the module into the scratch directory (which ends in
// a backslash), expanding a cabinet-compressed setup into kSetupProgramName. The module is an
// image mapped for running (see LiesInResourceSection). Nothing is written when the scan refuses
// a resource (its bytes, its name) or when a cabinet setup's header is not sound
// (HasSoundCabinetHeader): the latter gives (SETUP_EXTRACTION_FAILED, ERROR_INVALID_DATA).
ExitStatus ExtractPayload(HMODULE module, const wchar_t* scratch_directory, PathBuffer& setup_path,
                          ResourceTypeBuffer& setup_type, PathBuffer& archive_path,
                          ResourceTypeBuffer& archive_type, int32_t& max_removal_attempts);
