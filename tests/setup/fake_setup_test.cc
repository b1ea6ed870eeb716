// The stand-in setup is used by other tests and scripts too: its instructions must really work.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "installer/settings.h"
#include "setup/setup_launch.h"
#include "tests/setup/setup_test_support.h"

namespace {

using setup_test::ClientStateKey;
using setup_test::Exists;
using setup_test::SetupScratch;
using setup_test::TestGuid;

// The instructions are all set before a single launch, and their traces are then read back: the
// exit code from LaunchSetup, the file from the scratch directory and the values from the
// registry.
TEST(FakeSetup, LeavesFilesAndClientStateValuesAsTold) {
  SetupScratch scratch;
  const std::wstring guid = TestGuid();
  ClientStateKey user_key(HKEY_CURRENT_USER, guid);
  ClientStateKey machine_key(HKEY_LOCAL_MACHINE, guid);
  // Registered so that the keys' teardown deletes them again.
  user_key.SetString(L"InstallerResult", L"");
  machine_key.SetString(L"InstallerError", L"");
  SetupScratch::SetVariable(L"FAKE_SETUP_LEAVE_FILE", L"left behind.log");
  SetupScratch::SetVariable(
      L"FAKE_SETUP_REGISTRY",
      L"HKCU\\" + guid + L"\\InstallerResult=dword:1;HKLM\\" + guid + L"\\InstallerError=sz:a");
  SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", L"0x80000003");

  InstallerSettings settings;
  settings.command_line = L"inst.exe";
  const ExitStatus status =
      LaunchSetup(settings, scratch.ArchivePath().c_str(), scratch.SetupPath().c_str(), false);
  EXPECT_EQ(status.exit_code, 0x80000003u);
  EXPECT_TRUE(Exists(scratch.Path(L"left behind.log")));

  DWORD type = 0;
  const DWORD one = 1;
  // The raw data is compared, so the number has to be stored as the four bytes 01 00 00 00.
  EXPECT_EQ(user_key.Get(L"InstallerResult", &type),
            std::vector<BYTE>(reinterpret_cast<const BYTE*>(&one),
                              reinterpret_cast<const BYTE*>(&one) + 4));
  // The value was registered as a string, so the fake has to replace its type along with its data.
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  const wchar_t a[] = L"a";
  // sizeof(a) counts the letter and its null, four bytes in all, so the string must be stored with
  // its terminator.
  EXPECT_EQ(machine_key.Get(L"InstallerError", &type),
            std::vector<BYTE>(reinterpret_cast<const BYTE*>(a),
                              reinterpret_cast<const BYTE*>(a) + sizeof(a)));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  // A key that does not exist is an instruction it cannot carry out.
  SetupScratch::SetVariable(L"FAKE_SETUP_REGISTRY",
                            L"HKCU\\{5E7A0000-FFFF-4000-8000-000000000000}\\X=dword:1");
  // FAKE_SETUP_EXIT_CODE is not changed in between, so getting 0xFA5E instead of 0x80000003 shows
  // that a failed instruction outranks the requested exit code.
  EXPECT_EQ(LaunchSetup(settings, scratch.ArchivePath().c_str(), scratch.SetupPath().c_str(), false)
                .exit_code,
            0xFA5Eu);
}

}  // namespace
