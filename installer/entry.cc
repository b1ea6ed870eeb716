#include <windows.h>

#include "installer/run.h"

// The process entry point; there is no C runtime start-up before it. Visible to the linker although
// the installer is compiled as a whole program, in which nothing calls it.
extern "C" __attribute__((externally_visible)) void InstallerEntry() {
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  ExitProcess(status.exit_code);
}
