/*
 * Checks how the installer's settings are filled from four inputs: the command line, the
 * machine-install environment variable, resource 1 of a module and the cleanup value in the
 * registry. The first tests call ParseCommandLine directly with literal command lines. The later
 * ones go through InitializeSettings, which takes the process's command line and a module handle.
 * Environment, registry and platform calls are process-wide state, so scoped helpers and a
 * PlatformFake set them up, and the tables build a fresh InstallerSettings per row to keep one
 * result from leaking into the next.
 */
#include "installer/read_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cleanup_value.h"
#include "tests/support/platform_fake.h"
#include "tests/support/test_environment.h"
#include "text/command_line.h"

namespace {

// One command line and the outcome expected of it. The settings are not checked for a beta flag:
// beta shows only in which app_guid is chosen.
struct SwitchRow {
  const wchar_t* command_line;
  bool system_level;
  bool beta;
  bool unsupported;
};

TEST(ParseCommandLine, AppliesWholeSwitchesIgnoringCase) {
  // Null leaves the variable unset. A value of 1 inherited from the environment would turn on
  // system_level in the rows that expect it off.
  ScopedEnvironmentVariable no_machine(kMachineInstallVariable, nullptr);
  const SwitchRow rows[] = {
      {L"installer.exe", false, false, false},
      {L"installer.exe --SYSTEM-LEVEL", true, false, false},
      {L"installer.exe --system-level=1", false, false, false},
      {L"installer.exe -system-level", false, false, false},
      {L"--system-level", false, false, false},  // the program name is never a switch
      {L"\"C:\\x y\\installer.exe\" --Quorva-Beta --quorva-beta", false, true, false},
      {L"installer.exe --cleanup", false, false, true},
      {L"installer.exe --system-level --VANTLE-FRAME --quorva-beta", true, true, true},
      {L"installer.exe --quorva-beta other \"--cleanup\"", false, true, true},
      {L"installer.exe --cleanup=1 --vantle-frame2", false, false, false},
  };
  for (const SwitchRow& row : rows) {
    InstallerSettings settings;
    // An unsupported switch does not fail the parse or stop the scan: the row with --VANTLE-FRAME
    // still gets system_level and the beta guid from the switches around it. RunInstaller turns
    // the flag into its exit code.
    ASSERT_TRUE(ParseCommandLine(settings, row.command_line));
    EXPECT_EQ(settings.forwarded_arguments, AfterProgramName(row.command_line));
    EXPECT_EQ(settings.system_level, row.system_level) << row.command_line;
    EXPECT_STREQ(settings.app_guid, row.beta ? L"{9D3B6A17-52E8-4C0F-B7A1-3E6F0C92D845}"
                                             : L"{4F7A2E91-0B3C-4D58-9E26-71C8A5D3B0F4}")
        << row.command_line;
    EXPECT_EQ(settings.unsupported_switch, row.unsupported) << row.command_line;
  }
}

// Splitting loads the shell library (by its full path: tests/platform/system_library_test.cc). A
// command line with nothing but blanks after the program's name holds no switch and is not split;
// the machine variable is read all the same.
TEST(ParseCommandLine, SplitsOnlyACommandLineWithArguments) {
  // No row carries --system-level, so system_level can come out true only through this variable,
  // including in the rows that are never split.
  ScopedEnvironmentVariable machine(kMachineInstallVariable, L"1");
  // What counts is where the program's name ends. A closing quote ends it even with no blank after
  // it, so the text joined to it is an argument, while a leading blank ends an empty name and
  // makes installer.exe itself an argument.
  const struct {
    const wchar_t* command_line;
    bool split;
  } rows[] = {
      {L"installer.exe", false},
      {L"\"C:\\a b\\installer.exe\"  \t", false},
      {L"", false},
      {L"\"C:\\a b\\installer.exe --quorva-beta", false},  // no closing quote: all one name
      {L"installer.exe --quorva-beta", true},
      {L"\"C:\\a b\\installer.exe\"--quorva-beta", true},
      {L" installer.exe", true},
  };
  for (const auto& row : rows) {
    // A fresh fake per row starts the counts at zero. It lets the calls through, so rows that
    // split really do load the library and look up the splitter, once each.
    PlatformFake fake;
    InstallerSettings settings;
    ASSERT_TRUE(ParseCommandLine(settings, row.command_line)) << row.command_line;
    EXPECT_EQ(fake.LoadLibraryExW.Count(), row.split ? 1 : 0) << row.command_line;
    EXPECT_EQ(fake.GetProcAddress.Count(), row.split ? 1 : 0) << row.command_line;
    EXPECT_EQ(settings.arguments == nullptr, !row.split) << row.command_line;
    EXPECT_TRUE(settings.system_level) << row.command_line;
  }
}

TEST(ParseCommandLine, MachineInstallVariableCountsOnlyAsTheSingleDigitOne) {
  const struct {
    const wchar_t* value;
    bool system_level;
  } rows[] = {{L"1", true}, {L"0", false}, {L"11", false}, {L"", false}, {nullptr, false}};
  for (const auto& row : rows) {
    ScopedEnvironmentVariable variable(kMachineInstallVariable, row.value);
    InstallerSettings settings;
    ASSERT_TRUE(ParseCommandLine(settings, L"installer.exe"));
    EXPECT_EQ(settings.system_level, row.system_level) << (row.value ? row.value : L"(unset)");
  }
}

TEST(ParseCommandLine, MachineInstallVariableIsNotReadWithTheSwitch) {
  // With the variable also at 1, system_level would be true whether or not it was read. Only the
  // call count below shows that the switch makes the read unnecessary.
  ScopedEnvironmentVariable variable(kMachineInstallVariable, L"1");
  PlatformFake fake;
  InstallerSettings settings;
  ASSERT_TRUE(ParseCommandLine(settings, L"installer.exe --system-level"));
  EXPECT_TRUE(settings.system_level);
  EXPECT_EQ(fake.GetEnvironmentVariableW.Count(), 0);
}

TEST(InitializeSettings, FailedSplitKeepsItsErrorAndTheDefaults) {
  // Both this variable and the switch below ask for a system-level install, so the false expected
  // at the end proves that neither was applied after the failed split.
  ScopedEnvironmentVariable variable(kMachineInstallVariable, L"1");
  PlatformFake fake;
  fake.GetCommandLineW.Replace(
      [] { return const_cast<wchar_t*>(L"installer.exe --system-level --quorva-beta"); });
  fake.GetProcAddress.Fail(nullptr, ERROR_PROC_NOT_FOUND);
  InstallerSettings settings;
  // A marker that the failure does not produce, so the error read afterwards must have been set
  // during the call and still be in place when it returns.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(InitializeSettings(settings, GetModuleHandleW(nullptr)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_FALSE(settings.system_level);
  EXPECT_STREQ(settings.app_guid, kStableAppGuid);
  // Set even though the split failed, and it begins right after the program's name, so the blank
  // before the first switch is kept.
  EXPECT_STREQ(settings.forwarded_arguments, L" --system-level --quorva-beta");
  EXPECT_EQ(fake.GetEnvironmentVariableW.Count(), 0);
}

// Resource-only modules built beside the tests, each with one shape of resource 1, mapped as the
// installer's own image is. A quote or a final backslash would end or escape the closing quote
// of the switch that carries the version to setup.
TEST(PreviousVersion, OnlyATextEndingInItsTerminatorIsAVersion) {
  const struct {
    const wchar_t* module_name;
    const wchar_t* version;  // null: none
  } rows[] = {
      {L"previous_version_text.dll", L"12.0.6099.71"},
      {L"previous_version_inner_nul.dll", L"12.0"},  // an inner NUL ends the text
      {L"previous_version_empty_text.dll", L""},     // a lone terminator is an empty version
      {L"previous_version_unterminated.dll", nullptr},
      {L"previous_version_odd_size.dll", nullptr},
      {L"previous_version_zero_bytes.dll", nullptr},
      {L"previous_version_other_id.dll", nullptr},
      {L"previous_version_quote.dll", nullptr},      // 12.0.1"x
      {L"previous_version_backslash.dll", nullptr},  // 12.0.1\ with its final backslash
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Narrow(row.module_name));
    // This flag maps the file as an image but neither runs its entry point nor loads its imports.
    HMODULE module = LoadLibraryExW((BinaryDirectory() + row.module_name).c_str(), nullptr,
                                    DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr);
    InstallerSettings settings;
    // A missing or malformed version is not an error: initialization succeeds and previous_version
    // stays null, which differs from the non-null empty text of a lone terminator.
    EXPECT_TRUE(InitializeSettings(settings, module));
    if (row.version == nullptr) {
      EXPECT_EQ(settings.previous_version, nullptr);
    } else {
      ASSERT_NE(settings.previous_version, nullptr);
      EXPECT_STREQ(settings.previous_version, row.version);
    }
    // Unmapped only after the comparisons, because previous_version is a bare pointer that may lie
    // inside the module.
    FreeLibrary(module);
  }
}

