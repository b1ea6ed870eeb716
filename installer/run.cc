#include "installer/run.h"

#include <stdint.h>

#include "installer/read_settings.h"
#include "payload/extraction.h"
#include "platform/platform.h"
#include "scratch/removal.h"
#include "scratch/scratch_directory.h"
#include "setup/self_update.h"
#include "setup/setup_launch.h"
#include "text/bounded_string.h"
#include "updater/status.h"

namespace {

// Asks the system to page out what extraction touched before the long wait for setup.
void TrimWorkingSet() {
  platform::SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1),
                                     static_cast<SIZE_T>(-1));
}

// Fills the module directory, ending with its last backslash. A path that cannot be read in
// full is reported as PATH_TOO_LONG; a failed call or a path without any backslash leaves no
// place for the scratch directory, reported as SCRATCH_DIRECTORY_FAILED with the call's error
// (0 for a path without a backslash). Both stop the run before anything is created.
ExitStatus FindModuleDirectory(HMODULE module, PathBuffer& directory) {
  DWORD length = platform::GetModuleFileNameW(module, directory.Data(), PathBuffer::kCapacity);
  if (length == 0) return ExitStatus(SCRATCH_DIRECTORY_FAILED, GetLastError());
  if (length >= PathBuffer::kCapacity) return ExitStatus(PATH_TOO_LONG, 0);
  size_t cut = NameAfterLastSeparator(directory.Data(), length);
  if (cut == 0) return ExitStatus(SCRATCH_DIRECTORY_FAILED, 0);
  directory.units[cut] = 0;
  return ExitStatus();
}

// Everything that happens once the scratch directory exists: the payload goes in, an update
// package has the installed setup write the new setup, setup runs, the extracted files go and
// the note is left.
ExitStatus InstallFromScratchDirectory(HMODULE module, const InstallerSettings& settings,
                                       ScratchDirectory& scratch) {
  MarkFullInstallerRequested(settings);

  int32_t max_removal_attempts = 0;
  PathBuffer setup_path;
  ResourceTypeBuffer setup_type;
  PathBuffer archive_path;
  ResourceTypeBuffer archive_type;
  ExitStatus status = ExtractPayload(module, scratch.path.Data(), setup_path, setup_type,
                                     archive_path, archive_type, max_removal_attempts);
  const bool archive_is_b7 = IsPayloadType(archive_type, kTypeB7);
  const bool is_update = IsPayloadType(setup_type, kTypeB7);
  PathBuffer new_setup_path;
  CommandBuffer setup_command_line;
  if (status.IsSuccess()) {
    if (is_update && !JoinPath(new_setup_path, scratch.path.Data(), kSetupProgramName)) {
      // Nothing is removed or recorded: the extracted files stay for inspection.
      return ExitStatus(PATH_TOO_LONG, 0);
    }
    // Built for the setup that is to run before anything starts: the installed setup of an
    // update writes the new setup program only for an install that can follow.
    status =
        BuildSetupCommandLine(setup_command_line, settings, archive_path.Data(),
                              is_update ? new_setup_path.Data() : setup_path.Data(), archive_is_b7);
    if (status.IsSuccess() && is_update) {
      status = UpdateSetupFromInstalled(settings, setup_path, new_setup_path.Data(),
                                        max_removal_attempts);
    }
  }
  TrimWorkingSet();
  if (status.IsSuccess()) status = LaunchSetup(setup_path.Data(), setup_command_line);

  if (settings.remove_extracted_files) {
    RemoveExtractedFiles(archive_path.Data(), setup_path.Data(), scratch, max_removal_attempts);
  }
  if (status.IsSuccess()) {
    RecordSuccessStatus(settings, max_removal_attempts);
  } else {
    RecordFailureStatus(settings, status);
  }
  return status;
}

}  // namespace

ExitStatus RunInstaller(HMODULE module) {
  InstallerSettings settings;
  ExitStatus status;
  if (!InitializeSettings(settings, module)) {
    status = ExitStatus(SETTINGS_FAILED, GetLastError());
  } else if (settings.unsupported_switch) {
    status = ExitStatus(UNSUPPORTED_SWITCH, 0);
  } else {
    PathBuffer module_directory;
    status = FindModuleDirectory(module, module_directory);
    if (status.IsSuccess()) {
      // Held until its removal, or to the end of the run when the files are kept.
      ScratchDirectory scratch;
      status = CreateScratchDirectory(module_directory.Data(), scratch);
      if (status.IsSuccess()) status = InstallFromScratchDirectory(module, settings, scratch);
    }
  }
  ResetSettings(settings);
  return status;
}
