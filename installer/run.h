#pragma once

#include <windows.h>
#include <stddef.h>

#include "installer/exit_status.h"

// One complete run of the installer for the executable's own module.
ExitStatus RunInstaller(HMODULE module);
// The position just after the last backslash among the first length units, or 0 when there is
// none (a path whose only backslash is its first unit gives 1).
size_t NameAfterLastSeparator(const wchar_t* path, size_t length);
