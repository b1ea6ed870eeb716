#include "payload/extraction.h"
// TODO(payload): not built yet.
ExitStatus ExtractPayload(HMODULE, const wchar_t*, PathBuffer&, ResourceTypeBuffer&, PathBuffer&, ResourceTypeBuffer&, int32_t&) { return ExitStatus(ARCHIVE_EXTRACTION_FAILED, ERROR_CALL_NOT_IMPLEMENTED); }
