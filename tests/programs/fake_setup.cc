// fake_setup.exe: a stand-in for the product's setup program, started by tests as a child.
//
// Everything it is told comes from environment variables, which a child inherits, so the
// command line under test stays untouched. All are optional; with none set it exits with 0.
//
//   FAKE_SETUP_RECORD=<file>        Appends the raw command line (GetCommandLineW) and one line
//                                   feed (U+000A) to <file>, UTF-16LE without a byte-order mark;
//                                   one line per invocation. Done first, before anything else.
//   FAKE_SETUP_RECORD_ARGUMENTS=<file>
//                                   Appends the arguments as CommandLineToArgvW splits the
//                                   command line, the program's name first, each followed by a
//                                   line feed, and an empty line after the last; UTF-16LE as
//                                   above. Done right after the raw record.
//   FAKE_SETUP_EXIT_CODE=<n>        Exit code of an install run (decimal or 0x-hex, 32 bits).
//   FAKE_SETUP_UPDATE_EXIT_CODE=<n> Exit code of an update run, one whose command line holds
//                                   --update-setup-exe="S" and --new-setup-exe="N".
//   FAKE_SETUP_UPDATE_WRITE=copy|none
//                                   Update run: "copy" (the default) copies this program to N;
//                                   "none" writes nothing there.
//   FAKE_SETUP_LEAVE_FILE=<name>    Creates the file <name> (text "fake setup") in the scratch
//                                   directory.
//   FAKE_SETUP_TRY_SWAP=<file>      Tries to rename the scratch directory (and renames it back
//                                   when that worked), then to remove it, and writes one line
//                                   "rename=<error> remove=<error>" to <file> (UTF-16LE, errors
//                                   in decimal, 0 for success).
//   FAKE_SETUP_REGISTRY=<entry>;... Writes values into existing client-state keys
//                                   (Software\Quorva\Update\ClientState\{GUID}, 32-bit view;
//                                   never creates the key). Entry: ROOT\{GUID}\Name=dword:<n> or
//                                   ROOT\{GUID}\Name=sz:<text> (no ';' in the text), ROOT
//                                   being HKCU or HKLM.
//
// The scratch directory is the directory of the path given with --install-archive=,
// --uncompressed-archive= or --update-setup-exe= (the first found), else of this program.
// A name holding a backslash is taken as a full path instead. An instruction that cannot be
// carried out (unparsable, a key that does not exist, an update run whose S does not exist)
// ends the program with exit code 0xFA5E (64094) before the later instructions run.

#include <windows.h>
#include <shellapi.h>
#include <stdint.h>
#include <wchar.h>

#include <string>

namespace {

constexpr DWORD kInstructionFailed = 0xFA5E;
constexpr size_t kLong = 32768;

wchar_t g_value[kLong];
wchar_t g_own_path[kLong];
wchar_t g_scratch[kLong];

// The variable's value in g_value, or null when it is not set.
const wchar_t* Variable(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, g_value, kLong);
  if (length == 0 || length >= kLong) return nullptr;
  return g_value;
}

bool ParseNumber(const wchar_t* text, DWORD* number) {
  wchar_t* end = nullptr;
  const unsigned long long value = wcstoull(text, &end, 0);
  if (end == text || *end != 0 || value > 0xFFFFFFFFull) return false;
  *number = static_cast<DWORD>(value);
  return true;
}

// Copies the text between --<name>=" and the next double quote.
bool SwitchValue(const wchar_t* command_line, const wchar_t* name, wchar_t* value) {
  wchar_t pattern[64];
  swprintf(pattern, 64, L"--%ls=\"", name);
  const wchar_t* start = wcsstr(command_line, pattern);
  if (start == nullptr) return false;
  start += wcslen(pattern);
  const wchar_t* end = wcschr(start, L'"');
  if (end == nullptr) return false;
  const size_t length = static_cast<size_t>(end - start);
  wmemcpy(value, start, length);
  value[length] = 0;
  return true;
}

void DirectoryOf(const wchar_t* path, wchar_t* directory) {
  wcscpy(directory, path);
  wchar_t* slash = wcsrchr(directory, L'\\');
  if (slash != nullptr) *slash = 0;
}

void PathInScratch(const wchar_t* name, wchar_t* path) {
  if (wcschr(name, L'\\') != nullptr) {
    wcscpy(path, name);
  } else {
    swprintf(path, kLong, L"%ls\\%ls", g_scratch, name);
  }
}

bool Record(const wchar_t* command_line) {
  const wchar_t* record = Variable(L"FAKE_SETUP_RECORD");
  if (record == nullptr) return true;
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(wcslen(command_line) * sizeof(wchar_t));
  DWORD written = 0;
  bool ok = WriteFile(file, command_line, size, &written, nullptr) && written == size;
  ok = ok && WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return ok;
}

