#include "payload/extraction.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "payload/resources.h"
#include "tests/payload/test_files.h"
#include "tests/support/platform_fake.h"

namespace {

using payload_test::FixturePath;

const std::wstring kSetupName259 = L"SETUP" + std::wstring(254, L'X');
const std::wstring kSetupName260 = L"SETUP" + std::wstring(255, L'X');

// A module as the installer's own is mapped: as an image, its handle its base address.
HMODULE LoadModule(const std::wstring& path) {
  return LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
}

// The classifier on its own, with names as any resource source may spell them (the resource
// compiler stores string names in upper case). The blocks lie in the resource section of a
// fixture module, as the bytes of a resource do.
class ClassifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadModule(FixturePath(L"stray_beside_archive.dll"));
    ASSERT_NE(module_, nullptr) << GetLastError();
    HRSRC resource = FindResourceW(module_, L"README.TXT", L"BN");
    ASSERT_NE(resource, nullptr);
    bytes_ = static_cast<const char*>(LockResource(LoadResource(module_, resource)));
    scan_.module = module_;
  }
  void TearDown() override { FreeLibrary(module_); }

  bool Classify(const std::wstring& name, const void* data = nullptr, uint64_t size = 1) {
    MemoryBlock block;
    block.data = data != nullptr ? data : bytes_;
    block.size = size;
    return ClassifyPayloadResource(scan_, name.c_str(), block);
  }

  HMODULE module_ = nullptr;
  const char* bytes_ = nullptr;
  PathBuffer archive_name_;
  MemoryBlock archive_block_;
  PathBuffer setup_name_;
  MemoryBlock setup_block_;
  DWORD error_ = 0;
  PayloadScan scan_{module_, archive_name_, archive_block_, setup_name_, setup_block_, error_};
};

TEST_F(ClassifierTest, SortsNamesByPrefixIgnoringAsciiCase) {
  struct Row {
    const wchar_t* name;
    bool archive;
    bool setup;
    DWORD error;
  };
  const Row rows[] = {
      {L"browser", true, false, 0},
      {L"Browser.Packed.7z", true, false, 0},
      {L"BROWSER.PACKED.7Z", true, false, 0},
      {L"setup", false, true, 0},
      {L"SeTuP.ex_", false, true, 0},
      {L"xbrowser", false, false, ERROR_INVALID_DATA},
      {L" setup.exe", false, false, ERROR_INVALID_DATA},
      {L"brows", false, false, ERROR_INVALID_DATA},
      {L"README.TXT", false, false, ERROR_INVALID_DATA},
      // Only A to Z fold: a dotless capital I is no "i".
      {L"BROWSER", true, false, 0},
      {L"SETUP\x0130", false, true, 0},
      {L"BROWS\x0130R", false, false, ERROR_INVALID_DATA},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.name));
    archive_block_ = MemoryBlock();
    setup_block_ = MemoryBlock();
    archive_name_.Clear();
    setup_name_.Clear();
    error_ = 0;
    const char* data = bytes_ + 3;
    EXPECT_EQ(Classify(row.name, data, 5), row.error == 0);
    EXPECT_EQ(error_, row.error);
    EXPECT_EQ(archive_block_.data, row.archive ? data : nullptr);
    EXPECT_EQ(setup_block_.data, row.setup ? data : nullptr);
    EXPECT_STREQ(archive_name_.Data(), row.archive ? row.name : L"");
    EXPECT_STREQ(setup_name_.Data(), row.setup ? row.name : L"");
  }
}

TEST_F(ClassifierTest, SecondResourceOfAKindIsRefusedAndTheFirstKept) {
  const char* first = bytes_ + 1;
  ASSERT_TRUE(Classify(L"BROWSER.A", first, 5));
  ASSERT_TRUE(Classify(L"SETUP.A", first, 5));
  EXPECT_FALSE(Classify(L"SETUP.B"));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_TOO_MANY_NAMES));
  EXPECT_FALSE(Classify(L"BROWSER.B"));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_TOO_MANY_NAMES));
  EXPECT_EQ(archive_block_.data, first);
  EXPECT_STREQ(archive_name_.Data(), L"BROWSER.A");
  EXPECT_STREQ(setup_name_.Data(), L"SETUP.A");
}

