#pragma once

#include <windows.h>

// Writes the first file of the cabinet to the destination path (which must fit a PathBuffer) with
// the entry's date and attributes. True exactly when that file was written completely; otherwise
// nothing of its own is left at the destination. An existing destination is never written.
bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path);
