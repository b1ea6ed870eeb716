#include "scratch/scratch_directory.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scratch/scratch_test_support.h"
#include "tests/support/platform_fake.h"

namespace {

using scratch_test::BuildTreeDirectory;
using scratch_test::RandomStandIn;

constexpr wchar_t kExpectedPrefix[] =
    L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)"
    L"(A;;FA;;;";

// The owner of this process's token, looked up independently of the code under test.
std::wstring OwnerSidString() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE buffer[512];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenOwner, buffer, sizeof(buffer), &size));
  CloseHandle(token);
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, &text));
  std::wstring result = text;
  LocalFree(text);
  return result;
}

bool WasFreed(const PlatformFake& fake, const void* memory) {
  int times = 0;
  for (const auto& call : fake.LocalFree.Calls()) times += std::get<0>(call) == memory;
  return times == 1;
}

// Lets every security call run for real while keeping what it produced, so that a test can
// check that each allocation and handle was released exactly once.
struct SecurityRecorder {
  explicit SecurityRecorder(PlatformFake& fake) {
    fake.OpenProcessToken.Replace([this](HANDLE process, DWORD access, HANDLE* out) {
      BOOL ok = ::OpenProcessToken(process, access, out);
      if (ok) token = *out;
      return ok;
    });
    fake.LocalAlloc.Replace([this](UINT flags, SIZE_T size) {
      HLOCAL memory = ::LocalAlloc(flags, size);
      if (memory != nullptr) allocations.push_back(memory);
      return memory;
    });
    fake.ConvertSidToStringSidW.Replace([this](PSID sid, LPWSTR* out) {
      BOOL ok = ::ConvertSidToStringSidW(sid, out);
      if (ok) sid_string = *out;
      return ok;
    });
    fake.ConvertStringSecurityDescriptorToSecurityDescriptorW.Replace(
        [this](LPCWSTR descriptor_text, DWORD descriptor_revision, PSECURITY_DESCRIPTOR* out,
               PULONG size) {
          text = descriptor_text;
          revision = descriptor_revision;
          size_requested = size != nullptr;
          BOOL ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
              descriptor_text, descriptor_revision, out, size);
          if (ok) descriptor = *out;
          return ok;
        });
  }

  // Every token closed, every LocalAlloc buffer, SID string and descriptor freed, once each.
  void ExpectAllReleased(const PlatformFake& fake) const {
    if (token != nullptr) {
      const auto& closes = fake.CloseHandle.Calls();
      EXPECT_EQ(std::count(closes.begin(), closes.end(), std::make_tuple(token)), 1)
          << "the token is closed once";
    }
    for (HLOCAL memory : allocations) EXPECT_TRUE(WasFreed(fake, memory));
    if (sid_string != nullptr) {
      EXPECT_TRUE(WasFreed(fake, sid_string)) << "SID string";
    }
    if (descriptor != nullptr) {
      EXPECT_TRUE(WasFreed(fake, descriptor)) << "descriptor";
    }
  }

  HANDLE token = nullptr;
  std::vector<HLOCAL> allocations;
  LPWSTR sid_string = nullptr;
  std::wstring text;
  DWORD revision = 0;
  bool size_requested = true;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// What CreateDirectoryW and the volume query were handed, read while the calls are made.
struct CreateRecorder {
  explicit CreateRecorder(PlatformFake& fake) {
    fake.GetVolumeInformationW.Replace(
        [this](LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD component_length,
               LPDWORD flags, LPWSTR file_system, DWORD file_system_size) {
          volume_roots.push_back(root);
          return ::GetVolumeInformationW(root, name, name_size, serial, component_length, flags,
                                         file_system, file_system_size);
        });
    fake.CreateDirectoryW.Replace([this](LPCWSTR path, SECURITY_ATTRIBUTES* security) {
      had_security = security != nullptr;
      if (security != nullptr) {
        length = security->nLength;
        descriptor = security->lpSecurityDescriptor;
        inherit = security->bInheritHandle;
      }
      return ::CreateDirectoryW(path, security);
    });
  }
  bool had_security = false;
  DWORD length = 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  BOOL inherit = TRUE;
  std::vector<std::wstring> volume_roots;
};

