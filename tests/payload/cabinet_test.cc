#include "payload/cabinet.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/payload/test_files.h"
#include "tests/support/platform_fake.h"

namespace {

using payload_test::FixturePath;

// A cabinet fixture copied into a fresh directory, as extraction leaves it in the scratch
// directory, with the destination beside it.
class CabinetTest : public ::testing::Test {
 protected:
  std::wstring Cabinet(const wchar_t* fixture) {
    std::wstring path = directory_ / L"SETUP.EX_";
    EXPECT_TRUE(CopyFileW(FixturePath(fixture).c_str(), path.c_str(), FALSE));
    return path;
  }
  std::wstring Destination() const { return directory_ / L"setup.exe"; }

  TemporaryDirectory directory_;
};

TEST_F(CabinetTest, ExpandsTheFileIntoTheDestination) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_TRUE(ReadWholeFile(Destination()) == ReadWholeFile(FixturePath(L"setup.bin")));
  EXPECT_EQ(ListDirectory(directory_.Path()), L"SETUP.EX_|setup.exe");
}

// Windows stops after the first file; Wine offers the second one too and has to be refused.
TEST_F(CabinetTest, WritesOnlyTheFirstOfTwoFiles) {
  const std::wstring cabinet = Cabinet(L"two.cab");
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_TRUE(ReadWholeFile(Destination()) == ReadWholeFile(FixturePath(L"setup.bin")));
  EXPECT_EQ(ListDirectory(directory_.Path()), L"SETUP.EX_|setup.exe");
}

// A destination that already exists, or a link in its place, is neither written nor removed.
TEST_F(CabinetTest, RefusesAnExistingDestination) {
  const std::wstring links = payload_test::LinkFixtureDirectory();
  const std::string original(200000, 'o');
  WriteWholeFile(Destination(), original);
  WriteWholeFile(links + L"cabinet-link-target", original);
  const std::wstring cabinet = Cabinet(L"one.cab");
  for (const std::wstring& destination : {Destination(), links + L"cabinet-link"}) {
    SCOPED_TRACE(testing::Message() << destination);
    EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), destination.c_str()));
    EXPECT_TRUE(ReadWholeFile(destination) == original);
  }
  DeleteFileW((links + L"cabinet-link-target").c_str());
}

// The cabinet library takes no more than 256 bytes of narrow text for the cabinet's folder and
// name (Wine 257 in all); the expansion holds all the same up to the longest path, where a CJK
// character is three bytes of UTF-8.
TEST_F(CabinetTest, ExpandsInLongFolders) {
  constexpr wchar_t kCjk = L'\u6587';
  const struct {
    const char* what;
    wchar_t letter;
    size_t folder_units;  // 0: one folder of 80 letters in the test's directory
  } rows[] = {
      {"a folder of 80 CJK characters, paths of about 130 units", kCjk, 0},
      {"CJK folders, paths of 259 units", kCjk, 250},
      {"ASCII folders, paths of 259 units", L'd', 250},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryDirectory parent;
    const std::wstring folder = parent.MakeDirectoryOfLength(
        row.folder_units != 0 ? row.folder_units : parent.Path().size() + 81, row.letter);
    const std::wstring cabinet = folder + L"SETUP.EX_";
    const std::wstring destination = folder + L"setup.exe";
    ASSERT_TRUE(CopyFileW(FixturePath(L"one.cab").c_str(), cabinet.c_str(), FALSE));
    EXPECT_TRUE(ExpandCabinet(cabinet.c_str(), destination.c_str()));
    EXPECT_TRUE(ReadWholeFile(destination) == ReadWholeFile(FixturePath(L"setup.bin")));
    EXPECT_EQ(ListDirectory(folder), L"SETUP.EX_|setup.exe");
  }
}

// Nothing is left at the destination when no complete first file comes out of the cabinet.
TEST_F(CabinetTest, LeavesNoDestinationWithoutACompleteFirstFile) {
  for (const wchar_t* fixture :
       {L"empty.cab", L"damaged.cab", L"damaged_first_of_two.cab", L"continued_to_next.cab",
        L"continued_from_previous.cab", L"setup.bin"}) {
    SCOPED_TRACE(std::string(fixture, fixture + wcslen(fixture)));
    const std::wstring cabinet = Cabinet(fixture);
    EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
    EXPECT_EQ(ListDirectory(directory_.Path()), L"SETUP.EX_");
  }
}

