// Whole runs of packed installers under Wine, with the stand-in setup program
// (tests/programs/fake_setup.cc) and the real registry of the test prefix.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/settings.h"
#include "tests/support/cleanup_value.h"
#include "tests/support/client_state_key.h"
#include "tests/support/test_environment.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::DwordValue;
using client_state_test::RawValue;
using client_state_test::StringValue;

std::wstring Package(const wchar_t* name) { return BinaryDirectory() + L"packages\\" + name; }

// The single "QX_?????.tmp" directory in a folder, or the empty text.
std::wstring FindScratchDirectory(const std::wstring& folder) {
  std::wstring found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"QX_*.tmp").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return found;
  int count = 0;
  do {
    ++count;
    found = folder + data.cFileName + L"\\";
  } while (FindNextFileW(search, &data));
  FindClose(search);
  EXPECT_EQ(count, 1) << "more than one scratch directory";
  return found;
}

// One installer copied into a folder of its own, so that what it leaves beside itself is seen.
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTemporaryDirectory();
    record_ = folder_ + L"record.txt";
    record_variable_.emplace(L"FAKE_SETUP_RECORD", record_.c_str());
  }
  void TearDown() override { RemoveTree(folder_); }

  // Copies the package beside the test's folder as installer.exe.
  void UsePackage(const std::wstring& package, const std::wstring& name = L"installer.exe") {
    installer_ = folder_ + name;
    ASSERT_TRUE(CopyFileW(package.c_str(), installer_.c_str(), FALSE)) << GetLastError();
  }

  // The installer's current directory is this test's unless one is given.
  DWORD Run(const std::wstring& arguments = L"", const std::wstring& current_directory = L"") {
    std::wstring command_line = L"\"" + installer_ + L"\"" + arguments;
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(CreateProcessW(
        installer_.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
        current_directory.empty() ? nullptr : current_directory.c_str(), &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0xdeadbeef;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    return exit_code;
  }

  // What setup received, one command line per run of it.
  std::vector<std::wstring> SetupCommandLines() { return ReadUtf16Lines(record_); }

  std::wstring folder_;
  std::wstring record_;
  std::wstring installer_;
  std::optional<ScopedEnvironmentVariable> record_variable_;
};

const RawValue kFullMark = StringValue(L"-full");

RawValue SuccessNote(DWORD retries) { return DwordValue(0x30000 | retries); }

void ExpectFailureNote(const ClientStateKey& key, DWORD error, DWORD extra) {
  EXPECT_EQ(key.Value(L"InstallerResult"), DwordValue(1));
  EXPECT_EQ(key.Value(L"InstallerError"), DwordValue(error));
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), DwordValue(extra));
}

TEST_F(InstallerRun, SetupSucceeds) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  EXPECT_EQ(Run(L" --some-switch \"a b\""), 0u);

  std::vector<std::wstring> setups = SetupCommandLines();
  ASSERT_EQ(setups.size(), 1u);
  // The scratch directory's name is random; take it from what setup was given.
  std::wstring scratch = setups[0].substr(1, setups[0].find(L"setup.exe") - 1);
  EXPECT_EQ(scratch.substr(0, folder_.size() + 3), folder_ + L"QX_");
  EXPECT_EQ(scratch.size(), folder_.size() + 13);
  EXPECT_EQ(setups[0], L"\"" + scratch + L"setup.exe\" --install-archive=\"" + scratch +
                           L"BROWSER.PACKED.7Z\" --some-switch \"a b\"");

  EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt") << "scratch directory removed";
  EXPECT_EQ(key.Value(L"ap"), kFullMark);
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), SuccessNote(0));
  EXPECT_EQ(key.Value(L"InstallerResult"), std::nullopt);
  EXPECT_EQ(key.Value(L"InstallerError"), std::nullopt);
}

TEST_F(InstallerRun, SetupExitCodeBecomesTheInstallersAndTheFailureNote) {
  UsePackage(Package(L"install_bl.exe"));
  for (DWORD code : {3u, 105u, 0xC0000005u}) {
    ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
    ScopedEnvironmentVariable exit_code(L"FAKE_SETUP_EXIT_CODE", std::to_wstring(code).c_str());
    EXPECT_EQ(Run(), code);
    ExpectFailureNote(key, code, 0);
    EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt");
  }
}

