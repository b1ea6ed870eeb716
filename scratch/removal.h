#pragma once

#include <stdint.h>

#include "scratch/scratch_directory.h"

// Deletes one file or empty directory, retrying while it is in use; attempts receives the
// number of counted attempts (1 to 100). True when the path is gone.
bool RemoveWithRetries(const wchar_t* path, int32_t& attempts);
// RemoveWithRetries, raising max_removal_attempts (never lowering it) to the attempts it took.
void RemoveAndRaiseMaximum(const wchar_t* path, int32_t& max_removal_attempts);
// Removes the archive and setup paths (each skipped when empty), then releases the scratch
// directory's hold and removes the directory, raising max_removal_attempts to the largest
// attempt count seen.
void RemoveExtractedFiles(const wchar_t* archive_path, const wchar_t* setup_path,
                          ScratchDirectory& scratch, int32_t& max_removal_attempts);
