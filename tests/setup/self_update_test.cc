/*
 * Tests how an already installed setup is found through the registry and run to turn a setup
 * resource into a new setup program. FindInstalledSetup reads UninstallString, checks it against
 * the previous version and strips surrounding quotes; UpdateSetupFromInstalled then starts that
 * program with the forwarded arguments. The setup path passed in shows how far a run got: it names
 * the new setup after success, is empty after a started or attempted launch that failed, and still
 * names the resource when the run was refused earlier. The last test also hands what is left to
 * RemoveExtractedFiles. A fake setup plays the installed program and records its command lines.
 */
#include "setup/self_update.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/settings.h"
#include "scratch/removal.h"
#include "scratch/scratch_directory.h"
#include "setup/setup_launch.h"
#include "tests/support/setup_scratch.h"
#include "text/command_line.h"
#include "tests/support/client_state_key.h"
#include "tests/support/held_after_child_ends.h"
#include "tests/support/platform_fake.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::StringValue;
using client_state_test::UniqueGuid;
using setup_test::BuildAndLaunchSetup;
using setup_test::SetupScratch;

struct Found {
  ExitStatus status;
  std::wstring path;
};

// Runs FindInstalledSetup on a path buffer that already holds text. The row whose value is just
// two quotes expects an empty path, so it passes only if the function really writes its result.
Found Find(bool system_level, const std::wstring& guid, const wchar_t* previous_version) {
  PathBuffer path;
  AssignString(path, L"untouched");
  Found found;
  found.status = FindInstalledSetup(system_level, guid.c_str(), previous_version, path.Data(),
                                    PathBuffer::kCapacity);
  found.path = path.Data();
  return found;
}

TEST(FindInstalledSetup, TakesTheSetupPathFromUninstallString) {
  const std::wstring guid = UniqueGuid();
  ClientStateKey key(HKEY_CURRENT_USER, guid);
  const std::wstring bare = L"C:\\Program Files\\Quorva\\11.2.5\\Installer\\setup.exe";
  struct Row {
    std::wstring value;
    // A null version skips the comparison, and an empty one matches every value in this table.
    // Otherwise the text is searched for in the raw value: "1.2" is found in "11.2.5" from its
    // second character on.
    const wchar_t* previous_version;
    uint32_t exit_code;
    // Rows that expect a mismatch leave this empty, and the loop does not compare it for them.
    std::wstring path;  // on success
  } rows[] = {
      {Quoted(bare), L"11.2.5", SUCCESS, bare},
      {bare, L"11.2.5", SUCCESS, bare},
      // Quotes go only when they surround the whole value.
      {L"\"" + bare, L"11.2.5", SUCCESS, L"\"" + bare},
      {Quoted(bare) + L" --uninstall", L"11.2.5", SUCCESS, Quoted(bare) + L" --uninstall"},
      {L"\"\"", nullptr, SUCCESS, L""},
      {L"\"", nullptr, SUCCESS, L"\""},
      // The version may sit anywhere, in any ASCII case, also inside a longer version, and is
      // looked for before the quotes go.
      {L"C:\\Quorva\\BETA-11.2.5\\setup.exe", L"beta-11.2", SUCCESS,
       L"C:\\Quorva\\BETA-11.2.5\\setup.exe"},
      {Quoted(bare), L"1.2", SUCCESS, bare},
      {Quoted(bare), L"\"C:\\Program", SUCCESS, bare},
      {Quoted(bare), L"", SUCCESS, bare},
      {Quoted(bare), nullptr, SUCCESS, bare},
      {Quoted(bare), L"11.2.6", INSTALLED_VERSION_MISMATCH, L""},
      {bare, L"setup.exe\"", INSTALLED_VERSION_MISMATCH, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "value: [" << row.value << "] version: ["
                 << (row.previous_version ? row.previous_version : L"none") << "]");
    // Each row overwrites the same value under one key, so the rows do not depend on their order.
    key.Set(L"UninstallString", StringValue(row.value));
    const Found found = Find(false, guid, row.previous_version);
    EXPECT_EQ(found.status.exit_code, row.exit_code);
    EXPECT_EQ(found.status.system_error, 0u);
    if (row.exit_code == SUCCESS) {
      EXPECT_EQ(found.path, row.path);
    }
  }
}