TEST_F(InstallerRun, SetupsOwnFailureNoteStays) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  std::wstring notes = std::wstring(L"HKCU\\") + kStableAppGuid + L"\\InstallerResult=dword:2;" +
                       L"HKCU\\" + kStableAppGuid + L"\\InstallerError=dword:77";
  ScopedEnvironmentVariable registry(L"FAKE_SETUP_REGISTRY", notes.c_str());
  ScopedEnvironmentVariable exit_code(L"FAKE_SETUP_EXIT_CODE", L"5");
  EXPECT_EQ(Run(), 5u);
  EXPECT_EQ(key.Value(L"InstallerResult"), DwordValue(2));
  EXPECT_EQ(key.Value(L"InstallerError"), DwordValue(77));
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), std::nullopt);
}

TEST_F(InstallerRun, KeptFilesWhenCleanupIsOff) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  ScopedCleanupValue keep;
  keep.SetText(L"0");
  EXPECT_EQ(Run(), 0u);
  std::wstring scratch = FindScratchDirectory(folder_);
  ASSERT_FALSE(scratch.empty());
  EXPECT_EQ(ListDirectory(scratch), L"BROWSER.PACKED.7Z|setup.exe");
  EXPECT_EQ(ReadWholeFile(scratch + L"setup.exe"),
            ReadWholeFile(BinaryDirectory() + L"fake_setup.exe"));
  EXPECT_EQ(ReadWholeFile(scratch + L"BROWSER.PACKED.7Z"),
            ReadWholeFile(Package(L"browser.packed.7z")));
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), SuccessNote(0))
      << "the cabinet's removal needed one attempt";
}

TEST_F(InstallerRun, NoPayloadFailsExtraction) {
  UsePackage(BinaryDirectory() + L"installer.exe");
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  EXPECT_EQ(Run(), static_cast<DWORD>(ARCHIVE_EXTRACTION_FAILED));
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe") << "scratch directory removed";
  EXPECT_EQ(key.Value(L"ap"), kFullMark);
  ExpectFailureNote(key, ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND);
}

TEST_F(InstallerRun, UnsupportedSwitchTouchesNothing) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  for (const wchar_t* arguments : {L" --cleanup", L" --system-level --VANTLE-FRAME"}) {
    EXPECT_EQ(Run(arguments), static_cast<DWORD>(UNSUPPORTED_SWITCH)) << arguments;
    EXPECT_EQ(ListDirectory(folder_), L"installer.exe");
    EXPECT_EQ(key.ValueCount(), 0u);
    EXPECT_TRUE(SetupCommandLines().empty());
  }
}

TEST_F(InstallerRun, MachineWideNotesGoUnderTheLocalMachine) {
  UsePackage(Package(L"install_bl.exe"));
  {
    ClientStateKey user(HKEY_CURRENT_USER, kStableAppGuid);
    ClientStateKey machine(HKEY_LOCAL_MACHINE, kStableAppGuid);
    EXPECT_EQ(Run(L" --system-level"), 0u);
    EXPECT_EQ(machine.Value(L"ap"), kFullMark);
    EXPECT_EQ(machine.Value(L"InstallerExtraCode1"), SuccessNote(0));
    EXPECT_EQ(user.ValueCount(), 0u);
  }
  {
    ClientStateKey user(HKEY_CURRENT_USER, kStableAppGuid);
    ClientStateKey machine(HKEY_LOCAL_MACHINE, kStableAppGuid);
    ScopedEnvironmentVariable machine_install(kMachineInstallVariable, L"1");
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(machine.Value(L"InstallerExtraCode1"), SuccessNote(0));
    EXPECT_EQ(user.ValueCount(), 0u);
  }
}

TEST_F(InstallerRun, BetaNotesGoUnderTheBetaKey) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey stable(HKEY_CURRENT_USER, kStableAppGuid);
  ClientStateKey beta(HKEY_CURRENT_USER, kBetaAppGuid);
  ScopedEnvironmentVariable exit_code(L"FAKE_SETUP_EXIT_CODE", L"7");
  EXPECT_EQ(Run(L" --quorva-beta"), 7u);
  ExpectFailureNote(beta, 7, 0);
  EXPECT_EQ(stable.ValueCount(), 0u);
}

