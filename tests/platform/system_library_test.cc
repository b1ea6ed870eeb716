#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/platform_fake.h"

namespace {

std::wstring SystemDirectory() {
  wchar_t directory[MAX_PATH];
  EXPECT_NE(GetSystemDirectoryW(directory, MAX_PATH), 0u);
  return directory;
}

TEST(LoadSystemLibrary, LoadsTheSystemDirectorysCopyByItsFullPath) {
  PlatformFake fake;
  std::wstring path;  // read during the call: the buffer is the loader's own
  fake.LoadLibraryExW.Replace([&path](const wchar_t* name, HANDLE file, DWORD flags) {
    path = name;
    return ::LoadLibraryExW(name, file, flags);
  });
  HMODULE module = LoadSystemLibrary(L"cabinet.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(fake.LoadLibraryExW.Count(), 1);
  const auto& [name, file, flags] = fake.LoadLibraryExW.Calls()[0];
  EXPECT_EQ(path, SystemDirectory() + L"\\cabinet.dll");
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_NE(FindEntryPoint<void (*)()>(module, "FDICreate"), nullptr);
  FreeLibrary(module);
}

// Each failure leaves the failing step's error for the caller, who reports it.
TEST(LoadSystemLibrary, FailsWithTheErrorOfTheStepThatFailed) {
  constexpr UINT kRealDirectory = ~0u;
  struct Row {
    const char* what;
    UINT directory_length;  // what GetSystemDirectoryW reports; 0 when it fails
    DWORD load_error;       // 0: the load is not made to fail
    DWORD error;
    size_t loaded_length;  // of the path handed to the one load; 0: no load
  } rows[] = {
      {"no system directory", 0, 0, ERROR_NOT_ENOUGH_MEMORY, 0},
      // Too small a buffer: the platform reports the size it needs instead.
      {"a directory longer than a path", 261, 0, ERROR_FILENAME_EXCED_RANGE, 0},
      {"no room behind 248 units", 248, 0, ERROR_FILENAME_EXCED_RANGE, 0},
      {"247 units leave room for a path of 259", 247, ERROR_MOD_NOT_FOUND, ERROR_MOD_NOT_FOUND,
       259},
      {"the library does not load", kRealDirectory, ERROR_BAD_EXE_FORMAT, ERROR_BAD_EXE_FORMAT,
       SystemDirectory().size() + 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    if (row.directory_length != kRealDirectory) {
      fake.GetSystemDirectoryW.Replace([&row](wchar_t* buffer, UINT size) {
        if (row.directory_length == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        if (row.directory_length != 0 && row.directory_length < size) {
          const std::wstring directory = L"C:\\" + std::wstring(row.directory_length - 3, L'd');
          wcscpy(buffer, directory.c_str());
        }
        return row.directory_length;
      });
    }
    std::vector<std::wstring> loads;
    fake.LoadLibraryExW.Replace([&](const wchar_t* path, HANDLE, DWORD) -> HMODULE {
      loads.push_back(path);
      SetLastError(row.load_error);
      return nullptr;
    });
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LoadSystemLibrary(L"cabinet.dll"), nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    if (row.loaded_length == 0) {
      EXPECT_TRUE(loads.empty());
    } else {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].size(), row.loaded_length);
    }
  }
}

TEST(FindEntryPoint, MissingEntryPointIsNullWithThePlatformsError) {
  HMODULE module = LoadSystemLibrary(L"cabinet.dll");
  ASSERT_NE(module, nullptr);
  PlatformFake fake;
  SetLastError(0xdeadbeef);
  EXPECT_EQ(FindEntryPoint<void (*)()>(module, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  ASSERT_EQ(fake.GetProcAddress.Count(), 1);
  EXPECT_EQ(std::get<0>(fake.GetProcAddress.Calls()[0]), module);
  FreeLibrary(module);
}

}  // namespace
