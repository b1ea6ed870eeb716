#pragma once

#include <windows.h>

// Everything that steers a run and comes from outside the payload.
struct InstallerSettings {
  LPWSTR* arguments = nullptr;  // owned; freed with LocalFree by ResetSettings
  const wchar_t* app_guid = nullptr;
  const wchar_t* command_line = nullptr;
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

extern const wchar_t kStableAppGuid[];
extern const wchar_t kBetaAppGuid[];
extern const wchar_t kCleanupKeyPath[];
extern const wchar_t kCleanupValueName[];
extern const wchar_t kMachineInstallVariable[];

void ResetSettings(InstallerSettings& settings);
// False exactly when the command line cannot be split; the last error is then the split's.
bool InitializeSettings(InstallerSettings& settings, HMODULE module);
bool ParseCommandLine(InstallerSettings& settings, const wchar_t* command_line);
