#include "updater/registry.h"
// TODO(updater): not built yet.
const wchar_t kClientStateKeyPrefix[] = L"Software\\Quorva\\Update\\ClientState\\";
DWORD OpenClientStateKey(bool, const wchar_t*, REGSAM, RegistryKey&) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD ReadStringValue(HKEY, const wchar_t*, wchar_t*, size_t) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD ReadDwordValue(HKEY, const wchar_t*, DWORD&) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD WriteStringValue(HKEY, const wchar_t*, const wchar_t*) { return ERROR_CALL_NOT_IMPLEMENTED; }
DWORD WriteDwordValue(HKEY, const wchar_t*, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }
