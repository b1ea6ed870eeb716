#pragma once

// File helpers shared by the payload tests: fixture lookup, scratch directories and reading back
// what the product wrote.

#include <windows.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace payload_test {

// The directory of the running test executable, with its trailing backslash.
inline std::wstring ExecutableDirectory() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.rfind(L'\\') + 1);
}

// Data files, cabinets and resource modules made at build time.
inline std::wstring FixturePath(const std::wstring& name) {
  return ExecutableDirectory() + L"payload-fixtures\\" + name;
}

// A Linux path as Wine's Z: drive shows it.
inline std::wstring WinePath(const std::string& linux_path) {
  std::wstring path = L"Z:";
  for (char c : linux_path) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

inline bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << std::string(path.begin(), path.end());
  std::string content;
  if (file == INVALID_HANDLE_VALUE) return content;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    content.append(buffer, read);
  }
  CloseHandle(file);
  return content;
}

inline void WriteWholeFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                        nullptr));
  CloseHandle(file);
}

// Deletes a directory tree, read-only files included.
inline void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = directory + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(directory.c_str());
}

// The names in a directory in ascending order, joined by "|", without "." and "..".
inline std::wstring ListDirectory(const std::wstring& directory) {
  std::set<std::wstring> sorted;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") sorted.insert(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  std::wstring names;
  for (const std::wstring& name : sorted) names += (names.empty() ? L"" : L"|") + name;
  return names;
}

// A fresh directory under the temporary directory, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    path_ = std::wstring(temp) + L"payload-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + L"\\";
    RemoveTree(path_);
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
  }
  ~TempDirectory() {
    RemoveTree(path_);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  // Ends with a backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

  // Creates nested directories below this one until the path, trailing backslash included, is
  // exactly `units` long, and returns that path.
  std::wstring MakeDirectoryOfLength(size_t units) const {
    std::wstring path = path_;
    EXPECT_GT(units, path.size() + 1);
    while (path.size() < units) {
      size_t left = units - path.size();
      size_t component = left - 1 < 100 ? left - 1 : 100;
      // A component needs at least one unit besides its backslash.
      if (left - (component + 1) == 1) --component;
      path += std::wstring(component, L'd') + L"\\";
      EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    }
    EXPECT_EQ(path.size(), units);
    return path;
  }

 private:
  std::wstring path_;
};

}  // namespace payload_test
