#pragma once

#include <windows.h>

#include <string>

// The directory of the running test executable, ending in a backslash; the installer, the
// helper programs and the fixture modules are built beside it.
std::wstring BinaryDirectory();

// A fresh, empty directory under the temporary directory, ending in a backslash.
std::wstring MakeTemporaryDirectory();

// Deletes a directory and everything below it; read-only attributes are cleared first.
void RemoveTree(const std::wstring& directory);

// Names of the entries of a directory, without "." and "..", sorted.
std::wstring ListDirectory(const std::wstring& directory);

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
