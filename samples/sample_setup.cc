// sample_setup.exe: a small stand-in for the product's setup program, used by the main job
// (scripts/demo) to show a whole install and a self-update.
//
// Install run: --install-archive="A" or --uncompressed-archive="A" [--previous-version="P"]
//   Reads the version from the archive's "version=" line, copies the archive and this program
//   into %LOCALAPPDATA%\Quorva\Browser\<version>\ and records the installed setup as
//   "UninstallString" (quoted) and the version as "pv" in the client-state key, which it creates
//   as the product's own setup may (32-bit view; HKLM with --system-level, the beta key with
//   --quorva-beta).
// Update run: --update-setup-exe="S" --new-setup-exe="N"
//   The update input S is the new setup program itself; it is copied to N.
// Every run appends its raw command line to %LOCALAPPDATA%\Quorva\Browser\setup-log.txt.
// Exit code 0 on success, 1 when something could not be done.

#include <windows.h>

#include <fstream>
#include <string>

namespace {

const wchar_t kStableGuid[] = L"{4F7A2E91-0B3C-4D58-9E26-71C8A5D3B0F4}";
const wchar_t kBetaGuid[] = L"{9D3B6A17-52E8-4C0F-B7A1-3E6F0C92D845}";

// The text between --<name>=" and the next double quote, or the empty text.
std::wstring SwitchValue(const std::wstring& command_line, const std::wstring& name) {
  std::wstring pattern = L"--" + name + L"=\"";
  size_t start = command_line.find(pattern);
  if (start == std::wstring::npos) return L"";
  start += pattern.size();
  size_t end = command_line.find(L'"', start);
  return end == std::wstring::npos ? L"" : command_line.substr(start, end - start);
}

bool HasSwitch(const std::wstring& command_line, const std::wstring& name) {
  return command_line.find(L" --" + name) != std::wstring::npos;
}

std::wstring InstallRoot() {
  wchar_t local[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
  std::wstring root = length > 0 && length < MAX_PATH ? local : L"C:\\";
  root += L"\\Quorva";
  CreateDirectoryW(root.c_str(), nullptr);
  root += L"\\Browser\\";
  CreateDirectoryW(root.c_str(), nullptr);
  return root;
}

void Log(const std::wstring& root, const std::wstring& line) {
  std::ofstream log((root + L"setup-log.txt").c_str(), std::ios::binary | std::ios::app);
  int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), size, nullptr, nullptr);
  log << text << "\n";
}

std::wstring ArchiveVersion(const std::wstring& archive) {
  std::ifstream stream(archive.c_str(), std::ios::binary);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("version=", 0) == 0) return std::wstring(line.begin() + 8, line.end());
  }
  return L"";
}

bool RecordInstall(const std::wstring& command_line, const std::wstring& setup,
                   const std::wstring& version) {
  HKEY root = HasSwitch(command_line, L"system-level") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::wstring path = std::wstring(L"Software\\Quorva\\Update\\ClientState\\") +
                      (HasSwitch(command_line, L"quorva-beta") ? kBetaGuid : kStableGuid);
  HKEY key;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring uninstall = L"\"" + setup + L"\"";
  bool written =
      RegSetValueExW(key, L"UninstallString", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(uninstall.c_str()),
                     static_cast<DWORD>((uninstall.size() + 1) * 2)) == ERROR_SUCCESS &&
      RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                     static_cast<DWORD>((version.size() + 1) * 2)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

int Install(const std::wstring& command_line, const std::wstring& root) {
  std::wstring archive = SwitchValue(command_line, L"install-archive");
  if (archive.empty()) archive = SwitchValue(command_line, L"uncompressed-archive");
  std::wstring version = ArchiveVersion(archive);
  if (version.empty()) return 1;
  std::wstring directory = root + version + L"\\";
  CreateDirectoryW(directory.c_str(), nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring setup = directory + L"setup.exe";
  if (!CopyFileW(archive.c_str(), (directory + L"browser.packed.7z").c_str(), FALSE)) return 1;
  if (!CopyFileW(self, setup.c_str(), FALSE)) return 1;
  return RecordInstall(command_line, setup, version) ? 0 : 1;
}

int Update(const std::wstring& command_line) {
  std::wstring input = SwitchValue(command_line, L"update-setup-exe");
  std::wstring output = SwitchValue(command_line, L"new-setup-exe");
  return CopyFileW(input.c_str(), output.c_str(), FALSE) ? 0 : 1;
}

}  // namespace

int wmain() {
  std::wstring command_line = GetCommandLineW();
  std::wstring root = InstallRoot();
  Log(root, command_line);
  if (!SwitchValue(command_line, L"update-setup-exe").empty()) return Update(command_line);
  return Install(command_line, root);
}
