/*
 * Vets a name unit by unit, then by its last unit, and only then against the device list.
 */
#include "text/file_name.h"

#include "text/bounded_string.h"

namespace {

bool IsReservedDeviceName(const wchar_t* name) {
  for (const wchar_t* device : kReservedDeviceNames) {
    if (!StartsWithIgnoringCase(name, device)) continue;
    // The unit behind the matched prefix decides: "con.txt" has a dot there and is reserved,
    // "console" has an s.
    const wchar_t after = name[BoundedLength(device, kDeviceNameCapacity)];
    if (after == 0 || after == L'.') return true;
  }
  return false;
}

}  // namespace

bool IsPlainFileName(const wchar_t* name) {
  if (*name == 0) return false;
  wchar_t last = 0;
  for (const wchar_t* unit = name; *unit != 0; ++unit) {
    last = *unit;
    if (last < 0x20 || last == L'\\' || last == L'/' || last == L':') return false;
  }
  return last != L'.' && last != L' ' && !IsReservedDeviceName(name);
}
