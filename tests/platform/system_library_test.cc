#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
      fake.UseSystemDirectoryOfLength(row.directory_length);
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

// The three entry points are the system directory's library's own, looked up in one search.
TEST(FindCabinetEntryPoints, TakesTheThreeEntryPointsOfTheSystemDirectorysLibrary) {
  PlatformFake fake;
  std::vector<std::string> names;
  fake.GetProcAddress.Replace([&names](HMODULE module, LPCSTR name) {
    names.push_back(name);
    return ::GetProcAddress(module, name);
  });
  CabinetLibrary library = {};
  ASSERT_TRUE(FindCabinetEntryPoints(library));

  EXPECT_EQ(fake.LoadLibraryExW.Count(), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"FDICreate", "FDIDestroy", "FDICopy"}));
  const HMODULE cabinet = GetModuleHandleW((SystemDirectory() + L"\\cabinet.dll").c_str());
  ASSERT_NE(cabinet, nullptr);
  for (const auto& [module, name] : fake.GetProcAddress.Calls()) EXPECT_EQ(module, cabinet);
  // Through void (*)(), which any function pointer may be cast to and from.
  const auto entry_point = [cabinet](const char* name) {
    return reinterpret_cast<void (*)()>(::GetProcAddress(cabinet, name));
  };
  EXPECT_EQ(reinterpret_cast<void (*)()>(library.create), entry_point("FDICreate"));
  EXPECT_EQ(reinterpret_cast<void (*)()>(library.destroy), entry_point("FDIDestroy"));
  EXPECT_EQ(reinterpret_cast<void (*)()>(library.copy), entry_point("FDICopy"));
}

