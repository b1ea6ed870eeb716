#pragma once

// Fixtures shared by the scratch tests: directories under the test executable's own directory
// (on the build tree's volume), and a child process that holds a file open.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace scratch_test {

inline std::wstring ExecutableDirectory() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  return directory.substr(0, directory.rfind(L'\\') + 1);
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFileAt(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "creating " << std::string(path.begin(), path.end());
  DWORD written = 0;
  WriteFile(file, "data", 4, &written, nullptr);
  CloseHandle(file);
}

// Deletes a tree with the plain platform calls, clearing read-only bits on the way.
inline void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    return;
  }
  std::wstring directory = path;
  if (directory.back() != L'\\') directory += L'\\';
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") RemoveTree(directory + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(directory.c_str());
}

// A fresh, empty directory beside the test executable, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    static int counter = 0;
    path_ = ExecutableDirectory() + L"tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter) + L"\\";
    RemoveTree(path_);
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
  }
  ~TemporaryDirectory() { RemoveTree(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Ends in a backslash.
  const std::wstring& Path() const { return path_; }

  // Names of the entries directly inside, sorted as the platform lists them.
  std::wstring Listing() const {
    std::wstring names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names += name + L";";
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
  }

 private:
  std::wstring path_;
};

// hold_file.exe holding `path` open with `share` until Release() or the time-out.
class FileHolder {
 public:
  FileHolder(const std::wstring& path, DWORD share, DWORD milliseconds, bool released_by_test) {
    static int counter = 0;
    std::wstring stem = L"hold_file_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                        std::to_wstring(++counter);
    std::wstring ready_name = stem + L"_ready";
    std::wstring release_name = stem + L"_release";
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    std::wstring program = ExecutableDirectory() + L"hold_file.exe";
    std::wstring command = L"\"" + program + L"\" \"" + path + L"\" " +
                           std::to_wstring(milliseconds) + L" " + std::to_wstring(share) + L" " +
                           ready_name + (released_by_test ? L" " + release_name : L"");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
      ADD_FAILURE() << "hold_file.exe did not start: " << GetLastError();
      return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    HANDLE waits[] = {ready_, process_};
    ready_seen_ = WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ready_seen_) << "hold_file.exe did not open the file";
  }
  ~FileHolder() {
    Release();
    CloseHandle(ready_);
    CloseHandle(release_);
    if (process_ != nullptr) CloseHandle(process_);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool Holding() const { return ready_seen_; }

  // Has the child close the file and waits until it has exited.
  void Release() {
    SetEvent(release_);
    if (process_ != nullptr) WaitForSingleObject(process_, 10000);
  }

 private:
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  bool ready_seen_ = false;
};

}  // namespace scratch_test
