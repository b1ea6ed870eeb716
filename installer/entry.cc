#include <windows.h>

#include "installer/run.h"

// The process entry point; there is no C runtime start-up before it.
extern "C" void InstallerEntry() {
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  ExitProcess(status.exit_code);
}