// Without the library or any one of its entry points the record stays as it was, and the failing
// step's error is left (each step of the load itself: LoadSystemLibrary above).
TEST(FindCabinetEntryPoints, FailsWithoutTheLibraryOrAnyOfItsEntryPoints) {
  struct Row {
    const char* what;
    int failed_lookup;  // 0: the library does not load
    DWORD error;
  } rows[] = {
      {"the library does not load", 0, ERROR_MOD_NOT_FOUND},
      {"no FDICreate", 1, ERROR_PROC_NOT_FOUND},
      {"no FDIDestroy", 2, ERROR_PROC_NOT_FOUND},
      {"no FDICopy", 3, ERROR_PROC_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    if (row.failed_lookup == 0) {
      fake.LoadLibraryExW.Fail(nullptr, row.error);
    } else {
      fake.GetProcAddress.Fail(nullptr, row.error, row.failed_lookup, 1);
    }
    CabinetLibrary library;
    memset(&library, 0x5A, sizeof(library));
    const CabinetLibrary before = library;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(FindCabinetEntryPoints(library));
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(fake.GetProcAddress.Count(), row.failed_lookup);
    EXPECT_EQ(memcmp(&library, &before, sizeof(library)), 0) << "the record is left as it was";
  }
}

// Once found, the library is kept for the process: later calls give the same entry points and
// make no platform call, not even one that would now fail.
TEST(LoadCabinetLibrary, LaterCallsLoadAndLookUpNothing) {
  const CabinetLibrary* first = LoadCabinetLibrary();
  ASSERT_NE(first, nullptr);
  CabinetLibrary found = {};
  ASSERT_TRUE(FindCabinetEntryPoints(found));
  PlatformFake fake;
  fake.LoadLibraryExW.Fail(nullptr, ERROR_MOD_NOT_FOUND);
  fake.GetProcAddress.Fail(nullptr, ERROR_PROC_NOT_FOUND);
  const CabinetLibrary* later = LoadCabinetLibrary();
  EXPECT_EQ(later, first);
  EXPECT_EQ(fake.CallsOfAnyKind(), 0);
  EXPECT_EQ(later->create, found.create);
  EXPECT_EQ(later->destroy, found.destroy);
  EXPECT_EQ(later->copy, found.copy);
}

// A failed search is not kept: the next call searches again. Only a process in which nothing has
// found the library yet can show it, as CTest's run of this case alone is.
TEST(LoadCabinetLibrary, AFailedSearchIsMadeAgainNextTime) {
  {
    PlatformFake fake;
    fake.LoadLibraryExW.Fail(nullptr, ERROR_MOD_NOT_FOUND);
    SetLastError(0xdeadbeef);
    const CabinetLibrary* library = LoadCabinetLibrary();
    if (library != nullptr && fake.LoadLibraryExW.Count() == 0) {
      GTEST_SKIP() << "an earlier case of this process already found the library";
    }
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  PlatformFake fake;
  const CabinetLibrary* library = LoadCabinetLibrary();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(fake.LoadLibraryExW.Count(), 1);
  EXPECT_NE(library->copy, nullptr);
}

// The forwarder's library is loaded by its full path before advapi32's export is looked up, so
// that the forward finds it loaded; advapi32 comes from the system directory too.
TEST(FindRandomGenerator, LoadsTheForwardersLibraryFirstThenTakesAdvapi32sExport) {
  PlatformFake fake;
  std::vector<std::wstring> loads;
  std::vector<HMODULE> modules;
  fake.LoadLibraryExW.Replace([&](const wchar_t* path, HANDLE file, DWORD flags) {
    loads.push_back(path);
    const HMODULE module = ::LoadLibraryExW(path, file, flags);
    modules.push_back(module);
    return module;
  });
  std::vector<std::string> names;
  fake.GetProcAddress.Replace([&](HMODULE module, LPCSTR name) {
    names.push_back(name);
    return ::GetProcAddress(module, name);
  });

  const RandomGenerator generate = FindRandomGenerator();

  ASSERT_NE(generate, nullptr);
  EXPECT_EQ(loads, (std::vector<std::wstring>{SystemDirectory() + L"\\cryptbase.dll",
                                              SystemDirectory() + L"\\advapi32.dll"}));
  for (const auto& [path, file, flags] : fake.LoadLibraryExW.Calls()) {
    EXPECT_EQ(flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
  }
  EXPECT_EQ(modules[1], GetModuleHandleW(L"advapi32.dll"));
  ASSERT_EQ(fake.GetProcAddress.Count(), 1);
  EXPECT_EQ(std::get<0>(fake.GetProcAddress.Calls()[0]), modules[1]);
  EXPECT_EQ(names, std::vector<std::string>{"SystemFunction036"});
  BYTE bytes[64] = {};
  EXPECT_TRUE(generate(bytes, sizeof(bytes)));
  EXPECT_FALSE(std::all_of(std::begin(bytes), std::end(bytes), [](BYTE b) { return b == 0; }));
}

// Without cryptbase.dll (as under Wine) advapi32's own export serves; without advapi32 or its
// export there is no generator, and the failing step's error is left.
TEST(FindRandomGenerator, FailsOnlyWithoutAdvapi32sExport) {
  struct Row {
    const char* what;
    DWORD cryptbase_error;  // 0: loads as the platform has it
    DWORD advapi32_error;
    DWORD export_error;
    bool found;
    int lookups;
  } rows[] = {
      {"no cryptbase.dll", ERROR_MOD_NOT_FOUND, 0, 0, true, 1},
      {"no advapi32", 0, ERROR_MOD_NOT_FOUND, 0, false, 0},
      {"no export", ERROR_MOD_NOT_FOUND, 0, ERROR_PROC_NOT_FOUND, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    fake.LoadLibraryExW.Replace([&row](const wchar_t* path, HANDLE file, DWORD flags) -> HMODULE {
      const std::wstring name = path;
      const DWORD error =
          name.find(L"cryptbase") != std::wstring::npos ? row.cryptbase_error : row.advapi32_error;
      if (error == 0) return ::LoadLibraryExW(path, file, flags);
      SetLastError(error);
      return nullptr;
    });
    if (row.export_error != 0) fake.GetProcAddress.Fail(nullptr, row.export_error);
    SetLastError(0xdeadbeef);
    const RandomGenerator generate = FindRandomGenerator();
    EXPECT_EQ(generate != nullptr, row.found);
    if (!row.found) {
      EXPECT_EQ(GetLastError(), row.advapi32_error != 0 ? row.advapi32_error : row.export_error);
    }
    EXPECT_EQ(fake.LoadLibraryExW.Count(), 2);
    EXPECT_EQ(fake.GetProcAddress.Count(), row.lookups);
    if (generate != nullptr) {
      BYTE bytes[4];
      EXPECT_TRUE(generate(bytes, sizeof(bytes)));
    }
  }
}

}  // namespace
