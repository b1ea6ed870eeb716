#include "payload/cabinet.h"

#include <windows.h>

#include <set>
#include <string>
#include <vector>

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
    EXPECT_EQ(fake.GetProcAddress.Count(), 3);
    EXPECT_EQ(fake.HeapAlloc.Count(), 0);
  }
  SetCurrentDirectoryW(BinaryDirectory().c_str());
  EXPECT_NE(cabinet_library.module, nullptr);
  EXPECT_FALSE(FileExists(Destination()));
}

// The library stays loaded for the process; its entry points are looked up on every call.
TEST_F(CabinetTest, LaterCallsReuseTheLibraryAndResolveItsEntryPointsAgain) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  ASSERT_TRUE(DeleteFileW(Destination().c_str()));
  PlatformFake fake;
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_EQ(fake.LoadLibraryExW.Count(), 0);
  std::set<std::string> looked_up;
  for (const auto& lookup : fake.GetProcAddress.Calls()) looked_up.insert(std::get<1>(lookup));
  EXPECT_EQ(fake.GetProcAddress.Count(), 3);
  EXPECT_EQ(looked_up, (std::set<std::string>{"FDICopy", "FDICreate", "FDIDestroy"}));
  // Every allocation of the expansion, FDI's own included, is given back.
  EXPECT_EQ(fake.HeapAlloc.Count(), fake.HeapFree.Count());
}

// Starts from an unloaded library and puts the loaded one back afterwards.
class CabinetLoadTest : public CabinetTest {
 protected:
  void SetUp() override {
    saved_ = cabinet_library;
    cabinet_library = CabinetLibrary{};
  }
  void TearDown() override { cabinet_library = saved_; }

  // Records the path and flags of every load, read while the call is made; a load error other
  // than 0 makes the load fail with it.
  void RecordLoads(PlatformFake& fake, DWORD load_error = 0) {
    fake.LoadLibraryExW.Replace(
        [this, load_error](const wchar_t* path, HANDLE file, DWORD flags) -> HMODULE {
          loads_.push_back(path);
          load_flags_.push_back(flags);
          if (load_error != 0) {
            SetLastError(load_error);
            return nullptr;
          }
          return ::LoadLibraryExW(path, file, flags);
        });
  }

  CabinetLibrary saved_;
  std::vector<std::wstring> loads_;
  std::vector<DWORD> load_flags_;
};

// Neither the environment nor the current directory has a say: only the system directory's
// library is loaded, by its full path.
TEST_F(CabinetLoadTest, LoadsTheSystemDirectorysLibraryByItsFullPath) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  wchar_t system_directory[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system_directory, MAX_PATH), 0u);
  PlatformFake fake;
  RecordLoads(fake);
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));

  EXPECT_EQ(loads_, std::vector<std::wstring>{std::wstring(system_directory) + L"\\cabinet.dll"});
  EXPECT_EQ(load_flags_, std::vector<DWORD>{LOAD_WITH_ALTERED_SEARCH_PATH});
  EXPECT_NE(cabinet_library.module, nullptr);
}

TEST_F(CabinetLoadTest, NoLibraryFailsAndIsTriedAgainNextTime) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  constexpr UINT kRealDirectory = ~0u;
  struct Row {
    const char* what;
    UINT directory_length;  // what GetSystemDirectoryW reports; 0 when it fails
    DWORD load_error;       // 0: the load is not made to fail
    size_t loaded_length;   // of the path handed to the one load; 0: no load
  } rows[] = {
      {"the call fails", 0, 0, 0},
      // Too small a buffer: the platform reports the size it needs instead.
      {"a directory longer than a path", 261, 0, 0},
      {"no room behind 248 units", 248, 0, 0},
      {"247 units leave room, but nothing is there", 247, 0, 259},
      {"the system's library does not load", kRealDirectory, ERROR_MOD_NOT_FOUND, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    if (row.directory_length != kRealDirectory) {
      fake.GetSystemDirectoryW.Replace([&row](wchar_t* buffer, UINT size) {
        if (row.directory_length == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        if (row.directory_length != 0 && row.directory_length < size) {
          const std::wstring directory = L"C:\\" + std::wstring(row.directory_length - 3, L'd');
          wcscpy(buffer, directory.c_str());
        }
        return row.directory_length;
      });
    }
    loads_.clear();
    RecordLoads(fake, row.load_error);
    EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
    EXPECT_EQ(loads_.size(), row.loaded_length != 0 || row.load_error != 0 ? 1u : 0u);
    if (row.loaded_length != 0 && loads_.size() == 1) {
      EXPECT_EQ(loads_[0].size(), row.loaded_length);
    }
    EXPECT_EQ(fake.GetProcAddress.Count(), 0);
    EXPECT_EQ(cabinet_library.module, nullptr);
  }
  {
    PlatformFake fake;
    fake.GetProcAddress.Fail(0, ERROR_PROC_NOT_FOUND, 2, 1);
    EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
    EXPECT_EQ(fake.LoadLibraryExW.Count(), 1);
    EXPECT_EQ(fake.HeapAlloc.Count(), 0);
  }
  EXPECT_FALSE(FileExists(Destination()));
}

}  // namespace
