#include "scratch/removal.h"
// TODO(scratch): not built yet.
bool RemoveWithRetries(const wchar_t*, int32_t& attempts) { attempts = 1; return false; }
void RemoveExtractedFiles(const wchar_t*, const wchar_t*, const wchar_t*, int32_t&) {}