TEST_F(InstallerRun, UncompressedArchiveAndPreviousVersion) {
  UsePackage(Package(L"install_bn.exe"));
  EXPECT_EQ(Run(L"\t--x"), 0u);
  std::vector<std::wstring> setups = SetupCommandLines();
  ASSERT_EQ(setups.size(), 1u);
  std::wstring scratch = setups[0].substr(1, setups[0].find(L"setup.exe") - 1);
  EXPECT_EQ(setups[0], L"\"" + scratch + L"setup.exe\" --uncompressed-archive=\"" + scratch +
                           L"BROWSER.PACKED.7Z\" --previous-version=\"12.0.1\"\t--x");
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt");
}

// An update package: the installed setup, found through "UninstallString", writes the new setup
// program, which then installs the archive.
TEST_F(InstallerRun, UpdateThroughTheInstalledSetup) {
  UsePackage(Package(L"update_b7.exe"));
  TemporaryDirectory installed_root;
  std::wstring installed_folder = installed_root / L"11.0.5\\";
  ASSERT_TRUE(CreateDirectoryW(installed_folder.c_str(), nullptr));
  std::wstring installed = installed_folder + L"setup.exe";
  ASSERT_TRUE(CopyFileW((BinaryDirectory() + L"fake_setup.exe").c_str(), installed.c_str(), FALSE));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  key.Set(L"UninstallString", StringValue(L"\"" + installed + L"\""));

  EXPECT_EQ(Run(L" --verbose"), 0u);
  std::vector<std::wstring> setups = SetupCommandLines();
  ASSERT_EQ(setups.size(), 2u);
  std::wstring scratch = setups[1].substr(1, setups[1].find(L"setup.exe") - 1);
  EXPECT_EQ(setups[0], L"\"" + installed + L"\" --update-setup-exe=\"" + scratch +
                           L"SETUP.UPDATE\" --new-setup-exe=\"" + scratch +
                           L"setup.exe\" --verbose");
  EXPECT_EQ(setups[1], L"\"" + scratch + L"setup.exe\" --install-archive=\"" + scratch +
                           L"BROWSER.PACKED.7Z\" --previous-version=\"11.0.5\" --verbose");
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt");
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), SuccessNote(0));
  EXPECT_EQ(key.Value(L"ap"), kFullMark);
}

// The scratch directory leaves room for the short resource names but not for "setup.exe": the
// run stops at once, keeps what it extracted and records nothing.
TEST_F(InstallerRun, NewSetupPathThatDoesNotFit) {
  // scratch = folder + deep + "QX_?????.tmp\" must be 251 units: 251 + "setup.exe" = 260.
  std::wstring deep = folder_ + std::wstring(251 - 13 - folder_.size() - 1, L'd') + L"\\";
  ASSERT_EQ(deep.size() + 13, 251u);
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  installer_ = deep + L"i.exe";
  ASSERT_TRUE(CopyFileW(Package(L"update_short_names.exe").c_str(), installer_.c_str(), FALSE));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  EXPECT_EQ(Run(), static_cast<DWORD>(PATH_TOO_LONG));
  std::wstring scratch = FindScratchDirectory(deep);
  ASSERT_FALSE(scratch.empty());
  EXPECT_EQ(ListDirectory(scratch), L"BROWSER|SETUP");
  EXPECT_EQ(key.Value(L"ap"), kFullMark) << "the mark made before extraction stays";
  EXPECT_EQ(key.ValueCount(), 1u) << "no note";
}

// From deep in long folder names, non-ASCII ones too, the setup cabinet expands as any other file
// is written: with the short names, the scratch directory of 250 units puts the cabinet's path and
// setup's at 259.
TEST_F(InstallerRun, SetupCabinetExpandsDeepInLongFolders) {
  constexpr wchar_t kCjk = L'\u6587';
  const struct {
    const char* what;
    const wchar_t* package;
    wchar_t letter;
    size_t folder_units;  // 0: one folder of 80 letters
  } rows[] = {
      {"a folder of 80 CJK characters", L"install_bl.exe", kCjk, 0},
      {"CJK folders, a cabinet path of 259 units", L"install_bl_short_names.exe", kCjk, 237},
      {"ASCII folders, a cabinet path of 259 units", L"install_bl_short_names.exe", L'd', 237},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryDirectory parent(folder_, L"r");
    const std::wstring deep = parent.MakeDirectoryOfLength(
        row.folder_units != 0 ? row.folder_units : parent.Path().size() + 81, row.letter);
    installer_ = deep + L"i.exe";
    ASSERT_TRUE(CopyFileW(Package(row.package).c_str(), installer_.c_str(), FALSE));
    DeleteFileW(record_.c_str());
    EXPECT_EQ(Run(), 0u);
    const std::vector<std::wstring> setups = SetupCommandLines();
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].substr(0, deep.size() + 4), L"\"" + deep + L"QX_");
    EXPECT_EQ(setups[0].find(L"setup.exe\" "), deep.size() + 14);
    EXPECT_EQ(ListDirectory(deep), L"i.exe") << "scratch directory removed";
  }
}

