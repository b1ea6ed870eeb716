#include "updater/status.h"
// TODO(updater): not built yet.
void MarkFullInstallerRequested(const InstallerSettings&) {}
void RecordFailureStatus(const InstallerSettings&, ExitStatus) {}
void RecordSuccessStatus(const InstallerSettings&, int32_t) {}
