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

bool FindCabinetEntryPoints(CabinetLibrary& library) {
  const HMODULE module = LoadSystemLibrary(L"cabinet.dll");
  if (module == nullptr) return false;
  CabinetLibrary found;
  found.create = FindEntryPoint<decltype(&FDICreate)>(module, "FDICreate");
  if (found.create == nullptr) return false;
  found.destroy = FindEntryPoint<decltype(&FDIDestroy)>(module, "FDIDestroy");
  if (found.destroy == nullptr) return false;
  found.copy = FindEntryPoint<decltype(&FDICopy)>(module, "FDICopy");
  if (found.copy == nullptr) return false;
  library = found;
  return true;
}

const CabinetLibrary* LoadCabinetLibrary() {
  // Empty until a search succeeds; zero-initialised, so it needs no start-up code.
  static CabinetLibrary found;
  if (found.create == nullptr && !FindCabinetEntryPoints(found)) return nullptr;
  return &found;
}