TEST_F(CabinetTest, MissingCabinetOrDestinationDirectoryFails) {
  EXPECT_FALSE(ExpandCabinet((directory_ / L"missing.cab").c_str(), Destination().c_str()));
  const std::wstring cabinet = Cabinet(L"one.cab");
  EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), (directory_ / L"missing\\setup.exe").c_str()));
  EXPECT_EQ(ListDirectory(directory_.Path()), L"SETUP.EX_");
}

// The entry's date and time are a local time; read-only carries over to the destination.
TEST_F(CabinetTest, GivesTheDestinationTheEntrysCreationTimeAndAttributes) {
  const std::wstring cabinet = Cabinet(L"read_only.cab");
  FILE_BASIC_INFO recorded = {};
  PlatformFake fake;
  fake.SetFileInformationByHandle.Replace(
      [&recorded](HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, void* info, DWORD size) {
        if (info_class == FileBasicInfo) recorded = *static_cast<FILE_BASIC_INFO*>(info);
        return ::SetFileInformationByHandle(file, info_class, info, size);
      });
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));

  SYSTEMTIME entry_time = {2021, 3, 0, 4, 5, 6, 8, 0};
  FILETIME local;
  FILETIME expected;
  ASSERT_TRUE(SystemTimeToFileTime(&entry_time, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &expected));
  EXPECT_EQ(
      recorded.CreationTime.QuadPart,
      static_cast<LONGLONG>((uint64_t{expected.dwHighDateTime} << 32) | expected.dwLowDateTime));
  // Zero leaves the write time to the file system: the time of writing.
  EXPECT_EQ(recorded.LastWriteTime.QuadPart, 0);
  EXPECT_EQ(recorded.LastAccessTime.QuadPart, 0);
  EXPECT_EQ(recorded.ChangeTime.QuadPart, 0);

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Destination().c_str(), GetFileExInfoStandard, &data));
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_GE(CompareFileTime(&data.ftLastWriteTime, &before), 0);
}

TEST_F(CabinetTest, CabinetPathNeedsABackslashAfterItsFirstUnit) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  ASSERT_TRUE(SetCurrentDirectoryW(directory_.Path().c_str()));
  for (const wchar_t* path : {L"SETUP.EX_", L"\\SETUP.EX_", L""}) {
    PlatformFake fake;
    EXPECT_FALSE(ExpandCabinet(path, Destination().c_str()));
    EXPECT_EQ(fake.LoadCabinetLibrary.Count(), 1);
    EXPECT_EQ(fake.HeapAlloc.Count(), 0);
  }
  SetCurrentDirectoryW(BinaryDirectory().c_str());
  EXPECT_FALSE(FileExists(Destination()));
}

// The library is found once for the process (platform/system_library.h); a later expansion loads
// and looks up nothing.
TEST_F(CabinetTest, LaterCallsReuseTheLibraryWithoutLookingItUpAgain) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  ASSERT_TRUE(DeleteFileW(Destination().c_str()));
  PlatformFake fake;
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_EQ(fake.LoadCabinetLibrary.Count(), 1);
  EXPECT_EQ(fake.LoadLibraryExW.Count(), 0);
  EXPECT_EQ(fake.GetProcAddress.Count(), 0);
  // Every allocation of the expansion, FDI's own included, is given back.
  EXPECT_EQ(fake.HeapAlloc.Count(), fake.HeapFree.Count());
}

// A library that cannot be had fails the expansion before anything is read or written.
TEST_F(CabinetTest, NoLibraryFailsAndLeavesNothing) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  PlatformFake fake;
  fake.LoadCabinetLibrary.Fail(nullptr, ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_EQ(fake.HeapAlloc.Count(), 0);
  EXPECT_EQ(fake.CreateFileW.Count(), 0);
  EXPECT_EQ(ListDirectory(directory_.Path()), L"SETUP.EX_");
}

}  // namespace
