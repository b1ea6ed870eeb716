#pragma once

#include <windows.h>
#include <stdint.h>

#include "installer/exit_status.h"
#include "text/bounded_string.h"

// Writes the archive and setup resources of the module into the scratch directory, expanding a
// cabinet-compressed setup into "setup.exe".
ExitStatus ExtractPayload(HMODULE module, const wchar_t* scratch_directory, PathBuffer& setup_path,
                          ResourceTypeBuffer& setup_type, PathBuffer& archive_path,
                          ResourceTypeBuffer& archive_type, int32_t& max_removal_attempts);