TEST(FindInstalledSetup, ReportsAnUnreadableValueWithTheReadError) {
  const std::wstring guid = UniqueGuid();
  {
    // No client-state key at all.
    const Found found = Find(false, guid, nullptr);
    EXPECT_EQ(found.status.exit_code, INSTALLED_SETUP_UNREADABLE);
    EXPECT_EQ(found.status.system_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  }
  // From here the test has a key but has not yet set UninstallString; the lookup must report the
  // same error as for a missing key.
  ClientStateKey key(HKEY_CURRENT_USER, guid);
  {
    const Found found = Find(false, guid, nullptr);
    EXPECT_EQ(found.status.exit_code, INSTALLED_SETUP_UNREADABLE);
    EXPECT_EQ(found.status.system_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  }
  const DWORD number = 7;
  const std::wstring expandable = L"%ProgramFiles%\\setup.exe";
  // The path has 3 + 300 + 10 = 313 characters, more than the path buffer takes, so the read has
  // to fail with ERROR_MORE_DATA rather than return a shortened path.
  const std::wstring too_long = L"C:\\" + std::wstring(300, L'a') + L"\\setup.exe";
  struct Row {
    DWORD type;
    const void* data;
    // The registry counts in bytes, so the string rows add one for the terminating null and
    // multiply by the size of wchar_t.
    DWORD size;
    uint32_t error;
  } rows[] = {
      {REG_DWORD, &number, sizeof(number), ERROR_NOT_SUPPORTED},
      {REG_EXPAND_SZ, expandable.c_str(),
       static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)), ERROR_NOT_SUPPORTED},
      {REG_SZ, too_long.c_str(), static_cast<DWORD>((too_long.size() + 1) * sizeof(wchar_t)),
       ERROR_MORE_DATA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type);
    // Writing the type and bytes directly allows values that are not plain strings. An expandable
    // string is refused like a number, not expanded.
    key.SetRaw(L"UninstallString", row.type, row.data, row.size);
    const Found found = Find(false, guid, nullptr);
    EXPECT_EQ(found.status.exit_code, INSTALLED_SETUP_UNREADABLE);
    EXPECT_EQ(found.status.system_error, row.error);
  }
}

TEST(FindInstalledSetup, LooksUnderTheRootAndGuidOfTheInstall) {
  ClientStateKey user_stable(HKEY_CURRENT_USER, kStableAppGuid);
  ClientStateKey user_beta(HKEY_CURRENT_USER, kBetaAppGuid);
  ClientStateKey machine_stable(HKEY_LOCAL_MACHINE, kStableAppGuid);
  // Each value spells out its own root and product, so a lookup that strays to another key returns
  // a visibly different path.
  user_stable.Set(L"UninstallString", StringValue(L"C:\\user\\stable\\setup.exe"));
  user_beta.Set(L"UninstallString", StringValue(L"C:\\user\\beta\\setup.exe"));
  machine_stable.Set(L"UninstallString", StringValue(L"C:\\machine\\stable\\setup.exe"));

  EXPECT_EQ(Find(false, kStableAppGuid, nullptr).path, L"C:\\user\\stable\\setup.exe");
  EXPECT_EQ(Find(false, kBetaAppGuid, nullptr).path, L"C:\\user\\beta\\setup.exe");
  // Only the system-level flag differs from the first lookup, and it alone moves the search from
  // HKEY_CURRENT_USER to HKEY_LOCAL_MACHINE.
  EXPECT_EQ(Find(true, kStableAppGuid, nullptr).path, L"C:\\machine\\stable\\setup.exe");
}

