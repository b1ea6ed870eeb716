#include "setup/self_update.h"

#include <windows.h>

#include "scratch/removal.h"
#include "setup/launch.h"
#include "setup/setup_launch.h"
#include "updater/registry.h"

namespace {

// "UninstallString" may hold the path in double quotes; only a value that both starts and ends
// with one loses them. The buffer is rewritten in place.
void RemoveSurroundingQuotes(wchar_t* path, size_t capacity) {
  const size_t length = BoundedLength(path, capacity);
  if (path[0] != L'"' || length < 2 || path[length - 1] != L'"') return;
  AssignString(path, capacity, path + 1);
  path[length - 2] = 0;
}

bool BuildUpdateCommandLine(CommandBuffer& command_line, const wchar_t* installed_setup_path,
                            const wchar_t* setup_path, const wchar_t* new_setup_path) {
  return AppendQuoted(command_line, installed_setup_path) &&
         AppendSwitch(command_line, L"update-setup-exe", setup_path) &&
         AppendSwitch(command_line, L"new-setup-exe", new_setup_path);
}

}  // namespace

ExitStatus FindInstalledSetup(bool system_level, const wchar_t* app_guid,
                              const wchar_t* previous_version, wchar_t* installed_setup_path,
                              size_t capacity) {
  RegistryKey key;
  DWORD error = OpenClientStateKey(system_level, app_guid, KEY_QUERY_VALUE, key);
  if (error != 0) return ExitStatus(INSTALLED_SETUP_UNREADABLE, error);
  error = ReadStringValue(key.Get(), L"UninstallString", installed_setup_path, capacity);
  if (error != 0) return ExitStatus(INSTALLED_SETUP_UNREADABLE, error);

  // The version is looked for in the value as stored, quotes and all; an absent or empty
  // version is found in any value.
  if (FindIgnoringCase(installed_setup_path, previous_version) == nullptr) {
    return ExitStatus(INSTALLED_VERSION_MISMATCH, 0);
  }
  RemoveSurroundingQuotes(installed_setup_path, capacity);
  return ExitStatus(SUCCESS, 0);
}

ExitStatus UpdateSetupFromInstalled(const InstallerSettings& settings, PathBuffer& setup_path,
                                    const wchar_t* new_setup_path, int32_t& max_removal_attempts) {
  // Until the installed setup has run, the setup path keeps naming the extracted update input,
  // so that the run's final removal takes it and the scratch directory can go too.
  PathBuffer installed_setup_path;
  ExitStatus status =
      FindInstalledSetup(settings.system_level, settings.app_guid, settings.previous_version,
                         installed_setup_path.Data(), PathBuffer::kCapacity);
  if (!status.IsSuccess()) return status;
  CommandBuffer command_line;
  if (!BuildUpdateCommandLine(command_line, installed_setup_path.Data(), setup_path.Data(),
                              new_setup_path) ||
      !AppendForwardedArguments(command_line, settings.forwarded_arguments)) {
    return ExitStatus(COMMAND_LINE_TOO_LONG, 0);
  }

  status = LaunchAndWait(installed_setup_path.Data(), command_line, SETUP_UPDATE_FILE_NOT_FOUND,
                         SETUP_UPDATE_PATH_NOT_FOUND, SETUP_UPDATE_LAUNCH_FAILED);
  // The extracted input has served its purpose whether or not the update worked.
  RemoveAndRaiseMaximum(setup_path.Data(), max_removal_attempts);

  if (!status.IsSuccess()) {
    setup_path.Clear();
  } else {
    AssignString(setup_path, new_setup_path);
  }
  return status;
}
