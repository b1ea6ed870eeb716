#pragma once

#include <stdint.h>

#include "core/exit_status.h"
#include "core/settings.h"

// Notes for the product's updater in the application's client-state key (OpenClientStateKey: HKLM
// for a system-level install, HKCU otherwise). The key is never created; when it cannot be opened,
// or a read or write fails, the note is left out or left partial, and the caller learns nothing.

// Appends "-full" to the "ap" value, creating it when absent; an "ap" that already ends with it
// (ignoring ASCII case), that is no REG_SZ, or that would not fit 127 units is left as it is.
void MarkFullInstallerRequested(const InstallerSettings& settings);
// For a failed status: InstallerResult 1, InstallerError the exit code and InstallerExtraCode1 the
// system error, each written even when another failed. A non-zero REG_DWORD InstallerResult already
// there was left by setup and says more: it is kept and nothing is written. A success writes
// nothing.
void RecordFailureStatus(const InstallerSettings& settings, ExitStatus status);
// InstallerExtraCode1 := 0x30000 | the retries of the most stubborn removal (max_removal_attempts
// less one, 0 below two attempts), cut to its low 16 bits.
void RecordSuccessStatus(const InstallerSettings& settings, int32_t max_removal_attempts);
