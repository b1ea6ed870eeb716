#include "platform/system_library.h"

#include "text/bounded_string.h"

HMODULE LoadSystemLibrary(const wchar_t* file_name) {
  PathBuffer directory;
  const UINT length = platform::GetSystemDirectoryW(directory.Data(), PathBuffer::kCapacity);
  if (length == 0) return nullptr;
  PathBuffer path;
  // A directory that does not fit is reported by the size it needs.
  if (length >= PathBuffer::kCapacity || !JoinPath(path, directory.Data(), file_name)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // The flag makes the library's own dependencies come from its directory too. The flag that
  // searches only the system directory is missing from Windows 7 without its 2011 loader update.
  return platform::LoadLibraryExW(path.Data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

RandomGenerator FindRandomGenerator() {
  // Absent where advapi32 implements the function itself.
  LoadSystemLibrary(L"cryptbase.dll");
  // Already loaded through the installer's imports; loading it by its path searches nowhere.
  const HMODULE advapi32 = LoadSystemLibrary(L"advapi32.dll");
  if (advapi32 == nullptr) return nullptr;
  return FindEntryPoint<RandomGenerator>(advapi32, "SystemFunction036");
}

bool RestrictLibrarySearchToSystemDirectory() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD directory_flags);
  const auto restrict_search = FindEntryPoint<SetDefaultDllDirectoriesFunction>(
      GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
  return restrict_search != nullptr && restrict_search(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