// A scratch directory holding the extracted setup resource, an installed product whose setup is
// the fake, and that product's client-state key.
class UpdateSetupTest : public testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so guid_ has to stay declared ahead
  // of key_, which is built from it.
  UpdateSetupTest() : guid_(UniqueGuid()), key_(HKEY_CURRENT_USER, guid_) {
    // The scratch directory comes with a fake at this path. It is deleted so that a file found
    // here later can only have been written by the update.
    DeleteFileW(scratch_.SetupPath().c_str());
    WriteWholeFile(resource_path(), "setup resource");
    // The directory name carries the version, which is how the installed path passes the check
    // against previous_version.
    installed_directory_ = scratch_.Path(L"Quorva 11.2.5");
    CreateDirectoryW(installed_directory_.c_str(), nullptr);
    installed_setup_ = installed_directory_ + L"\\setup.exe";
    CopyFileW(setup_test::FakeSetupProgram().c_str(), installed_setup_.c_str(), FALSE);
    key_.Set(L"UninstallString", StringValue(Quoted(installed_setup_)));
    settings_.app_guid = guid_.c_str();
    settings_.previous_version = L"11.2.5";
    settings_.forwarded_arguments = AfterProgramName(L"\"C:\\x\\inst.exe\"");
    AssignString(setup_path_, resource_path().c_str());
  }

  std::wstring resource_path() const { return scratch_.Path(L"SETUP.PACKED.7Z"); }
  std::wstring new_setup_path() const { return scratch_.SetupPath(); }

  // Both the setup path and the maximum are changed by the call. The maximum is set again on each
  // call, while setup_path_ and the resource file are not: a test that updates again after a
  // launch must restore those two itself.
  ExitStatus Update(int32_t initial_max = 0) {
    max_removal_attempts_ = initial_max;
    return UpdateSetupFromInstalled(settings_, setup_path_, new_setup_path().c_str(),
                                    max_removal_attempts_);
  }

  // Builds the part of the command line that comes before the forwarded arguments, in the exact
  // order and quoting the installed setup should receive.
  std::wstring UpdateCommandLine(const std::wstring& installed) const {
    return Quoted(installed) + L" --update-setup-exe=" + Quoted(resource_path()) +
           L" --new-setup-exe=" + Quoted(new_setup_path());
  }

  SetupScratch scratch_;
  std::wstring guid_;
  ClientStateKey key_;
  std::wstring installed_directory_;
  std::wstring installed_setup_;
  InstallerSettings settings_;
  PathBuffer setup_path_;
  int32_t max_removal_attempts_ = 0;
};

TEST_F(UpdateSetupTest, HasTheInstalledSetupWriteTheNewSetupAndStartsIt) {
  // The two spaces after the program name are deliberate: the records below must show both, since
  // arguments are forwarded unit for unit.
  settings_.forwarded_arguments =
      AfterProgramName(L"\"C:\\x\\inst.exe\"  --system-level --Quorva-Beta");
  const ExitStatus status = Update();
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(std::wstring(setup_path_.Data()), new_setup_path());
  EXPECT_TRUE(FileExists(new_setup_path()));
  EXPECT_FALSE(FileExists(resource_path()));
  // The resource went at the first attempt, which raises the maximum from 0 to 1.
  EXPECT_EQ(max_removal_attempts_, 1);

  // The run goes on with the new setup as with an extracted one.
  EXPECT_TRUE(
      BuildAndLaunchSetup(settings_, scratch_.ArchivePath().c_str(), setup_path_.Data(), true)
          .IsSuccess());
  const auto records = scratch_.Records();
  // The count is asserted first because both records are then read by index.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], UpdateCommandLine(installed_setup_) + L"  --system-level --Quorva-Beta");
  // The previous version is passed on only here; the update's own command line has no such switch.
  EXPECT_EQ(records[1], Quoted(new_setup_path()) + L" --install-archive=" +
                            Quoted(scratch_.ArchivePath()) +
                            L" --previous-version=\"11.2.5\"  --system-level --Quorva-Beta");
}

TEST_F(UpdateSetupTest, UsesABareUninstallStringAndForwardsAfterAClosingQuote) {
  key_.Set(L"UninstallString", StringValue(installed_setup_));
  settings_.previous_version = nullptr;
  // No space separates the closing quote from --cleanup, yet the record must contain one. Without
  // it the switch would run into the quoted path before it.
  settings_.forwarded_arguments = AfterProgramName(L"\"C:\\x\\inst.exe\"--cleanup");
  EXPECT_TRUE(Update().IsSuccess());
  EXPECT_EQ(scratch_.Records(),
            std::vector<std::wstring>{UpdateCommandLine(installed_setup_) + L" --cleanup"});
}

TEST_F(UpdateSetupTest, CountsTheRemovalOfTheResourceIntoTheMaximum) {
  {
    // A helper of the installed setup keeps the resource open after setup has ended.
    PlatformFake fake;
    // The path is supplied through a function, and the fake lives only in this block, so the hold
    // affects just this one update.
    HeldAfterChildEnds held(fake, [this] { return resource_path(); });
    EXPECT_TRUE(Update().IsSuccess());
    EXPECT_TRUE(held.WasHeld());
  }
  EXPECT_FALSE(FileExists(resource_path()));
  // One attempt fails while the file is held and the next succeeds, which makes 2.
  EXPECT_EQ(max_removal_attempts_, 2);

  // The maximum is never lowered.
  WriteWholeFile(resource_path(), "setup resource");
  // The first update left setup_path_ naming the new setup, so it must point at the resource
  // again, or the second run would be given the wrong input.
  AssignString(setup_path_, resource_path().c_str());
  EXPECT_TRUE(Update(50).IsSuccess());
  // This removal needs fewer than 50 attempts, and the larger earlier figure has to survive.
  EXPECT_EQ(max_removal_attempts_, 50);
}

