#include "setup/setup_launch.h"

#include "setup/launch.h"

namespace {

bool IsBlank(wchar_t unit) { return unit == L' ' || unit == L'\t'; }

// The fixed part: setup's own path, the archive switch and, when the package names one (even an
// empty one), the previous version. Paths and version go in unescaped.
bool BuildSetupCommandLine(CommandBuffer& command_line, const wchar_t* setup_path,
                           const wchar_t* archive_path, bool archive_is_b7,
                           const wchar_t* previous_version) {
  if (!AssignString(command_line, L"\"") || !AppendString(command_line, setup_path) ||
      !AppendString(command_line, L"\"") || !AppendString(command_line, L" --") ||
      !AppendString(command_line, archive_is_b7 ? L"install-archive" : L"uncompressed-archive") ||
      !AppendString(command_line, L"=\"") || !AppendString(command_line, archive_path) ||
      !AppendString(command_line, L"\"")) {
    return false;
  }
  if (previous_version == nullptr) return true;
  return AppendString(command_line, L" --") && AppendString(command_line, L"previous-version") &&
         AppendString(command_line, L"=\"") && AppendString(command_line, previous_version) &&
         AppendString(command_line, L"\"");
}

}  // namespace

bool AppendForwardedArguments(CommandBuffer& command_line, const wchar_t* raw_command_line) {
  if (raw_command_line == nullptr) return true;
  const wchar_t* rest = raw_command_line;
  if (*rest == L'"') {
    ++rest;
    while (*rest != L'"') {
      // Without a closing quote there is no telling where the arguments begin.
      if (*rest == 0) return true;
      ++rest;
    }
    ++rest;
  } else {
    // Only a space or a tab ends an unquoted program name; other control units belong to it.
    while (*rest != 0 && !IsBlank(*rest)) ++rest;
  }
  if (*rest == 0) return true;
  if (!IsBlank(*rest) && !AppendString(command_line, L" ")) return false;
  return AppendString(command_line, rest);
}

ExitStatus LaunchSetup(const InstallerSettings& settings, const wchar_t* archive_path,
                       const wchar_t* setup_path, bool archive_is_b7) {
  CommandBuffer command_line;
  if (!BuildSetupCommandLine(command_line, setup_path, archive_path, archive_is_b7,
                             settings.previous_version) ||
      !AppendForwardedArguments(command_line, settings.command_line)) {
    return ExitStatus(COMMAND_LINE_TOO_LONG, 0);
  }
  return LaunchAndWait(setup_path, command_line, SETUP_FILE_NOT_FOUND, SETUP_PATH_NOT_FOUND,
                       SETUP_LAUNCH_FAILED);
}
