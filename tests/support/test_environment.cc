/*
 * Prepares and inspects the files, directories and environment variables that tests work on,
 * calling Windows directly rather than through the platform seam, so that an active PlatformFake
 * neither counts nor disturbs it. Directory paths mostly carry a trailing backslash, which lets
 * callers append a name without a separator. Scratch directories are created under a name no other
 * has and later emptied from the bottom up. Problems in setting up are reported as test failures,
 * while removal is silent.
 */
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Returns false just when the file can't be opened, with content emptied even then. Full sharing
// lets a file be read while another handle has it open for writing.
bool ReadBytes(const std::wstring& path, std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  content.clear();
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    content.append(buffer, read);
  }
  CloseHandle(file);
  return true;
}

}  // namespace

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring BinaryDirectory() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text(path, length);
  // Cuts after the last backslash: in "C:\t\a.exe" it is at index 4, so 5 units remain, "C:\t\".
  return text.substr(0, text.rfind(L'\\') + 1);
}

// Expects an absolute path: "/home/a" becomes "Z:\home\a". Bytes are widened one by one, not
// decoded as UTF-8.
std::wstring WinePath(const std::string& linux_path) {
  std::wstring path = L"Z:";
  for (char c : linux_path) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

std::wstring TemporaryRoot() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  return std::wstring(base, length);
}

// The process id keeps parallel test processes apart and the static counter keeps calls within one
// apart. A leftover of an earlier process with the same id just moves on to the next number.
std::wstring MakeTemporaryDirectory(const std::wstring& parent, const std::wstring& prefix) {
  static unsigned counter = 0;
  const std::wstring stem = parent + prefix + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (;;) {
    std::wstring candidate = stem + std::to_wstring(++counter);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate + L"\\";
    // Any other error would repeat for every number, so it ends the loop.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << Narrow(candidate) << ": " << GetLastError();
      return candidate + L"\\";
    }
  }
}

void RemoveTree(const std::wstring& path) {
  std::wstring root = path;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(root.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // A link to a directory must not be entered, or its target would be emptied. DeleteFileW fails
  // on such a link and RemoveDirectoryW then removes the link alone.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!DeleteFileW(root.c_str())) RemoveDirectoryW(root.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") RemoveTree(root + L"\\" + name);
    } while (FindNextFileW(search, &found));
    // Closed before the directory is removed, since an open search handle would keep it in use.
    FindClose(search);
  }
  RemoveDirectoryW(root.c_str());
}

// A missing directory gives the same empty string as an empty one.
std::wstring ListDirectory(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  std::wstring joined;
  for (const std::wstring& name : names) joined += (joined.empty() ? L"" : L"|") + name;
  return joined;
}

// True for directories as well.
bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadWholeFile(const std::wstring& path) {
  std::string content;
  EXPECT_TRUE(ReadBytes(path, content)) << "cannot open " << Narrow(path);
  return content;
}

void WriteWholeFile(const std::wstring& path, const std::string& content, DWORD attributes) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "creating " << Narrow(path);
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  // Closed before the assertion, which returns from the function on failure.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == content.size()) << "writing " << Narrow(path);
}

// Uses ReadBytes because a missing file is no failure here. Text after the last line feed is
// dropped: "a\nb" gives just "a".
std::vector<std::wstring> ReadUtf16Lines(const std::wstring& path) {
  std::string bytes;
  ReadBytes(path, bytes);
  const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::wstring TemporaryDirectory::MakeDirectoryOfLength(size_t units, wchar_t letter) const {
  std::wstring path = path_;
  EXPECT_GT(units, path.size() + 1);
  while (path.size() < units) {
    size_t left = units - path.size();
    // Example: 82 units left would give a component of 80 and leave 1, too few for another name.
    // It becomes 79, taking 80 with its backslash, and the last 2 units hold one letter and a
    // backslash.
    size_t component = left - 1 < 80 ? left - 1 : 80;
    // A component needs at least one unit besides its backslash.
    if (left - (component + 1) == 1) --component;
    path += std::wstring(component, letter) + L"\\";
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
  }
  EXPECT_EQ(path.size(), units);
  return path;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value)
    : name_(name) {
  wchar_t buffer[4096];
  DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  was_set_ = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  saved_.assign(buffer, length < 4096 ? length : 0);
  SetEnvironmentVariableW(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  // Null deletes the variable, so one that was missing before doesn't stay behind with an empty
  // value.
  SetEnvironmentVariableW(name_.c_str(), was_set_ ? saved_.c_str() : nullptr);
}
