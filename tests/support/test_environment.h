#pragma once

// Files, directories and the environment as the tests set them up and read them back.

#include <windows.h>

#include <string>
#include <vector>

// The directory of the running test executable, ending in a backslash; the installer, the
// helper programs and the fixture modules are built beside it.
std::wstring BinaryDirectory();

// A Linux path as Wine's Z: drive shows it.
std::wstring WinePath(const std::string& linux_path);

// The temporary directory of the process, ending in a backslash.
std::wstring TemporaryRoot();

// A fresh, empty directory in `parent` (ending in a backslash) whose name starts with `prefix`;
// the result ends in a backslash.
std::wstring MakeTemporaryDirectory(const std::wstring& parent = TemporaryRoot(),
                                    const std::wstring& prefix = L"installer-test-");

// Deletes a file, or a directory and everything below it, with or without a trailing
// backslash; read-only attributes are cleared first and links are removed, not followed.
void RemoveTree(const std::wstring& path);

// Names of the entries of a directory (ending in a backslash), without "." and "..", sorted and
// joined by "|", which no name can hold.
std::wstring ListDirectory(const std::wstring& directory);

bool FileExists(const std::wstring& path);

// The text as bytes for failure messages and patterns; every unit keeps its low byte only.
std::string Narrow(const std::wstring& text);
// The text in double quotes, as a command line carries a path.
std::wstring Quoted(const std::wstring& text);

// The bytes of a file; a test failure when it cannot be opened.
std::string ReadWholeFile(const std::wstring& path);

// Replaces the file with the bytes. Failing to is a fatal failure, which as always ends only
// this helper: callers that must stop check HasFatalFailure().
void WriteWholeFile(const std::wstring& path, const std::string& content,
                    DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// The lines of a UTF-16 text file, each ended by a line feed; none when the file is missing.
std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path);

// A fresh directory made by MakeTemporaryDirectory, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::wstring& parent = TemporaryRoot(),
                              const std::wstring& prefix = L"installer-test-")
      : path_(MakeTemporaryDirectory(parent, prefix)) {}
  ~TemporaryDirectory() { RemoveTree(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Ends in a backslash.
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

  // Creates nested directories below this one, named with `letter` only, until the path,
  // trailing backslash included, is exactly `units` long, and returns that path. No name is
  // longer than 80 units, which Linux takes even when each unit is 3 bytes of UTF-8.
  std::wstring MakeDirectoryOfLength(size_t units, wchar_t letter = L'd') const;

 private:
  std::wstring path_;
};

// Sets or clears (value null) an environment variable for the life of the object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::wstring saved_;
  bool was_set_;
};
