/*
 * Defines the product's identifier strings and the lifetime of InstallerSettings, whose destructor
 * releases its memory through ResetSettings.
 */
#include "core/settings.h"

#include "platform/platform.h"

alignas(wchar_t) const wchar_t kStableAppGuid[] = L"{4F7A2E91-0B3C-4D58-9E26-71C8A5D3B0F4}";
alignas(wchar_t) const wchar_t kBetaAppGuid[] = L"{9D3B6A17-52E8-4C0F-B7A1-3E6F0C92D845}";
// Ends with a backslash so that the GUID can follow directly.
alignas(wchar_t) const wchar_t kClientStateKeyPrefix[] = L"Software\\Quorva\\Update\\ClientState\\";
alignas(wchar_t) const wchar_t kCleanupKeyPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaBrowser";
alignas(wchar_t) const wchar_t kCleanupValueName[] = L"BrowserInstallerCleanup";
alignas(wchar_t) const wchar_t kMachineInstallVariable[] = L"QuorvaUpdateIsMachine";

InstallerSettings::InstallerSettings() : app_guid(kStableAppGuid) {}

InstallerSettings::~InstallerSettings() { ResetSettings(*this); }

// Repeats the defaults of the header's initializers and the constructor; a changed default has to
// change here too.
void ResetSettings(InstallerSettings& settings) {
  if (settings.arguments != nullptr) platform::LocalFree(settings.arguments);
  // Makes a second reset, such as the destructor's, free nothing.
  settings.arguments = nullptr;
  settings.app_guid = kStableAppGuid;
  settings.forwarded_arguments = nullptr;
  settings.argument_count = 0;
  settings.system_level = false;
  settings.unsupported_switch = false;
  settings.remove_extracted_files = true;
  settings.previous_version = nullptr;
}
