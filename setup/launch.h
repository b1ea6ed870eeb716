#pragma once

#include <stdint.h>

#include "core/exit_status.h"
#include "text/bounded_string.h"

// Starts the program without a window and waits for it without a time limit. A child that ran
// gives (its exit code, 0); a failed start gives one of the three codes the caller chose.
ExitStatus LaunchAndWait(const wchar_t* program_path, CommandBuffer& command_line,
                         uint32_t file_not_found_code, uint32_t path_not_found_code,
                         uint32_t launch_failed_code);
