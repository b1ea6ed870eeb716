#pragma once

#include <windows.h>
#include <stdint.h>

#include "platform/unique_resource.h"
#include "text/bounded_string.h"

// Read-only bytes that live elsewhere (a mapped resource); the block does not own them.
struct MemoryBlock {
  const void* data = nullptr;
  uint64_t size = 0;
};

// A path together with an owned write handle opened with delete access, so that the file can be
// marked for deletion before it is closed. The path is non-empty exactly while the handle is open.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other);
  OutputFile& operator=(OutputFile&& other);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Closes any open file (left on disk, unmarked), then creates a new file at the path; an
  // existing name, file or link, is refused with ERROR_FILE_EXISTS and left as it is. False
  // leaves the object closed; the last error is CreateFileW's, or untouched when the path does
  // not fit a PathBuffer.
  bool Create(const wchar_t* path);
  void Close();
  bool IsValid() const { return handle_.IsValid(); }
  // Once marked, the file disappears when its last handle, duplicates included, is closed.
  bool MarkDeleteOnClose();
  HANDLE Handle() const { return handle_.Get(); }
  // A second handle with the same access, owned by the caller; INVALID_HANDLE_VALUE on failure.
  HANDLE Duplicate() const;
  const wchar_t* Path() const { return path_.Data(); }

 private:
  PathBuffer path_;
  UniqueFileHandle handle_;
};

// Writes the block to a new file at the path straight from where it lies. On false no file of
// its own remains (unless marking it failed) and the last error is the failing create's or
// write's.
bool WriteBlockToFile(const MemoryBlock& block, const wchar_t* path);