// A setup resource that is no program: the start fails and the platform's reason is noted.
TEST_F(InstallerRun, SetupThatCannotBeStarted) {
  UsePackage(Package(L"install_not_a_program.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  EXPECT_EQ(Run(), static_cast<DWORD>(SETUP_LAUNCH_FAILED));
  ExpectFailureNote(key, SETUP_LAUNCH_FAILED, ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe") << "scratch directory removed";
}

// Beside a directory of 247 units there is no room for the scratch directory's name: nothing is
// created, marked or noted.
TEST_F(InstallerRun, NoRoomForTheScratchDirectory) {
  std::wstring deep = folder_ + std::wstring(247 - folder_.size() - 1, L'd') + L"\\";
  ASSERT_EQ(deep.size(), 247u);
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  installer_ = deep + L"i.exe";
  ASSERT_TRUE(CopyFileW(Package(L"install_bl.exe").c_str(), installer_.c_str(), FALSE));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  EXPECT_EQ(Run(), static_cast<DWORD>(PATH_TOO_LONG));
  EXPECT_EQ(ListDirectory(deep), L"i.exe");
  EXPECT_EQ(key.ValueCount(), 0u);
}

// A self-update that fails, before or when it starts the installed setup, removes the update input
// with the rest of what was extracted, and the scratch directory with it.
TEST_F(InstallerRun, FailedUpdateLeavesNothingBehind) {
  UsePackage(Package(L"update_b7.exe"));
  WriteWholeFile(folder_ + L"notes-11.0.5.txt", "not a program");
  const struct {
    const wchar_t* what;
    std::wstring uninstall_string;  // empty: no value
    std::wstring arguments;
    DWORD exit_code;
    DWORD system_error;
  } rows[] = {
      {L"no installed setup", L"", L"", INSTALLED_SETUP_UNREADABLE, ERROR_FILE_NOT_FOUND},
      {L"another version", L"C:\\Quorva\\11.0.4\\setup.exe", L"", INSTALLED_VERSION_MISMATCH, 0},
      {L"arguments too long", L"\"" + folder_ + L"setup-11.0.5.exe\"",
       L" --x=" + std::wstring(1000, L'x'), COMMAND_LINE_TOO_LONG, 0},
      {L"file gone", L"\"" + folder_ + L"setup-11.0.5.exe\"", L"", SETUP_UPDATE_FILE_NOT_FOUND,
       INVALID_FILE_ATTRIBUTES},
      {L"directory gone", L"\"" + folder_ + L"11.0.5\\setup.exe\"", L"",
       SETUP_UPDATE_PATH_NOT_FOUND, INVALID_FILE_ATTRIBUTES},
      {L"not a program", L"\"" + folder_ + L"notes-11.0.5.txt\"", L"", SETUP_UPDATE_LAUNCH_FAILED,
       ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.what);
    ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
    if (!row.uninstall_string.empty())
      key.Set(L"UninstallString", StringValue(row.uninstall_string));
    EXPECT_EQ(Run(row.arguments), row.exit_code);
    ExpectFailureNote(key, row.exit_code, row.system_error);
    EXPECT_TRUE(SetupCommandLines().empty());
    EXPECT_EQ(ListDirectory(folder_), L"installer.exe|notes-11.0.5.txt");
  }
}

// A switch that setup would not see is never acted on: arguments that do not fit setup's command
// line fail the launch instead of being left out.
TEST_F(InstallerRun, ForwardedArgumentsGoThroughWholeOrNotAtAll) {
  UsePackage(Package(L"install_bl.exe"));
  // Setup's command line before the arguments; the scratch directory's name has a fixed length.
  const std::wstring scratch = folder_ + L"QX_00000.tmp\\";
  const size_t fixed =
      (L"\"" + scratch + L"setup.exe\" --install-archive=\"" + scratch + L"BROWSER.PACKED.7Z\"")
          .size();
  const std::wstring switches = L" --system-level --x=";
  const std::wstring fits = switches + std::wstring(1039 - fixed - switches.size(), L'x');
  {
    ClientStateKey user(HKEY_CURRENT_USER, kStableAppGuid);
    ClientStateKey machine(HKEY_LOCAL_MACHINE, kStableAppGuid);
    EXPECT_EQ(Run(fits), 0u);
    const std::vector<std::wstring> setups = SetupCommandLines();
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].size(), 1039u);
    EXPECT_EQ(setups[0].substr(fixed), fits);
    EXPECT_EQ(machine.Value(L"InstallerExtraCode1"), SuccessNote(0));
    EXPECT_EQ(user.ValueCount(), 0u);
  }
  ClientStateKey user(HKEY_CURRENT_USER, kStableAppGuid);
  ClientStateKey machine(HKEY_LOCAL_MACHINE, kStableAppGuid);
  EXPECT_EQ(Run(fits + L"x"), static_cast<DWORD>(COMMAND_LINE_TOO_LONG));
  EXPECT_EQ(SetupCommandLines().size(), 1u) << "setup was not started again";
  ExpectFailureNote(machine, COMMAND_LINE_TOO_LONG, 0);
  EXPECT_EQ(user.ValueCount(), 0u);
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt");
}

// An installed setup at a short path makes setup's install command line longer than the update's:
// arguments that fit the update but not the install start nothing, so the installed setup writes
// no new setup program for an install that cannot follow. At the edge, both run.
TEST_F(InstallerRun, UpdateStartsNothingThatTheInstallCannotFinish) {
  UsePackage(Package(L"update_b7.exe"));
  // The version is looked for in the path; a file without an extension keeps the path short.
  const std::wstring installed_folder = L"C:\\11.0.5\\";
  const std::wstring installed = installed_folder + L"s";
  ASSERT_TRUE(CreateDirectoryW(installed_folder.c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CopyFileW((BinaryDirectory() + L"fake_setup.exe").c_str(), installed.c_str(), FALSE));
  const std::wstring scratch = folder_ + L"QX_00000.tmp\\";
  const size_t update_fixed =
      (Quoted(installed) + L" --update-setup-exe=" + Quoted(scratch + L"SETUP.UPDATE") +
       L" --new-setup-exe=" + Quoted(scratch + L"setup.exe"))
          .size();
  const size_t install_fixed =
      (Quoted(scratch + L"setup.exe") + L" --install-archive=" +
       Quoted(scratch + L"BROWSER.PACKED.7Z") + L" --previous-version=\"11.0.5\"")
          .size();
  ASSERT_GT(install_fixed, update_fixed);
  const std::wstring switches = L" --system-level --x=";
  const std::wstring fits = switches + std::wstring(1039 - install_fixed - switches.size(), L'x');
  {
    ClientStateKey key(HKEY_LOCAL_MACHINE, kStableAppGuid);
    key.Set(L"UninstallString", StringValue(installed));
    EXPECT_EQ(Run(fits), 0u);
    const std::vector<std::wstring> setups = SetupCommandLines();
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].size(), update_fixed + fits.size());
    EXPECT_EQ(setups[1].size(), 1039u);
    EXPECT_EQ(setups[1].substr(install_fixed), fits);
    EXPECT_EQ(key.Value(L"InstallerExtraCode1"), SuccessNote(0));
  }
  ASSERT_TRUE(DeleteFileW(record_.c_str()));
  {
    ClientStateKey key(HKEY_LOCAL_MACHINE, kStableAppGuid);
    key.Set(L"UninstallString", StringValue(installed));
    ASSERT_LE(update_fixed + fits.size() + 1, 1039u) << "the update's own line would fit";
    EXPECT_EQ(Run(fits + L"x"), static_cast<DWORD>(COMMAND_LINE_TOO_LONG));
    EXPECT_TRUE(SetupCommandLines().empty()) << "neither setup was started";
    ExpectFailureNote(key, COMMAND_LINE_TOO_LONG, 0);
    EXPECT_EQ(ListDirectory(folder_), L"installer.exe");
  }
  EXPECT_EQ(ListDirectory(installed_folder), L"s");
  RemoveTree(installed_folder);
}