// The cleanup value lives in the real registry of the test prefix.
class CleanupValue : public ::testing::Test {
 protected:
  // The size is in bytes and independent of the data's length, which lets a row store text without
  // its terminator.
  void Store(DWORD type, const void* data, DWORD size) { value_.Set(type, data, size); }
  // Runs a whole initialization each time, so every call sees the value as it is stored at that
  // moment. It uses EXPECT_TRUE because the ASSERT macros need a function that returns void.
  bool RemovesFiles() {
    InstallerSettings settings;
    EXPECT_TRUE(InitializeSettings(settings, GetModuleHandleW(nullptr)));
    return settings.remove_extracted_files;
  }

  ScopedCleanupValue value_;
};

TEST_F(CleanupValue, OnlyTheSingleDigitZeroKeepsTheFiles) {
  // Has to come before the first Store, while the value is still absent.
  EXPECT_TRUE(RemovesFiles()) << "missing value";
  const DWORD zero = 0;
  // A unit is two bytes, so "0" takes 4 with its terminator and 2 without, and "00" takes 6. Both
  // the type and the text must match: a numeric zero or an expandable "0" still removes the files,
  // as removal is the default.
  const struct {
    const char* label;
    DWORD type;
    const void* data;
    DWORD size;
    bool removes;
  } rows[] = {
      {"\"0\" with its terminator", REG_SZ, L"0", 4, false},
      {"\"0\" stored without its terminator", REG_SZ, L"0", 2, false},
      {"\"1\"", REG_SZ, L"1", 4, true},
      {"\"00\" does not fit two units", REG_SZ, L"00", 6, true},
      {"empty text", REG_SZ, L"", 2, true},
      {"zero bytes", REG_SZ, L"", 0, true},
      {"REG_DWORD 0", REG_DWORD, &zero, 4, true},
      {"REG_EXPAND_SZ \"0\"", REG_EXPAND_SZ, L"0", 4, true},
  };
  for (const auto& row : rows) {
    Store(row.type, row.data, row.size);
    EXPECT_EQ(RemovesFiles(), row.removes) << row.label;
  }
}

}  // namespace