TEST(HexEncode, WritesTwoUpperCaseDigitsPerByteAndATerminator) {
  const BYTE bytes[] = {0x00, 0x9F, 0xA5, 0xFF};
  wchar_t output[12];
  std::fill(std::begin(output), std::end(output), L'#');
  ASSERT_TRUE(HexEncode(bytes, 4, output, 9));
  EXPECT_EQ(std::wstring(output), L"009FA5FF");
  EXPECT_EQ(output[9], L'#') << "nothing beyond the terminator";

  EXPECT_TRUE(HexEncode(bytes, 0, output, 1));
  EXPECT_EQ(output[0], 0);
}

TEST(HexEncode, RefusesCapacityNotLargerThanTwiceTheCountWithoutWriting) {
  const BYTE bytes[] = {1, 2, 3, 4};
  struct Row {
    size_t count;
    size_t capacity;
  } rows[] = {{4, 8}, {4, 0}, {0, 0}, {1, 2}, {SIZE_MAX / 2 + 1, 2}, {SIZE_MAX, SIZE_MAX}};
  for (const Row& row : rows) {
    wchar_t output[10];
    std::fill(std::begin(output), std::end(output), L'#');
    EXPECT_FALSE(HexEncode(bytes, row.count, output, row.capacity))
        << row.count << " bytes, capacity " << row.capacity;
    EXPECT_TRUE(std::all_of(std::begin(output), std::end(output),
                            [](wchar_t unit) { return unit == L'#'; }));
  }
}

TEST(CreateScratchDirectory, CreatesARandomlyNamedDirectoryWithTheOwnersAccessList) {
  BuildTreeDirectory base;
  PlatformFake fake;
  SecurityRecorder security(fake);
  CreateRecorder create(fake);
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(status.system_error, 0u);
  std::wstring path = scratch.path.Data();
  ASSERT_EQ(path.substr(0, base.Path().size()), base.Path());
  std::wstring name = path.substr(base.Path().size());
  EXPECT_TRUE(std::regex_match(Narrow(name), std::regex("QX_[0-9A-F]{5}\\.tmp\\\\")))
      << Narrow(name);
  EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ListDirectory(base.Path()), name.substr(0, name.size() - 1));

  // The volume asked about is the one that holds the base directory.
  wchar_t base_volume[MAX_PATH];
  ASSERT_TRUE(::GetVolumePathNameW(base.Path().c_str(), base_volume, MAX_PATH));
  EXPECT_EQ(create.volume_roots, std::vector<std::wstring>{base_volume});

  // Wine reports persistent access-control lists for this volume, so the list is built; what
  // Wine reads back is derived from the Unix mode, so the text handed over is what is checked.
  EXPECT_EQ(security.text, kExpectedPrefix + OwnerSidString() + L")");
  EXPECT_EQ(security.revision, static_cast<DWORD>(SDDL_REVISION_1));
  EXPECT_FALSE(security.size_requested);
  ASSERT_NE(security.descriptor, nullptr);
  EXPECT_TRUE(create.had_security);
  EXPECT_EQ(create.length, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(create.descriptor, security.descriptor);
  EXPECT_EQ(create.inherit, FALSE);
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 1);
  security.ExpectAllReleased(fake);
}

