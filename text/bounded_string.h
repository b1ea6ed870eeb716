#pragma once

#include <stddef.h>

// A terminated UTF-16 text in fixed storage of N + 1 units. Operations get the capacity N and
// touch units 0 to N - 1 only, so unit N stays zero for the life of the buffer.
template <size_t N>
struct BoundedString {
  static constexpr size_t kCapacity = N;
  wchar_t units[N + 1];

  BoundedString() {
    units[0] = 0;
    units[N] = 0;
  }
  BoundedString(const BoundedString&) = delete;
  BoundedString& operator=(const BoundedString&) = delete;

  wchar_t* Data() { return units; }
  const wchar_t* Data() const { return units; }
  void Clear() { units[0] = 0; }
};

using PathBuffer = BoundedString<260>;
using CommandBuffer = BoundedString<1040>;
using ResourceTypeBuffer = BoundedString<3>;

// Units before the first zero among units 0 to N - 2; N - 1 when there is none, 0 for a null
// text or a capacity below 2.
size_t BoundedLength(const wchar_t* text, size_t capacity);
// True when the whole source with its terminator fits; otherwise the destination holds the empty
// text. Copies front to back, so the source may lie later in the same storage.
bool AssignString(wchar_t* destination, size_t capacity, const wchar_t* source);
// True when the source fits behind the destination's text; otherwise the text is unchanged.
bool AppendString(wchar_t* destination, size_t capacity, const wchar_t* source);

// The directory, a backslash unless the directory is empty or already ends in one, and the name.
// True when the whole path fits; otherwise the path is left empty.
bool JoinPath(PathBuffer& path, const wchar_t* directory, const wchar_t* name);

// The position just after the last backslash among the first length units, or 0 when there is
// none (a path whose only backslash is its first unit gives 1).
size_t NameAfterLastSeparator(const wchar_t* path, size_t length);

// Comparisons that fold the ASCII letters A to Z and nothing else.
wchar_t AsciiLower(wchar_t unit);
bool StartsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix);
bool EndsWithIgnoringCase(const wchar_t* text, const wchar_t* suffix);
// The first occurrence of the needle, or null; a null or empty needle is found at the start.
const wchar_t* FindIgnoringCase(const wchar_t* haystack, const wchar_t* needle);

template <size_t N>
size_t BoundedLength(const BoundedString<N>& text) {
  return BoundedLength(text.units, N);
}
template <size_t N>
bool AssignString(BoundedString<N>& destination, const wchar_t* source) {
  return AssignString(destination.units, N, source);
}
template <size_t N>
bool AppendString(BoundedString<N>& destination, const wchar_t* source) {
  return AppendString(destination.units, N, source);
}