TEST_F(UpdateSetupTest, FailsWithoutStartingWhenTheInstalledSetupCannotBeFound) {
  struct Row {
    const wchar_t* guid_override;  // a product without a client-state key
    const wchar_t* previous_version;
    uint32_t exit_code;
    uint32_t system_error;
  } rows[] = {
      {L"{5E7A0000-FFFF-4000-8000-000000000000}", L"11.2.5", INSTALLED_SETUP_UNREADABLE,
       ERROR_FILE_NOT_FOUND},
      {nullptr, L"11.2.6", INSTALLED_VERSION_MISMATCH, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.exit_code);
    // The override names a product that has no key, which makes the read fail. The other row keeps
    // the real key and fails on the version instead.
    settings_.app_guid = row.guid_override ? row.guid_override : guid_.c_str();
    settings_.previous_version = row.previous_version;
    AssignString(setup_path_, resource_path().c_str());
    max_removal_attempts_ = 0;
    const ExitStatus status = Update();
    EXPECT_EQ(status.exit_code, row.exit_code);
    // A mismatch is the installer's own finding, not a failed system call, so its error is 0.
    EXPECT_EQ(status.system_error, row.system_error);
    // The resource is left to the run's final removal, which the setup path still leads to.
    EXPECT_EQ(std::wstring(setup_path_.Data()), resource_path());
    EXPECT_TRUE(FileExists(resource_path()));
    EXPECT_EQ(max_removal_attempts_, 0);
  }
  // The fake records each start, so an empty list shows that both rows were refused before a
  // launch.
  EXPECT_TRUE(scratch_.Records().empty());
}

TEST_F(UpdateSetupTest, RefusesACommandLineThatDoesNotFit) {
  // The name alone takes 1000 units. With the program, the resource path and the switches added,
  // the command line passes its limit of 1039.
  const std::wstring new_setup = scratch_.Path(std::wstring(1000, L'n'));
  max_removal_attempts_ = 0;
  // Update() always passes the normal new setup path, so the function is called directly here.
  const ExitStatus status =
      UpdateSetupFromInstalled(settings_, setup_path_, new_setup.c_str(), max_removal_attempts_);
  EXPECT_EQ(status.exit_code, COMMAND_LINE_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(std::wstring(setup_path_.Data()), resource_path());
  EXPECT_TRUE(FileExists(resource_path()));
  EXPECT_TRUE(scratch_.Records().empty());
}

// Forwarded arguments that fit exactly go through unit for unit; one unit more and the installed
// setup is not started.
TEST_F(UpdateSetupTest, RefusesForwardedArgumentsThatDoNotFit) {
  const std::wstring fixed = UpdateCommandLine(installed_setup_);
  const std::wstring arguments = L" --system-level --x=";
  // The padding brings the whole command line to exactly 1039 units. The arguments take 20, so
  // with a fixed part of 300 it is 1039 - 300 - 20 = 719 letters. The subtraction is unsigned, so
  // the fixed part must not exceed 1019 units; it contains three paths below the scratch
  // directory.
  const std::wstring fits = arguments + std::wstring(1039 - fixed.size() - arguments.size(), L'a');
  // AfterProgramName drops the unquoted program name and leaves the arguments with their leading
  // space, so exactly `fits` is forwarded.
  const std::wstring raw_fits = L"inst.exe" + fits;
  const std::wstring raw_too_long = raw_fits + L"a";

  // The long line goes first because a refusal leaves the resource and setup_path_ as they were,
  // and the fitting run can follow without a reset.
  settings_.forwarded_arguments = AfterProgramName(raw_too_long.c_str());
  ExitStatus status = Update();
  EXPECT_EQ(status.exit_code, COMMAND_LINE_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(std::wstring(setup_path_.Data()), resource_path());
  EXPECT_TRUE(scratch_.Records().empty());

  settings_.forwarded_arguments = AfterProgramName(raw_fits.c_str());
  EXPECT_TRUE(Update().IsSuccess());
  const auto records = scratch_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], fixed + fits);
  EXPECT_EQ(records[0].size(), 1039u);
}

