#include "setup/launch.h"
#include <windows.h>
// TODO(setup): not built yet.
ExitStatus LaunchAndWait(const wchar_t*, CommandBuffer&, uint32_t, uint32_t, uint32_t launch_failed_code) { return ExitStatus(launch_failed_code, ERROR_CALL_NOT_IMPLEMENTED); }
