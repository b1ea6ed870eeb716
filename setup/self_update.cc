#include "setup/self_update.h"
// TODO(setup): not built yet.
ExitStatus FindInstalledSetup(bool, const wchar_t*, const wchar_t*, wchar_t*, size_t) { return ExitStatus(INSTALLED_SETUP_UNREADABLE, ERROR_CALL_NOT_IMPLEMENTED); }
ExitStatus UpdateSetupFromInstalled(const InstallerSettings&, PathBuffer& setup_path, const wchar_t*, int32_t&) { setup_path.Clear(); return ExitStatus(SETUP_UPDATE_LAUNCH_FAILED, ERROR_CALL_NOT_IMPLEMENTED); }
