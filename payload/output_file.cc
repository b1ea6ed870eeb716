#include "payload/output_file.h"

#include "platform/platform.h"

namespace {

// Large enough to keep the number of calls small, small enough for one DWORD-sized write.
constexpr uint64_t kMaximumWriteSize = 8388608;

}  // namespace

OutputFile::OutputFile(OutputFile&& other)
    : handle_(static_cast<UniqueFileHandle&&>(other.handle_)) {
  AssignString(path_, other.path_.Data());
  other.path_.Clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) {
  if (this != &other) {
    handle_ = static_cast<UniqueFileHandle&&>(other.handle_);
    AssignString(path_, other.path_.Data());
    other.path_.Clear();
  }
  return *this;
}

void OutputFile::Close() {
  handle_.Reset();
  path_.Clear();
}

bool OutputFile::Create(const wchar_t* path) {
  Close();
  if (!AssignString(path_, path)) return false;
  // Never through an existing name: in a fresh scratch directory it was planted by someone else,
  // and may be a hard link or a link to a file that must not be written. Without the reparse
  // flag, Windows creates the target of a dangling link instead of refusing the name.
  handle_.Reset(platform::CreateFileW(
      path_.Data(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle_.IsValid()) {
    path_.Clear();
    return false;
  }
  return true;
}

bool OutputFile::MarkDeleteOnClose() {
  if (!IsValid()) return false;
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return platform::SetFileInformationByHandle(handle_.Get(), FileDispositionInfo, &disposition,
                                              sizeof(disposition)) != FALSE;
}

HANDLE OutputFile::Duplicate() const {
  if (!IsValid()) return INVALID_HANDLE_VALUE;
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!platform::DuplicateHandle(GetCurrentProcess(), handle_.Get(), GetCurrentProcess(),
                                 &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return duplicate;
}

bool WriteBlockToFile(const MemoryBlock& block, const wchar_t* path) {
  OutputFile file;
  if (!file.Create(path)) return false;
  const uint8_t* data = static_cast<const uint8_t*>(block.data);
  uint64_t offset = 0;
  while (offset < block.size) {
    uint64_t remaining = block.size - offset;
    DWORD chunk = static_cast<DWORD>(remaining < kMaximumWriteSize ? remaining : kMaximumWriteSize);
    DWORD written = 0;
    BOOL succeeded = platform::WriteFile(file.Handle(), data + offset, chunk, &written, nullptr);
    // A write may succeed short: Wine reports the part that fit on a full disk as a success, and
    // only the next write fails. The rest is written again, so the failure surfaces there; a
    // write that makes no progress at all counts as failed.
    if (succeeded && written == 0) {
      succeeded = FALSE;
      SetLastError(ERROR_WRITE_FAULT);
    }
    if (!succeeded) {
      DWORD error = GetLastError();
      file.MarkDeleteOnClose();
      file.Close();
      SetLastError(error);
      return false;
    }
    offset += written < chunk ? written : chunk;
  }
  file.Close();
  return true;
}
