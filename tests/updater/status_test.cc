/*
 * Checks the notes left for the updater in the client-state key: the "-full" suffix on ap, the
 * three values that describe a failure, and the retry count stored on success. A test points its
 * settings at a key of its own, calls the operations and reads the values back through the
 * fixture. No return value is looked at, so the stored values and the recorded opens and closes
 * are the only evidence. Each operation opens and closes the key for itself, and none of them
 * creates a missing key.
 */
#include "updater/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/platform_fake.h"
#include "tests/support/client_state_key.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::DwordValue;
using client_state_test::RawValue;
using client_state_test::StringValue;
using client_state_test::UniqueGuid;

// Installer settings aimed at one fixture's key; the remaining members keep their defaults.
struct Settings : InstallerSettings {
  Settings(const ClientStateKey& state, bool machine) {
    // The text belongs to the fixture, so the fixture is declared before the settings and outlives
    // them.
    app_guid = state.Guid().c_str();
    system_level = machine;
  }
};

TEST(UpdaterNotes, ProductWithoutClientStateKeyGetsNothing) {
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine ? "machine" : "user");
    HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    ClientStateKey absent(root, UniqueGuid(), KEY_WOW64_32KEY, /*create=*/false);
    Settings settings(absent, machine);
    // Each operation opens the key on its own, so each one gets its chance to create it by
    // mistake.
    MarkFullInstallerRequested(settings);
    RecordFailureStatus(settings, ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5));
    RecordSuccessStatus(settings, 3);
    EXPECT_FALSE(client_state_test::KeyExists(root, absent.Path(), KEY_WOW64_32KEY));
    EXPECT_FALSE(client_state_test::KeyExists(root, absent.Path(), KEY_WOW64_64KEY));
  }
}

TEST(UpdaterNotes, RootAndGuidChooseTheKey) {
  // Both roots get the same name, which leaves system_level as the only thing that tells the two
  // keys apart.
  const std::wstring guid = UniqueGuid();
  ClientStateKey user(HKEY_CURRENT_USER, guid);
  ClientStateKey machine(HKEY_LOCAL_MACHINE, guid);
  // This name is a fixed one, so unlike the others the key may already exist, and an ap value left
  // in it would spoil the last check.
  ClientStateKey beta(HKEY_CURRENT_USER, kBetaAppGuid);
  ASSERT_FALSE(beta.Value(L"ap").has_value()) << "the test prefix should hold no beta state";

  Settings machine_settings(machine, true);
  MarkFullInstallerRequested(machine_settings);
  RecordFailureStatus(machine_settings, ExitStatus(3));
  EXPECT_EQ(machine.Value(L"ap"), StringValue(L"-full"));
  EXPECT_EQ(machine.Value(L"InstallerError"), DwordValue(3));
  EXPECT_EQ(user.ValueCount(), 0u);

  Settings user_settings(user, false);
  RecordSuccessStatus(user_settings, 0);
  EXPECT_EQ(user.Value(L"InstallerExtraCode1"), DwordValue(0x30000));
  // ExitStatus(3) carries no system error, so the failure stored 0 here. A success note sent to
  // the wrong root would have turned it into 0x30000.
  EXPECT_EQ(machine.Value(L"InstallerExtraCode1"), DwordValue(0)) << "left as the failure wrote it";

  InstallerSettings beta_settings;
  beta_settings.app_guid = kBetaAppGuid;
  MarkFullInstallerRequested(beta_settings);
  EXPECT_EQ(beta.Value(L"ap"), StringValue(L"-full"));
  // The one value is the success note; the beta note did not land in this key.
  EXPECT_EQ(user.ValueCount(), 1u);
}

TEST(UpdaterNotes, EachOperationOpensForReadWriteAndClosesAgain) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  PlatformFake fake;
  MarkFullInstallerRequested(settings);
  RecordFailureStatus(settings, ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5));
  RecordSuccessStatus(settings, 1);
  ASSERT_EQ(fake.RegOpenKeyExW.Count(), 3);
  for (const auto& open : fake.RegOpenKeyExW.Calls()) {
    // Read access is needed besides write access, because what ap and InstallerResult already hold
    // decides whether anything is written.
    EXPECT_EQ(std::get<3>(open),
              static_cast<REGSAM>(KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY));
  }
  EXPECT_EQ(fake.RegCloseKey.Count(), 3);
}

struct ApCase {
  const char* label;
  std::optional<RawValue> before;
  std::optional<RawValue> after;  // nullopt: unchanged
};

TEST(MarkFullInstallerRequested, AppendsTheSuffixOnceToAPlainText) {
  const std::wstring text122(122, L'c');
  const std::wstring text123(123, L'c');
  const DWORD number = 7;
  // Only a REG_SZ is extended, and the suffix counts only at the end, in any case. The longest
  // result is 127 units: 122 + 5 fit, while 123 + 5 = 128 do not, and then the old text stays
  // whole instead of being cut.
  const ApCase cases[] = {
      {"missing", std::nullopt, StringValue(L"-full")},
      {"empty", StringValue(L""), StringValue(L"-full")},
      {"other text", StringValue(L"x64-stable"), StringValue(L"x64-stable-full")},
      {"suffix", StringValue(L"-full"), std::nullopt},
      {"suffix, other case", StringValue(L"x64-beta-FuLL"), std::nullopt},
      {"suffix not at the end", StringValue(L"-full-beta"), StringValue(L"-full-beta-full")},
      {"almost a suffix", StringValue(L"-ful"), StringValue(L"-ful-full")},
      {"122 units", StringValue(text122), StringValue(text122 + L"-full")},
      {"123 units", StringValue(text123), std::nullopt},
      {"too long to read", StringValue(std::wstring(200, L'c')), std::nullopt},
      {"expandable", StringValue(L"x64-stable", REG_EXPAND_SZ), std::nullopt},
      {"number", DwordValue(number), std::nullopt},
  };
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  for (const ApCase& row : cases) {
    SCOPED_TRACE(row.label);
    // The rows share one key, so the value of the row before has to go; for the first case this
    // also sets up the missing value.
    state.Delete(L"ap");
    if (row.before) state.Set(L"ap", *row.before);
    MarkFullInstallerRequested(settings);
    // No row expects a missing value afterwards: where after is empty, before is set.
    EXPECT_EQ(state.Value(L"ap"), row.after ? row.after : row.before);
    EXPECT_EQ(state.ValueCount(), 1u);
  }
}

