/*
 * Measures, copies, joins and compares zero-terminated wide text in storage the caller owns.
 * AppendString finds its starting point with BoundedLength, and JoinPath builds on AssignString
 * and AppendString, so text that does not fit is withdrawn rather than cut short. The comparisons
 * pass both sides through AsciiLower.
 */
#include "text/bounded_string.h"

#include <windows.h>

size_t BoundedLength(const wchar_t* text, size_t capacity) {
  if (text == nullptr || capacity < 2) return 0;
  for (size_t i = 0; i + 1 < capacity; ++i) {
    if (text[i] == 0) return i;
  }
  return capacity - 1;
}

size_t NameAfterLastSeparator(const wchar_t* path, size_t length) {
  if (length == 0) return 0;
  // The unsigned index stops at 1, since it can't go below zero; unit 0 is tested afterwards. In
  // C:\a.txt the backslash at 2 gives 3.
  for (size_t i = length - 1; i >= 1; --i) {
    if (path[i] == L'\\') return i + 1;
  }
  return path[0] == L'\\' ? 1 : 0;
}

bool AssignString(wchar_t* destination, size_t capacity, const wchar_t* source) {
  if (destination == nullptr || capacity == 0) return false;
  for (size_t i = 0; i < capacity; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return true;
  }
  destination[0] = 0;
  return false;
}

bool AppendString(wchar_t* destination, size_t capacity, const wchar_t* source) {
  size_t length = BoundedLength(destination, capacity);
  if (destination == nullptr || capacity - length == 0) return false;
  for (size_t i = 0; i < capacity - length; ++i) {
    destination[length + i] = source[i];
    if (source[i] == 0) return true;
  }
  // The copy overwrote the old terminator, so it is put back here. With capacity 6, "abc" has room
  // for "de" but not "def".
  destination[length] = 0;
  return false;
}

bool JoinPath(PathBuffer& path, const wchar_t* directory, const wchar_t* name) {
  if (!AssignString(path, directory)) return false;
  const size_t length = BoundedLength(path);
  // An empty directory must be tested first, or length - 1 would wrap.
  if ((length == 0 || path.units[length - 1] == L'\\' || AppendString(path, L"\\")) &&
      AppendString(path, name)) {
    return true;
  }
  path.Clear();
  return false;
}

wchar_t AsciiLower(wchar_t unit) {
  if (unit >= L'A' && unit <= L'Z') return static_cast<wchar_t>(unit | 0x20);
  return unit;
}

bool StartsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (size_t k = 0; prefix[k] != 0; ++k) {
    // A text shorter than the prefix fails here, because its terminator differs from the prefix's
    // unit, so nothing behind it is read.
    if (AsciiLower(text[k]) != AsciiLower(prefix[k])) return false;
  }
  return true;
}

bool EndsWithIgnoringCase(const wchar_t* text, const wchar_t* suffix) {
  if (text == nullptr || suffix == nullptr) return false;
  int text_length = lstrlenW(text);
  int suffix_length = lstrlenW(suffix);
  if (suffix_length > text_length) return false;
  for (int k = 1; k <= suffix_length; ++k) {
    if (AsciiLower(text[text_length - k]) != AsciiLower(suffix[suffix_length - k])) return false;
  }
  return true;
}

const wchar_t* FindIgnoringCase(const wchar_t* haystack, const wchar_t* needle) {
  if (needle == nullptr || needle[0] == 0) return haystack;
  for (const wchar_t* start = haystack; *start != 0; ++start) {
    size_t k = 0;
    while (needle[k] != 0 && start[k] != 0 && AsciiLower(start[k]) == AsciiLower(needle[k])) ++k;
    if (needle[k] == 0) return start;
  }
  return nullptr;
}
