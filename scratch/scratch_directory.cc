#include "scratch/scratch_directory.h"
// TODO(scratch): not built yet.
ExitStatus CreateScratchDirectory(const wchar_t*, PathBuffer&) { return ExitStatus(SCRATCH_DIRECTORY_FAILED, 0); }
