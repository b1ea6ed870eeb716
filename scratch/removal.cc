#include "scratch/removal.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/unique_resource.h"
#include "text/bounded_string.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Directories can be opened, and a link or junction is opened (and removed) itself, not its
// target.
constexpr DWORD kOpenFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr int32_t kMaxAttempts = 100;
constexpr DWORD kRetryDelayMilliseconds = 100;

// Opens the path for deletion and marks it. True when marked; otherwise `error` holds the
// failing call's error.
bool OpenAndMark(const wchar_t* path, DWORD& error) {
  UniqueFileHandle file(
      platform::CreateFileW(path, DELETE, kShareAll, nullptr, OPEN_EXISTING, kOpenFlags, nullptr));
  if (!file.IsValid()) {
    error = GetLastError();
    return false;
  }
  FILE_DISPOSITION_INFO disposition;
  static_assert(sizeof(disposition) == 1, "the record is the one DeleteFile byte");
  disposition.DeleteFile = TRUE;
  if (platform::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                           sizeof(disposition))) {
    return true;
  }
  error = GetLastError();
  return false;
}

// Clears a read-only attribute that keeps the path from being marked. True when it was set and
// has been cleared.
bool ClearReadOnly(const wchar_t* path) {
  UniqueFileHandle file(platform::CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                              kShareAll, nullptr, OPEN_EXISTING, kOpenFlags,
                                              nullptr));
  if (!file.IsValid()) return false;
  FILE_BASIC_INFO info = {};
  if (!platform::GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &info, sizeof(info)) ||
      (info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Attributes of 0 would mean "leave them as they are"; NORMAL is how "none" is written.
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return platform::SetFileInformationByHandle(file.Get(), FileBasicInfo, &info, sizeof(info)) !=
         FALSE;
}

}  // namespace

bool RemoveWithRetries(const wchar_t* path, int32_t& attempts) {
  attempts = 1;
  // Each uncounted retry runs at most once per counted attempt; a second one is retried like a
  // sharing violation. On Windows a marked name that another process still holds (with delete
  // sharing) refuses the re-open, which leads to a counted retry. Wine opens such a name again
  // and lets it be marked again, and reports no pending deletion that would tell the two apart,
  // so without this bound the re-open would repeat for as long as the other process holds the
  // file. The same bound keeps a read-only bit that does not stay cleared from spinning.
  bool marked_in_attempt = false;
  bool cleared_in_attempt = false;
  for (;;) {
    DWORD error = 0;
    if (OpenAndMark(path, error)) {
      if (!marked_in_attempt) {
        // The name goes when the last handle closes; the re-open then finds nothing.
        marked_in_attempt = true;
        continue;
      }
    } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return true;
    } else if (error == ERROR_ACCESS_DENIED) {
      if (!cleared_in_attempt && ClearReadOnly(path)) {
        cleared_in_attempt = true;
        continue;
      }
    } else if (error != ERROR_SHARING_VIOLATION && error != ERROR_DIR_NOT_EMPTY) {
      return false;
    }
    if (attempts == kMaxAttempts) return false;
    ++attempts;
    marked_in_attempt = false;
    cleared_in_attempt = false;
    platform::Sleep(kRetryDelayMilliseconds);
  }
}

void RemoveAndRaiseMaximum(const wchar_t* path, int32_t& max_removal_attempts) {
  int32_t attempts = 0;
  RemoveWithRetries(path, attempts);
  if (attempts > max_removal_attempts) max_removal_attempts = attempts;
}

void RemoveExtractedFiles(const wchar_t* archive_path, const wchar_t* setup_path,
                          ScratchDirectory& scratch, int32_t& max_removal_attempts) {
  if (BoundedLength(archive_path, PathBuffer::kCapacity) != 0) {
    RemoveAndRaiseMaximum(archive_path, max_removal_attempts);
  }
  if (BoundedLength(setup_path, PathBuffer::kCapacity) != 0) {
    RemoveAndRaiseMaximum(setup_path, max_removal_attempts);
  }
  // Last, so that it is empty unless something other than the two files was left in it. The
  // hold goes only now: it shares no delete access, the run's own removal included.
  scratch.hold.Reset();
  RemoveAndRaiseMaximum(scratch.path.Data(), max_removal_attempts);
}
