#pragma once

#include <windows.h>

#include "core/settings.h"

// Fills the settings from the module's previous-version resource, the cleanup value in the
// registry, the command line and the environment. A previous version whose bytes lie outside the
// module's resource section (LiesInResourceSection), that holds a double quote or ends in a
// backslash counts as absent, as an unterminated one does. False exactly when the command line
// cannot be split; the last error is then that of the failing step (finding the system directory,
// loading the shell library, finding its splitter, or the split itself).
bool InitializeSettings(InstallerSettings& settings, HMODULE module);
// Applies the command line's switches, and the machine-install variable when no switch asks for
// a system-level install. The command line must outlive the settings, which point into it.
bool ParseCommandLine(InstallerSettings& settings, const wchar_t* command_line);
