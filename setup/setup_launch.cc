#include "setup/setup_launch.h"
// TODO(setup): not built yet.
ExitStatus LaunchSetup(const InstallerSettings&, const wchar_t*, const wchar_t*, bool) { return ExitStatus(SETUP_LAUNCH_FAILED, ERROR_CALL_NOT_IMPLEMENTED); }
void AppendForwardedArguments(CommandBuffer&, const wchar_t*) {}
