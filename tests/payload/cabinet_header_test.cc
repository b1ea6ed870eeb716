#include "payload/cabinet_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/payload/test_files.h"

namespace {

using payload_test::FixturePath;

MemoryBlock BlockOf(const std::string& bytes) {
  MemoryBlock block;
  block.data = bytes.data();
  block.size = bytes.size();
  return block;
}

template <typename Field>
void Put(std::string& bytes, size_t offset, Field value) {
  std::memcpy(&bytes[offset], &value, sizeof(value));
}

// Cabinets that gcab wrote, and patched ones (tests/payload/make_fixtures.py).
TEST(HasSoundCabinetHeader, FixtureCabinets) {
  const struct {
    const wchar_t* file;
    bool sound;
  } rows[] = {
      {L"one.cab", true},
      {L"two.cab", true},
      {L"damaged.cab", true},  // its data, not its header, is damaged
      {L"reserved.cab", true},
      {L"empty.cab", false},  // a folder, no file
      {L"no_folder.cab", false},
      {L"folder_beyond.cab", false},
      {L"declared_larger.cab", false},
      {L"continued_to_next.cab", false},
      {L"continued_from_previous.cab", false},
  };
  for (const auto& row : rows) {
    const std::string bytes = ReadWholeFile(FixturePath(row.file));
    EXPECT_EQ(HasSoundCabinetHeader(BlockOf(bytes)), row.sound) << Narrow(row.file);
  }
}

// One field at a time of a sound cabinet, changed.
TEST(HasSoundCabinetHeader, EachFieldOnItsOwn) {
  const std::string one = ReadWholeFile(FixturePath(L"one.cab"));
  const uint32_t size = static_cast<uint32_t>(one.size());
  const uint32_t files_at = 44;  // after the header and its one folder
  ASSERT_EQ(one.compare(0, 4, "MSCF"), 0);
  uint32_t stated_files_at;
  std::memcpy(&stated_files_at, &one[16], 4);
  ASSERT_EQ(stated_files_at, files_at);
  const struct {
    const char* what;
    size_t offset;
    int width;  // 1, 2 or 4 bytes
    uint32_t value;
    bool sound;
  } rows[] = {
      {"another signature", 0, 1, 'N', false},
      {"a declared size one short of the bytes", 8, 4, size - 1, true},
      {"a declared size one past the bytes", 8, 4, size + 1, false},
      {"the largest declared size", 8, 4, 0xFFFFFFFF, false},
      {"no folder", 26, 2, 0, false},
      {"two folders, whose table then runs into the files", 26, 2, 2, false},
      {"no file", 28, 2, 0, false},
      {"more files than fit the declared size", 28, 2, 0xFFFF, false},
      {"a previous cabinet", 30, 2, 0x1, false},
      {"a next cabinet", 30, 2, 0x2, false},
      {"files before the folder table ends", 16, 4, files_at - 1, false},
      {"files where the header has no room for one", 16, 4, size - 16, false},
      {"files past the declared size", 16, 4, 0xFFFFFFF0, false},
      {"the first file's folder past the last", files_at + 8, 2, 1, false},
      {"the first file continued from before", files_at + 8, 2, 0xFFFD, false},
      {"the first file continued after", files_at + 8, 2, 0xFFFE, false},
  };
  for (const auto& row : rows) {
    std::string bytes = one;
    if (row.width == 1) bytes[row.offset] = static_cast<char>(row.value);
    if (row.width == 2) Put(bytes, row.offset, static_cast<uint16_t>(row.value));
    if (row.width == 4) Put(bytes, row.offset, row.value);
    EXPECT_EQ(HasSoundCabinetHeader(BlockOf(bytes)), row.sound) << row.what;
  }
}

// A block cut short of what its header declares, or of a header at all, is refused.
TEST(HasSoundCabinetHeader, ShortBlocks) {
  const std::string one = ReadWholeFile(FixturePath(L"one.cab"));
  for (size_t length : {0u, 4u, 35u, 36u, 39u, 40u, 60u}) {
    const std::string prefix = one.substr(0, length);
    EXPECT_FALSE(HasSoundCabinetHeader(BlockOf(prefix))) << length;
  }
}

// With the reserve flag the header carries the sizes of the reserved areas; the folder table
// begins after the header's own area, and each folder entry carries its own.
TEST(HasSoundCabinetHeader, ReservedAreasMoveTheFolderTable) {
  const std::string reserved = ReadWholeFile(FixturePath(L"reserved.cab"));
  ASSERT_TRUE(HasSoundCabinetHeader(BlockOf(reserved)));
  const struct {
    const char* what;
    size_t offset;
    int width;
    uint32_t value;
    bool sound;
  } rows[] = {
      {"a header area one byte larger than there is room for", 36, 2, 7, false},
      {"a header area that runs into the files", 36, 2, 0x100, false},
      {"folder areas that run into the files", 38, 1, 0xFF, false},
      {"a smaller header area", 36, 2, 0, true},
  };
  for (const auto& row : rows) {
    std::string bytes = reserved;
    if (row.width == 1) bytes[row.offset] = static_cast<char>(row.value);
    if (row.width == 2) Put(bytes, row.offset, static_cast<uint16_t>(row.value));
    EXPECT_EQ(HasSoundCabinetHeader(BlockOf(bytes)), row.sound) << row.what;
  }
}

}  // namespace