// Whoever may write the installer's directory cannot rename or remove the scratch directory while
// the run uses it, and so cannot put a link in its place.
TEST_F(InstallerRun, ScratchDirectoryCannotBeSwappedWhileTheRunUsesIt) {
  UsePackage(Package(L"install_bl.exe"));
  ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
  const std::wstring report = folder_ + L"swap.txt";
  ScopedEnvironmentVariable swap(L"FAKE_SETUP_TRY_SWAP", report.c_str());
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(ReadUtf16Lines(report),
            std::vector<std::wstring>{L"rename=32 remove=32"})  // ERROR_SHARING_VIOLATION
      << "a process started during the run";
  EXPECT_EQ(ListDirectory(folder_), L"installer.exe|record.txt|swap.txt");
  EXPECT_EQ(key.Value(L"InstallerExtraCode1"), SuccessNote(0));
}

// Wine loads a library named cabinet.dll by its path, as Windows does, only when told to prefer
// native libraries for the program; these keys tell it so for one program name.
class NativeCabinetFirst {
 public:
  explicit NativeCabinetFirst(const std::wstring& program_name)
      : path_(L"Software\\Wine\\AppDefaults\\" + program_name) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key, nullptr);
    const wchar_t order[] = L"native,builtin";
    RegSetValueExW(key, L"cabinet", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
    RegCloseKey(key);
  }
  ~NativeCabinetFirst() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  NativeCabinetFirst(const NativeCabinetFirst&) = delete;
  NativeCabinetFirst& operator=(const NativeCabinetFirst&) = delete;

 private:
  std::wstring path_;
};

