#pragma once

#include <windows.h>

#include <fdi.h>

// The system cabinet library, loaded on first use and kept until the process ends. Zero until a
// load succeeds; the entry points are looked up again on every expansion.
struct CabinetLibrary {
  HMODULE module;
  decltype(&FDICreate) create;
  decltype(&FDICopy) copy;
  decltype(&FDIDestroy) destroy;
};

// Process-wide; constant-initialised, so it needs no start-up code.
extern CabinetLibrary cabinet_library;

// Writes the first file of the cabinet to the destination path (which must fit a PathBuffer) with
// the entry's date and attributes. True exactly when that file was written completely; otherwise
// nothing of its own is left at the destination. An existing destination is never written.
bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path);