// Names that would lead the written file out of the scratch directory, or make it a device; the
// whole rule is tested with the function that states it (tests/text/file_name_test.cc).
TEST_F(ClassifierTest, NameThatIsNoPlainFileNameIsInvalidData) {
  for (const wchar_t* name : {L"BROWSER\\..\\..\\A.Z", L"setup\\..\\..\\cab.ex_", L"BROWSER/A.Z",
                              L"SETUP:STREAM", L"BROWSER.", L"SETUP ", L"SETUP\x1F.EXE"}) {
    SCOPED_TRACE(Narrow(name));
    error_ = 0;
    EXPECT_FALSE(Classify(name));
    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  EXPECT_EQ(archive_block_.size, 0u);
  EXPECT_EQ(setup_block_.size, 0u);
  EXPECT_TRUE(Classify(L"BROWSER..7Z"));
}

// Only bytes of the module's resource section are the package's: its headers, memory elsewhere
// in the process and a size that runs past the section are refused; the bounds themselves are
// tested with LiesInResourceSection (tests/platform/loaded_image_test.cc).
TEST_F(ClassifierTest, BytesOutsideTheResourceSectionAreInvalidData) {
  const char elsewhere[] = "process memory";
  const struct {
    const char* what;
    const void* data;
    uint64_t size;
  } rows[] = {
      {"the module's headers", module_, 64},
      {"process memory", elsewhere, sizeof(elsewhere)},
      {"a size past the section", bytes_, 0xFFFFFFFE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    error_ = 0;
    EXPECT_FALSE(Classify(L"BROWSER.PACKED.7Z", row.data, row.size));
    EXPECT_EQ(error_, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(archive_block_.size, 0u);
  }
  EXPECT_TRUE(Classify(L"BROWSER.PACKED.7Z", bytes_, 5000));
}

TEST_F(ClassifierTest, NameMustFitAPath) {
  EXPECT_TRUE(Classify(kSetupName259));
  EXPECT_STREQ(setup_name_.Data(), kSetupName259.c_str());
  EXPECT_FALSE(Classify(L"BROWSER" + std::wstring(253, L'X')));
  EXPECT_EQ(error_, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(archive_block_.size, 0u);
}

// Extraction from resource-only modules whose resources are payload layouts.
class ExtractionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  ExitStatus Extract(const wchar_t* module_name, const std::wstring& scratch) {
    module_ = LoadModule(FixturePath(std::wstring(module_name) + L".dll"));
    EXPECT_NE(module_, nullptr) << GetLastError();
    return ExtractPayload(module_, scratch.c_str(), setup_path_, setup_type_, archive_path_,
                          archive_type_, max_removal_attempts_);
  }
  ExitStatus Extract(const wchar_t* module_name) { return Extract(module_name, scratch_.Path()); }

  std::string Fixture(const wchar_t* name) { return ReadWholeFile(FixturePath(name)); }

  TemporaryDirectory scratch_;
  HMODULE module_ = nullptr;
  PathBuffer setup_path_;
  ResourceTypeBuffer setup_type_;
  PathBuffer archive_path_;
  ResourceTypeBuffer archive_type_;
  int32_t max_removal_attempts_ = 0;
};

// Layouts that the scan refuses: nothing is written and no path is set.
TEST_F(ExtractionTest, RefusedLayoutsWriteNothing) {
  struct Row {
    const wchar_t* module;
    uint32_t exit_code;
    uint32_t error;
    const wchar_t* archive_type;
    const wchar_t* setup_type;
  };
  const Row rows[] = {
      // Resources of other types, even with payload names, are not looked at.
      {L"no_payload", ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, L"", L""},
      {L"archive_only", SETUP_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND, L"B7", L""},
      {L"xbrowser", ARCHIVE_EXTRACTION_FAILED, ERROR_INVALID_DATA, L"", L""},
      // An error counts against setup once the archive was found under an earlier type.
      {L"stray_after_archive", SETUP_EXTRACTION_FAILED, ERROR_INVALID_DATA, L"B7", L""},
      {L"stray_beside_archive", ARCHIVE_EXTRACTION_FAILED, ERROR_INVALID_DATA, L"", L""},
      {L"two_archives_same_type", ARCHIVE_EXTRACTION_FAILED, ERROR_TOO_MANY_NAMES, L"", L""},
      {L"two_archives_two_types", SETUP_EXTRACTION_FAILED, ERROR_TOO_MANY_NAMES, L"B7", L""},
      {L"setup_name_260", SETUP_EXTRACTION_FAILED, ERROR_FILENAME_EXCED_RANGE, L"B7", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.module, row.module + wcslen(row.module)));
    setup_type_.Clear();
    archive_type_.Clear();
    ExitStatus status = Extract(row.module);
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_EQ(status.exit_code, row.exit_code);
    EXPECT_EQ(status.system_error, row.error);
    EXPECT_STREQ(archive_type_.Data(), row.archive_type);
    EXPECT_STREQ(setup_type_.Data(), row.setup_type);
    EXPECT_STREQ(archive_path_.Data(), L"");
    EXPECT_STREQ(setup_path_.Data(), L"");
    EXPECT_EQ(ListDirectory(scratch_.Path()), L"");
  }
}

TEST_F(ExtractionTest, SetupProgramIsWrittenAsSetupExe) {
  ExitStatus status = Extract(L"setup_program");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_STREQ(archive_type_.Data(), L"B7");
  EXPECT_STREQ(setup_type_.Data(), L"BN");
  EXPECT_EQ(std::wstring(archive_path_.Data()), scratch_ / L"BROWSER.PACKED.7Z");
  EXPECT_EQ(std::wstring(setup_path_.Data()), scratch_ / L"setup.exe");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.PACKED.7Z|setup.exe");
  EXPECT_TRUE(ReadWholeFile(archive_path_.Data()) == Fixture(L"archive.bin"));
  EXPECT_TRUE(ReadWholeFile(setup_path_.Data()) == Fixture(L"setup.bin"));
  EXPECT_EQ(max_removal_attempts_, 0);
}

TEST_F(ExtractionTest, SetupPatchKeepsItsOwnName) {
  ExitStatus status = Extract(L"setup_patch");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_STREQ(archive_type_.Data(), L"BN");
  EXPECT_STREQ(setup_type_.Data(), L"B7");
  EXPECT_EQ(std::wstring(setup_path_.Data()), scratch_ / L"SETUP.PATCH");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.PACKED.7Z|SETUP.PATCH");
  EXPECT_TRUE(ReadWholeFile(setup_path_.Data()) == Fixture(L"setup.bin"));
}

// An integer-identified resource ends the scan of its type quietly; the scan goes on.
TEST_F(ExtractionTest, IntegerIdentifiedResourceIsNotAnError) {
  ExitStatus status = Extract(L"integer_identifier");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_STREQ(archive_type_.Data(), L"B7");
  EXPECT_STREQ(setup_type_.Data(), L"BN");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.PACKED.7Z|setup.exe");
}

TEST_F(ExtractionTest, CabinetArchiveIsWrittenUnexpanded) {
  ExitStatus status = Extract(L"cabinet_archive");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_STREQ(archive_type_.Data(), L"BL");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.CAB|setup.exe");
  EXPECT_TRUE(ReadWholeFile(archive_path_.Data()) == Fixture(L"two.cab"));
  EXPECT_TRUE(ReadWholeFile(setup_path_.Data()) == Fixture(L"setup.bin"));
}

TEST_F(ExtractionTest, CabinetSetupIsExpandedAndTheCabinetRemoved) {
  max_removal_attempts_ = -3;
  ExitStatus status = Extract(L"cabinet_setup");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_STREQ(setup_type_.Data(), L"BL");
  EXPECT_EQ(std::wstring(setup_path_.Data()), scratch_ / L"setup.exe");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.7Z|setup.exe");
  EXPECT_TRUE(ReadWholeFile(setup_path_.Data()) == Fixture(L"setup.bin"));
  EXPECT_GE(max_removal_attempts_, 1);
}

TEST_F(ExtractionTest, DamagedCabinetFailsAndIsRemovedAllTheSame) {
  max_removal_attempts_ = 0;
  ExitStatus status = Extract(L"damaged_cabinet_setup");
  EXPECT_EQ(status.exit_code, SETUP_EXTRACTION_FAILED);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_STREQ(setup_path_.Data(), L"");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.7Z");
  EXPECT_GE(max_removal_attempts_, 1);
}

// A cabinet that the system library would misread (the header check is tested on its own in
// cabinet_header_test.cc) is refused before anything is written, the archive included.
TEST_F(ExtractionTest, UnsoundCabinetHeaderWritesNothing) {
  for (const wchar_t* module :
       {L"unsound_cabinet_no_folder", L"unsound_cabinet_folder_beyond",
        L"unsound_cabinet_declared_larger", L"unsound_cabinet_continued_to_next"}) {
    SCOPED_TRACE(Narrow(module));
    PlatformFake fake;
    archive_type_.Clear();
    setup_type_.Clear();
    ExitStatus status = Extract(module);
    FreeLibrary(module_);
    module_ = nullptr;
    EXPECT_EQ(status.exit_code, SETUP_EXTRACTION_FAILED);
    EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_INVALID_DATA));
    EXPECT_STREQ(setup_type_.Data(), L"BL");
    EXPECT_STREQ(archive_path_.Data(), L"");
    EXPECT_STREQ(setup_path_.Data(), L"");
    EXPECT_EQ(fake.CreateFileW.Count(), 0);
    EXPECT_EQ(fake.LoadLibraryExW.Count(), 0) << "the cabinet library is not even loaded";
    EXPECT_EQ(ListDirectory(scratch_.Path()), L"");
  }
}