struct FailureCase {
  const char* label;
  // What InstallerResult holds before the call; empty means that the value is missing.
  std::optional<RawValue> result_before;
  ExitStatus status;
  bool written;
};

TEST(RecordFailureStatus, WritesTheNoteUnlessSetupLeftOne) {
  // Only a complete REG_DWORD other than 0 counts as a note from setup and blocks all three
  // writes. Zero, text and a number of two bytes are overwritten, and 0x80000000 shows that a
  // single high bit is enough to block.
  const FailureCase cases[] = {
      {"no note yet", std::nullopt, ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5), true},
      {"setup exit code", std::nullopt, ExitStatus(3), true},
      {"result 0", DwordValue(0), ExitStatus(SETUP_LAUNCH_FAILED, 193), true},
      {"result as text", StringValue(L"2"), ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5), true},
      {"result too short", RawValue{REG_DWORD, {2, 0}}, ExitStatus(3), true},
      {"setup's own note", DwordValue(2), ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5), false},
      {"setup's own note, any bits", DwordValue(0x80000000u), ExitStatus(3), false},
  };
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.label);
    state.Delete(L"InstallerResult");
    // Old values are planted so that a blocked row can show they survive and a written row that
    // they are replaced.
    state.Set(L"InstallerError", DwordValue(77));
    state.Set(L"InstallerExtraCode1", DwordValue(9));
    if (row.result_before) state.Set(L"InstallerResult", *row.result_before);

    RecordFailureStatus(settings, row.status);
    if (row.written) {
      EXPECT_EQ(state.Value(L"InstallerResult"), DwordValue(1));
      EXPECT_EQ(state.Value(L"InstallerError"), DwordValue(row.status.exit_code));
      EXPECT_EQ(state.Value(L"InstallerExtraCode1"), DwordValue(row.status.system_error));
    } else {
      EXPECT_EQ(state.Value(L"InstallerResult"), row.result_before);
      EXPECT_EQ(state.Value(L"InstallerError"), DwordValue(77));
      EXPECT_EQ(state.Value(L"InstallerExtraCode1"), DwordValue(9));
    }
  }
}

TEST(RecordFailureStatus, SuccessWritesNothingWhateverTheSystemError) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  // The exit code alone decides: with 0, a system error of 5 is not a failure. Nothing is stored
  // at all, not even zeros.
  RecordFailureStatus(settings, ExitStatus(0, 5));
  RecordFailureStatus(settings, ExitStatus(0, 0));
  EXPECT_EQ(state.ValueCount(), 0u);
}

TEST(RecordFailureStatus, AFailedWriteDoesNotHoldBackTheNext) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  PlatformFake fake;
  // A write refused for one value alone cannot be arranged on the real registry.
  fake.RegSetValueExW.Fail(ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 1, 1);
  RecordFailureStatus(settings, ExitStatus(ARCHIVE_EXTRACTION_FAILED, 5));
  // The refused write is the one for InstallerResult, so this test relies on that value being
  // written first.
  EXPECT_FALSE(state.Value(L"InstallerResult").has_value());
  EXPECT_EQ(state.Value(L"InstallerError"), DwordValue(ARCHIVE_EXTRACTION_FAILED));
  EXPECT_EQ(state.Value(L"InstallerExtraCode1"), DwordValue(5));
}

TEST(RecordSuccessStatus, CountsRetriesOfTheMostStubbornRemoval) {
  const struct {
    int32_t attempts;
    DWORD note;
  } cases[] = {
      {0, 0x30000},       {1, 0x30000},       {2, 0x30001},
      {5, 0x30004},       {-1, 0x30000},      {INT32_MIN, 0x30000},
      {0x10001, 0x30000}, {0x10002, 0x30001}, {INT32_MAX, 0x3FFFE},
  };
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  Settings settings(state, false);
  state.Set(L"InstallerResult", DwordValue(2));
  state.Set(L"InstallerError", DwordValue(77));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.attempts);
    // Several rows expect the same note, so the value is reset to show that each call really
    // writes it.
    state.Set(L"InstallerExtraCode1", DwordValue(9));
    RecordSuccessStatus(settings, row.attempts);
    EXPECT_EQ(state.Value(L"InstallerExtraCode1"), DwordValue(row.note));
  }
  // The success note is one value; what an earlier run or setup left stays.
  EXPECT_EQ(state.Value(L"InstallerResult"), DwordValue(2));
  EXPECT_EQ(state.Value(L"InstallerError"), DwordValue(77));
  EXPECT_EQ(state.ValueCount(), 3u);
}

}  // namespace
