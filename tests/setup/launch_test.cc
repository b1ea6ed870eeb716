/*
 * Runs LaunchAndWait against real files and a fake setup program and checks the ExitStatus it
 * returns. A program that cannot start yields one of three codes supplied by the caller, a child
 * that ends yields its own exit code, and a failed wait yields WAIT_FOR_CHILD_FAILED. SetupScratch
 * provides the fake, takes its instructions as variables set before the launch, and lists the
 * command lines the fake was started with. PlatformFake replaces or counts single system calls
 * where a real failure would be hard to bring about.
 */
#include "setup/launch.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/setup_scratch.h"
#include "tests/support/platform_fake.h"

namespace {

using setup_test::SetupScratch;

// LaunchAndWait takes its command line in a CommandBuffer, so the string is copied into one first;
// a string that did not fit would fail the test here.
ExitStatus Launch(const std::wstring& program, const std::wstring& command_line) {
  CommandBuffer buffer;
  EXPECT_TRUE(AssignString(buffer, command_line.c_str()));
  return LaunchAndWait(program.c_str(), buffer, SETUP_FILE_NOT_FOUND, SETUP_PATH_NOT_FOUND,
                       SETUP_LAUNCH_FAILED);
}

TEST(LaunchAndWait, ReportsStartFailuresWithTheCallersCodes) {
  SetupScratch scratch;
  // The file exists but is no executable, so it gets past the missing file and missing path cases
  // and CreateProcessW itself has to refuse it.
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
  // With 119 for a missing file, 120 for a missing path and 121 for other start failures, the
  // absent program must give 119.
  const ExitStatus status = LaunchAndWait(absent.c_str(), buffer, 119, 120, 121);
  EXPECT_EQ(status.exit_code, 119u);
  EXPECT_TRUE(scratch.Records().empty());
}

TEST(LaunchAndWait, PassesTheChildsExitCodeThroughUnchanged) {
  SetupScratch scratch;
  // 105 is one of the installer's own codes and 0xC0000005 a crash status: both pass as they are.
  for (const wchar_t* code : {L"0", L"3", L"105", L"0xC0000005"}) {
    // The row's text serves as the fake's instruction, as part of the command line and as the
    // expected number.
    SCOPED_TRACE(testing::Message() << code);
    SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", code);
    const ExitStatus status =
        Launch(scratch.SetupPath(), Quoted(scratch.SetupPath()) + L" --code=" + code);
    // Base 0 lets wcstoul read both forms: "105" as decimal and "0xC0000005" as hexadecimal.
    EXPECT_EQ(status.exit_code, static_cast<uint32_t>(wcstoul(code, nullptr, 0)));
    // A nonzero exit code is the child's own result and not a system failure, so the error stays
    // 0.
    EXPECT_EQ(status.system_error, 0u);
  }
  const auto records = scratch.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3], Quoted(scratch.SetupPath()) + L" --code=0xC0000005");
}

TEST(LaunchAndWait, StartsTheProgramExactlyAsAskedAndClosesBothHandles) {
  SetupScratch scratch;
  PlatformFake fake;
  // The start-up record is all defaults: no window settings, no redirected streams.
  fake.CreateProcessW.Replace(
      [](LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
         LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags,
         LPVOID environment, LPCWSTR current_directory, STARTUPINFOW* startup,
         PROCESS_INFORMATION* process) {
        // The record is compared during the call, while the pointer to it is certainly valid. The
        // bytes are compared as a whole, so a single field other than cb that is not zero fails
        // the test.
        STARTUPINFOW expected = {};
        expected.cb = sizeof(expected);
        EXPECT_EQ(memcmp(startup, &expected, sizeof(expected)), 0);
        // Passing the call on starts the real child, which the wait and the record checked at the
        // end depend on.
        return ::CreateProcessW(application, command_line, process_security, thread_security,
                                inherit_handles, creation_flags, environment, current_directory,
                                startup, process);
      });
  const std::wstring program = scratch.SetupPath();
  CommandBuffer buffer;
  AssignString(buffer, (Quoted(program) + L" --a").c_str());
  const ExitStatus status = LaunchAndWait(program.c_str(), buffer, 1, 2, 3);
  EXPECT_TRUE(status.IsSuccess());

  ASSERT_EQ(fake.CreateProcessW.Count(), 1);
  const auto& [application, command_line, process_security, thread_security, inherit_handles,
               creation_flags, environment, current_directory, startup, process] =
      fake.CreateProcessW.Calls()[0];
  EXPECT_EQ(application, program.c_str()) << "named by its path, never searched for";
  EXPECT_EQ(command_line, buffer.Data());
  EXPECT_FALSE(inherit_handles) << "the child gets none of the installer's handles";
  EXPECT_EQ(creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_EQ(environment, nullptr) << "the installer's own environment";
  EXPECT_EQ(current_directory, nullptr) << "and current directory";
  ASSERT_EQ(fake.WaitForSingleObject.Count(), 1);
  EXPECT_EQ(std::get<1>(fake.WaitForSingleObject.Calls()[0]), INFINITE) << "no time limit";
  // CreateProcessW hands back a process handle and a thread handle, and each needs its own close.
  EXPECT_EQ(fake.CloseHandle.Count(), 2);
  EXPECT_EQ(scratch.Records(), std::vector<std::wstring>{Quoted(program) + L" --a"});
}

TEST(LaunchAndWait, ReportsAFailedWaitOrExitCodeWithItsError) {
  SetupScratch scratch;
  struct Row {
    const char* what;
    DWORD error;
    // A plain function pointer suffices because the lambdas capture nothing: the fake and the
    // error come in as arguments.
    void (*fail)(PlatformFake& fake, DWORD error);
  } rows[] = {
      {"wait failed", ERROR_INVALID_HANDLE,
       [](PlatformFake& fake, DWORD error) { fake.WaitForSingleObject.Fail(WAIT_FAILED, error); }},
      // Anything but WAIT_OBJECT_0 means the child was not seen to end.
      {"wait abandoned", ERROR_NOT_ENOUGH_MEMORY,
       [](PlatformFake& fake, DWORD error) {
         fake.WaitForSingleObject.Fail(WAIT_ABANDONED, error);
       }},
      {"no exit code", ERROR_ACCESS_DENIED,
       [](PlatformFake& fake, DWORD error) { fake.GetExitCodeProcess.Fail(FALSE, error); }},
  };
  // The child really ends with 3, so a result of 3 below would mean that the failed wait or query
  // had been ignored.
  SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", L"3");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new fake for each row keeps one row's forced failure and its call counts out of the next.
    PlatformFake fake;
    row.fail(fake, row.error);
    const ExitStatus status = Launch(scratch.SetupPath(), Quoted(scratch.SetupPath()));
    EXPECT_EQ(status.exit_code, WAIT_FOR_CHILD_FAILED);
    EXPECT_EQ(status.system_error, row.error);
    // The failure paths have to close the process and thread handles too.
    EXPECT_EQ(fake.CloseHandle.Count(), 2);
  }
}

}  // namespace
