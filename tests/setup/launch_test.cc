#include "setup/launch.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/setup/setup_test_support.h"
#include "tests/support/platform_fake.h"

namespace {

using setup_test::SetupScratch;

ExitStatus Launch(const std::wstring& program, const std::wstring& command_line) {
  CommandBuffer buffer;
  EXPECT_TRUE(AssignString(buffer, command_line.c_str()));
  return LaunchAndWait(program.c_str(), buffer, SETUP_FILE_NOT_FOUND, SETUP_PATH_NOT_FOUND,
                       SETUP_LAUNCH_FAILED);
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

TEST(LaunchAndWait, ReportsStartFailuresWithTheCallersCodes) {
  SetupScratch scratch;
  WriteWholeFile(scratch.Path(L"notes.txt"), "not a program");
  struct Row {
    std::wstring program;
    uint32_t exit_code;
    uint32_t system_error;
  } rows[] = {
      // A missing file or path is reported with what GetFileAttributesW says of it.
      {scratch.Path(L"absent.exe"), SETUP_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES},
      {scratch.Path(L"absent\\setup.exe"), SETUP_PATH_NOT_FOUND, INVALID_FILE_ATTRIBUTES},
      {scratch.Path(L"notes.txt"), SETUP_LAUNCH_FAILED, ERROR_BAD_EXE_FORMAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.program);
    const ExitStatus status = Launch(row.program, Quoted(row.program) + L" --x");
    EXPECT_EQ(status.exit_code, row.exit_code);
    EXPECT_EQ(status.system_error, row.system_error);
  }

  // The three codes are the caller's own choice.
  CommandBuffer buffer;
  AssignString(buffer, L"\"absent.exe\"");
  const std::wstring absent = scratch.Path(L"absent.exe");
  const ExitStatus status = LaunchAndWait(absent.c_str(), buffer, 119, 120, 121);
  EXPECT_EQ(status.exit_code, 119u);
  EXPECT_TRUE(scratch.Records().empty());
}

TEST(LaunchAndWait, PassesTheChildsExitCodeThroughUnchanged) {
  SetupScratch scratch;
  // 105 is one of the installer's own codes and 0xC0000005 a crash status: both pass as they are.
  for (const wchar_t* code : {L"0", L"3", L"105", L"0xC0000005"}) {
    SCOPED_TRACE(testing::Message() << code);
    SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", code);
    const ExitStatus status =
        Launch(scratch.SetupPath(), Quoted(scratch.SetupPath()) + L" --code=" + code);
    EXPECT_EQ(status.exit_code, static_cast<uint32_t>(wcstoul(code, nullptr, 0)));
    EXPECT_EQ(status.system_error, 0u);
  }
  const auto records = scratch.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3], Quoted(scratch.SetupPath()) + L" --code=0xC0000005");
}

TEST(LaunchAndWait, StartsTheProgramExactlyAsAskedAndClosesBothHandles) {
  SetupScratch scratch;
  PlatformFake fake;
  fake.Replace(PlatformCall::CreateProcessW, [&](const PlatformFake::Arguments& a) -> uintptr_t {
    const auto* startup = reinterpret_cast<const STARTUPINFOW*>(a[8]);
    STARTUPINFOW expected = {};
    expected.cb = 104;
    EXPECT_EQ(memcmp(startup, &expected, sizeof(expected)), 0);
    const auto* process = reinterpret_cast<const PROCESS_INFORMATION*>(a[9]);
    EXPECT_EQ(process->hProcess, nullptr);
    EXPECT_EQ(process->hThread, nullptr);
    return ::CreateProcessW(reinterpret_cast<LPCWSTR>(a[0]), reinterpret_cast<LPWSTR>(a[1]),
                            reinterpret_cast<LPSECURITY_ATTRIBUTES>(a[2]),
                            reinterpret_cast<LPSECURITY_ATTRIBUTES>(a[3]),
                            static_cast<BOOL>(a[4]), static_cast<DWORD>(a[5]),
                            reinterpret_cast<LPVOID>(a[6]), reinterpret_cast<LPCWSTR>(a[7]),
                            reinterpret_cast<LPSTARTUPINFOW>(a[8]),
                            reinterpret_cast<LPPROCESS_INFORMATION>(a[9]));
  });
  const std::wstring program = scratch.SetupPath();
  CommandBuffer buffer;
  AssignString(buffer, (Quoted(program) + L" --a").c_str());
  const ExitStatus status = LaunchAndWait(program.c_str(), buffer, 1, 2, 3);
  EXPECT_TRUE(status.IsSuccess());

  ASSERT_EQ(fake.Count(PlatformCall::CreateProcessW), 1);
  const auto& call = fake.Calls(PlatformCall::CreateProcessW)[0];
  EXPECT_EQ(call[0], reinterpret_cast<uintptr_t>(program.c_str()));  // no search path
  EXPECT_EQ(call[1], reinterpret_cast<uintptr_t>(buffer.Data()));
  EXPECT_EQ(call[2], 0u);
  EXPECT_EQ(call[3], 0u);
  EXPECT_EQ(call[4], static_cast<uintptr_t>(FALSE));
  EXPECT_EQ(call[5], static_cast<uintptr_t>(CREATE_NO_WINDOW));
  EXPECT_EQ(call[6], 0u);  // the installer's environment
  EXPECT_EQ(call[7], 0u);  // and current directory
  ASSERT_EQ(fake.Count(PlatformCall::WaitForSingleObject), 1);
  EXPECT_EQ(fake.Calls(PlatformCall::WaitForSingleObject)[0][1], static_cast<uintptr_t>(INFINITE));
  EXPECT_EQ(fake.Count(PlatformCall::CloseHandle), 2);
  EXPECT_EQ(scratch.Records(), std::vector<std::wstring>{Quoted(program) + L" --a"});
}

TEST(LaunchAndWait, ReportsAFailedWaitOrExitCodeWithItsError) {
  SetupScratch scratch;
  struct Row {
    PlatformCall call;
    uintptr_t result;
    DWORD error;
  } rows[] = {
      {PlatformCall::WaitForSingleObject, WAIT_FAILED, ERROR_INVALID_HANDLE},
      // Anything but WAIT_OBJECT_0 means the child was not seen to end.
      {PlatformCall::WaitForSingleObject, WAIT_ABANDONED, ERROR_NOT_ENOUGH_MEMORY},
      {PlatformCall::GetExitCodeProcess, FALSE, ERROR_ACCESS_DENIED},
  };
  SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", L"3");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(row.call) << " " << row.error);
    PlatformFake fake;
    fake.Fail(row.call, row.result, row.error);
    const ExitStatus status = Launch(scratch.SetupPath(), Quoted(scratch.SetupPath()));
    EXPECT_EQ(status.exit_code, WAIT_FOR_CHILD_FAILED);
    EXPECT_EQ(status.system_error, row.error);
    EXPECT_EQ(fake.Count(PlatformCall::CloseHandle), 2);
  }
}

}  // namespace