bool RecordArguments(const wchar_t* command_line) {
  const wchar_t* record = Variable(L"FAKE_SETUP_RECORD_ARGUMENTS");
  if (record == nullptr) return true;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(command_line, &count);
  if (arguments == nullptr) return false;
  std::wstring lines;
  for (int i = 0; i < count; ++i) lines += std::wstring(arguments[i]) + L"\n";
  LocalFree(arguments);
  lines += L"\n";
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(lines.size() * sizeof(wchar_t));
  DWORD written = 0;
  const bool ok = WriteFile(file, lines.data(), size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

bool LeaveFile() {
  const wchar_t* name = Variable(L"FAKE_SETUP_LEAVE_FILE");
  if (name == nullptr) return true;
  wchar_t* path = new wchar_t[kLong];
  PathInScratch(name, path);
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  delete[] path;
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, "fake setup", 10, &written, nullptr);
  CloseHandle(file);
  return ok;
}

DWORD ErrorOf(BOOL succeeded) { return succeeded ? 0 : GetLastError(); }

// What a process that may write the installer's directory would do to put a link in the
// scratch directory's place.
bool TrySwap() {
  const wchar_t* report = Variable(L"FAKE_SETUP_TRY_SWAP");
  if (report == nullptr) return true;
  wchar_t* report_path = new wchar_t[kLong];
  wcscpy(report_path, report);
  wchar_t* aside = new wchar_t[kLong];
  swprintf(aside, kLong, L"%ls.swapped", g_scratch);
  const DWORD rename_error = ErrorOf(MoveFileW(g_scratch, aside));
  if (rename_error == 0) MoveFileW(aside, g_scratch);
  const DWORD remove_error = ErrorOf(RemoveDirectoryW(g_scratch));
  delete[] aside;
  wchar_t line[64];
  swprintf(line, 64, L"rename=%lu remove=%lu\n", rename_error, remove_error);
  HANDLE file = CreateFileW(report_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  delete[] report_path;
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = static_cast<DWORD>(wcslen(line) * sizeof(wchar_t));
  DWORD written = 0;
  const bool ok = WriteFile(file, line, size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

bool WriteRegistryEntry(wchar_t* entry) {
  HKEY root;
  if (wcsncmp(entry, L"HKCU\\", 5) == 0) {
    root = HKEY_CURRENT_USER;
  } else if (wcsncmp(entry, L"HKLM\\", 5) == 0) {
    root = HKEY_LOCAL_MACHINE;
  } else {
    return false;
  }
  wchar_t* guid = entry + 5;
  wchar_t* name = wcschr(guid, L'\\');
  if (name == nullptr) return false;
  *name++ = 0;
  wchar_t* data = wcschr(name, L'=');
  if (data == nullptr) return false;
  *data++ = 0;
  wchar_t key_path[512];
  swprintf(key_path, 512, L"Software\\Quorva\\Update\\ClientState\\%ls", guid);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, key_path, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  LSTATUS result = ERROR_INVALID_DATA;
  DWORD number = 0;
  if (wcsncmp(data, L"dword:", 6) == 0 && ParseNumber(data + 6, &number)) {
    result = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof(number));
  } else if (wcsncmp(data, L"sz:", 3) == 0) {
    const wchar_t* text = data + 3;
    result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool WriteRegistry() {
  wchar_t* entries = const_cast<wchar_t*>(Variable(L"FAKE_SETUP_REGISTRY"));
  if (entries == nullptr) return true;
  while (*entries != 0) {
    wchar_t* next = wcschr(entries, L';');
    if (next != nullptr) *next = 0;
    if (!WriteRegistryEntry(entries)) return false;
    if (next == nullptr) break;
    entries = next + 1;
  }
  return true;
}

bool UpdateSetup(const wchar_t* update_setup, const wchar_t* new_setup) {
  if (GetFileAttributesW(update_setup) == INVALID_FILE_ATTRIBUTES) return false;
  const wchar_t* write = Variable(L"FAKE_SETUP_UPDATE_WRITE");
  if (write == nullptr || wcscmp(write, L"copy") == 0) {
    return CopyFileW(g_own_path, new_setup, FALSE) != FALSE;
  }
  return wcscmp(write, L"none") == 0;
}

}  // namespace

int wmain(int, wchar_t**) {
  const wchar_t* command_line = GetCommandLineW();
  GetModuleFileNameW(nullptr, g_own_path, kLong);

  if (!Record(command_line) || !RecordArguments(command_line)) return kInstructionFailed;

  wchar_t* update_setup = new wchar_t[kLong];
  wchar_t* new_setup = new wchar_t[kLong];
  wchar_t* anchor = new wchar_t[kLong];
  const bool update_run = SwitchValue(command_line, L"update-setup-exe", update_setup) &&
                          SwitchValue(command_line, L"new-setup-exe", new_setup);
  if (SwitchValue(command_line, L"install-archive", anchor) ||
      SwitchValue(command_line, L"uncompressed-archive", anchor) ||
      SwitchValue(command_line, L"update-setup-exe", anchor)) {
    DirectoryOf(anchor, g_scratch);
  } else {
    DirectoryOf(g_own_path, g_scratch);
  }

  if (!LeaveFile() || !TrySwap() || !WriteRegistry()) return kInstructionFailed;
  if (update_run && !UpdateSetup(update_setup, new_setup)) return kInstructionFailed;

  DWORD exit_code = 0;
  const wchar_t* code =
      Variable(update_run ? L"FAKE_SETUP_UPDATE_EXIT_CODE" : L"FAKE_SETUP_EXIT_CODE");
  if (code != nullptr && !ParseNumber(code, &exit_code)) return kInstructionFailed;
  return static_cast<int>(exit_code);
}