TEST_F(UpdateSetupTest, ReportsAnInstalledSetupThatCannotStart) {
  WriteWholeFile(installed_directory_ + L"\\notes.txt", "text");
  // The value made of two quotes contains no version. With one set, that row would end as a
  // mismatch before any launch was tried.
  settings_.previous_version = nullptr;
  struct Row {
    std::wstring value;
    // Where the path is malformed, the test does not fix which of the three start failures Windows
    // reports, so each of them is accepted.
    std::vector<uint32_t> exit_codes;  // any of these
    uint32_t system_error;             // checked when not ~0
  } rows[] = {
      {Quoted(installed_directory_ + L"\\absent.exe"),
       {SETUP_UPDATE_FILE_NOT_FOUND},
       INVALID_FILE_ATTRIBUTES},
      {Quoted(installed_directory_ + L"\\absent\\setup.exe"),
       {SETUP_UPDATE_PATH_NOT_FOUND},
       INVALID_FILE_ATTRIBUTES},
      {Quoted(installed_directory_ + L"\\notes.txt"),
       {SETUP_UPDATE_LAUNCH_FAILED},
       ERROR_BAD_EXE_FORMAT},
      // Kept as it is, the quote becomes part of the program path, which cannot start.
      {L"\"" + installed_setup_,
       {SETUP_UPDATE_FILE_NOT_FOUND, SETUP_UPDATE_PATH_NOT_FOUND, SETUP_UPDATE_LAUNCH_FAILED},
       ~0u},
      {Quoted(installed_setup_) + L" --x",
       {SETUP_UPDATE_FILE_NOT_FOUND, SETUP_UPDATE_PATH_NOT_FOUND, SETUP_UPDATE_LAUNCH_FAILED},
       ~0u},
      {L"\"\"",
       {SETUP_UPDATE_FILE_NOT_FOUND, SETUP_UPDATE_PATH_NOT_FOUND, SETUP_UPDATE_LAUNCH_FAILED},
       ~0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "value: [" << row.value << "]");
    key_.Set(L"UninstallString", StringValue(row.value));
    // Every row ends with the resource removed and setup_path_ empty, so both are put back before
    // the next one.
    WriteWholeFile(resource_path(), "setup resource");
    AssignString(setup_path_, resource_path().c_str());
    const ExitStatus status = Update();
    EXPECT_THAT(row.exit_codes, testing::Contains(status.exit_code));
    if (row.system_error != ~0u) {
      EXPECT_EQ(status.system_error, row.system_error);
    }
    // The resource is already gone, and an empty path gives the final removal nothing more to
    // delete.
    EXPECT_EQ(setup_path_.Data()[0], L'\0');
    // The resource goes whether or not the installed setup could be started.
    EXPECT_FALSE(FileExists(resource_path()));
    EXPECT_EQ(max_removal_attempts_, 1);
  }
  EXPECT_TRUE(scratch_.Records().empty());
}

TEST_F(UpdateSetupTest, FailsWithTheExitCodeOfAFailingInstalledSetup) {
  // The fake has a separate exit code for its update run. With writing turned off as well, the run
  // fails and leaves no new setup.
  SetupScratch::SetVariable(L"FAKE_SETUP_UPDATE_EXIT_CODE", L"7");
  SetupScratch::SetVariable(L"FAKE_SETUP_UPDATE_WRITE", L"none");
  const ExitStatus status = Update();
  EXPECT_EQ(status.exit_code, 7u);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(setup_path_.Data()[0], L'\0');
  EXPECT_FALSE(FileExists(resource_path()));
  // One record tells this failure from a refused start: the installed setup did run, and the 7 is
  // its own exit code.
  EXPECT_EQ(scratch_.Records().size(), 1u);
}

