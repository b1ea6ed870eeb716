#pragma once

#include "installer/exit_status.h"
#include "installer/settings.h"
#include "text/bounded_string.h"

// Starts the extracted setup with the archive switch, the previous version and the installer's
// own arguments, and waits for it.
ExitStatus LaunchSetup(const InstallerSettings& settings, const wchar_t* archive_path,
                       const wchar_t* setup_path, bool archive_is_b7);
// Appends the installer's arguments after its program name. False when they do not fit: a
// command line without them must not be started, or setup would miss a switch the run acts on.
bool AppendForwardedArguments(CommandBuffer& command_line, const wchar_t* raw_command_line);
