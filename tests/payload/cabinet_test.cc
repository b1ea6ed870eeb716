#include "payload/cabinet.h"

#include <windows.h>

#include <set>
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

TEST_F(CabinetTest, ReplacesAnExistingDestination) {
  WriteWholeFile(Destination(), std::string(200000, 'o'));
  const std::wstring cabinet = Cabinet(L"one.cab");
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
  EXPECT_TRUE(ReadWholeFile(Destination()) == ReadWholeFile(FixturePath(L"setup.bin")));
}

// Nothing is left at the destination when no complete first file comes out of the cabinet.
TEST_F(CabinetTest, LeavesNoDestinationWithoutACompleteFirstFile) {
  for (const wchar_t* fixture : {L"empty.cab", L"damaged.cab", L"damaged_first_of_two.cab",
                                 L"continued_to_next.cab",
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
  EXPECT_EQ(recorded.CreationTime.QuadPart,
            static_cast<LONGLONG>((uint64_t{expected.dwHighDateTime} << 32) |
                                  expected.dwLowDateTime));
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

  CabinetLibrary saved_;
};

TEST_F(CabinetLoadTest, TriesTheCandidatesInOrderUntilOneLoads) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  PlatformFake fake;
  // The first candidate cannot be expanded, the second expands past the buffer.
  fake.ExpandEnvironmentStringsW.Fail(0, ERROR_ENVVAR_NOT_FOUND, 1, 1);
  fake.ExpandEnvironmentStringsW.Fail(261, 0, 2, 1);
  std::wstring loaded;
  fake.LoadLibraryExW.Replace([&loaded](const wchar_t* path, HANDLE file, DWORD flags) {
    loaded = path;
    return ::LoadLibraryExW(path, file, flags);
  });
  ASSERT_TRUE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));

  const auto& expansions = fake.ExpandEnvironmentStringsW.Calls();
  ASSERT_EQ(expansions.size(), 3u);
  EXPECT_STREQ(std::get<0>(expansions[0]), L"%WINDIR%\\system32\\cabinet.dll");
  EXPECT_STREQ(std::get<0>(expansions[1]), L"%SYSTEMROOT%\\system32\\cabinet.dll");
  EXPECT_STREQ(std::get<0>(expansions[2]), L"C:\\Windows\\system32\\cabinet.dll");
  const auto& loads = fake.LoadLibraryExW.Calls();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loaded, L"C:\\Windows\\system32\\cabinet.dll");
  EXPECT_EQ(std::get<2>(loads[0]), static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
  EXPECT_NE(cabinet_library.module, nullptr);
}

TEST_F(CabinetLoadTest, NoLoadableCandidateFailsAndIsRetriedNextTime) {
  const std::wstring cabinet = Cabinet(L"one.cab");
  {
    PlatformFake fake;
    fake.LoadLibraryExW.Fail(0, ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(ExpandCabinet(cabinet.c_str(), Destination().c_str()));
    EXPECT_EQ(fake.LoadLibraryExW.Count(), 3);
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
