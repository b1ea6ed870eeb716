// The stand-in setup is used by other tests and scripts too: its instructions must really work.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "setup/setup_launch.h"
#include "tests/support/setup_scratch.h"
#include "tests/support/client_state_key.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::DwordValue;
using client_state_test::StringValue;
using client_state_test::UniqueGuid;
using setup_test::BuildAndLaunchSetup;
using setup_test::SetupScratch;

TEST(FakeSetup, LeavesFilesAndClientStateValuesAsTold) {
  SetupScratch scratch;
  const std::wstring guid = UniqueGuid();
  ClientStateKey user_key(HKEY_CURRENT_USER, guid);
  ClientStateKey machine_key(HKEY_LOCAL_MACHINE, guid);
  SetupScratch::SetVariable(L"FAKE_SETUP_LEAVE_FILE", L"left behind.log");
  SetupScratch::SetVariable(
      L"FAKE_SETUP_REGISTRY",
      L"HKCU\\" + guid + L"\\InstallerResult=dword:1;HKLM\\" + guid + L"\\InstallerError=sz:a");
  SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", L"0x80000003");

  InstallerSettings settings;
  settings.forwarded_arguments = L"";
  const ExitStatus status = BuildAndLaunchSetup(settings, scratch.ArchivePath().c_str(),
                                                scratch.SetupPath().c_str(), false);
  EXPECT_EQ(status.exit_code, 0x80000003u);
  EXPECT_TRUE(FileExists(scratch.Path(L"left behind.log")));

  EXPECT_EQ(user_key.Value(L"InstallerResult"), DwordValue(1));
  EXPECT_EQ(machine_key.Value(L"InstallerError"), StringValue(L"a"));

  // A key that does not exist is an instruction it cannot carry out.
  SetupScratch::SetVariable(L"FAKE_SETUP_REGISTRY",
                            L"HKCU\\{5E7A0000-FFFF-4000-8000-000000000000}\\X=dword:1");
  EXPECT_EQ(BuildAndLaunchSetup(settings, scratch.ArchivePath().c_str(),
                                scratch.SetupPath().c_str(), false)
                .exit_code,
            0xFA5Eu);
}

// Without anything holding it, the directory it was started in is renamed (and put back: Wine,
// unlike Windows, renames a directory while a program in it runs); only its removal fails, on
// the files in it.
TEST(FakeSetup, TriesToSwapTheScratchDirectory) {
  SetupScratch scratch;
  const std::wstring report = scratch.Beside(L"swap.txt");
  SetupScratch::SetVariable(L"FAKE_SETUP_TRY_SWAP", report);
  InstallerSettings settings;
  settings.forwarded_arguments = L"";
  EXPECT_TRUE(BuildAndLaunchSetup(settings, scratch.ArchivePath().c_str(),
                                  scratch.SetupPath().c_str(), true)
                  .IsSuccess());
  EXPECT_EQ(ReadUtf16Lines(report), std::vector<std::wstring>{L"rename=0 remove=145"});
  EXPECT_TRUE(FileExists(scratch.SetupPath()));
}

}  // namespace
