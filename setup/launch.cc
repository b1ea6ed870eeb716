#include "setup/launch.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/unique_resource.h"

ExitStatus LaunchAndWait(const wchar_t* program_path, CommandBuffer& command_line,
                         uint32_t file_not_found_code, uint32_t path_not_found_code,
                         uint32_t launch_failed_code) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};

  // The program path is the application name, so exactly this file runs and no search path is
  // consulted.
  if (!platform::CreateProcessW(program_path, command_line.Data(), nullptr, nullptr, FALSE,
                                CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    // For a missing file or path the attributes tell which part of the path is absent.
    const DWORD attributes = platform::GetFileAttributesW(program_path);
    if (error == ERROR_FILE_NOT_FOUND) return ExitStatus(file_not_found_code, attributes);
    if (error == ERROR_PATH_NOT_FOUND) return ExitStatus(path_not_found_code, attributes);
    return ExitStatus(launch_failed_code, error);
  }

  UniqueKernelHandle child(process.hProcess);
  // Only the process handle is used from here on.
  platform::CloseHandle(process.hThread);

  if (platform::WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0) {
    return ExitStatus(WAIT_FOR_CHILD_FAILED, GetLastError());
  }
  DWORD exit_code = 0;
  if (!platform::GetExitCodeProcess(child.Get(), &exit_code)) {
    return ExitStatus(WAIT_FOR_CHILD_FAILED, GetLastError());
  }
  return ExitStatus(exit_code, 0);
}
