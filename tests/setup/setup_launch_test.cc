#include "setup/setup_launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "tests/support/platform_fake.h"
#include "tests/support/setup_scratch.h"
#include "text/command_line.h"

namespace {

using setup_test::BuildAndLaunchSetup;
using setup_test::SetupScratch;

struct Forwarding {
  bool fitted;
  std::wstring command_line;
};

// Forwards the arguments of the raw command line, as the settings hold them.
Forwarding Forward(const std::wstring& before, const wchar_t* raw) {
  CommandBuffer buffer;
  EXPECT_TRUE(AssignString(buffer, before.c_str()));
  const bool fitted =
      AppendForwardedArguments(buffer, raw == nullptr ? nullptr : AfterProgramName(raw));
  return {fitted, buffer.Data()};
}

std::wstring Forwarded(const std::wstring& before, const wchar_t* raw) {
  const Forwarding forwarding = Forward(before, raw);
  EXPECT_TRUE(forwarding.fitted);
  return forwarding.command_line;
}

TEST(AppendForwardedArguments, ForwardsEverythingAfterTheProgramName) {
  struct Row {
    const wchar_t* raw;
    const wchar_t* forwarded;
  } rows[] = {
      {L"\"C:\\a b\\inst.exe\"", L""},
      {L"C:\\inst.exe", L""},
      {L"", L""},
      // Without a closing quote the arguments cannot be told apart from the name.
      {L"\"C:\\a b\\inst.exe --system-level", L""},
      {L"\"C:\\a b\\inst.exe\" --System-Level --x=\"a  b\"", L" --System-Level --x=\"a  b\""},
      {L"\"C:\\inst.exe\"  --a", L"  --a"},
      {L"\"C:\\inst.exe\" ", L" "},
      // Right after a closing quote a blank is put in front.
      {L"\"C:\\inst.exe\"--a b", L" --a b"},
      {L"\"C:\\inst.exe\"\n--a", L" \n--a"},
      {L"\"\"x", L" x"},
      // Only a space or a tab ends an unquoted name; a line feed belongs to it.
      {L"C:\\inst.exe\n--a", L""},
      {L"C:\\inst.exe\r --a", L" --a"},
      {L"C:\\inst.exe\t--a", L"\t--a"},
      {L"C:\\inst.exe --a", L" --a"},
      {L" --a \"b\"", L" --a \"b\""},
      {L"inst\"x\" --a", L" --a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "raw: [" << row.raw << "]");
    EXPECT_EQ(Forwarded(L"\"s.exe\"", row.raw), std::wstring(L"\"s.exe\"") + row.forwarded);
  }
  EXPECT_EQ(Forwarded(L"\"s.exe\"", nullptr), L"\"s.exe\"");
}

// Arguments are never dropped: what does not fit is reported, so that setup is not started
// without a switch the run acts on.
TEST(AppendForwardedArguments, ReportsArgumentsThatDoNotFit) {
  // 1039 units of text fit a command buffer.
  struct Row {
    size_t before;  // units already in the buffer
    const wchar_t* raw;
    bool fits;
  } rows[] = {
      {1039 - 4, L"p --a", true},
      {1039 - 3, L"p --a", false},
      // After a closing quote a blank goes in front; it has to fit as well.
      {1039 - 4, L"\"p\"--a", true},
      {1039 - 3, L"\"p\"--a", false},
      {1039 - 1, L"\"p\"--a", false},
      {1039, L"\"p\"--a", false},
      // Nothing to forward always fits.
      {1039, L"\"p\"", true},
      {1039, L"p", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.before << " units, raw: [" << row.raw << "]");
    const std::wstring before(row.before, L'x');
    const Forwarding forwarding = Forward(before, row.raw);
    EXPECT_EQ(forwarding.fitted, row.fits);
    // Every row that fits fills the buffer to its last unit.
    if (row.fits) {
      EXPECT_EQ(forwarding.command_line.size(), 1039u);
    }
  }
}

struct LaunchCase {
  bool archive_is_b7;
  const wchar_t* previous_version;  // null: the package names none
  std::wstring raw_command_line;
  std::wstring expected_tail;  // after the quoted setup path
};

class LaunchSetupTest : public testing::Test {
 protected:
  ExitStatus Run(bool archive_is_b7, const wchar_t* previous_version, const wchar_t* raw) {
    settings_.previous_version = previous_version;
    settings_.forwarded_arguments = AfterProgramName(raw);
    return BuildAndLaunchSetup(settings_, scratch_.ArchivePath().c_str(),
                               scratch_.SetupPath().c_str(), archive_is_b7);
  }

  SetupScratch scratch_;
  InstallerSettings settings_;
};

TEST_F(LaunchSetupTest, GivesSetupTheArchiveTheVersionAndTheArguments) {
  const std::wstring archive = Quoted(scratch_.ArchivePath());
  const std::wstring long_version(600, L'9');
  const std::vector<LaunchCase> cases = {
      {true, nullptr, L"\"C:\\x\\inst.exe\"", L" --install-archive=" + archive},
      {false, nullptr, L"inst.exe", L" --uncompressed-archive=" + archive},
      {true, L"", L"inst.exe", L" --install-archive=" + archive + L" --previous-version=\"\""},
      {false, L"12.0.5 \"beta\"", L"\"inst.exe\"",
       L" --uncompressed-archive=" + archive + L" --previous-version=\"12.0.5 \"beta\"\""},
      {true, long_version.c_str(), L"inst.exe",
       L" --install-archive=" + archive + L" --previous-version=\"" + long_version + L"\""},
      {true, L"1.2", L"\"C:\\x\\inst.exe\"  --system-level --Quorva-Beta",
       L" --install-archive=" + archive +
           L" --previous-version=\"1.2\"  --system-level --Quorva-Beta"},
      {true, nullptr, L"\"inst.exe\"--system-level",
       L" --install-archive=" + archive + L" --system-level"},
      {true, nullptr, L"inst.exe\t--a\t\"b c\"",
       L" --install-archive=" + archive + L"\t--a\t\"b c\""},
      {true, nullptr, L"inst.exe\n--a", L" --install-archive=" + archive},
      {true, nullptr, L"\"inst.exe --a", L" --install-archive=" + archive},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw: [" << c.raw_command_line << "]");
    const ExitStatus status = Run(c.archive_is_b7, c.previous_version, c.raw_command_line.c_str());
    EXPECT_EQ(status.exit_code, 0u);
    EXPECT_EQ(status.system_error, 0u);
  }
  const auto records = scratch_.Records();
  ASSERT_EQ(records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i], Quoted(scratch_.SetupPath()) + cases[i].expected_tail) << "case " << i;
  }
}

