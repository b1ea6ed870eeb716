/*
 * Collects the choices that steer a run from a module resource, a registry value, the command line
 * and an environment variable into one InstallerSettings. InitializeSettings first resets the
 * object, then fills in the resource and registry results, and leaves the rest to
 * ParseCommandLine. The only memory the settings own is the split argument vector, which
 * ResetSettings frees; the other pointers refer to constants, mapped resources or the caller's
 * command line.
 */
#include "installer/settings.h"

#include "platform/platform.h"
#include "text/command_line.h"
#include "updater/registry.h"

alignas(wchar_t) const wchar_t kStableAppGuid[] = L"{4F7A2E91-0B3C-4D58-9E26-71C8A5D3B0F4}";
alignas(wchar_t) const wchar_t kBetaAppGuid[] = L"{9D3B6A17-52E8-4C0F-B7A1-3E6F0C92D845}";
alignas(wchar_t) const wchar_t kCleanupKeyPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaBrowser";
alignas(wchar_t) const wchar_t kCleanupValueName[] = L"BrowserInstallerCleanup";
alignas(wchar_t) const wchar_t kMachineInstallVariable[] = L"QuorvaUpdateIsMachine";

namespace {

const DWORD kPreviousVersionResource = 1;

// The previous-version text: resource 1 of type RT_RCDATA, UTF-16 with a terminating NUL unit.
const wchar_t* FindPreviousVersion(HMODULE module) {
  HRSRC found = platform::FindResourceW(module, MAKEINTRESOURCEW(kPreviousVersionResource),
                                        MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = platform::LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  DWORD size = platform::SizeofResource(module, found);
  if (size == 0 || size % 2 != 0) return nullptr;
  const wchar_t* text = static_cast<const wchar_t*>(platform::LockResource(loaded));
  if (text == nullptr) return nullptr;
  // The size is in bytes, so a 10-byte resource has its last unit at text[4], which must be NUL.
  // This keeps later string reads inside the resource.
  if (text[size / 2 - 1] != 0) return nullptr;
  return text;
}

// Only the one-character value "0" keeps the extracted files.
bool CleanupRequested() {
  RegistryKey key;
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, kCleanupKeyPath, 0, KEY_QUERY_VALUE, key.Put()) !=
      ERROR_SUCCESS) {
    return true;
  }
  wchar_t value[2];
  // A failed read already yields true, so the uninitialized buffer is examined only after a
  // successful one.
  return ReadStringValue(key.Get(), kCleanupValueName, value, 2) != ERROR_SUCCESS ||
         value[0] != L'0';
}

bool MachineInstallRequested() {
  wchar_t value[2] = {0, 0};
  DWORD length = platform::GetEnvironmentVariableW(kMachineInstallVariable, value, 2);
  // The call returns the length without the NUL when the value fits, but the required size with it
  // when it does not: "1" gives 1, "10" gives 3, and an unset variable gives 0.
  return length == 1 && value[0] == L'1';
}

// True when nothing but spaces and tabs follows the program's name, which splitting would return
// as the only argument: such a command line holds no switch.
bool HasNoArguments(const wchar_t* command_line) {
  const wchar_t* rest = AfterProgramName(command_line);
  while (IsBlank(*rest)) ++rest;
  return *rest == 0;
}

// Matching ignores case, and unknown switches are skipped without an error.
void ApplySwitch(InstallerSettings& settings, const wchar_t* argument) {
  if (lstrcmpiW(argument, L"--system-level") == 0) {
    settings.system_level = true;
  } else if (lstrcmpiW(argument, L"--quorva-beta") == 0) {
    settings.app_guid = kBetaAppGuid;
  } else if (lstrcmpiW(argument, L"--cleanup") == 0 ||
             lstrcmpiW(argument, L"--vantle-frame") == 0) {
    settings.unsupported_switch = true;
  }
}

}  // namespace

InstallerSettings::InstallerSettings() : app_guid(kStableAppGuid) {}

InstallerSettings::~InstallerSettings() { ResetSettings(*this); }

void ResetSettings(InstallerSettings& settings) {
  // Freeing and then clearing the pointer lets the destructor run after an explicit reset without
  // a double free.
  if (settings.arguments != nullptr) platform::LocalFree(settings.arguments);
  settings.arguments = nullptr;
  settings.app_guid = kStableAppGuid;
  settings.command_line = nullptr;
  settings.argument_count = 0;
  settings.system_level = false;
  settings.unsupported_switch = false;
  settings.remove_extracted_files = true;
  settings.previous_version = nullptr;
}

bool InitializeSettings(InstallerSettings& settings, HMODULE module) {
  ResetSettings(settings);
  settings.previous_version = FindPreviousVersion(module);
  settings.remove_extracted_files = CleanupRequested();
  return ParseCommandLine(settings, platform::GetCommandLineW());
}

bool ParseCommandLine(InstallerSettings& settings, const wchar_t* command_line) {
  settings.command_line = command_line;
  // Splitting a command line without arguments would load the shell library only to hand back
  // the program's name; the vector then stays empty.
  if (!HasNoArguments(command_line)) {
    settings.arguments = platform::CommandLineToArgvW(command_line, &settings.argument_count);
    if (settings.arguments == nullptr) return false;
    // Starts at 1 because element 0 is the program's name.
    for (int i = 1; i < settings.argument_count; ++i) ApplySwitch(settings, settings.arguments[i]);
  }
  // The variable can only turn a system-level install on; it never overrides the switch.
  if (!settings.system_level) settings.system_level = MachineInstallRequested();
  return true;
}
