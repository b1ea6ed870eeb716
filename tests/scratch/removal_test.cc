#include "scratch/removal.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scratch/scratch_test_support.h"
#include "text/bounded_string.h"
#include "tests/support/platform_fake.h"

namespace {

using scratch_test::BuildTreeDirectory;
using scratch_test::FileHolder;

void ExpectSleepsOf100(const PlatformFake& fake, int count) {
  EXPECT_EQ(fake.Sleep.Count(), count);
  for (const auto& call : fake.Sleep.Calls()) EXPECT_EQ(std::get<0>(call), 100u);
}

constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory can be opened only with backup semantics; a link is opened itself, never followed.
constexpr DWORD kOpenDirectoriesAndLinksThemselves =
    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// Every open is one of the two the removal makes (to delete, or to clear read-only), shares
// everything with other holders, never creates, and opens links themselves.
void ExpectOpensAsSpecified(const PlatformFake& fake) {
  for (const auto& [path, access, share, security, disposition, flags, template_file] :
       fake.CreateFileW.Calls()) {
    EXPECT_TRUE(access == DELETE || access == (FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES))
        << path << " access " << std::hex << access;
    EXPECT_EQ(share, kShareEverything) << path;
    EXPECT_EQ(disposition, static_cast<DWORD>(OPEN_EXISTING)) << path;
    EXPECT_EQ(flags, kOpenDirectoriesAndLinksThemselves) << path;
  }
}

TEST(RemoveWithRetries, FirstAttemptCases) {
  BuildTreeDirectory root;
  const std::wstring& dir = root.Path();
  WriteWholeFile(dir + L"plain.bin", "data");
  WriteWholeFile(dir + L"readonly.bin", "data", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(GetFileAttributesW((dir + L"readonly.bin").c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CreateDirectoryW((dir + L"empty").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dir + L"readonly_dir").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW((dir + L"readonly_dir").c_str(), FILE_ATTRIBUTE_READONLY));

  struct Row {
    const wchar_t* path;
    bool removed;
  } rows[] = {
      {L"missing.bin", true},        // ERROR_FILE_NOT_FOUND
      {L"missing\\file.bin", true},  // ERROR_PATH_NOT_FOUND
      {L"plain.bin", true},          // the confirming re-open is not counted
      {L"readonly.bin", true},       // the attribute is cleared without counting
      {L"empty\\", true},            // a directory path may end in a separator
      {L"readonly_dir\\", true},
      {L"bad|name.bin", false},  // ERROR_INVALID_NAME ends the call at once
  };
  for (const Row& row : rows) {
    std::wstring path = dir + row.path;
    SCOPED_TRACE(Narrow(path));
    PlatformFake fake;
    fake.SkipSleeps();
    int32_t attempts = -1;

    EXPECT_EQ(RemoveWithRetries(path.c_str(), attempts), row.removed);

    EXPECT_EQ(attempts, 1);
    ExpectSleepsOf100(fake, 0);
    EXPECT_FALSE(FileExists(path));
    ExpectOpensAsSpecified(fake);
  }
  EXPECT_EQ(ListDirectory(root.Path()), L"");
}

TEST(RemoveWithRetries, ErrorDecidesBetweenDoneRetryAndGiveUp) {
  BuildTreeDirectory root;
  const std::wstring path = root.Path() + L"file.bin";
  WriteWholeFile(path, "data");
  struct Row {
    DWORD error;
    bool result;
    int32_t attempts;
  } rows[] = {
      {ERROR_FILE_NOT_FOUND, true, 1},       {ERROR_PATH_NOT_FOUND, true, 1},
      {ERROR_SHARING_VIOLATION, false, 100}, {ERROR_DIR_NOT_EMPTY, false, 100},
      {ERROR_ACCESS_DENIED, false, 100},     {ERROR_INVALID_PARAMETER, false, 1},
      {ERROR_NOT_READY, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    PlatformFake fake;
    fake.SkipSleeps();
    fake.CreateFileW.Fail(INVALID_HANDLE_VALUE, row.error);
    int32_t attempts = -1;

    EXPECT_EQ(RemoveWithRetries(path.c_str(), attempts), row.result);

    EXPECT_EQ(attempts, row.attempts);
    ExpectSleepsOf100(fake, row.attempts - 1);
  }
  EXPECT_TRUE(FileExists(path));
}

TEST(RemoveWithRetries, DirectoryThatNeverEmptiesGivesUpAfter100Attempts) {
  BuildTreeDirectory root;
  const std::wstring directory = root.Path() + L"full\\";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  WriteWholeFile(directory + L"left.txt", "data");
  PlatformFake fake;
  fake.SkipSleeps();
  int32_t attempts = -1;

  EXPECT_FALSE(RemoveWithRetries(directory.c_str(), attempts));

  EXPECT_EQ(attempts, 100);
  ExpectSleepsOf100(fake, 99);
  EXPECT_TRUE(FileExists(directory + L"left.txt"));
  ExpectOpensAsSpecified(fake);
}

// Another process holds the file; it lets go during the wait after attempt `release_after`.
// Without delete sharing the open fails with a sharing violation. With delete sharing the
// marking succeeds and the name stays until the holder closes: Windows refuses the re-open,
// Wine allows it and the marking again, and both must count the retry (under Wine an uncounted
// loop would never reach the wait that releases the holder).
TEST(RemoveWithRetries, FileHeldByAnotherProcessIsRemovedAfterItsRelease) {
  struct Row {
    DWORD share;
    int release_after;
    bool real_waits;  // the waits pass as they do in a run
  } rows[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE, 3, false},
      {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 2, false},
      {FILE_SHARE_READ, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.share);
    BuildTreeDirectory root;
    const std::wstring path = root.Path() + L"held.bin";
    WriteWholeFile(path, "data");
    FileHolder holder(path, row.share);
    ASSERT_TRUE(holder.Holding());
    PlatformFake fake;
    fake.Sleep.Replace([&](DWORD milliseconds) {
      if (fake.Sleep.Count() == row.release_after) holder.Release();
      if (row.real_waits) ::Sleep(milliseconds);
    });
    int32_t attempts = -1;

    EXPECT_TRUE(RemoveWithRetries(path.c_str(), attempts));

    EXPECT_EQ(attempts, row.release_after + 1);
    ExpectSleepsOf100(fake, row.release_after);
    EXPECT_FALSE(FileExists(path));
  }
}

// A record with READONLY alone must be written back as NORMAL (0 would mean "unchanged"), with
// the times as read; and a bit that stays set however often it is cleared must not keep the
// removal spinning without counting.
TEST(RemoveWithRetries, ReadOnlyClearingWritesNormalAndCannotSpin) {
  BuildTreeDirectory root;
  const std::wstring path = root.Path() + L"stubborn.bin";
  WriteWholeFile(path, "data");
  PlatformFake fake;
  fake.SkipSleeps();
  fake.GetFileInformationByHandleEx.Replace(
      [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* buffer, DWORD size) {
        if (info_class != FileBasicInfo) {
          return ::GetFileInformationByHandleEx(file, info_class, buffer, size);
        }
        auto* info = static_cast<FILE_BASIC_INFO*>(buffer);
        info->CreationTime.QuadPart = 11;
        info->LastAccessTime.QuadPart = 22;
        info->LastWriteTime.QuadPart = 33;
        info->ChangeTime.QuadPart = 44;
        info->FileAttributes = FILE_ATTRIBUTE_READONLY;
        return TRUE;
      });
  std::vector<FILE_BASIC_INFO> written;
  fake.SetFileInformationByHandle.Replace(
      [&](HANDLE, FILE_INFO_BY_HANDLE_CLASS info_class, void* info, DWORD) -> BOOL {
        if (info_class == FileDispositionInfo) {
          SetLastError(ERROR_ACCESS_DENIED);
          return FALSE;
        }
        written.push_back(*static_cast<FILE_BASIC_INFO*>(info));
        return TRUE;
      });
  int32_t attempts = -1;

  EXPECT_FALSE(RemoveWithRetries(path.c_str(), attempts));

  EXPECT_EQ(attempts, 100);
  ExpectSleepsOf100(fake, 99);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0].FileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(written[0].CreationTime.QuadPart, 11);
  EXPECT_EQ(written[0].LastAccessTime.QuadPart, 22);
  EXPECT_EQ(written[0].LastWriteTime.QuadPart, 33);
  EXPECT_EQ(written[0].ChangeTime.QuadPart, 44);
  EXPECT_TRUE(FileExists(path));
}

// A volume that accepts the mark and still keeps the name, not pending deletion, must not keep
// the removal re-opening it without counting.
TEST(RemoveWithRetries, MarkThatDoesNotTakeCannotSpin) {
  BuildTreeDirectory root;
  const std::wstring path = root.Path() + L"kept.bin";
  WriteWholeFile(path, "data");
  PlatformFake fake;
  fake.SkipSleeps();
  fake.SetFileInformationByHandle.Replace(
      [](HANDLE, FILE_INFO_BY_HANDLE_CLASS info_class, void*, DWORD) -> BOOL {
        return info_class == FileDispositionInfo;
      });
  int32_t attempts = -1;

  EXPECT_FALSE(RemoveWithRetries(path.c_str(), attempts));

  EXPECT_EQ(attempts, 100);
  ExpectSleepsOf100(fake, 99);
  EXPECT_TRUE(FileExists(path));
}

TEST(RemoveExtractedFiles, RemovesArchiveSetupThenReleasesAndRemovesDirectoryRaisingTheMaximum) {
  struct Row {
    const char* what;
    bool with_files;
    int setup_busy;  // sharing violations before the setup file can be opened
    bool other_file_left;
    int32_t maximum_before;
    int32_t maximum_after;
  } rows[] = {
      {"all at once", true, 0, false, 0, 1},
      {"smaller count keeps the maximum", true, 2, false, 7, 7},
      {"larger count raises it", true, 11, false, 7, 12},
      {"empty paths", false, 0, false, 0, 1},
      {"a file setup left keeps the directory", true, 0, true, 7, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildTreeDirectory root;
    const std::wstring scratch = root.Path() + L"QX_0A1B2.tmp\\";
    ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), nullptr));
    PathBuffer archive, setup;
    if (row.with_files) {
      WriteWholeFile(scratch + L"browser.packed.7z", "data");
      WriteWholeFile(scratch + L"setup.exe", "data");
      AssignString(archive, (scratch + L"browser.packed.7z").c_str());
      AssignString(setup, (scratch + L"setup.exe").c_str());
    }
    if (row.other_file_left) WriteWholeFile(scratch + L"setup.log", "data");
    // Held as the run holds it: only its release lets the directory go.
    ScratchDirectory held;
    ASSERT_TRUE(AssignString(held.path, scratch.c_str()));
    held.hold.Reset(::CreateFileW(scratch.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held.hold.IsValid());
    PlatformFake fake;
    fake.SkipSleeps();
    std::vector<std::wstring> opened;
    int busy = row.setup_busy;
    fake.CreateFileW.Replace([&](LPCWSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE template_file) {
      if (opened.empty() || opened.back() != path) opened.push_back(path);
      if (path == std::wstring(setup.Data()) && busy > 0) {
        --busy;
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
      return ::CreateFileW(path, access, share, security, disposition, flags, template_file);
    });
    int32_t maximum = row.maximum_before;

    RemoveExtractedFiles(archive.Data(), setup.Data(), held, maximum);

    EXPECT_EQ(maximum, row.maximum_after);
    EXPECT_FALSE(held.hold.IsValid());
    std::vector<std::wstring> expected_order;
    if (row.with_files) expected_order = {archive.Data(), setup.Data()};
    expected_order.push_back(scratch);
    EXPECT_EQ(opened, expected_order);
    EXPECT_EQ(FileExists(scratch), row.other_file_left);
    EXPECT_FALSE(FileExists(scratch + L"setup.exe"));
  }
}

}  // namespace
