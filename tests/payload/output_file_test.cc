#include "payload/output_file.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/payload/test_files.h"
#include "tests/support/platform_fake.h"

namespace {

constexpr size_t kMaximumWrite = 8388608;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 13));
  return bytes;
}

MemoryBlock BlockOf(const std::string& bytes) {
  MemoryBlock block;
  block.data = bytes.data();
  block.size = bytes.size();
  return block;
}

struct ChunkCase {
  size_t size;
  std::vector<size_t> writes;
};

class WriteBlockChunks : public ::testing::TestWithParam<ChunkCase> {};

// Each write passes a slice of the caller's block itself, at most 8 MiB at a time.
TEST_P(WriteBlockChunks, WritesStraightFromTheBlockInBoundedChunks) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  const std::string bytes = Pattern(GetParam().size);
  PlatformFake fake;
  ASSERT_TRUE(WriteBlockToFile(BlockOf(bytes), path.c_str()));

  const auto& writes = fake.WriteFile.Calls();
  ASSERT_EQ(writes.size(), GetParam().writes.size());
  size_t offset = 0;
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(std::get<1>(writes[i]), bytes.data() + offset) << "write " << i;
    EXPECT_EQ(std::get<2>(writes[i]), GetParam().writes[i]) << "write " << i;
    offset += GetParam().writes[i];
  }
  EXPECT_TRUE(ReadWholeFile(path) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteBlockChunks,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{1, {1}},
                                           ChunkCase{kMaximumWrite, {kMaximumWrite}},
                                           ChunkCase{kMaximumWrite + 1, {kMaximumWrite, 1}},
                                           ChunkCase{2 * kMaximumWrite + 7,
                                                     {kMaximumWrite, kMaximumWrite, 7}}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) {
                           return "Bytes" + std::to_string(info.param.size);
                         });

// Wine answers a write that only partly fits on the disk with success and the shorter count.
TEST(WriteBlockToFile, ShortWritesAreContinuedAndAStalledWriteFails) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  const std::string bytes = Pattern(2500);
  {
    PlatformFake fake;
    fake.WriteFile.Replace(
        [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED) {
          return ::WriteFile(file, data, size < 1000 ? size : 1000, written, nullptr);
        });
    ASSERT_TRUE(WriteBlockToFile(BlockOf(bytes), path.c_str()));
    ASSERT_EQ(fake.WriteFile.Count(), 3);
    EXPECT_EQ(std::get<2>(fake.WriteFile.Calls()[1]), 1500u);
    EXPECT_TRUE(ReadWholeFile(path) == bytes);
  }
  const std::wstring stalled_path = directory / L"stalled.bin";
  PlatformFake fake;
  fake.WriteFile.Replace([](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
    *written = 0;
    SetLastError(0);
    return TRUE;
  });
  EXPECT_FALSE(WriteBlockToFile(BlockOf(bytes), stalled_path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_FALSE(FileExists(stalled_path));
}

// A name that is already there was planted by someone else: a file, a hard link, or a link (the
// build makes those on the Linux side; Wine 8 makes no file links of its own). It is refused with
// the create's error, and neither the name nor what it leads to is written. Wine refuses a link
// that way whatever the flags; Windows does so only when the create is told not to follow it,
// and would otherwise create the target of a dangling one.
TEST(WriteBlockToFile, RefusesAnExistingNameAndWritesNothingThroughIt) {
  TemporaryDirectory directory;
  const std::wstring links = payload_test::LinkFixtureDirectory();
  const std::string original = "planted";
  struct Row {
    const char* what;
    std::wstring path;
    std::wstring target;  // what the name leads to; empty when it leads nowhere
  } rows[] = {
      {"a file", directory / L"out.bin", directory / L"out.bin"},
      {"a hard link", directory / L"hard.bin", directory / L"elsewhere.bin"},
      {"a link", links + L"output-link", links + L"output-link-target"},
      {"a link to nothing", links + L"output-dangling-link", L""},
  };
  // The link targets live on with the build tree: start from a known state.
  const std::wstring dangling_target = links + L"output-dangling-link-target";
  DeleteFileW(dangling_target.c_str());
  WriteWholeFile(rows[0].target, original);
  WriteWholeFile(rows[1].target, original);
  ASSERT_TRUE(CreateHardLinkW(rows[1].path.c_str(), rows[1].target.c_str(), nullptr));
  WriteWholeFile(rows[2].target, original);
  const std::string bytes = "new content";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WriteBlockToFile(BlockOf(bytes), row.path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_EQ(fake.CreateFileW.Count(), 1);
    const auto& [name, access, share, security, disposition, flags, template_file] =
        fake.CreateFileW.Calls()[0];
    EXPECT_EQ(disposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(flags & FILE_FLAG_OPEN_REPARSE_POINT,
              static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT));
    if (!row.target.empty()) {
      EXPECT_EQ(ReadWholeFile(row.path), original);
    }
  }
  EXPECT_FALSE(FileExists(dangling_target));
  EXPECT_EQ(ListDirectory(directory.Path()), L"elsewhere.bin|hard.bin|out.bin");
  DeleteFileW(rows[2].target.c_str());
  DeleteFileW(dangling_target.c_str());
}

TEST(WriteBlockToFile, FailedWriteLeavesNoFileAndKeepsTheWriteError) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  const std::string bytes = Pattern(2 * kMaximumWrite + 10);
  PlatformFake fake;
  fake.WriteFile.Fail(FALSE, ERROR_NETNAME_DELETED, /*first_call=*/2, 1);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteBlockToFile(BlockOf(bytes), path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NETNAME_DELETED));
  EXPECT_EQ(fake.WriteFile.Count(), 2);
  EXPECT_FALSE(FileExists(path));
}

