#pragma once

#include <windows.h>

#include "core/exit_status.h"

// One complete run of the installer for the executable's own module.
ExitStatus RunInstaller(HMODULE module);
