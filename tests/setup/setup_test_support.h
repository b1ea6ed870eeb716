#pragma once

// Shared fixtures for the setup hand-off tests: a scratch directory holding a copy of the fake
// setup program, the fake's instructions and its record, and client-state keys made for a test.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace setup_test {

inline std::wstring DirectoryOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

inline std::wstring BinDirectory() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return DirectoryOf(path);
}

inline std::wstring FakeSetupProgram() { return BinDirectory() + L"\\fake_setup.exe"; }

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFileText(const std::wstring& path, const char* text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
}

inline std::wstring ReadUtf16File(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring text(GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
  DWORD read = 0;
  ReadFile(file, &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
  CloseHandle(file);
  return text;
}

// Deletes a directory tree; the tests' own files only, so no reparse points to worry about.
inline void DeleteTree(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        DeleteTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(directory.c_str());
}

constexpr const wchar_t* kFakeSetupVariables[] = {
    L"FAKE_SETUP_RECORD",      L"FAKE_SETUP_EXIT_CODE",  L"FAKE_SETUP_UPDATE_EXIT_CODE",
    L"FAKE_SETUP_UPDATE_WRITE", L"FAKE_SETUP_LEAVE_FILE", L"FAKE_SETUP_HOLD",
    L"FAKE_SETUP_REGISTRY"};

// A fresh directory with a blank in its name, holding the fake setup as "setup.exe"; the fake's
// instructions are cleared before and after, and its record goes to a file beside the directory
// (so that removing the directory's contents never touches it).
class SetupScratch {
 public:
  SetupScratch() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    const std::wstring base = std::wstring(temp) + L"setup test " +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(++counter);
    directory_ = base;
    record_ = base + L".record";
    DeleteTree(directory_);
    DeleteFileW(record_.c_str());
    EXPECT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
    EXPECT_TRUE(CopyFileW(FakeSetupProgram().c_str(), SetupPath().c_str(), FALSE));
    ClearInstructions();
    SetVariable(L"FAKE_SETUP_RECORD", record_);
  }
  ~SetupScratch() {
    ClearInstructions();
    DeleteTree(directory_);
    DeleteFileW(record_.c_str());
  }
  SetupScratch(const SetupScratch&) = delete;
  SetupScratch& operator=(const SetupScratch&) = delete;

  static void SetVariable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.c_str());
  }

  const std::wstring& Directory() const { return directory_; }
  std::wstring Path(const wchar_t* name) const { return directory_ + L"\\" + name; }
  std::wstring SetupPath() const { return Path(L"setup.exe"); }
  std::wstring ArchivePath() const { return Path(L"BROWSER.PACKED.7Z"); }

  // One command line per invocation of the fake, in order.
  std::vector<std::wstring> Records() const {
    std::vector<std::wstring> lines;
    const std::wstring text = ReadUtf16File(record_);
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

 private:
  static void ClearInstructions() {
    for (const wchar_t* name : kFakeSetupVariables) SetEnvironmentVariableW(name, nullptr);
  }

  std::wstring directory_;
  std::wstring record_;
};

inline const wchar_t kClientStatePrefix[] = L"Software\\Quorva\\Update\\ClientState\\";

// A GUID of the test process's own, so that tests running side by side never share a key.
inline std::wstring TestGuid(unsigned variant = 0) {
  wchar_t guid[40];
  swprintf(guid, 40, L"{5E7A0000-%04X-4000-8000-%012lX}", variant, GetCurrentProcessId());
  return guid;
}

// Creates a client-state key (32-bit view) for one test and leaves the registry as it was:
// keys it created are deleted, and on a key that was already there the values it set are put
// back or deleted. Parent keys it had to create carry a marker value so that whichever test
// finishes last removes them once they are empty.
class ClientStateKey {
 public:
  ClientStateKey(HKEY root, const std::wstring& guid)
      : root_(root), path_(kClientStatePrefix + guid) {
    const wchar_t* parents[] = {L"Software\\Quorva", L"Software\\Quorva\\Update",
                                L"Software\\Quorva\\Update\\ClientState"};
    for (const wchar_t* parent : parents) {
      HKEY key = nullptr;
      DWORD disposition = 0;
      EXPECT_EQ(RegCreateKeyExW(root_, parent, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, &disposition),
                ERROR_SUCCESS);
      if (disposition == REG_CREATED_NEW_KEY) {
        const DWORD one = 1;
        RegSetValueExW(key, kMarker, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
      }
      RegCloseKey(key);
    }
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key_,
                              &disposition),
              ERROR_SUCCESS);
    created_ = disposition == REG_CREATED_NEW_KEY;
  }

  ~ClientStateKey() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->existed) {
        RegSetValueExW(key_, it->name.c_str(), 0, it->type, it->data.data(),
                       static_cast<DWORD>(it->data.size()));
      } else {
        RegDeleteValueW(key_, it->name.c_str());
      }
    }
    RegCloseKey(key_);
    if (!created_) return;
    RegDeleteKeyExW(root_, path_.c_str(), KEY_WOW64_32KEY, 0);
    const wchar_t* parents[] = {L"Software\\Quorva\\Update\\ClientState",
                                L"Software\\Quorva\\Update", L"Software\\Quorva"};
    for (const wchar_t* parent : parents) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(root_, parent, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != 0) return;
      DWORD subkeys = 1;
      const bool marked = RegQueryValueExW(key, kMarker, nullptr, nullptr, nullptr, nullptr) == 0;
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
      RegCloseKey(key);
      if (!marked || subkeys != 0) return;
      RegDeleteKeyExW(root_, parent, KEY_WOW64_32KEY, 0);
    }
  }
  ClientStateKey(const ClientStateKey&) = delete;
  ClientStateKey& operator=(const ClientStateKey&) = delete;

  void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    Save(name);
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void SetString(const wchar_t* name, const std::wstring& text) {
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // The value's type and raw bytes; type REG_NONE when it is missing.
  std::vector<BYTE> Get(const wchar_t* name, DWORD* type) const {
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    *type = REG_NONE;
    if (RegQueryValueExW(key_, name, nullptr, type, data.data(), &size) != 0) return {};
    data.resize(size);
    return data;
  }

 private:
  static constexpr const wchar_t* kMarker = L"QuorvaTestCreatedKey";

  struct SavedValue {
    std::wstring name;
    bool existed;
    DWORD type;
    std::vector<BYTE> data;
  };

  void Save(const wchar_t* name) {
    SavedValue saved{name, false, 0, {}};
    DWORD size = 0;
    if (RegQueryValueExW(key_, name, nullptr, &saved.type, nullptr, &size) == 0) {
      saved.existed = true;
      saved.data.resize(size);
      RegQueryValueExW(key_, name, nullptr, &saved.type, saved.data.data(), &size);
    }
    saved_.push_back(saved);
  }

  HKEY root_;
  std::wstring path_;
  HKEY key_ = nullptr;
  bool created_ = false;
  std::vector<SavedValue> saved_;
};

}  // namespace setup_test
