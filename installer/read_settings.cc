#include "installer/read_settings.h"

#include <shellapi.h>

#include "platform/loaded_image.h"
#include "platform/platform.h"
#include "platform/system_library.h"
#include "text/command_line.h"
#include "updater/registry.h"

namespace {

const DWORD kPreviousVersionResource = 1;

// True when the text can stand between the quotes of a setup switch: a double quote would end
// the value early, and a backslash before the closing quote would escape it, so that the value
// would swallow the switches forwarded after it.
bool FitsBetweenQuotes(const wchar_t* text) {
  wchar_t last = 0;
  for (; *text != 0; ++text) {
    last = *text;
    if (last == L'"') return false;
  }
  return last != L'\\';
}

// The previous-version text: resource 1 of type RT_RCDATA, UTF-16 with a terminating NUL unit,
// inside the module's resource section.
const wchar_t* FindPreviousVersion(HMODULE module) {
  HRSRC found =
      platform::FindResourceW(module, MAKEINTRESOURCEW(kPreviousVersionResource), RT_RCDATA);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = platform::LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  DWORD size = platform::SizeofResource(module, found);
  if (size == 0 || size % 2 != 0) return nullptr;
  const wchar_t* text = static_cast<const wchar_t*>(platform::LockResource(loaded));
  if (text == nullptr || !LiesInResourceSection(module, text, size)) return nullptr;
  if (text[size / 2 - 1] != 0 || !FitsBetweenQuotes(text)) return nullptr;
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
  return ReadStringValue(key.Get(), kCleanupValueName, value, 2) != ERROR_SUCCESS ||
         value[0] != L'0';
}

bool MachineInstallRequested() {
  wchar_t value[2] = {0, 0};
  DWORD length = platform::GetEnvironmentVariableW(kMachineInstallVariable, value, 2);
  return length == 1 && value[0] == L'1';
}

// True when nothing but spaces and tabs follows the program's name, which splitting would return
// as the only argument: such a command line holds no switch.
bool HasNoArguments(const wchar_t* arguments) {
  while (IsBlank(*arguments)) ++arguments;
  return *arguments == 0;
}

// Bound when called rather than imported: importing the shell library costs every start of the
// installer about 45 ms under Wine, and a run without arguments never splits its command line.
// A run splits at most once; a second call would only raise the library's load count.
LPWSTR* SplitCommandLine(const wchar_t* command_line, int* count) {
  HMODULE shell = LoadSystemLibrary(L"shell32.dll");
  if (shell == nullptr) return nullptr;
  const auto split = FindEntryPoint<decltype(&CommandLineToArgvW)>(shell, "CommandLineToArgvW");
  return split == nullptr ? nullptr : split(command_line, count);
}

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

bool InitializeSettings(InstallerSettings& settings, HMODULE module) {
  ResetSettings(settings);
  settings.previous_version = FindPreviousVersion(module);
  settings.remove_extracted_files = CleanupRequested();
  return ParseCommandLine(settings, platform::GetCommandLineW());
}

bool ParseCommandLine(InstallerSettings& settings, const wchar_t* command_line) {
  settings.forwarded_arguments = AfterProgramName(command_line);
  // Splitting a command line without arguments would load the shell library only to hand back
  // the program's name; the vector then stays empty.
  if (!HasNoArguments(settings.forwarded_arguments)) {
    settings.arguments = SplitCommandLine(command_line, &settings.argument_count);
    if (settings.arguments == nullptr) return false;
    for (int i = 1; i < settings.argument_count; ++i) ApplySwitch(settings, settings.arguments[i]);
  }
  if (!settings.system_level) settings.system_level = MachineInstallRequested();
  return true;
}
