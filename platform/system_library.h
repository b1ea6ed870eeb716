#pragma once

#include <windows.h>

#include <fdi.h>

#include "platform/platform.h"

// Loads the named library (a file name such as L"cabinet.dll") from the system directory by its
// full path. Neither the search order, the environment nor the current directory has a say: a
// library found through them would run inside a possibly elevated installer. Returns null on
// failure, the last error then being GetSystemDirectoryW's or LoadLibraryExW's, or
// ERROR_FILENAME_EXCED_RANGE when the full path does not fit a PathBuffer. Every load raises the
// library's load count; callers keep the module to the end of the process.
HMODULE LoadSystemLibrary(const wchar_t* file_name);

// The module's export of that name as the function type the caller states; null, with
// GetProcAddress's last error, when there is none. Going through void (*)() marks the change of
// type as intended.
template <typename Function>
Function FindEntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(platform::GetProcAddress(module, name)));
}

// The system's random generator, advapi32's SystemFunction036, fills the buffer and returns
// TRUE, or FALSE when it cannot.
using RandomGenerator = BOOLEAN(WINAPI*)(PVOID buffer, ULONG size);

// Finds the random generator without letting any folder have a say. On Windows 7 to 11 advapi32's
// export forwards to cryptbase.dll, which is not a known DLL: bound at load time, or resolved
// with the library not yet loaded, the forwarder would look for it in the installer's folder
// first. Loaded here first by its full path, it is the copy the forwarder finds; where it does not
// exist (Wine), advapi32's own export serves. Null when advapi32 or its export cannot be had, the
// last error then being LoadSystemLibrary's or GetProcAddress's.
RandomGenerator FindRandomGenerator();

// The system cabinet library's entry points for expanding a cabinet.
struct CabinetLibrary {
  decltype(&FDICreate) create;
  decltype(&FDICopy) copy;
  decltype(&FDIDestroy) destroy;
};

// Loads cabinet.dll with LoadSystemLibrary and looks up FDICreate, FDIDestroy and FDICopy, in that
// order. Returns true iff the library loaded and all three were found, and fills the record only
// then; otherwise the last error is LoadSystemLibrary's or GetProcAddress's.
bool FindCabinetEntryPoints(CabinetLibrary& library);

// The process's cabinet library: found by the first call that succeeds and kept, with the library
// loaded, to the end of the process, so that later calls load and look up nothing. Null, with
// FindCabinetEntryPoints's last error, while it cannot be found; the next call searches again.
// Product code reaches it through the platform seam (platform::LoadCabinetLibrary), where tests
// can make it fail as any platform call.
const CabinetLibrary* LoadCabinetLibrary();
