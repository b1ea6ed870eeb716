/*
 * Checks how named resources of one type are walked in a real fixture module and handed to a
 * visitor. A recording visitor notes what it is given and answers with a fixed value, so the
 * length of its list shows where the walk stopped. The fixture maps the module before each test
 * and frees it afterwards. Failing calls and an unusual order of names are brought about by a
 * platform fake that stands in for the system functions while it is in scope.
 */
#include "payload/resources.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/payload/test_files.h"
#include "tests/support/platform_fake.h"

namespace {

using payload_test::FixturePath;

// The name is a copy, but block.data still points into the mapped module, so an entry's bytes may
// be read only until TearDown frees it.
struct Seen {
  std::wstring name;
  MemoryBlock block;
};

class RecordingVisitor final : public ResourceVisitorFor<RecordingVisitor> {
 public:
  explicit RecordingVisitor(bool go_on) : go_on_(go_on) {}
  bool VisitResource(const wchar_t* name, const MemoryBlock& block) {
    // Recorded before answering, so a visitor that answers false still holds the one resource that
    // it stopped at.
    seen.push_back({name, block});
    return go_on_;
  }
  std::vector<Seen> seen;

 private:
  bool go_on_;
};

class EnumerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These flags map the file for its resources alone: no entry point runs and no imports are
    // resolved.
    module_ = LoadLibraryExW(FixturePath(L"stray_beside_archive.dll").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  HMODULE module_ = nullptr;
};

// The visitor gets the resource where it is mapped, not a copy.
TEST_F(EnumerateTest, HandsEachResourceAsItsMappedBytes) {
  RecordingVisitor visitor(true);
  EXPECT_TRUE(EnumerateNamedResources(visitor, module_, L"BN"));
  ASSERT_EQ(visitor.seen.size(), 3u);
  EXPECT_EQ(visitor.seen[0].name, L"BROWSER.PACKED.7Z");
  EXPECT_EQ(visitor.seen[1].name, L"README.TXT");
  EXPECT_EQ(visitor.seen[2].name, L"SETUP.BIN");
  const Seen& setup = visitor.seen[2];
  HRSRC resource = FindResourceW(module_, L"SETUP.BIN", L"BN");
  // Comparing addresses, not contents, is what rules out a copy.
  EXPECT_EQ(setup.block.data, LockResource(LoadResource(module_, resource)));
  const std::string expected = ReadWholeFile(FixturePath(L"setup.bin"));
  ASSERT_EQ(setup.block.size, expected.size());
  EXPECT_TRUE(std::string(static_cast<const char*>(setup.block.data), setup.block.size) ==
              expected);
}

TEST_F(EnumerateTest, VisitorEndsTheEnumeration) {
  RecordingVisitor visitor(false);
  EnumerateNamedResources(visitor, module_, L"BN");
  // The type holds three resources, so a single entry means that the visitor's false ended the
  // walk.
  EXPECT_EQ(visitor.seen.size(), 1u);
}

TEST_F(EnumerateTest, TypeWithoutResourcesVisitsNothing) {
  RecordingVisitor visitor(true);
  EnumerateNamedResources(visitor, module_, L"B7");
  EXPECT_TRUE(visitor.seen.empty());
}

// A resource that cannot be found, is empty or cannot be loaded or locked ends the enumeration
// before the visitor sees it.
TEST_F(EnumerateTest, UnusableResourceEndsTheEnumerationSilently) {
  const struct {
    const char* call;
    void (*fail_second_call)(PlatformFake& fake);
  } rows[] = {
      {"FindResourceW",
       [](PlatformFake& fake) {
         fake.FindResourceW.Fail(nullptr, ERROR_RESOURCE_NOT_FOUND, 2, 1);
       }},
      {"SizeofResource",
       [](PlatformFake& fake) { fake.SizeofResource.Fail(0, ERROR_RESOURCE_NOT_FOUND, 2, 1); }},
      {"LoadResource",
       [](PlatformFake& fake) { fake.LoadResource.Fail(nullptr, ERROR_RESOURCE_NOT_FOUND, 2, 1); }},
      {"LockResource",
       [](PlatformFake& fake) { fake.LockResource.Fail(nullptr, ERROR_RESOURCE_NOT_FOUND, 2, 1); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    PlatformFake fake;
    row.fail_second_call(fake);
    RecordingVisitor visitor(true);
    EnumerateNamedResources(visitor, module_, L"BN");
    // Only the second call fails, so README.TXT is lost; had the walk merely skipped it, SETUP.BIN
    // would have been recorded as a second entry.
    ASSERT_EQ(visitor.seen.size(), 1u);
    EXPECT_EQ(visitor.seen[0].name, L"BROWSER.PACKED.7Z");
  }
}

// Resource files list string names before integer ones, so an integer met first is shown with
// a platform that reports them in another order: nothing after it is seen.
TEST_F(EnumerateTest, IntegerIdentifierEndsTheEnumeration) {
  PlatformFake fake;
  fake.EnumResourceNamesW.Replace(
      [](HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR context) -> BOOL {
        wchar_t name[] = L"SETUP.BIN";
        for (LPWSTR next : {MAKEINTRESOURCEW(7), static_cast<LPWSTR>(name)}) {
          // Stops at the first refusal, as the system function does; if identifier 7 were skipped
          // instead, SETUP.BIN would reach the visitor.
          if (!callback(module, type, next, context)) return FALSE;
        }
        return TRUE;
      });
  RecordingVisitor visitor(true);
  EXPECT_FALSE(EnumerateNamedResources(visitor, module_, L"BN"));
  EXPECT_TRUE(visitor.seen.empty());
}

}  // namespace
