#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/exit_status.h"
#include "core/settings.h"
#include "text/bounded_string.h"

// Reads the installed setup program's path from "UninstallString" in the application's client-state
// key (HKLM for a system-level install, HKCU otherwise) into the buffer of `capacity` units.
// Returns (SUCCESS, 0) when the value as stored, quotes and all, holds the previous version
// (ignoring ASCII case; a null or empty version is found in any value); the buffer then holds the
// path without the double quotes that surrounded it, if both ends had one. Returns
// (INSTALLED_SETUP_UNREADABLE, ReadStringValue's or OpenClientStateKey's error) when the key or the
// value cannot be read, and (INSTALLED_VERSION_MISMATCH, 0) when the version is not in it. On
// failure the buffer means nothing.
ExitStatus FindInstalledSetup(bool system_level, const wchar_t* app_guid,
                              const wchar_t* previous_version, wchar_t* installed_setup_path,
                              size_t capacity);
// Has the installed setup turn the extracted setup resource into a new setup program. On
// success the setup path names the new setup. On failure it still names the extracted resource
// when the installed setup was never started (it was not found, or its command line did not
// fit), and is empty once the resource has been consumed and removed.
ExitStatus UpdateSetupFromInstalled(const InstallerSettings& settings, PathBuffer& setup_path,
                                    const wchar_t* new_setup_path, int32_t& max_removal_attempts);
