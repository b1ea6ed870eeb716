/*
 * Checks LiesInResourceSection, which tells whether a run of bytes lies wholly in the section that
 * holds a module's resource directory. SyntheticImage fills a buffer with just enough PE headers
 * to describe a fixed layout, and the first two tests ask about offsets from its base. The last
 * test asks the same of a DLL mapped by the loader, using the address and size that the resource
 * functions return.
 */
#include "platform/loaded_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_environment.h"

namespace {

constexpr DWORD kCode = 0x1000;
constexpr DWORD kResources = 0x2000;
constexpr DWORD kResourcesSize = 0x600;
constexpr DWORD kImageSize = 0x4000;

// Headers as a linker writes them, in memory as the loader maps them: code, then resources,
// then relocations, each in its own section. Only the headers are backed by the buffer; the
// addresses of the sections are compared, never read.
class SyntheticImage {
 public:
  // Only the directory entry follows the argument; the sections stay put, so a test can point the
  // directory where no section lies. The headers end at 0x80 + 0x108 + 3 * 0x28 = 0x200, within
  // the 0x400 bytes.
  explicit SyntheticImage(DWORD resource_directory = kResources) : bytes_(0x400) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(bytes_.data());
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x80;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(bytes_.data() + dos->e_lfanew);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->FileHeader.NumberOfSections = 3;
    nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
    nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    nt->OptionalHeader.SizeOfImage = kImageSize;
    nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE] = {resource_directory, 0x100};
    // IMAGE_FIRST_SECTION finds the table through SizeOfOptionalHeader, which must be set by now.
    IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    sections[0].VirtualAddress = kCode;
    sections[0].Misc.VirtualSize = 0x800;
    sections[1].VirtualAddress = kResources;
    sections[1].Misc.VirtualSize = kResourcesSize;
    sections[2].VirtualAddress = 0x3000;
    sections[2].Misc.VirtualSize = 0x10;
  }

  HMODULE Module() const { return reinterpret_cast<HMODULE>(const_cast<BYTE*>(bytes_.data())); }
  // Adds as integers because offsets may lie far outside the buffer; ~0ull - 0xFFF wraps to 0x1000
  // bytes below the base.
  const void* At(uint64_t offset) const {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(bytes_.data()) + offset);
  }

 private:
  std::vector<BYTE> bytes_;
};

// The entries a damaged package has carried, and the edges of the section.
TEST(LiesInResourceSection, AcceptsOnlyBytesOfTheSectionThatHoldsTheDirectory) {
  const SyntheticImage image;
  // The huge sizes catch sums that wrap: 0x2010 + 0xFFFFFFFE is 0x10000200E, which cut to 32 bits
  // would be 0x200E, inside the section.
  const struct {
    const char* what;
    uint64_t offset;
    uint64_t size;
    bool inside;
  } rows[] = {
      {"the first byte", kResources, 1, true},
      {"the whole section", kResources, kResourcesSize, true},
      {"the last byte", kResources + kResourcesSize - 1, 1, true},
      {"the headers (offset 0)", 0, 0x40, false},
      {"the code", kCode, 0x10, false},
      {"the byte before", kResources - 1, 1, false},
      {"across the start", kResources - 1, 2, false},
      {"across the end", kResources + kResourcesSize - 1, 2, false},
      {"just past the end", kResources + kResourcesSize, 1, false},
      {"the gap after the section", kResources + 0x800, 1, false},
      {"the relocations", 0x3000, 1, false},
      {"at the image's end", kImageSize, 1, false},
      {"past the image's end", kImageSize + 0x1000, 0x10, false},
      {"a system library's data, mapped above", 0x30069000, 0x3000, false},
      {"an overflowing size", kResources + 0x10, 0xFFFFFFFE, false},
      {"the largest size", kResources, ~0ull, false},
      {"the highest offset", 0xFFFFFFF0, 0x20, false},
      {"below the image", ~0ull - 0xFFF, 0x10, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LiesInResourceSection(image.Module(), image.At(row.offset), row.size), row.inside)
        << row.what;
  }
}

TEST(LiesInResourceSection, NothingLiesInAResourceSectionThatNoSectionHolds) {
  // No directory, one in the gap between 0x2600 and 0x3000, and one at the image's end. Even bytes
  // of the second section are refused then, because the directory no longer points into it.
  for (DWORD directory : {DWORD{0}, DWORD{0x2800}, kImageSize}) {
    const SyntheticImage image(directory);
    EXPECT_FALSE(LiesInResourceSection(image.Module(), image.At(kResources), 1)) << directory;
    EXPECT_FALSE(LiesInResourceSection(image.Module(), image.At(directory), 1)) << directory;
  }
}

// A module the loader mapped: its resources as the platform hands them lie inside, its headers
// do not.
TEST(LiesInResourceSection, ResourcesOfALoadedModule) {
  // Maps the DLL as an image, with sections at their virtual addresses, but runs no DllMain and
  // loads no imports.
  HMODULE module = LoadLibraryExW((BinaryDirectory() + L"previous_version_text.dll").c_str(),
                                  nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(module, nullptr) << GetLastError();
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_RCDATA);
  ASSERT_NE(resource, nullptr);
  const void* data = LockResource(LoadResource(module, resource));
  const DWORD size = SizeofResource(module, resource);
  EXPECT_TRUE(LiesInResourceSection(module, data, size));
  EXPECT_FALSE(LiesInResourceSection(module, data, size + 0x10000));
  // A module handle is the address of the image's first byte, so this asks about the headers.
  EXPECT_FALSE(LiesInResourceSection(module, module, 2));
  FreeLibrary(module);
}

}  // namespace
