#include "scratch/scratch_directory.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scratch/scratch_test_support.h"
#include "tests/support/platform_fake.h"

namespace {

using scratch_test::BuildTreeDirectory;

constexpr wchar_t kExpectedPrefix[] =
    L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)"
    L"(A;;FA;;;";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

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

bool WasFreed(const PlatformFake& fake, uintptr_t memory) {
  int times = 0;
  for (const auto& call : fake.Calls(PlatformCall::LocalFree)) times += call[0] == memory;
  return times == 1;
}

// Lets every security call run for real while keeping what it produced, so that a test can
// check that each allocation and handle was released exactly once.
struct SecurityRecorder {
  explicit SecurityRecorder(PlatformFake& fake) {
    fake.Replace(PlatformCall::OpenProcessToken, [this](const PlatformFake::Arguments& a) {
      BOOL ok = ::OpenProcessToken((HANDLE)a[0], (DWORD)a[1], (PHANDLE)a[2]);
      if (ok) token = (uintptr_t) * (PHANDLE)a[2];
      return (uintptr_t)ok;
    });
    fake.Replace(PlatformCall::LocalAlloc, [this](const PlatformFake::Arguments& a) {
      HLOCAL memory = ::LocalAlloc((UINT)a[0], (SIZE_T)a[1]);
      if (memory != nullptr) allocations.push_back((uintptr_t)memory);
      return (uintptr_t)memory;
    });
    fake.Replace(PlatformCall::ConvertSidToStringSidW, [this](const PlatformFake::Arguments& a) {
      BOOL ok = ::ConvertSidToStringSidW((PSID)a[0], (LPWSTR*)a[1]);
      if (ok) sid_string = (uintptr_t) * (LPWSTR*)a[1];
      return (uintptr_t)ok;
    });
    fake.Replace(PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW,
                 [this](const PlatformFake::Arguments& a) {
                   text = (const wchar_t*)a[0];
                   revision = (DWORD)a[1];
                   size_out = a[3];
                   BOOL ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                       (LPCWSTR)a[0], (DWORD)a[1], (PSECURITY_DESCRIPTOR*)a[2], (PULONG)a[3]);
                   if (ok) descriptor = (uintptr_t) * (PSECURITY_DESCRIPTOR*)a[2];
                   return (uintptr_t)ok;
                 });
  }

  // Every token closed, every LocalAlloc buffer, SID string and descriptor freed, once each.
  void ExpectAllReleased(const PlatformFake& fake) const {
    if (token != 0) {
      const auto& closes = fake.Calls(PlatformCall::CloseHandle);
      EXPECT_EQ(std::count_if(closes.begin(), closes.end(),
                              [&](const PlatformFake::Arguments& c) { return c[0] == token; }),
                1)
          << "the token is closed once";
    }
    for (uintptr_t memory : allocations) EXPECT_TRUE(WasFreed(fake, memory));
    if (sid_string != 0) EXPECT_TRUE(WasFreed(fake, sid_string)) << "SID string";
    if (descriptor != 0) EXPECT_TRUE(WasFreed(fake, descriptor)) << "descriptor";
  }

  uintptr_t token = 0;
  std::vector<uintptr_t> allocations;
  uintptr_t sid_string = 0;
  std::wstring text;
  DWORD revision = 0;
  uintptr_t size_out = 1;
  uintptr_t descriptor = 0;
};

