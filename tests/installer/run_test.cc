#include "installer/run.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "tests/support/client_state_key.h"
#include "tests/support/held_after_child_ends.h"
#include "tests/support/platform_fake.h"
#include "tests/support/test_environment.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::DwordValue;

// Makes the run see the given command line instead of the test executable's own.
void UseCommandLine(PlatformFake& fake, const wchar_t* command_line) {
  fake.GetCommandLineW.Replace([command_line] { return const_cast<wchar_t*>(command_line); });
}

// Makes GetModuleFileNameW report the given path, cut to the buffer as the platform does.
void UseModulePath(PlatformFake& fake, std::wstring path) {
  fake.GetModuleFileNameW.Replace([path](HMODULE, wchar_t* buffer, DWORD size) {
    size_t copied = path.size() < size ? path.size() : size;
    path.copy(buffer, copied);
    if (copied < size) {
      buffer[copied] = 0;
      SetLastError(ERROR_SUCCESS);
    } else {
      buffer[size - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<DWORD>(copied);
  });
}

void ExpectNothingTouched(const PlatformFake& fake) {
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 0);
  EXPECT_EQ(fake.CreateFileW.Count(), 0);
  EXPECT_EQ(fake.RegSetValueExW.Count(), 0);
  EXPECT_EQ(fake.SetProcessWorkingSetSize.Count(), 0);
  EXPECT_EQ(fake.CreateProcessW.Count(), 0);
}

// The shell's splitter as it fails when memory runs out.
LPWSTR* WINAPI SplitWithoutMemory(LPCWSTR, int*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// Each step of splitting can fail: finding the system directory, fitting the shell library's
// path, loading it, finding its splitter and the split itself.
TEST(RunInstaller, CommandLineThatCannotBeSplit) {
  struct Row {
    const char* what;
    void (*fail)(PlatformFake& fake);
    DWORD error;
  } rows[] = {
      {"no system directory", [](PlatformFake& fake) { fake.UseSystemDirectoryOfLength(0); },
       ERROR_NOT_ENOUGH_MEMORY},
      {"a path that does not fit", [](PlatformFake& fake) { fake.UseSystemDirectoryOfLength(300); },
       ERROR_FILENAME_EXCED_RANGE},
      {"the library does not load",
       [](PlatformFake& fake) { fake.LoadLibraryExW.Fail(nullptr, ERROR_MOD_NOT_FOUND); },
       ERROR_MOD_NOT_FOUND},
      {"no splitter in it",
       [](PlatformFake& fake) { fake.GetProcAddress.Fail(nullptr, ERROR_PROC_NOT_FOUND); },
       ERROR_PROC_NOT_FOUND},
      {"the split fails",
       [](PlatformFake& fake) {
         fake.GetProcAddress.Replace([](HMODULE, LPCSTR) {
           return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SplitWithoutMemory));
         });
       },
       ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    UseCommandLine(fake, L"installer.exe --system-level");
    row.fail(fake);
    ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
    EXPECT_EQ(status.exit_code, SETTINGS_FAILED);
    EXPECT_EQ(status.system_error, row.error);
    EXPECT_EQ(fake.GetModuleFileNameW.Count(), 0);
    ExpectNothingTouched(fake);
  }
}

TEST(RunInstaller, UnsupportedSwitchAnywhereStopsBeforeAnything) {
  for (const wchar_t* command_line :
       {L"installer.exe --cleanup", L"installer.exe --system-level --Vantle-Frame",
        L"\"installer.exe\" --quorva-beta x --CLEANUP --system-level"}) {
    PlatformFake fake;
    UseCommandLine(fake, command_line);
    SetLastError(ERROR_ACCESS_DENIED);
    ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
    EXPECT_EQ(status.exit_code, UNSUPPORTED_SWITCH) << command_line;
    EXPECT_EQ(status.system_error, 0u) << command_line;
    EXPECT_EQ(fake.GetModuleFileNameW.Count(), 0);
    ExpectNothingTouched(fake);
  }
}

TEST(RunInstaller, OwnPathThatCannotBeUsed) {
  const std::wstring cut_short = L"C:\\" + std::wstring(300, L'd') + L"\\installer.exe";
  {
    PlatformFake fake;
    UseModulePath(fake, cut_short);
    ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
    EXPECT_EQ(status.exit_code, PATH_TOO_LONG);
    EXPECT_EQ(status.system_error, 0u);
    ASSERT_EQ(fake.GetModuleFileNameW.Count(), 1);
    EXPECT_EQ(std::get<2>(fake.GetModuleFileNameW.Calls()[0]), 260u);
    ExpectNothingTouched(fake);
  }
  {
    PlatformFake fake;
    fake.GetModuleFileNameW.Fail(0, ERROR_MOD_NOT_FOUND);
    ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
    EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
    ExpectNothingTouched(fake);
  }
  {
    PlatformFake fake;
    UseModulePath(fake, L"installer.exe");
    ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
    EXPECT_EQ(status.system_error, 0u);
    ExpectNothingTouched(fake);
  }
}

// A module path of 259 units is used: the run goes on to create its scratch directory in the
// module's directory and, finding no payload in the test executable, fails extraction.
TEST(RunInstaller, OwnPathOf259UnitsIsAccepted) {
  TemporaryDirectory temporary;
  const std::wstring& directory = temporary.Path();
  std::wstring path = directory + std::wstring(259 - directory.size(), L'i');
  ASSERT_EQ(path.size(), 259u);
  PlatformFake fake;
  UseModulePath(fake, path);
  std::wstring created;
  fake.CreateDirectoryW.Replace([&created](const wchar_t* path, SECURITY_ATTRIBUTES* security) {
    created = path;
    return ::CreateDirectoryW(path, security);
  });
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  EXPECT_EQ(status.exit_code, ARCHIVE_EXTRACTION_FAILED);
  EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(created.substr(0, directory.size() + 3), directory + L"QX_");
  ASSERT_EQ(fake.SetProcessWorkingSetSize.Count(), 1) << "trimmed once";
  // Both sizes -1 is the platform's request to page out as much as it can.
  EXPECT_EQ(std::get<1>(fake.SetProcessWorkingSetSize.Calls()[0]), static_cast<SIZE_T>(-1));
  EXPECT_EQ(std::get<2>(fake.SetProcessWorkingSetSize.Calls()[0]), static_cast<SIZE_T>(-1));
  EXPECT_EQ(fake.CreateProcessW.Count(), 0);
  EXPECT_EQ(ListDirectory(directory), L"") << "the empty scratch directory is removed again";
}

// A packed installer (the stand-in setup in a cabinet) run in this process: its resources are
// read from the package loaded as data, its own path lies in a fresh folder, and the waits between
// removal attempts are the test's, so a test decides what happens during them.
class PackageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring package = BinaryDirectory() + L"packages\\install_bl.exe";
    module_ = LoadLibraryExW(package.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << GetLastError();
    UseCommandLine(fake_, L"installer.exe");
    UseModulePath(fake_, folder_.Path() + L"installer.exe");
    fake_.SkipSleeps();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  static DWORD SuccessNote(DWORD retries) { return 0x30000 | retries; }

  TemporaryDirectory folder_;
  ClientStateKey key_{HKEY_CURRENT_USER, kStableAppGuid};
  PlatformFake fake_;
  HMODULE module_ = nullptr;
};

// A cabinet library that cannot be had fails the setup's extraction as a damaged cabinet does; the
// extracted files go and the failure is noted.
TEST_F(PackageRun, CabinetLibraryThatCannotBeLoaded) {
  fake_.LoadCabinetLibrary.Fail(nullptr, ERROR_MOD_NOT_FOUND);
  const ExitStatus status = RunInstaller(module_);
  EXPECT_EQ(status.exit_code, SETUP_EXTRACTION_FAILED);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(fake_.LoadCabinetLibrary.Count(), 1);
  EXPECT_EQ(fake_.CreateProcessW.Count(), 0);
  EXPECT_EQ(ListDirectory(folder_.Path()), L"") << "scratch directory removed";
  EXPECT_EQ(key_.Value(L"InstallerError"), DwordValue(SETUP_EXTRACTION_FAILED));
}

// A file that a helper of setup still holds after setup has ended is retried until it is let go;
// the success note counts the retries.
TEST_F(PackageRun, ArchiveHeldAfterSetupEndsIsRetried) {
  // The folder holds nothing but the scratch directory.
  HeldAfterChildEnds held(fake_, [this] {
    return folder_.Path() + ListDirectory(folder_.Path()) + L"\\BROWSER.PACKED.7Z";
  });

  EXPECT_EQ(RunInstaller(module_).exit_code, SUCCESS);

  EXPECT_TRUE(held.WasHeld());
  EXPECT_EQ(fake_.Sleep.Count(), 1);
  EXPECT_EQ(ListDirectory(folder_.Path()), L"") << "scratch directory removed";
  EXPECT_EQ(key_.Value(L"InstallerExtraCode1"), DwordValue(SuccessNote(1)));
}

// A file setup leaves behind keeps the scratch directory: its removal gives up after 100
// attempts, and the note says so.
TEST_F(PackageRun, FileLeftBySetupKeepsTheScratchDirectory) {
  ScopedEnvironmentVariable leave(L"FAKE_SETUP_LEAVE_FILE", L"left-behind.log");

  EXPECT_EQ(RunInstaller(module_).exit_code, SUCCESS);

  EXPECT_EQ(fake_.Sleep.Count(), 99);
  const std::wstring listing = ListDirectory(folder_.Path());
  ASSERT_EQ(listing.size(), 12u) << "one scratch directory: " << Narrow(listing);
  EXPECT_EQ(ListDirectory(folder_.Path() + listing + L"\\"), L"left-behind.log");
  EXPECT_EQ(key_.Value(L"InstallerExtraCode1"), DwordValue(SuccessNote(99)));
}

}  // namespace
