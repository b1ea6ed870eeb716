#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/platform_fake.h"
#include "tests/support/test_environment.h"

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

// The flags the stand-in for SetDefaultDllDirectories was called with, one entry per call.
std::vector<DWORD> restrict_calls;

BOOL WINAPI RecordRestriction(DWORD directory_flags) {
  restrict_calls.push_back(directory_flags);
  return TRUE;
}

TEST(RestrictLibrarySearchToSystemDirectory, LooksTheCallUpInKernel32AndAsksForTheSystemDirectory) {
  PlatformFake fake;
  restrict_calls.clear();
  fake.GetProcAddress.Replace([](HMODULE, LPCSTR) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordRestriction));
  });
  EXPECT_TRUE(RestrictLibrarySearchToSystemDirectory());
  ASSERT_EQ(fake.GetProcAddress.Count(), 1);
  const auto& [module, name] = fake.GetProcAddress.Calls()[0];
  EXPECT_EQ(module, GetModuleHandleW(L"kernel32.dll"));
  EXPECT_STREQ(name, "SetDefaultDllDirectories");
  EXPECT_EQ(restrict_calls, std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
}

// Windows 7 without its 2011 loader update has no such call: the run goes on without it.
TEST(RestrictLibrarySearchToSystemDirectory, WithoutTheCallNothingElseHappens) {
  PlatformFake fake;
  fake.GetProcAddress.Fail(nullptr, ERROR_PROC_NOT_FOUND);
  EXPECT_FALSE(RestrictLibrarySearchToSystemDirectory());
  EXPECT_EQ(fake.CallsOfAnyKind(), 1);
}

// Under the platform itself (each case runs in a process of its own): a library beside the
// program is found by its bare name until the search is restricted, and no longer after; the
// system libraries, loaded by their full paths with the flag that takes their own dependencies
// from their directory, still load.
TEST(RestrictLibrarySearchToSystemDirectory, BareNameBesideTheProgramIsFoundWithoutIt) {
  HMODULE module = LoadLibraryExW(L"previous_version_text.dll", nullptr, 0);
  EXPECT_NE(module, nullptr) << GetLastError();
  if (module != nullptr) FreeLibrary(module);
}

TEST(RestrictLibrarySearchToSystemDirectory, AfterItOnlyFullPathsOutsideTheSystemDirectoryLoad) {
  ASSERT_TRUE(RestrictLibrarySearchToSystemDirectory());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LoadLibraryExW(L"previous_version_text.dll", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  HMODULE cabinet = LoadSystemLibrary(L"cabinet.dll");
  ASSERT_NE(cabinet, nullptr) << GetLastError();
  EXPECT_NE(FindEntryPoint<void (*)()>(cabinet, "FDICreate"), nullptr);
  HMODULE beside = LoadLibraryExW((BinaryDirectory() + L"previous_version_text.dll").c_str(),
                                  nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_NE(beside, nullptr) << GetLastError();
  if (beside != nullptr) FreeLibrary(beside);
}

}  // namespace
