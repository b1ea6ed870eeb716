#include "installer/run.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/platform_fake.h"
#include "tests/support/test_environment.h"

namespace {

TEST(NameAfterLastSeparator, FindsTheLastBackslashWithinLength) {
  const struct {
    const wchar_t* path;
    size_t length;
    size_t expected;
  } rows[] = {
      {L"", 0, 0},
      {L"C:\\dir\\installer.exe", 20, 7},
      {L"installer.exe", 13, 0},
      {L"\\installer.exe", 14, 1},
      {L"\\", 1, 1},
      {L"C:/dir/installer.exe", 20, 0},  // a forward slash is no separator
      {L"C:\\dir\\sub\\x", 7, 7},        // only the first length units count
      {L"C:\\dir\\sub\\x", 6, 3},
      {L"\\\\server\\share\\i.exe", 20, 15},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(NameAfterLastSeparator(row.path, row.length), row.expected) << row.path;
  }
}

// Makes the run see the given command line instead of the test executable's own.
void UseCommandLine(PlatformFake& fake, const wchar_t* command_line) {
  fake.Replace(PlatformCall::GetCommandLineW, [command_line](const PlatformFake::Arguments&) {
    return reinterpret_cast<uintptr_t>(command_line);
  });
}

// Makes GetModuleFileNameW report the given path, cut to the buffer as the platform does.
void UseModulePath(PlatformFake& fake, std::wstring path) {
  fake.Replace(PlatformCall::GetModuleFileNameW, [path](const PlatformFake::Arguments& a) {
    wchar_t* buffer = reinterpret_cast<wchar_t*>(a[1]);
    size_t size = a[2];
    size_t copied = path.size() < size ? path.size() : size;
    path.copy(buffer, copied);
    if (copied < size) {
      buffer[copied] = 0;
      SetLastError(ERROR_SUCCESS);
    } else {
      buffer[size - 1] = 0;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    return static_cast<uintptr_t>(copied);
  });
}

void ExpectNothingTouched(const PlatformFake& fake) {
  EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 0);
  EXPECT_EQ(fake.Count(PlatformCall::CreateFileW), 0);
  EXPECT_EQ(fake.Count(PlatformCall::RegSetValueExW), 0);
  EXPECT_EQ(fake.Count(PlatformCall::SetProcessWorkingSetSize), 0);
  EXPECT_EQ(fake.Count(PlatformCall::CreateProcessW), 0);
}

TEST(RunInstaller, CommandLineThatCannotBeSplit) {
  PlatformFake fake;
  fake.Fail(PlatformCall::CommandLineToArgvW, 0, ERROR_NOT_ENOUGH_MEMORY);
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  EXPECT_EQ(status.exit_code, SETTINGS_FAILED);
  EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(fake.Count(PlatformCall::GetModuleFileNameW), 0);
  ExpectNothingTouched(fake);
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
    EXPECT_EQ(fake.Count(PlatformCall::GetModuleFileNameW), 0);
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
    ASSERT_EQ(fake.Count(PlatformCall::GetModuleFileNameW), 1);
    EXPECT_EQ(fake.Calls(PlatformCall::GetModuleFileNameW)[0][2], 260u);
    ExpectNothingTouched(fake);
  }
  {
    PlatformFake fake;
    fake.Fail(PlatformCall::GetModuleFileNameW, 0, ERROR_MOD_NOT_FOUND);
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
  fake.Replace(PlatformCall::CreateDirectoryW, [&created](const PlatformFake::Arguments& a) {
    created = reinterpret_cast<const wchar_t*>(a[0]);
    return static_cast<uintptr_t>(::CreateDirectoryW(
        reinterpret_cast<const wchar_t*>(a[0]), reinterpret_cast<SECURITY_ATTRIBUTES*>(a[1])));
  });
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  EXPECT_EQ(status.exit_code, ARCHIVE_EXTRACTION_FAILED);
  EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(created.substr(0, directory.size() + 3), directory + L"QX_");
  ASSERT_EQ(fake.Count(PlatformCall::SetProcessWorkingSetSize), 1) << "trimmed once";
  EXPECT_EQ(fake.Calls(PlatformCall::SetProcessWorkingSetSize)[0][1], static_cast<uintptr_t>(-1));
  EXPECT_EQ(fake.Calls(PlatformCall::SetProcessWorkingSetSize)[0][2], static_cast<uintptr_t>(-1));
  EXPECT_EQ(fake.Count(PlatformCall::CreateProcessW), 0);
  EXPECT_EQ(ListDirectory(directory), L"") << "the empty scratch directory is removed again";
}

}  // namespace