// What CreateDirectoryW was handed, read while the call is made.
struct CreateRecorder {
  explicit CreateRecorder(PlatformFake& fake) {
    fake.Replace(PlatformCall::CreateDirectoryW, [this](const PlatformFake::Arguments& a) {
      auto* security = (SECURITY_ATTRIBUTES*)a[1];
      had_security = security != nullptr;
      if (security != nullptr) {
        length = security->nLength;
        descriptor = (uintptr_t)security->lpSecurityDescriptor;
        inherit = security->bInheritHandle;
      }
      return (uintptr_t)::CreateDirectoryW((LPCWSTR)a[0], security);
    });
  }
  bool had_security = false;
  DWORD length = 0;
  uintptr_t descriptor = 0;
  BOOL inherit = TRUE;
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
  PathBuffer scratch;
  UniqueFileHandle hold;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(status.system_error, 0u);
  std::wstring path = scratch.Data();
  ASSERT_EQ(path.substr(0, base.Path().size()), base.Path());
  std::wstring name = path.substr(base.Path().size());
  EXPECT_TRUE(std::regex_match(Narrow(name), std::regex("QX_[0-9A-F]{5}\\.tmp\\\\")))
      << Narrow(name);
  EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ListDirectory(base.Path()), name.substr(0, name.size() - 1));

  // The volume is asked only for its flags, about the base directory's volume.
  ASSERT_EQ(fake.Count(PlatformCall::GetVolumeInformationW), 1);
  const auto& volume = fake.Calls(PlatformCall::GetVolumeInformationW)[0];
  EXPECT_EQ(volume[1], 0u);
  EXPECT_EQ(volume[2], 0u);
  EXPECT_EQ(volume[3], 0u);
  EXPECT_EQ(volume[4], 0u);
  EXPECT_NE(volume[5], 0u);
  EXPECT_EQ(volume[6], 0u);
  EXPECT_EQ(volume[7], 0u);
  EXPECT_EQ(std::wstring((LPCWSTR)fake.Calls(PlatformCall::GetVolumePathNameW)[0][0]),
            base.Path());

  // Wine reports persistent access-control lists for this volume, so the list is built; what
  // Wine reads back is derived from the Unix mode, so the text handed over is what is checked.
  EXPECT_EQ(security.text, kExpectedPrefix + OwnerSidString() + L")");
  EXPECT_EQ(std::wstring(kExpectedPrefix).size(), 92u);
  EXPECT_EQ(security.revision, 1u);
  EXPECT_EQ(security.size_out, 0u);
  ASSERT_NE(security.descriptor, 0u);
  EXPECT_TRUE(create.had_security);
  EXPECT_EQ(create.length, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(create.descriptor, security.descriptor);
  EXPECT_EQ(create.inherit, FALSE);
  EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 1);
  security.ExpectAllReleased(fake);
}

// Whoever may write the base directory could otherwise rename the scratch directory and put a
// link in its place. Files inside stay free to come and go.
TEST(CreateScratchDirectory, HoldsTheDirectoryAgainstRenameAndRemovalUntilReleased) {
  BuildTreeDirectory base;
  PathBuffer scratch;
  UniqueFileHandle hold;
  ASSERT_EQ(CreateScratchDirectory(base.Path().c_str(), scratch, hold).exit_code, SUCCESS);
  ASSERT_TRUE(hold.IsValid());
  std::wstring directory = scratch.Data();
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

  hold.Reset();
  EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

// A directory the run cannot hold is removed again and another name tried.
TEST(CreateScratchDirectory, DirectoryThatCannotBeHeldIsRemovedAndAnotherNameTried) {
  BuildTreeDirectory base;
  PlatformFake fake;
  fake.Fail(PlatformCall::CreateFileW, reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE),
            ERROR_SHARING_VIOLATION, 1, 1);
  PathBuffer scratch;
  UniqueFileHandle hold;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_TRUE(hold.IsValid());
  EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 2);
  std::wstring name = std::wstring(scratch.Data()).substr(base.Path().size());
  name.pop_back();
  EXPECT_EQ(ListDirectory(base.Path()), name) << "only the held directory is left";
}