// Reserved areas move the folder table; a cabinet that has them expands as any other.
TEST_F(ExtractionTest, CabinetWithReservedAreasIsExpanded) {
  ExitStatus status = Extract(L"reserved_cabinet_setup");
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.7Z|setup.exe");
  EXPECT_TRUE(ReadWholeFile(setup_path_.Data()) == Fixture(L"setup.bin"));
}

// A larger count from an earlier removal is kept.
TEST_F(ExtractionTest, RemovalCountIsOnlyRaised) {
  max_removal_attempts_ = 1000;
  EXPECT_EQ(Extract(L"cabinet_setup").exit_code, SUCCESS);
  EXPECT_EQ(max_removal_attempts_, 1000);
}

// 249 + "BROWSER.7Z" is 259 units and fits; 250 + 10 does not, and nothing is created.
TEST_F(ExtractionTest, ArchivePathBoundary) {
  const std::wstring fits = scratch_.MakeDirectoryOfLength(249);
  ExitStatus status = Extract(L"short_archive_name", fits);
  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(ListDirectory(fits), L"BROWSER.7Z|setup.exe");
  FreeLibrary(module_);

  TemporaryDirectory other;
  const std::wstring too_long = other.MakeDirectoryOfLength(250);
  archive_path_.Clear();
  setup_path_.Clear();
  setup_type_.Clear();
  archive_type_.Clear();
  PlatformFake fake;
  status = Extract(L"short_archive_name", too_long);
  EXPECT_EQ(status.exit_code, PATH_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  // No path is handed to the final removal: the scratch directory alone would be, and it is
  // held against removal until last.
  EXPECT_STREQ(archive_path_.Data(), L"");
  EXPECT_STREQ(setup_path_.Data(), L"");
  EXPECT_EQ(fake.CreateFileW.Count(), 0);
  EXPECT_EQ(ListDirectory(too_long), L"");
}

// A 259-unit setup name is accepted, but a patch written under it does not fit a path.
TEST_F(ExtractionTest, LongSetupNameStopsAfterTheArchive) {
  ExitStatus status = Extract(L"setup_name_259");
  EXPECT_EQ(status.exit_code, PATH_TOO_LONG);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_STREQ(setup_type_.Data(), L"B7");
  EXPECT_STREQ(setup_path_.Data(), L"");
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.PACKED.7Z");
}

// A name that is already in the scratch directory when extraction reaches it was planted there:
// extraction fails, the name and the file it is a link to are left as they were, and neither
// path handed on to the final removal names it.
TEST_F(ExtractionTest, PlantedNameFailsExtractionAndIsLeftAlone) {
  struct Row {
    const wchar_t* module;
    const wchar_t* planted;
    uint32_t exit_code;
    uint32_t system_error;
  } rows[] = {
      {L"setup_program", L"BROWSER.PACKED.7Z", ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_EXISTS},
      {L"setup_program", L"setup.exe", SETUP_WRITE_FAILED, ERROR_FILE_EXISTS},
      {L"cabinet_setup", L"SETUP.EX_", SETUP_WRITE_FAILED, ERROR_FILE_EXISTS},
      {L"cabinet_setup", L"setup.exe", SETUP_EXTRACTION_FAILED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.module << " / " << row.planted);
    TemporaryDirectory scratch;
    TemporaryDirectory elsewhere;
    const std::wstring planted = scratch / row.planted;
    const std::wstring victim = elsewhere / L"victim.bin";
    WriteWholeFile(victim, "victim");
    ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));
    archive_path_.Clear();
    setup_path_.Clear();
    archive_type_.Clear();
    setup_type_.Clear();

    ExitStatus status = Extract(row.module, scratch.Path());
    FreeLibrary(module_);
    module_ = nullptr;

    EXPECT_EQ(status.exit_code, row.exit_code);
    EXPECT_EQ(status.system_error, row.system_error);
    EXPECT_EQ(ReadWholeFile(victim), "victim");
    EXPECT_EQ(ReadWholeFile(planted), "victim");
    EXPECT_NE(lstrcmpiW(archive_path_.Data(), planted.c_str()), 0);
    EXPECT_NE(lstrcmpiW(setup_path_.Data(), planted.c_str()), 0);
  }
}

TEST_F(ExtractionTest, WriteFailuresReportTheirError) {
  {
    PlatformFake fake;
    fake.CreateFileW.Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, 1, 1);
    ExitStatus status = Extract(L"setup_program");
    EXPECT_EQ(status.exit_code, ARCHIVE_EXTRACTION_FAILED);
    EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_STREQ(setup_path_.Data(), L"");
    EXPECT_EQ(ListDirectory(scratch_.Path()), L"");
  }
  FreeLibrary(module_);
  archive_path_.Clear();
  PlatformFake fake;
  fake.WriteFile.Fail(FALSE, ERROR_DISK_FULL, 2, 1);
  ExitStatus status = Extract(L"setup_program");
  EXPECT_EQ(status.exit_code, SETUP_WRITE_FAILED);
  EXPECT_EQ(status.system_error, static_cast<uint32_t>(ERROR_DISK_FULL));
  EXPECT_STREQ(setup_path_.Data(), L"") << "nothing of the run's is left there to remove";
  EXPECT_EQ(ListDirectory(scratch_.Path()), L"BROWSER.PACKED.7Z");
}

}  // namespace
