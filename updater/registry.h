#pragma once

#include <windows.h>
#include <stddef.h>

#include "platform/unique_resource.h"

// An owned registry key handle, or none.
using RegistryKey = UniqueResource<RegistryKeyTraits>;

// Opens kClientStateKeyPrefix (core/settings.h) + the GUID in the 32-bit view, under HKLM for a
// system-level install and HKCU otherwise; never creates it. Returns a platform error code.
DWORD OpenClientStateKey(bool system_level, const wchar_t* app_guid, REGSAM access,
                         RegistryKey& key);
// A REG_SZ value as a terminated text of at most capacity - 1 units.
DWORD ReadStringValue(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacity);
// A REG_DWORD value of exactly four bytes.
DWORD ReadDwordValue(HKEY key, const wchar_t* name, DWORD& value);
// Stores the text with its terminator as the REG_SZ value of that name in the key (opened with
// KEY_SET_VALUE), replacing any value of that name. Returns RegSetValueExW's result: 0 on
// success, otherwise a platform error code.
DWORD WriteStringValue(HKEY key, const wchar_t* name, const wchar_t* text);
// The same for a REG_DWORD value of four bytes.
DWORD WriteDwordValue(HKEY key, const wchar_t* name, DWORD value);