// The cabinet library is the system directory's, whatever the environment and the current
// directory offer. A planted library leaves a trace as soon as it is loaded.
TEST_F(InstallerRun, CabinetLibraryComesFromTheSystemDirectoryOnly) {
  const std::wstring planted = BinaryDirectory() + L"planted_cabinet.dll";
  const std::wstring trace = folder_ + L"planted-library-ran";
  ScopedEnvironmentVariable trace_variable(L"PLANTED_CABINET_TRACE", trace.c_str());
  for (const wchar_t* directory : {L"windows", L"%WINDIR%", L"%SYSTEMROOT%"}) {
    const std::wstring system32 = folder_ + directory + L"\\system32\\";
    ASSERT_TRUE(CreateDirectoryW((folder_ + directory).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(system32.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(planted.c_str(), (system32 + L"cabinet.dll").c_str(), FALSE));
  }
  NativeCabinetFirst native_for_control(L"load_library.exe");
  const std::wstring control = BinaryDirectory() + L"load_library.exe";
  // The planting works: loaded by its path, the planted library runs.
  {
    std::wstring command = L"load_library \"" + folder_ + L"windows\\system32\\cabinet.dll\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(control.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(FileExists(trace)) << "the planted library did not run when loaded";
    ASSERT_TRUE(DeleteFileW(trace.c_str()));
  }

  UsePackage(Package(L"install_bl.exe"), L"cabinet-check.exe");
  NativeCabinetFirst native(L"cabinet-check.exe");
  {
    ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
    const std::wstring windows = folder_ + L"windows";
    ScopedEnvironmentVariable windir(L"WINDIR", windows.c_str());
    ScopedEnvironmentVariable system_root(L"SYSTEMROOT", windows.c_str());
    EXPECT_EQ(Run(), 0u);
    EXPECT_FALSE(FileExists(trace)) << "loaded from the environment's directory";
  }
  {
    // Unexpanded, the variables would make relative paths into the current directory.
    ClientStateKey key(HKEY_CURRENT_USER, kStableAppGuid);
    ScopedEnvironmentVariable windir(L"WINDIR", nullptr);
    ScopedEnvironmentVariable system_root(L"SYSTEMROOT", nullptr);
    EXPECT_EQ(Run(L"", folder_), 0u);
    EXPECT_FALSE(FileExists(trace)) << "loaded from the current directory";
  }
  EXPECT_EQ(SetupCommandLines().size(), 2u);
}

}  // namespace
