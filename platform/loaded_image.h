#pragma once

#include <windows.h>
#include <stdint.h>

// True when the size bytes at data lie wholly inside the module's resource section: the section
// that holds the start of the resource directory, as the module's own headers in memory describe
// it. The platform's resource functions add an entry's offset to the module's address unchecked,
// so a damaged entry can name any memory of the process, mapped or not: only bytes this says
// true for are the package's. False when the image has no resource directory or no section
// holds it. The module must be an image mapped as the loader maps one for running (its handle is
// its base address), as the installer's own is; a module loaded as a data file is not.
bool LiesInResourceSection(HMODULE module, const void* data, uint64_t size);