TEST_F(UpdateSetupTest, ANewSetupThatWasNeverWrittenFailsToStart) {
  SetupScratch::SetVariable(L"FAKE_SETUP_UPDATE_WRITE", L"none");
  // The update succeeds on the exit code alone, so a new setup that was not written goes unnoticed
  // until it is launched.
  ASSERT_TRUE(Update().IsSuccess());
  ASSERT_EQ(std::wstring(setup_path_.Data()), new_setup_path());
  const ExitStatus status =
      BuildAndLaunchSetup(settings_, scratch_.ArchivePath().c_str(), setup_path_.Data(), true);
  // The code is the one for launching the new setup, not SETUP_UPDATE_FILE_NOT_FOUND, which stands
  // for a missing installed setup.
  EXPECT_EQ(status.exit_code, SETUP_FILE_NOT_FOUND);
  EXPECT_EQ(status.system_error, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(scratch_.Records().size(), 1u);
}

// A self-update that fails leaves the run nothing to wait for: whether or not the installed setup
// was started, the final removal takes the archive, the update input and the scratch directory,
// each at its first attempt.
TEST_F(UpdateSetupTest, FailedUpdateLeavesNothingBehindForTheFinalRemoval) {
  WriteWholeFile(installed_directory_ + L"\\notes.txt", "text");
  // The arguments take 1005 units and the two update switches 37, so at 1042 the line is over the
  // limit of 1039 before any path is added. The string has a name because a row keeps a pointer
  // into it.
  const std::wstring long_arguments = L"inst.exe --x=" + std::wstring(1000, L'x');
  struct Row {
    const char* what;
    uint32_t exit_code;
    const wchar_t* app_guid;  // null: the product's own key
    const wchar_t* previous_version;
    std::wstring uninstall_string;  // empty: the installed fake
    const wchar_t* command_line;
  } rows[] = {
      {"no key", INSTALLED_SETUP_UNREADABLE, L"{5E7A0000-FFFF-4000-8000-000000000001}", L"11.2.5",
       L"", L"inst.exe"},
      {"another version", INSTALLED_VERSION_MISMATCH, nullptr, L"11.2.6", L"", L"inst.exe"},
      {"arguments too long", COMMAND_LINE_TOO_LONG, nullptr, L"11.2.5", L"",
       long_arguments.c_str()},
      {"file gone", SETUP_UPDATE_FILE_NOT_FOUND, nullptr, nullptr,
       Quoted(installed_directory_ + L"\\absent.exe"), L"inst.exe"},
      {"directory gone", SETUP_UPDATE_PATH_NOT_FOUND, nullptr, nullptr,
       Quoted(installed_directory_ + L"\\absent\\setup.exe"), L"inst.exe"},
      {"not a program", SETUP_UPDATE_LAUNCH_FAILED, nullptr, nullptr,
       Quoted(installed_directory_ + L"\\notes.txt"), L"inst.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets its own parent directory, so the listing at the end shows only what that row
    // left behind.
    TemporaryDirectory base;
    ScratchDirectory scratch;
    ASSERT_EQ(CreateScratchDirectory(base.Path().c_str(), scratch).exit_code, SUCCESS);
    // File names are appended directly, which relies on the scratch path ending in a separator.
    const std::wstring archive = std::wstring(scratch.path.Data()) + L"BROWSER.PACKED.7Z";
    const std::wstring resource = std::wstring(scratch.path.Data()) + L"SETUP.PATCH";
    const std::wstring new_setup = std::wstring(scratch.path.Data()) + L"setup.exe";
    WriteWholeFile(archive, "archive");
    WriteWholeFile(resource, "setup resource");
    AssignString(setup_path_, resource.c_str());
    settings_.app_guid = row.app_guid != nullptr ? row.app_guid : guid_.c_str();
    settings_.previous_version = row.previous_version;
    settings_.forwarded_arguments = AfterProgramName(row.command_line);
    key_.Set(L"UninstallString", StringValue(row.uninstall_string.empty() ? Quoted(installed_setup_)
                                                                          : row.uninstall_string));
    // Both calls below share this maximum, so it covers the removal during the update as well as
    // the final one.
    int32_t max_removal_attempts = 0;

    const ExitStatus status =
        UpdateSetupFromInstalled(settings_, setup_path_, new_setup.c_str(), max_removal_attempts);
    // The setup path names the resource if the update was refused, and is empty if a launch was
    // tried. The final removal therefore gets the resource only when it still exists.
    RemoveExtractedFiles(archive.c_str(), setup_path_.Data(), scratch, max_removal_attempts);

    EXPECT_EQ(status.exit_code, row.exit_code);
    // The parent is listed, not the scratch directory, so the scratch directory itself has to be
    // gone too.
    EXPECT_EQ(ListDirectory(base.Path()), L"");
    EXPECT_EQ(max_removal_attempts, 1) << "no removal had to wait";
  }
  EXPECT_TRUE(scratch_.Records().empty());
}

}  // namespace
