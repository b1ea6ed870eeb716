/*
 * Builds setup's command line in a bounded buffer and starts setup with it. The helpers only
 * append, and report false when text does not fit, so the first failure in a chain skips the rest
 * and BuildSetupCommandLine turns it into one exit status. LaunchSetup must follow only a
 * successful build.
 */
#include "setup/setup_launch.h"

#include "setup/launch.h"
#include "text/command_line.h"

bool AppendQuoted(CommandBuffer& command_line, const wchar_t* text) {
  return AppendString(command_line, L"\"") && AppendString(command_line, text) &&
         AppendString(command_line, L"\"");
}

bool AppendSwitch(CommandBuffer& command_line, const wchar_t* name, const wchar_t* value) {
  return AppendString(command_line, L" --") && AppendString(command_line, name) &&
         AppendString(command_line, L"=") && AppendQuoted(command_line, value);
}

bool AppendForwardedArguments(CommandBuffer& command_line, const wchar_t* arguments) {
  if (arguments == nullptr || *arguments == 0) return true;
  // The arguments keep a leading blank of their own: a tab before --x stays a tab, while a bare
  // --x gets a space so it cannot fuse with the closing quote before it.
  if (!IsBlank(*arguments) && !AppendString(command_line, L" ")) return false;
  return AppendString(command_line, arguments);
}

ExitStatus BuildSetupCommandLine(CommandBuffer& command_line, const InstallerSettings& settings,
                                 const wchar_t* archive_path, const wchar_t* setup_path,
                                 bool archive_is_b7) {
  const wchar_t* previous_version = settings.previous_version;
  // Without this, text left from an earlier use of the buffer would come before the program path.
  command_line.Clear();
  if (!AppendQuoted(command_line, setup_path) ||
      !AppendSwitch(command_line, archive_is_b7 ? L"install-archive" : L"uncompressed-archive",
                    archive_path) ||
      (previous_version != nullptr &&
       !AppendSwitch(command_line, L"previous-version", previous_version)) ||
      !AppendForwardedArguments(command_line, settings.forwarded_arguments)) {
    // The buffer may hold the pieces appended before the failure.
    return ExitStatus(COMMAND_LINE_TOO_LONG, 0);
  }
  return ExitStatus(SUCCESS, 0);
}

ExitStatus LaunchSetup(const wchar_t* setup_path, CommandBuffer& command_line) {
  return LaunchAndWait(setup_path, command_line, SETUP_FILE_NOT_FOUND, SETUP_PATH_NOT_FOUND,
                       SETUP_LAUNCH_FAILED);
}