// Whoever may write the base directory could otherwise rename the scratch directory and put a
// link in its place. Files inside stay free to come and go.
TEST(CreateScratchDirectory, HoldsTheDirectoryAgainstRenameAndRemovalUntilReleased) {
  BuildTreeDirectory base;
  ScratchDirectory scratch;
  ASSERT_EQ(CreateScratchDirectory(base.Path().c_str(), scratch).exit_code, SUCCESS);
  ASSERT_TRUE(scratch.hold.IsValid());
  std::wstring directory = scratch.path.Data();
  directory.pop_back();
  const std::wstring aside = base.Path() + L"aside";

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(MoveFileW(directory.c_str(), aside.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(RemoveDirectoryW(directory.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  WriteWholeFile(directory + L"\\payload.bin", "data");
  EXPECT_TRUE(DeleteFileW((directory + L"\\payload.bin").c_str()));

  scratch.hold.Reset();
  EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

// A directory the run cannot hold is removed again and another name tried.
TEST(CreateScratchDirectory, DirectoryThatCannotBeHeldIsRemovedAndAnotherNameTried) {
  BuildTreeDirectory base;
  PlatformFake fake;
  fake.CreateFileW.Fail(INVALID_HANDLE_VALUE, ERROR_SHARING_VIOLATION, 1, 1);
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_TRUE(scratch.hold.IsValid());
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 2);
  std::wstring name = std::wstring(scratch.path.Data()).substr(base.Path().size());
  name.pop_back();
  EXPECT_EQ(ListDirectory(base.Path()), name) << "only the held directory is left";
}

// A generator that gives the bytes of "QX_12345.tmp" for its first `repeats` calls and random
// bytes after them.
RandomStandIn::Generate RepeatTheTakenName(int repeats) {
  return [calls = 0, repeats](PVOID buffer, ULONG size) mutable -> BOOLEAN {
    if (++calls > repeats) return ::SystemFunction036(buffer, size);
    const BYTE fixed[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(size, sizeof(fixed));
    memcpy(buffer, fixed, sizeof(fixed));
    return TRUE;
  };
}

TEST(CreateScratchDirectory, NameThatIsTakenIsDrawnAgain) {
  BuildTreeDirectory base;
  ASSERT_TRUE(CreateDirectoryW((base.Path() + L"QX_12345.tmp").c_str(), nullptr));
  PlatformFake fake;
  SecurityRecorder security(fake);
  RandomStandIn random(fake, RepeatTheTakenName(3));
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

  EXPECT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 4);
  EXPECT_NE(std::wstring(scratch.path.Data()), base.Path() + L"QX_12345.tmp\\");
  EXPECT_TRUE(FileExists(scratch.path.Data()));
  EXPECT_NE(security.descriptor, nullptr);
  security.ExpectAllReleased(fake);
  // Only now: the hold's handle may reuse the token's value and would count as its close.
  scratch.hold.Reset();
  RemoveDirectoryW(scratch.path.Data());
}

TEST(CreateScratchDirectory, TenTakenNamesGiveUpWithoutThePlatformsError) {
  BuildTreeDirectory base;
  ASSERT_TRUE(CreateDirectoryW((base.Path() + L"QX_12345.tmp").c_str(), nullptr));
  PlatformFake fake;
  SecurityRecorder security(fake);
  RandomStandIn random(fake, RepeatTheTakenName(10));
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
  EXPECT_EQ(status.system_error, 0u) << "not the platform's ERROR_ALREADY_EXISTS";
  EXPECT_EQ(std::wstring(scratch.path.Data()), base.Path() + L"QX_12345.tmp");
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 10);
  EXPECT_EQ(ListDirectory(base.Path()), L"QX_12345.tmp");
  EXPECT_FALSE(scratch.hold.IsValid());
  EXPECT_NE(security.descriptor, nullptr);
  security.ExpectAllReleased(fake);
}

TEST(CreateScratchDirectory, TenFailedCreationsLeaveNothingAndFreeTheDescriptor) {
  BuildTreeDirectory base;
  PlatformFake fake;
  SecurityRecorder security(fake);
  RandomStandIn random(fake, ::SystemFunction036);
  fake.CreateDirectoryW.Fail(FALSE, ERROR_ACCESS_DENIED);
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 10);
  EXPECT_EQ(random.Count(), 10);
  EXPECT_EQ(fake.Sleep.Count(), 0) << "attempts follow each other at once";
  EXPECT_EQ(ListDirectory(base.Path()), L"");
  security.ExpectAllReleased(fake);
}

// Names that could be foreseen are no protection: without the system's generator nothing is
// created.
TEST(CreateScratchDirectory, NoRandomGeneratorCreatesNothing) {
  struct Row {
    const char* what;
    bool load_fails;  // advapi32 does not load; otherwise its export is missing
  } rows[] = {{"no advapi32", true}, {"no export", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildTreeDirectory base;
    PlatformFake fake;
    SecurityRecorder security(fake);
    if (row.load_fails) {
      fake.LoadLibraryExW.Fail(nullptr, ERROR_MOD_NOT_FOUND);
    } else {
      fake.GetProcAddress.Fail(nullptr, ERROR_PROC_NOT_FOUND);
    }
    ScratchDirectory scratch;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
    EXPECT_EQ(status.system_error, 0u);
    EXPECT_EQ(fake.CreateDirectoryW.Count(), 0);
    EXPECT_FALSE(scratch.hold.IsValid());
    EXPECT_EQ(ListDirectory(base.Path()), L"");
    security.ExpectAllReleased(fake);
  }
}

// Creates a scratch directory in the base directory, where the hold is to find something other
// than the plain directory that was made (the name reports the given attributes, or the
// platform's own without them), and checks that the hold is refused as it stands: the hold opens
// the link itself, not what it leads to, then asks for the attributes of that name, and is let
// go; no other name is tried and nothing else is opened, so nothing is removed through it.
// Returns the name the hold opened.
std::wstring ExpectHoldRefused(PlatformFake& fake, const std::wstring& base,
                               std::optional<DWORD> reported_attributes) {
  std::vector<std::wstring> queried;
  fake.GetFileAttributesW.Replace([&](LPCWSTR path) {
    queried.push_back(path);
    return reported_attributes.has_value() ? *reported_attributes : ::GetFileAttributesW(path);
  });
  std::wstring held;
  HANDLE hold = INVALID_HANDLE_VALUE;
  fake.CreateFileW.Replace([&](LPCWSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE template_file) {
    held = name;
    hold = ::CreateFileW(name, access, share, security, disposition, flags, template_file);
    return hold;
  });
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.c_str(), scratch);

  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_FALSE(scratch.hold.IsValid());
  EXPECT_EQ(fake.CreateDirectoryW.Count(), 1) << "no other name tried";
  EXPECT_EQ(fake.CreateFileW.Count(), 1) << "only the hold: no removal opened anything";
  if (fake.CreateFileW.Count() >= 1) {
    const auto& [name, access, share, security, disposition, flags, template_file] =
        fake.CreateFileW.Calls()[0];
    EXPECT_EQ(flags & FILE_FLAG_OPEN_REPARSE_POINT,
              static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT))
        << "the hold opens a link, not what it leads to";
  }
  EXPECT_EQ(queried, std::vector<std::wstring>{held}) << "asked after the hold, of its name";
  EXPECT_TRUE(fake.CloseHandle.Count() > 0 &&
              fake.CloseHandle.Calls().back() == std::make_tuple(hold))
      << "the hold is let go";
  return held;
}

// A link put in the directory's place between its creation and the hold (a junction on Windows)
// leads where its maker chose: the hold refuses it. A name whose attributes cannot be read is
// refused the same way. Wine 8 makes no links of its own and shows none as Windows does, so the
// link is either the platform's answer stood in for, or a real one that the build made on the
// Linux side, in whose place the generator names the directory.
TEST(CreateScratchDirectory, HoldOnALinkIsRefusedAndNothingRemovedThroughIt) {
  struct Row {
    const char* what;
    std::optional<DWORD> attributes;  // what the name reports; none: the build's link, real
  } rows[] = {
      {"a link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {"no answer", INVALID_FILE_ATTRIBUTES},
      {"the build's link", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformFake fake;
    if (row.attributes.has_value()) {
      BuildTreeDirectory base;
      ExpectHoldRefused(fake, base.Path(), row.attributes);
      // What the fakes stood in for was a plain directory, still there because nothing removed it.
      EXPECT_TRUE(
          std::regex_match(Narrow(ListDirectory(base.Path())), std::regex("QX_[0-9A-F]{5}\\.tmp")));
    } else {
      const std::wstring links = BinaryDirectory() + L"scratch-link-fixtures\\";
      const std::wstring target = links + L"QX_12345.tmp-target\\";
      RemoveTree(target);
      ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
      WriteWholeFile(target + L"kept.txt", "kept");
      ASSERT_EQ(
          GetFileAttributesW((links + L"QX_12345.tmp").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
          static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT))
          << "the build's link is missing";
      RandomStandIn random(fake, RepeatTheTakenName(1));
      // The directory was made and then swapped for the link before the hold.
      fake.CreateDirectoryW.Replace([](LPCWSTR, LPSECURITY_ATTRIBUTES) -> BOOL { return TRUE; });
      EXPECT_EQ(ExpectHoldRefused(fake, links, std::nullopt), links + L"QX_12345.tmp");
      EXPECT_EQ(ListDirectory(target), L"kept.txt");
      EXPECT_EQ(ListDirectory(links), L"QX_12345.tmp|QX_12345.tmp-target");
      RemoveTree(target);
    }
  }
}

TEST(CreateScratchDirectory, NoAccessListWhereTheVolumeKeepsNoneOrCannotBeQueried) {
  enum Case { kNoVolumePath, kNoVolumeInformation, kNoPersistentAcls };
  for (Case which : {kNoVolumePath, kNoVolumeInformation, kNoPersistentAcls}) {
    SCOPED_TRACE(which);
    BuildTreeDirectory base;
    PlatformFake fake;
    CreateRecorder create(fake);
    if (which == kNoVolumePath) {
      fake.GetVolumePathNameW.Fail(FALSE, ERROR_FILENAME_EXCED_RANGE);
    } else if (which == kNoVolumeInformation) {
      fake.GetVolumeInformationW.Fail(FALSE, ERROR_NOT_READY);
    } else {
      fake.GetVolumeInformationW.Replace(
          [](LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR, DWORD) -> BOOL {
            *flags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES;
            return TRUE;
          });
    }
    ScratchDirectory scratch;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

    EXPECT_EQ(status.exit_code, SUCCESS);
    EXPECT_TRUE(FileExists(scratch.path.Data()));
    EXPECT_FALSE(create.had_security);
    EXPECT_EQ(fake.OpenProcessToken.Count(), 0) << "owner never looked up";
    EXPECT_EQ(fake.ConvertStringSecurityDescriptorToSecurityDescriptorW.Count(), 0);
    EXPECT_EQ(fake.LocalFree.Count(), 0);
  }
}

TEST(CreateScratchDirectory, SecurityFailuresGive117WithTheFailingCallsError) {
  struct Row {
    const char* what;
    DWORD error;
    void (*fail)(PlatformFake& fake, DWORD error);
  } rows[] = {
      {"token open", ERROR_ACCESS_DENIED,
       [](PlatformFake& fake, DWORD error) { fake.OpenProcessToken.Fail(FALSE, error); }},
      {"size probe", ERROR_INVALID_PARAMETER,
       [](PlatformFake& fake, DWORD error) { fake.GetTokenInformation.Fail(FALSE, error, 1, 1); }},
      {"owner query", ERROR_NO_TOKEN,
       [](PlatformFake& fake, DWORD error) { fake.GetTokenInformation.Fail(FALSE, error, 2, 1); }},
      {"buffer", ERROR_NOT_ENOUGH_MEMORY,
       [](PlatformFake& fake, DWORD error) { fake.LocalAlloc.Fail(nullptr, error); }},
      {"SID text", ERROR_INVALID_SID,
       [](PlatformFake& fake, DWORD error) { fake.ConvertSidToStringSidW.Fail(FALSE, error); }},
      {"descriptor", ERROR_INVALID_ACL,
       [](PlatformFake& fake, DWORD error) {
         fake.ConvertStringSecurityDescriptorToSecurityDescriptorW.Fail(FALSE, error);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildTreeDirectory base;
    PlatformFake fake;
    SecurityRecorder security(fake);
    row.fail(fake, row.error);
    ScratchDirectory scratch;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
    EXPECT_EQ(status.system_error, row.error);
    EXPECT_EQ(fake.CreateDirectoryW.Count(), 0);
    EXPECT_EQ(ListDirectory(base.Path()), L"");
    security.ExpectAllReleased(fake);
  }
}

TEST(CreateScratchDirectory, SizeProbeThatReportsNoSizeIsAFailure) {
  BuildTreeDirectory base;
  PlatformFake fake;
  fake.GetTokenInformation.Replace(
      [](HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD* needed) -> BOOL {
        *needed = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      });
  ScratchDirectory scratch;
  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);
  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
  EXPECT_EQ(fake.LocalAlloc.Count(), 0);
  EXPECT_EQ(ListDirectory(base.Path()), L"");
}

// The descriptor text holds 300 units: 92 fixed, the SID, ")" and the terminator.
TEST(CreateScratchDirectory, OwnerSidStringOf206UnitsFitsAnd207DoesNot) {
  for (size_t length : {206u, 207u}) {
    SCOPED_TRACE(length);
    BuildTreeDirectory base;
    PlatformFake fake;
    SecurityRecorder security(fake);
    const std::wstring long_sid = L"S-1-5-21-" + std::wstring(length - 9, L'7');
    fake.ConvertSidToStringSidW.Replace([&](PSID, LPWSTR* out) -> BOOL {
      auto* text =
          static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, (long_sid.size() + 1) * sizeof(wchar_t)));
      std::copy(long_sid.c_str(), long_sid.c_str() + long_sid.size() + 1, text);
      *out = text;
      security.sid_string = text;
      return TRUE;
    });
    // Not a SID the platform would accept: the conversion is refused either way.
    fake.ConvertStringSecurityDescriptorToSecurityDescriptorW.Fail(FALSE, ERROR_INVALID_SID);
    ScratchDirectory scratch;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch);

    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
    const auto& conversions = fake.ConvertStringSecurityDescriptorToSecurityDescriptorW.Calls();
    if (length == 206) {
      ASSERT_EQ(conversions.size(), 1u);
      EXPECT_EQ(status.system_error, (uint32_t)ERROR_INVALID_SID);
    } else {
      EXPECT_EQ(conversions.size(), 0u) << "an overflowing text is never converted";
    }
    EXPECT_EQ(fake.CreateDirectoryW.Count(), 0);
    security.ExpectAllReleased(fake);
  }
}

TEST(CreateScratchDirectory, BaseOf246UnitsGivesAPathOf259) {
  BuildTreeDirectory root;
  std::wstring base = root.Path();
  base += std::wstring(246 - base.size() - 1, L'd') + L"\\";
  ASSERT_EQ(base.size(), 246u);
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ScratchDirectory scratch;

  ExitStatus status = CreateScratchDirectory(base.c_str(), scratch);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(BoundedLength(scratch.path), 259u);
  EXPECT_TRUE(FileExists(scratch.path.Data()));
}

TEST(CreateScratchDirectory, BasesTooLongFailWithoutAnyPlatformCall) {
  // 247 to 256 fail the room test, 257 to 259 the append of "QX_", 260 on the assignment.
  for (size_t length : {247u, 250u, 256u, 257u, 259u, 260u, 400u}) {
    SCOPED_TRACE(length);
    std::wstring base = L"Z:\\" + std::wstring(length - 4, L'b') + L"\\";
    PlatformFake fake;
    ScratchDirectory scratch;

    ExitStatus status = CreateScratchDirectory(base.c_str(), scratch);

    EXPECT_EQ(status.exit_code, PATH_TOO_LONG);
    EXPECT_EQ(status.system_error, 0u);
    EXPECT_FALSE(scratch.hold.IsValid());
    EXPECT_EQ(fake.CallsOfAnyKind(), 0);
  }
}

}  // namespace
