#pragma once

// Shared fixtures for the setup hand-off tests: a scratch directory holding a copy of the fake
// setup program, the fake's instructions and its record.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exit_status.h"
#include "core/settings.h"
#include "setup/setup_launch.h"
#include "tests/support/test_environment.h"

namespace setup_test {

inline std::wstring FakeSetupProgram() { return BinaryDirectory() + L"fake_setup.exe"; }

constexpr const wchar_t* kFakeSetupVariables[] = {
    L"FAKE_SETUP_RECORD",       L"FAKE_SETUP_EXIT_CODE",  L"FAKE_SETUP_UPDATE_EXIT_CODE",
    L"FAKE_SETUP_UPDATE_WRITE", L"FAKE_SETUP_LEAVE_FILE", L"FAKE_SETUP_REGISTRY",
    L"FAKE_SETUP_TRY_SWAP"};

// A fresh directory with a blank in its name, holding the fake setup as "setup.exe"; the fake's
// instructions are cleared before and after, and its record goes to a file beside the directory
// (so that removing the directory's contents never touches it).
class SetupScratch {
 public:
  SetupScratch()
      : directory_(MakeTemporaryDirectory(root_.Path(), L"setup test ")),
        record_(Beside(L"record.txt")) {
    EXPECT_TRUE(CopyFileW(FakeSetupProgram().c_str(), SetupPath().c_str(), FALSE));
    ClearInstructions();
    SetVariable(L"FAKE_SETUP_RECORD", record_);
  }
  ~SetupScratch() { ClearInstructions(); }
  SetupScratch(const SetupScratch&) = delete;
  SetupScratch& operator=(const SetupScratch&) = delete;

  static void SetVariable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.c_str());
  }

  // Ends in a backslash.
  const std::wstring& Directory() const { return directory_; }
  std::wstring Path(const std::wstring& name) const { return directory_ + name; }
  // A path beside the directory, in the same temporary folder.
  std::wstring Beside(const std::wstring& name) const { return root_.Path() + name; }
  std::wstring SetupPath() const { return Path(L"setup.exe"); }
  std::wstring ArchivePath() const { return Path(L"BROWSER.PACKED.7Z"); }

  // One command line per invocation of the fake, in order.
  std::vector<std::wstring> Records() const { return ReadUtf16Lines(record_); }

 private:
  static void ClearInstructions() {
    for (const wchar_t* name : kFakeSetupVariables) SetEnvironmentVariableW(name, nullptr);
  }

  TemporaryDirectory root_;
  std::wstring directory_;
  std::wstring record_;
};

// The install step as the run takes it: setup's command line is built, and setup started with it
// only when it fits.
inline ExitStatus BuildAndLaunchSetup(const InstallerSettings& settings,
                                      const wchar_t* archive_path, const wchar_t* setup_path,
                                      bool archive_is_b7) {
  CommandBuffer command_line;
  const ExitStatus status =
      BuildSetupCommandLine(command_line, settings, archive_path, setup_path, archive_is_b7);
  if (!status.IsSuccess()) return status;
  return LaunchSetup(setup_path, command_line);
}

}  // namespace setup_test
