#pragma once

#include <stdint.h>

// The installer's own exit codes share one value space with the setup program's exit code.
enum ExitCode : uint32_t {
  SUCCESS = 0,
  SETTINGS_FAILED = 101,
  COMMAND_LINE_TOO_LONG = 105,
  WAIT_FOR_CHILD_FAILED = 107,
  PATH_TOO_LONG = 108,
  SCRATCH_DIRECTORY_FAILED = 109,
  INSTALLED_SETUP_UNREADABLE = 110,
  INSTALLED_VERSION_MISMATCH = 111,
  ARCHIVE_EXTRACTION_FAILED = 112,
  SETUP_EXTRACTION_FAILED = 115,
  SETUP_WRITE_FAILED = 116,
  SCRATCH_DIRECTORY_ACL_FAILED = 117,
  UNSUPPORTED_SWITCH = 118,
  SETUP_UPDATE_FILE_NOT_FOUND = 119,
  SETUP_UPDATE_PATH_NOT_FOUND = 120,
  SETUP_UPDATE_LAUNCH_FAILED = 121,
  SETUP_FILE_NOT_FOUND = 122,
  SETUP_PATH_NOT_FOUND = 123,
  SETUP_LAUNCH_FAILED = 124,
};

// An exit code with its supporting system error; the pair always travels and is written together.
struct ExitStatus {
  uint32_t exit_code = SUCCESS;
  uint32_t system_error = 0;

  constexpr ExitStatus() = default;
  constexpr explicit ExitStatus(uint32_t code, uint32_t error = 0)
      : exit_code(code), system_error(error) {}

  constexpr bool IsSuccess() const { return exit_code == SUCCESS; }
};