// Arguments that fit exactly go through unit for unit; one unit more and setup is not started.
TEST_F(LaunchSetupTest, RefusesArgumentsThatDoNotFit) {
  SetupScratch::SetVariable(L"FAKE_SETUP_EXIT_CODE", L"3");
  const std::wstring fixed = Quoted(scratch_.SetupPath()) + L" --install-archive=" +
                             Quoted(scratch_.ArchivePath()) + L" --previous-version=\"1\"";
  // The fixed part leaves room for exactly this many units of arguments.
  const std::wstring arguments = L" --system-level --x=";
  const std::wstring fits = arguments + std::wstring(1039 - fixed.size() - arguments.size(), L'a');

  EXPECT_EQ(Run(true, L"1", (L"inst.exe" + fits).c_str()).exit_code, 3u);
  const ExitStatus status = Run(true, L"1", (L"inst.exe" + fits + L"a").c_str());
  EXPECT_EQ(status.exit_code, COMMAND_LINE_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  const auto records = scratch_.Records();
  ASSERT_EQ(records.size(), 1u) << "the second command line never reached setup";
  EXPECT_EQ(records[0], fixed + fits);
  EXPECT_EQ(records[0].size(), 1039u);
}

TEST_F(LaunchSetupTest, RefusesAFixedPartThatDoesNotFit) {
  const std::wstring fixed = Quoted(scratch_.SetupPath()) + L" --uncompressed-archive=" +
                             Quoted(scratch_.ArchivePath()) + L" --previous-version=\"\"";
  const std::wstring longest_version(1039 - fixed.size(), L'7');
  const std::wstring too_long_version = longest_version + L"7";

  EXPECT_TRUE(Run(false, longest_version.c_str(), L"inst.exe").IsSuccess());
  const ExitStatus status = Run(false, too_long_version.c_str(), L"inst.exe");
  EXPECT_EQ(status.exit_code, COMMAND_LINE_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  const auto records = scratch_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 1039u);
  EXPECT_EQ(records[0].substr(records[0].size() - 3), L"77\"");
}

// How a failed start is told apart is LaunchAndWait's (tests/setup/launch_test.cc); setup's
// start failures carry setup's own codes.
TEST_F(LaunchSetupTest, ReportsSetupThatCannotStartWithItsOwnCodes) {
  const struct {
    DWORD error;
    uint32_t exit_code;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, SETUP_FILE_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, SETUP_PATH_NOT_FOUND},
      {ERROR_BAD_EXE_FORMAT, SETUP_LAUNCH_FAILED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "error " << row.error);
    PlatformFake fake;
    fake.CreateProcessW.Fail(FALSE, row.error);
    EXPECT_EQ(Run(true, nullptr, L"inst.exe").exit_code, row.exit_code);
    EXPECT_EQ(fake.CreateProcessW.Count(), 1);
  }
  EXPECT_TRUE(scratch_.Records().empty());
}

}  // namespace
