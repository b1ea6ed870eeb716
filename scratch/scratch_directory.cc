#include "scratch/scratch_directory.h"

#include "platform/platform.h"
#include "platform/system_library.h"
#include "platform/unique_resource.h"
#include "scratch/removal.h"

namespace {

// Full control for administrators, the local system and the token's owner on the directory
// itself; generic all for them and for the creator of each file and subdirectory inside it. The
// list is protected, so nothing is inherited from the executable's directory. The owner's SID
// and the closing parenthesis follow.
alignas(wchar_t) constexpr wchar_t kDescriptorPrefix[] =
    L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)"
    L"(A;;FA;;;";

// Five digits, ".tmp", the final backslash and the terminator.
constexpr size_t kNameRoom = 11;
constexpr int kCreateAttempts = 10;

// Opened for listing, which takes part in sharing, and shared for everything but deletion: while
// the handle is open nobody else can rename or remove the directory (both need delete access),
// so a link cannot be put in its place. Files inside stay free to come and go.
UniqueFileHandle HoldDirectory(const wchar_t* path) {
  return UniqueFileHandle(platform::CreateFileW(
      path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

wchar_t HexDigit(unsigned value) {
  return static_cast<wchar_t>(value < 10 ? L'0' + value : L'A' + (value - 10));
}

}  // namespace

bool HexEncode(const BYTE* bytes, size_t count, wchar_t* output, size_t capacity) {
  // capacity > 2 * count, written so that a huge count cannot wrap around.
  if (capacity == 0 || count > (capacity - 1) / 2) return false;
  output[2 * count] = 0;
  for (size_t i = 0; i < count; ++i) {
    output[2 * i] = HexDigit(bytes[i] >> 4);
    output[2 * i + 1] = HexDigit(bytes[i] & 0xF);
  }
  return true;
}

bool GetOwnerSidString(LPWSTR* sid_string) {
  *sid_string = nullptr;
  HANDLE raw_token = nullptr;
  if (!platform::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
  UniqueKernelHandle token(raw_token);

  DWORD size = 0;
  platform::GetTokenInformation(token.Get(), TokenOwner, nullptr, 0, &size);
  if (size == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;

  // Declared after the token so that it is freed before the token is closed.
  UniqueLocalMemory<TOKEN_OWNER*> owner(
      static_cast<TOKEN_OWNER*>(platform::LocalAlloc(LMEM_ZEROINIT, size)));
  if (!owner.IsValid()) return false;
  if (!platform::GetTokenInformation(token.Get(), TokenOwner, owner.Get(), size, &size)) {
    return false;
  }
  return platform::ConvertSidToStringSidW(owner.Get()->Owner, sid_string) != FALSE;
}

bool BuildScratchSecurityDescriptor(const wchar_t* path, PSECURITY_DESCRIPTOR* descriptor) {
  *descriptor = nullptr;
  // A volume that cannot be asked about keeps the directory's default security.
  PathBuffer volume;
  if (!platform::GetVolumePathNameW(path, volume.Data(), PathBuffer::kCapacity)) return true;
  DWORD flags = 0;
  if (!platform::GetVolumeInformationW(volume.Data(), nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                       0)) {
    return true;
  }
  if ((flags & FILE_PERSISTENT_ACLS) == 0) return true;

  LPWSTR raw_sid = nullptr;
  if (!GetOwnerSidString(&raw_sid)) return false;
  UniqueLocalMemory<LPWSTR> sid(raw_sid);

  BoundedString<300> text;
  if (!AppendString(text, kDescriptorPrefix) || !AppendString(text, sid.Get()) ||
      !AppendString(text, L")")) {
    return false;
  }
  return platform::ConvertStringSecurityDescriptorToSecurityDescriptorW(
             text.Data(), SDDL_REVISION_1, descriptor, nullptr) != FALSE;
}

ExitStatus CreateScratchDirectory(const wchar_t* base_directory, ScratchDirectory& scratch) {
  ExitStatus status(PATH_TOO_LONG, 0);
  if (!AssignString(scratch.path, base_directory)) return status;
  if (!AppendString(scratch.path, L"QX_")) return status;
  const size_t name_start = BoundedLength(scratch.path);
  if (PathBuffer::kCapacity - name_start < kNameRoom) return status;

  // Names that could be foreseen protect nothing: without the generator no directory is made.
  const RandomGenerator generate_random = FindRandomGenerator();
  if (generate_random == nullptr) return ExitStatus(SCRATCH_DIRECTORY_FAILED, 0);

  SECURITY_ATTRIBUTES security;
  security.nLength = sizeof(security);
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = FALSE;
  PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
  if (!BuildScratchSecurityDescriptor(base_directory, &raw_descriptor)) {
    return ExitStatus(SCRATCH_DIRECTORY_ACL_FAILED, GetLastError());
  }
  UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor(raw_descriptor);
  security.lpSecurityDescriptor = descriptor.Get();

  status = ExitStatus(SCRATCH_DIRECTORY_FAILED, 0);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    // Zeroed so that a generator failure still gives a defined (if repeated) name.
    BYTE random[4] = {0, 0, 0, 0};
    generate_random(random, sizeof(random));
    HexEncode(random, sizeof(random), scratch.path.Data() + name_start,
              PathBuffer::kCapacity - name_start);
    scratch.path.units[name_start + 5] = 0;
    // Fits by the room test above, as does the backslash below.
    AppendString(scratch.path, L".tmp");
    if (!platform::CreateDirectoryW(scratch.path.Data(),
                                    descriptor.IsValid() ? &security : nullptr)) {
      // Any failure, a name collision included, just tries another name.
      continue;
    }
    scratch.hold = HoldDirectory(scratch.path.Data());
    if (!scratch.hold.IsValid()) {
      // A directory the run cannot hold is no safe place for the payload.
      int32_t attempts = 0;
      RemoveWithRetries(scratch.path.Data(), attempts);
      continue;
    }
    // A link put in the directory's place before the hold (a junction, say) leads wherever its
    // maker chose. The hold opened the link itself and keeps the name from being renamed or
    // removed, so the name's attributes are those of what is held; a failed query (all bits set)
    // counts as a link. Nothing is written or removed through it, and whoever could swap this
    // name could swap the next one.
    if (platform::GetFileAttributesW(scratch.path.Data()) & FILE_ATTRIBUTE_REPARSE_POINT) {
      scratch.hold.Reset();
      break;
    }
    AppendString(scratch.path, L"\\");
    status = ExitStatus(SUCCESS, 0);
    break;
  }
  return status;
}
