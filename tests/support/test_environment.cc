#include "tests/support/test_environment.h"

#include <algorithm>
#include <vector>

std::wstring BinaryDirectory() {
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text(path, length);
  return text.substr(0, text.rfind(L'\\') + 1);
}

std::wstring MakeTemporaryDirectory() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  for (unsigned attempt = GetTickCount();; ++attempt) {
    std::wstring candidate =
        std::wstring(base) + L"installer-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate + L"\\";
  }
}

void RemoveTree(const std::wstring& directory) {
  std::wstring root = directory;
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = root + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(root.c_str());
}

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
  for (const std::wstring& name : names) joined += (joined.empty() ? L"" : L" ") + name;
  return joined;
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
  SetEnvironmentVariableW(name_.c_str(), was_set_ ? saved_.c_str() : nullptr);
}
