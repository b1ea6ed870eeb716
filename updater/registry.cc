#include "updater/registry.h"

#include "core/settings.h"
#include "platform/platform.h"
#include "text/bounded_string.h"

DWORD OpenClientStateKey(bool system_level, const wchar_t* app_guid, REGSAM access,
                         RegistryKey& key) {
  PathBuffer path;
  if (!AssignString(path, kClientStateKeyPrefix) || !AppendString(path, app_guid)) {
    return ERROR_BUFFER_OVERFLOW;
  }
  key.Reset();
  // Opened into a local first so that a failed open can never leave a stray value in the owner.
  HKEY opened = nullptr;
  LSTATUS result = platform::RegOpenKeyExW(system_level ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                           path.Data(), 0, access | KEY_WOW64_32KEY, &opened);
  if (result == ERROR_SUCCESS) key.Reset(opened);
  return static_cast<DWORD>(result);
}

DWORD ReadStringValue(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacity) {
  if (capacity == 0) return ERROR_MORE_DATA;
  // The size travels as a DWORD; no caller comes near this, but never let it wrap.
  const size_t max_units = MAXDWORD / sizeof(wchar_t);
  if (capacity > max_units) capacity = max_units;

  DWORD type = 0;
  DWORD size = static_cast<DWORD>(capacity * sizeof(wchar_t));
  LSTATUS result =
      platform::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  // Expandable and multi-strings are refused as well: callers want the literal text.
  if (type != REG_SZ) return ERROR_NOT_SUPPORTED;
  if (size < sizeof(wchar_t)) {
    buffer[0] = 0;
    return ERROR_SUCCESS;
  }
  // A trailing odd byte is dropped; only the last whole unit decides whether the data brought
  // its own terminator.
  size_t units = size / sizeof(wchar_t);
  if (buffer[units - 1] == 0) return ERROR_SUCCESS;
  if (units >= capacity) return ERROR_MORE_DATA;
  buffer[units] = 0;
  return ERROR_SUCCESS;
}

DWORD ReadDwordValue(HKEY key, const wchar_t* name, DWORD& value) {
  // Read into a local so that a refused value (short, wrong type) never changes the caller's.
  DWORD data = 0;
  DWORD type = 0;
  DWORD size = sizeof(data);
  LSTATUS result =
      platform::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  if (type != REG_DWORD) return ERROR_NOT_SUPPORTED;
  if (size != sizeof(data)) return ERROR_NO_DATA;
  value = data;
  return ERROR_SUCCESS;
}

DWORD WriteStringValue(HKEY key, const wchar_t* name, const wchar_t* text) {
  DWORD size = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(
      platform::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size));
}

DWORD WriteDwordValue(HKEY key, const wchar_t* name, DWORD value) {
  return static_cast<DWORD>(platform::RegSetValueExW(
      key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}