TEST(CreateScratchDirectory, NameCollisionsTryAnotherNameAndTenGiveUp) {
  BuildTreeDirectory base;
  ASSERT_TRUE(CreateDirectoryW((base.Path() + L"QX_12345.tmp").c_str(), nullptr));

  // The generator repeats itself for the first `repeats` calls, then runs for real.
  for (int repeats : {3, 10}) {
    SCOPED_TRACE(repeats);
    PlatformFake fake;
    SecurityRecorder security(fake);
    fake.Replace(PlatformCall::SystemFunction036, [&fake, repeats](const PlatformFake::Arguments& a) {
      if (fake.Count(PlatformCall::SystemFunction036) > repeats) {
        return (uintptr_t)::SystemFunction036((PVOID)a[0], (ULONG)a[1]);
      }
      const BYTE fixed[] = {0x12, 0x34, 0x56, 0x78};
      EXPECT_EQ(a[1], 4u);
      memcpy((void*)a[0], fixed, 4);
      return (uintptr_t)TRUE;
    });
    PathBuffer scratch;
    UniqueFileHandle hold;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

    if (repeats == 10) {
      EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
      EXPECT_EQ(status.system_error, 0u) << "not the platform's ERROR_ALREADY_EXISTS";
      EXPECT_EQ(std::wstring(scratch.Data()), base.Path() + L"QX_12345.tmp");
      EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 10);
      EXPECT_EQ(ListDirectory(base.Path()), L"QX_12345.tmp");
    } else {
      EXPECT_EQ(status.exit_code, SUCCESS);
      EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 4);
      EXPECT_NE(std::wstring(scratch.Data()), base.Path() + L"QX_12345.tmp\\");
      EXPECT_TRUE(FileExists(scratch.Data()));
    }
    EXPECT_NE(security.descriptor, 0u);
    security.ExpectAllReleased(fake);
    // Only now: the hold's handle may reuse the token's value and would count as its close.
    if (hold.IsValid()) {
      hold.Reset();
      RemoveDirectoryW(scratch.Data());
    }
  }
}

TEST(CreateScratchDirectory, TenFailedCreationsLeaveNothingAndFreeTheDescriptor) {
  BuildTreeDirectory base;
  PlatformFake fake;
  SecurityRecorder security(fake);
  fake.Fail(PlatformCall::CreateDirectoryW, FALSE, ERROR_ACCESS_DENIED);
  PathBuffer scratch;
  UniqueFileHandle hold;

  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_FAILED);
  EXPECT_EQ(status.system_error, 0u);
  EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 10);
  EXPECT_EQ(fake.Count(PlatformCall::SystemFunction036), 10);
  EXPECT_EQ(fake.Count(PlatformCall::Sleep), 0) << "attempts follow each other at once";
  EXPECT_EQ(ListDirectory(base.Path()), L"");
  security.ExpectAllReleased(fake);
}

TEST(CreateScratchDirectory, NoAccessListWhereTheVolumeKeepsNoneOrCannotBeQueried) {
  enum Case { kNoVolumePath, kNoVolumeInformation, kNoPersistentAcls };
  for (Case which : {kNoVolumePath, kNoVolumeInformation, kNoPersistentAcls}) {
    SCOPED_TRACE(which);
    BuildTreeDirectory base;
    PlatformFake fake;
    CreateRecorder create(fake);
    if (which == kNoVolumePath) {
      fake.Fail(PlatformCall::GetVolumePathNameW, FALSE, ERROR_FILENAME_EXCED_RANGE);
    } else if (which == kNoVolumeInformation) {
      fake.Fail(PlatformCall::GetVolumeInformationW, FALSE, ERROR_NOT_READY);
    } else {
      fake.Replace(PlatformCall::GetVolumeInformationW, [](const PlatformFake::Arguments& a) {
        *(LPDWORD)a[5] = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES;
        return (uintptr_t)TRUE;
      });
    }
    PathBuffer scratch;
    UniqueFileHandle hold;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

    EXPECT_EQ(status.exit_code, SUCCESS);
    EXPECT_TRUE(FileExists(scratch.Data()));
    EXPECT_FALSE(create.had_security);
    EXPECT_EQ(fake.Count(PlatformCall::OpenProcessToken), 0) << "owner never looked up";
    EXPECT_EQ(fake.Count(PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW), 0);
    EXPECT_EQ(fake.Count(PlatformCall::LocalFree), 0);
  }
}

TEST(CreateScratchDirectory, SecurityFailuresGive117WithTheFailingCallsError) {
  struct Row {
    const char* what;
    PlatformCall call;
    int call_number;
    DWORD error;
  } rows[] = {
      {"token open", PlatformCall::OpenProcessToken, 1, ERROR_ACCESS_DENIED},
      {"size probe", PlatformCall::GetTokenInformation, 1, ERROR_INVALID_PARAMETER},
      {"owner query", PlatformCall::GetTokenInformation, 2, ERROR_NO_TOKEN},
      {"buffer", PlatformCall::LocalAlloc, 1, ERROR_NOT_ENOUGH_MEMORY},
      {"SID text", PlatformCall::ConvertSidToStringSidW, 1, ERROR_INVALID_SID},
      {"descriptor", PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW, 1,
       ERROR_INVALID_ACL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildTreeDirectory base;
    PlatformFake fake;
    SecurityRecorder security(fake);
    fake.Fail(row.call, FALSE, row.error, row.call_number, 1);
    PathBuffer scratch;
    UniqueFileHandle hold;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
    EXPECT_EQ(status.system_error, row.error);
    EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 0);
    EXPECT_EQ(ListDirectory(base.Path()), L"");
    security.ExpectAllReleased(fake);
  }
}

