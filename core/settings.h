#pragma once

#include <windows.h>

// The product's identifiers: the updater's application GUIDs and the key under which it keeps
// each application's client state, where the cleanup value is kept and the environment variable
// that asks for a machine-wide install.
extern const wchar_t kStableAppGuid[];
extern const wchar_t kBetaAppGuid[];
extern const wchar_t kClientStateKeyPrefix[];  // followed by the application GUID
extern const wchar_t kCleanupKeyPath[];
extern const wchar_t kCleanupValueName[];
extern const wchar_t kMachineInstallVariable[];

// Everything that steers a run and comes from outside the payload.
struct InstallerSettings {
  LPWSTR* arguments = nullptr;  // owned; freed with LocalFree by ResetSettings
  const wchar_t* app_guid = nullptr;
  // The command line from where its arguments begin, just after the program's name: what setup
  // is given. Null when there is no command line.
  const wchar_t* forwarded_arguments = nullptr;
  int argument_count = 0;
  bool system_level = false;
  bool unsupported_switch = false;
  bool remove_extracted_files = true;
  const wchar_t* previous_version = nullptr;  // points into the executable's mapped resources

  InstallerSettings();
  ~InstallerSettings();
  InstallerSettings(const InstallerSettings&) = delete;
  InstallerSettings& operator=(const InstallerSettings&) = delete;
};

// Frees the argument vector and puts every field back to its default.
void ResetSettings(InstallerSettings& settings);
