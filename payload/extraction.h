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
// a backslash), expanding a cabinet-compressed setup into kSetupProgramName; the paths and types
// are empty on entry. Each type is set to the type its resource was found under, once the scan of
// that type has ended without an error. On success the archive path names the archive and the
// setup path setup's file: kSetupProgramName for BN and BL, the resource's name for B7. A path
// names a file only while that file is the run's own, so that the final removal takes nothing
// else; after a failure:
//   - the scan (an error, or a resource missing): both paths empty;
//   - the archive's path does not fit, or its write fails: both paths empty;
//   - setup's path does not fit, or its write fails: the archive path set, the setup path empty;
//   - the path to expand into does not fit: the setup path still names the cabinet file, kept;
//   - the cabinet does not expand: its file removed (max_removal_attempts raised to that removal's
//     attempts, as on success), the setup path empty.
ExitStatus ExtractPayload(HMODULE module, const wchar_t* scratch_directory, PathBuffer& setup_path,
                          ResourceTypeBuffer& setup_type, PathBuffer& archive_path,
                          ResourceTypeBuffer& archive_type, int32_t& max_removal_attempts);
