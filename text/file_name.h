#pragma once

#include <stddef.h>

// The device names that Windows reserves in every folder, alone or followed by a dot and any
// extension, whatever the case of A to Z: a file of such a name is the device. The release tools
// keep their own copy of this list, and a test holds the two equal.
inline constexpr size_t kDeviceNameCapacity = 5;
alignas(wchar_t) inline constexpr wchar_t kReservedDeviceNames[][kDeviceNameCapacity] = {
    L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3", L"COM4",
    L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
    L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9"};

// True exactly when the name, joined to a folder, names a file in that folder and nothing else:
// it is not empty; holds no backslash, slash or colon (no other folder, drive or stream) and no
// control unit below 0x20; does not end in a dot or a space, which Windows strips (so "." and
// ".." are refused too); and is no reserved device name, with or without an extension.
bool IsPlainFileName(const wchar_t* name);