TEST(WriteBlockToFile, FailedCreateKeepsTheCreateError) {
  TemporaryDirectory directory;
  const std::string bytes = "x";
  PlatformFake fake;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteBlockToFile(BlockOf(bytes), (directory / L"missing\\out.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(fake.WriteFile.Count(), 0);
}

// A real disk that fills up part-way: a 1 MiB tmpfs that the CTest fixture mounts.
TEST(WriteBlockToFile, FullDiskLeavesNoPartialFile) {
  const std::wstring directory = WinePath(PAYLOAD_TMPFS_DIR) + L"\\";
  if (!FileExists(directory + L".tmpfs-ready")) {
    GTEST_SKIP() << "no small tmpfs mounted at " << PAYLOAD_TMPFS_DIR;
  }
  const std::wstring path = directory + L"big.bin";
  const std::string bytes = Pattern(2 * 1024 * 1024);
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(WriteBlockToFile(BlockOf(bytes), path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_FALSE(FileExists(path));
  DeleteFileW(path.c_str());
}

TEST(OutputFile, PathTooLongTouchesNothing) {
  const std::wstring path = L"C:\\" + std::wstring(257, L'a');  // 260 units.
  PlatformFake fake;
  OutputFile file;
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(file.Create(path.c_str()));
  EXPECT_EQ(GetLastError(), 0xdeadbeefu);
  EXPECT_EQ(fake.CreateFileW.Count(), 0);
  EXPECT_FALSE(file.IsValid());
  EXPECT_STREQ(file.Path(), L"");
}

TEST(OutputFile, ClosedObjectRefusesWithoutCallingAnything) {
  PlatformFake fake;
  OutputFile file;
  EXPECT_EQ(file.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(file.Duplicate(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file.MarkDeleteOnClose());
  file.Close();
  file.Close();
  EXPECT_EQ(fake.DuplicateHandle.Count(), 0);
  EXPECT_EQ(fake.SetFileInformationByHandle.Count(), 0);
  EXPECT_EQ(fake.CloseHandle.Count(), 0);
}

TEST(OutputFile, CreateOnAnOpenObjectKeepsTheFirstFileUnmarked) {
  TemporaryDirectory directory;
  const std::wstring first = directory / L"first.bin";
  const std::wstring second = directory / L"second.bin";
  OutputFile file;
  ASSERT_TRUE(file.Create(first.c_str()));
  ASSERT_TRUE(file.Create(second.c_str()));
  EXPECT_STREQ(file.Path(), second.c_str());
  ASSERT_TRUE(file.MarkDeleteOnClose());
  file.Close();
  EXPECT_TRUE(FileExists(first));
  EXPECT_FALSE(FileExists(second));
  EXPECT_STREQ(file.Path(), L"");
}

// The mark belongs to the file, so a duplicate keeps it alive and its close removes it.
TEST(OutputFile, MarkedFileOutlivesTheOwnerWhileADuplicateIsOpen) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  HANDLE duplicate = file.Duplicate();
  ASSERT_NE(duplicate, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(duplicate, "abc", 3, &written, nullptr));
  ASSERT_TRUE(file.MarkDeleteOnClose());
  file.Close();
  EXPECT_TRUE(FileExists(path));
  CloseHandle(duplicate);
  EXPECT_FALSE(FileExists(path));
}

// Others may only delete the file while it is being written.
TEST(OutputFile, OpenFileIsSharedForDeletionOnly) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  OutputFile file;
  ASSERT_TRUE(file.Create(path.c_str()));
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

TEST(OutputFile, MoveHandsOverPathAndHandle) {
  TemporaryDirectory directory;
  const std::wstring path = directory / L"out.bin";
  OutputFile first;
  ASSERT_TRUE(first.Create(path.c_str()));
  HANDLE handle = first.Handle();
  OutputFile second(static_cast<OutputFile&&>(first));
  EXPECT_FALSE(first.IsValid());
  EXPECT_STREQ(first.Path(), L"");
  EXPECT_EQ(second.Handle(), handle);
  EXPECT_STREQ(second.Path(), path.c_str());
  OutputFile third;
  third = static_cast<OutputFile&&>(second);
  EXPECT_EQ(third.Handle(), handle);
  EXPECT_FALSE(second.IsValid());
  ASSERT_TRUE(third.MarkDeleteOnClose());
  third.Close();
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
