#pragma once

#include "core/exit_status.h"
#include "core/settings.h"
#include "text/bounded_string.h"

// Fills setup's command line: its path, the archive switch, the previous version when the package
// names one (even an empty one) and the installer's own arguments. (COMMAND_LINE_TOO_LONG, 0) when
// they do not fit: a command line without the arguments must not be started, or setup would miss
// a switch the run acts on.
ExitStatus BuildSetupCommandLine(CommandBuffer& command_line, const InstallerSettings& settings,
                                 const wchar_t* archive_path, const wchar_t* setup_path,
                                 bool archive_is_b7);
// Starts setup with the command line built for it and waits for it.
ExitStatus LaunchSetup(const wchar_t* setup_path, CommandBuffer& command_line);
// Appends the text in double quotes, as it is: paths hold no quotes.
bool AppendQuoted(CommandBuffer& command_line, const wchar_t* text);
// Appends ` --name="value"`, the value unescaped.
bool AppendSwitch(CommandBuffer& command_line, const wchar_t* name, const wchar_t* value);
// Appends the installer's arguments, as they stand after its program name (null: none), with a
// blank in front unless they begin with one. False when they do not fit: a command line without
// them must not be started, or setup would miss a switch the run acts on.
bool AppendForwardedArguments(CommandBuffer& command_line, const wchar_t* arguments);
