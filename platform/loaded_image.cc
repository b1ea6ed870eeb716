/*
 * Finds the section that holds the resource directory from the headers in memory, then tests the
 * byte range against it in unsigned offsets from the module's base.
 */
#include "platform/loaded_image.h"

bool LiesInResourceSection(HMODULE module, const void* data, uint64_t size) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const uint64_t directory =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
  const uint64_t offset = reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(base);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
  for (WORD k = 0; k < headers->FileHeader.NumberOfSections; ++k, ++section) {
    // A difference from below a start wraps to more than any length: each test is one comparison.
    const uint64_t length = section->Misc.VirtualSize;
    if (directory - section->VirtualAddress < length) {
      const uint64_t into = offset - section->VirtualAddress;
      // Subtracting avoids a sum that could overflow: with a length of 0x1000 and into at 0xFF0, a
      // size of 0x10 passes and 0x11 does not.
      return into <= length && size <= length - into;
    }
  }
  return false;
}
