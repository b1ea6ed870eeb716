#pragma once

#include <stdint.h>

#include "core/exit_status.h"
#include "core/settings.h"

// Notes for the product's updater in the client-state key; all best effort and silent.
void MarkFullInstallerRequested(const InstallerSettings& settings);
void RecordFailureStatus(const InstallerSettings& settings, ExitStatus status);
void RecordSuccessStatus(const InstallerSettings& settings, int32_t max_removal_attempts);