TEST(CreateScratchDirectory, SizeProbeThatReportsNoSizeIsAFailure) {
  BuildTreeDirectory base;
  PlatformFake fake;
  fake.Replace(PlatformCall::GetTokenInformation, [](const PlatformFake::Arguments& a) {
    *(PDWORD)a[4] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return (uintptr_t)FALSE;
  });
  PathBuffer scratch;
  UniqueFileHandle hold;
  ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);
  EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
  EXPECT_EQ(fake.Count(PlatformCall::LocalAlloc), 0);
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
    fake.Replace(PlatformCall::ConvertSidToStringSidW, [&](const PlatformFake::Arguments& a) {
      auto* text = (wchar_t*)::LocalAlloc(LMEM_FIXED, (long_sid.size() + 1) * sizeof(wchar_t));
      std::copy(long_sid.c_str(), long_sid.c_str() + long_sid.size() + 1, text);
      *(LPWSTR*)a[1] = text;
      security.sid_string = (uintptr_t)text;
      return (uintptr_t)TRUE;
    });
    // Not a SID the platform would accept: the conversion is refused either way.
    fake.Fail(PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW, FALSE,
              ERROR_INVALID_SID);
    PathBuffer scratch;
    UniqueFileHandle hold;

    ExitStatus status = CreateScratchDirectory(base.Path().c_str(), scratch, hold);

    EXPECT_EQ(status.exit_code, SCRATCH_DIRECTORY_ACL_FAILED);
    const auto& conversions =
        fake.Calls(PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW);
    if (length == 206) {
      ASSERT_EQ(conversions.size(), 1u);
      EXPECT_EQ(status.system_error, (uint32_t)ERROR_INVALID_SID);
    } else {
      EXPECT_EQ(conversions.size(), 0u) << "an overflowing text is never converted";
    }
    EXPECT_EQ(fake.Count(PlatformCall::CreateDirectoryW), 0);
    security.ExpectAllReleased(fake);
  }
}

TEST(CreateScratchDirectory, BaseOf246UnitsGivesAPathOf259) {
  BuildTreeDirectory root;
  std::wstring base = root.Path();
  base += std::wstring(246 - base.size() - 1, L'd') + L"\\";
  ASSERT_EQ(base.size(), 246u);
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  PathBuffer scratch;
  UniqueFileHandle hold;

  ExitStatus status = CreateScratchDirectory(base.c_str(), scratch, hold);

  ASSERT_EQ(status.exit_code, SUCCESS);
  EXPECT_EQ(BoundedLength(scratch), 259u);
  EXPECT_TRUE(FileExists(scratch.Data()));
}

TEST(CreateScratchDirectory, BasesTooLongFailWithoutAnyPlatformCall) {
  // 247 to 256 fail the room test, 257 to 259 the append of "QX_", 260 on the assignment.
  for (size_t length : {247u, 250u, 256u, 257u, 259u, 260u, 400u}) {
    SCOPED_TRACE(length);
    std::wstring base = L"Z:\\" + std::wstring(length - 4, L'b') + L"\\";
    PlatformFake fake;
    PathBuffer scratch;
    UniqueFileHandle hold;

    ExitStatus status = CreateScratchDirectory(base.c_str(), scratch, hold);

    EXPECT_EQ(status.exit_code, PATH_TOO_LONG);
    EXPECT_EQ(status.system_error, 0u);
    EXPECT_FALSE(hold.IsValid());
    for (uint32_t call = 0; call < (uint32_t)PlatformCall::COUNT; ++call) {
      EXPECT_EQ(fake.Count((PlatformCall)call), 0) << "platform call " << call;
    }
  }
}

}  // namespace
