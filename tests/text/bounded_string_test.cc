/*
 * Exercises the bounded wide-string helpers on real buffers, checking both what a call returns and
 * which units it leaves in storage. Each test fills its own buffers, so the cases depend on no
 * order, and many sit at the edge of a 260-unit capacity, where 259 units and the terminator just
 * fit. On failure the writers differ: a refused assignment or join leaves empty text, while a
 * refused append keeps what was there. The read-only helpers are fed empty and near-miss input,
 * and in places null.
 */
#include "text/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Repeat(wchar_t unit, size_t count) { return std::wstring(count, unit); }

TEST(BoundedLength, CountsUpToTheFirstZeroWithinCapacityMinusOne) {
  PathBuffer path;
  ASSERT_TRUE(AssignString(path, Repeat(L'a', 259).c_str()));
  // 259 is the largest count this buffer can give, so a result of 259 does not tell a full text
  // from one that lacks its terminator, as the next case shows.
  EXPECT_EQ(BoundedLength(path), 259u);

  // Storage without a terminator in its first 259 units: unit 259 is never read.
  wchar_t storage[261];
  for (wchar_t& unit : storage) unit = L'x';
  EXPECT_EQ(BoundedLength(storage, 260), 259u);
}

TEST(BoundedLength, SmallCapacitiesAndNull) {
  wchar_t full[] = {L'a', L'b', L'c'};
  wchar_t empty[] = {0, L'b', L'c'};
  // Capacity 0 must not wrap around when the terminator's unit is taken off it. Capacity 1 holds a
  // terminator alone, so the L'a' there is not counted, and capacity 2 counts one of the three
  // letters.
  EXPECT_EQ(BoundedLength(full, 0), 0u);
  EXPECT_EQ(BoundedLength(full, 1), 0u);
  EXPECT_EQ(BoundedLength(full, 2), 1u);
  EXPECT_EQ(BoundedLength(empty, 2), 0u);
  EXPECT_EQ(BoundedLength(nullptr, 260), 0u);
}

TEST(AssignString, PathBufferBoundary) {
  PathBuffer path;
  EXPECT_TRUE(AssignString(path, Repeat(L'p', 259).c_str()));
  EXPECT_EQ(std::wstring(path.Data()), Repeat(L'p', 259));

  // The buffer still holds 259 units of L'p' here, so a zero in its first unit can only come from
  // the refused call.
  EXPECT_FALSE(AssignString(path, Repeat(L'q', 260).c_str()));
  EXPECT_EQ(path.units[0], 0) << "a refused assignment leaves the empty text";
  EXPECT_EQ(path.units[260], 0) << "the unit behind the capacity is never written";
}

TEST(AssignString, TinyCapacitiesAndNullDestination) {
  wchar_t storage[4] = {L'x', L'x', L'x', L'x'};
  // Capacity 1 has room for the terminator alone: the empty text fits and one letter does not. The
  // first unit is set back to L'x' between calls so that each zero is the work of the call just
  // made.
  EXPECT_TRUE(AssignString(storage, 1, L""));
  EXPECT_EQ(storage[0], 0);
  storage[0] = L'x';
  EXPECT_FALSE(AssignString(storage, 1, L"a"));
  EXPECT_EQ(storage[0], 0);

  storage[0] = L'x';
  // Without room for a terminator even the empty text is refused, and the clearing that normally
  // follows a refusal has to be skipped too.
  EXPECT_FALSE(AssignString(storage, 0, L""));
  EXPECT_EQ(storage[0], L'x') << "capacity 0 writes nothing";
  EXPECT_FALSE(AssignString(nullptr, 10, L"a"));
}

TEST(AssignString, TypeBufferTakesTwoUnitsOnly) {
  ResourceTypeBuffer type;
  EXPECT_TRUE(AssignString(type, L"B7"));
  EXPECT_STREQ(type.Data(), L"B7");
  EXPECT_FALSE(AssignString(type, L"B7X"));
  EXPECT_STREQ(type.Data(), L"");
}

TEST(AssignString, SourceLaterInTheSameStorage) {
  PathBuffer path;
  ASSERT_TRUE(AssignString(path, L"\"C:\\setup.exe\""));
  // Source and destination overlap by all but one unit. A copy from the front reads each unit
  // before it is overwritten; a plain loop from the back would spread the terminator over the
  // whole text.
  ASSERT_TRUE(AssignString(path.Data(), 260, path.Data() + 1));
  EXPECT_STREQ(path.Data(), L"C:\\setup.exe\"");
}

TEST(AppendString, PathBufferBoundaryKeepsTextOnFailure) {
  PathBuffer path;
  ASSERT_TRUE(AssignString(path, Repeat(L'a', 250).c_str()));
  // 250 + 10 units leave no room for the terminator, 250 + 9 make exactly 259. The refused append
  // must leave the old terminator at unit 250, because the next append starts there.
  EXPECT_FALSE(AppendString(path, Repeat(L'b', 10).c_str()));
  EXPECT_EQ(std::wstring(path.Data()), Repeat(L'a', 250));
  EXPECT_TRUE(AppendString(path, Repeat(L'b', 9).c_str()));
  EXPECT_EQ(std::wstring(path.Data()), Repeat(L'a', 250) + Repeat(L'b', 9));
  EXPECT_EQ(BoundedLength(path), 259u);

  EXPECT_TRUE(AppendString(path, L"")) << "the empty text fits even a full buffer";
  EXPECT_EQ(BoundedLength(path), 259u);
  EXPECT_FALSE(AppendString(path, L"c"));
  EXPECT_EQ(std::wstring(path.Data()), Repeat(L'a', 250) + Repeat(L'b', 9));
}

TEST(AppendString, CapacityZeroAndNull) {
  wchar_t storage[2] = {0, 0};
  EXPECT_FALSE(AppendString(storage, 0, L""));
  EXPECT_FALSE(AppendString(nullptr, 10, L""));
  EXPECT_TRUE(AppendString(storage, 1, L""));
  EXPECT_FALSE(AppendString(storage, 1, L"a"));
  EXPECT_EQ(storage[0], 0);
}

TEST(AppendString, ChainStopsAtTheLastFittingAppend) {
  // Holds 7 units and a terminator, and starts out as the empty text. After 6 units "gh" would
  // make 8 and is refused whole, yet the shorter "g" still fits afterwards.
  BoundedString<8> text;
  EXPECT_TRUE(AppendString(text, L"abc"));
  EXPECT_TRUE(AppendString(text, L"def"));
  EXPECT_FALSE(AppendString(text, L"gh"));
  EXPECT_STREQ(text.Data(), L"abcdef");
  EXPECT_TRUE(AppendString(text, L"g"));
  EXPECT_STREQ(text.Data(), L"abcdefg");
}

TEST(JoinPath, OneBackslashBetweenAndNothingHalfBuilt) {
  // 251 units with the final backslash: "setup.ex" gives a path of 259, "setup.exe" one of 260.
  const std::wstring with_backslash = L"C:\\" + Repeat(L'd', 247) + L"\\";
  // Drops the final backslash, which the join has to put back: 250 + 1 + 8 = 259 units fit, 250 +
  // 1 + 9 = 260 do not.
  const std::wstring without_backslash = with_backslash.substr(0, 250);
  const struct {
    std::wstring directory;
    const wchar_t* name;
    bool fits;
    std::wstring joined;
  } rows[] = {
      {L"C:\\scratch\\", L"setup.exe", true, L"C:\\scratch\\setup.exe"},
      {L"C:\\Windows\\system32", L"cabinet.dll", true, L"C:\\Windows\\system32\\cabinet.dll"},
      {L"", L"setup.exe", true, L"setup.exe"},
      {with_backslash, L"setup.ex", true, with_backslash + L"setup.ex"},
      {with_backslash, L"setup.exe", false, L""},
      {without_backslash, L"setup.ex", true, with_backslash + L"setup.ex"},
      {without_backslash, L"setup.exe", false, L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.directory << " + " << row.name);
    PathBuffer path;
    // Old text makes the refused rows meaningful: their empty result shows that the join cleared
    // the buffer.
    AssignString(path, L"old");
    EXPECT_EQ(JoinPath(path, row.directory.c_str(), row.name), row.fits);
    EXPECT_EQ(std::wstring(path.Data()), row.joined);
  }
}

TEST(Comparisons, FoldOnlyAsciiLetters) {
  struct Row {
    wchar_t left;
    wchar_t right;
    bool equal;
  };
  // The two units of each pair differ by 0x20, just as the two cases of an ASCII letter do.
  // Folding by that bit alone, without a check for A to Z, would wrongly match the last four
  // pairs.
  const Row rows[] = {
      {L'Z', L'z', true},  {L'a', L'A', true},  {L'\u00C9', L'\u00E9', false},
      {L'[', L'{', false}, {L']', L'}', false}, {L'@', L'`', false},
  };
  for (const Row& row : rows) {
    const wchar_t left[] = {row.left, 0};
    const wchar_t right[] = {row.right, 0};
    EXPECT_EQ(StartsWithIgnoringCase(left, right), row.equal) << int(row.left);
    EXPECT_EQ(EndsWithIgnoringCase(left, right), row.equal) << int(row.left);
    EXPECT_EQ(FindIgnoringCase(left, right) != nullptr, row.equal) << int(row.left);
  }
}

TEST(StartsWithIgnoringCase, Cases) {
  EXPECT_TRUE(StartsWithIgnoringCase(L"SETUP.EX_", L"setup"));
  EXPECT_FALSE(StartsWithIgnoringCase(L"SET", L"setup"));
  EXPECT_TRUE(StartsWithIgnoringCase(L"", L""));
  EXPECT_TRUE(StartsWithIgnoringCase(L"anything", L""));
  EXPECT_FALSE(StartsWithIgnoringCase(L"anything", nullptr));
  EXPECT_FALSE(StartsWithIgnoringCase(nullptr, L""));
  EXPECT_FALSE(StartsWithIgnoringCase(L"xbrowser", L"browser"));
}

TEST(EndsWithIgnoringCase, Cases) {
  EXPECT_TRUE(EndsWithIgnoringCase(L"x-FULL", L"-full"));
  EXPECT_TRUE(EndsWithIgnoringCase(L"", L""));
  EXPECT_TRUE(EndsWithIgnoringCase(L"abc", L""));
  // A suffix longer than the text would have to start before it, so the lengths must be compared
  // first.
  EXPECT_FALSE(EndsWithIgnoringCase(L"full", L"-full"));
  EXPECT_FALSE(EndsWithIgnoringCase(L"-full-x", L"-full"));
  EXPECT_FALSE(EndsWithIgnoringCase(nullptr, L""));
  EXPECT_FALSE(EndsWithIgnoringCase(L"", nullptr));
}

TEST(FindIgnoringCase, Cases) {
  const wchar_t* haystack = L"C:\\Quorva\\11.2.5\\setup.exe";
  EXPECT_EQ(FindIgnoringCase(haystack, L""), haystack);
  // A null needle counts as empty here, whereas the prefix and suffix checks refuse null.
  EXPECT_EQ(FindIgnoringCase(haystack, nullptr), haystack);
  const wchar_t* empty = L"";
  EXPECT_EQ(FindIgnoringCase(empty, L""), empty);
  EXPECT_EQ(FindIgnoringCase(nullptr, nullptr), nullptr);
  // "C:\Quorva\" takes 10 units, so the match begins at the second digit of 11.2.5; the search
  // knows nothing of version boundaries.
  EXPECT_EQ(FindIgnoringCase(haystack, L"1.2"), haystack + 11) << "inside a longer version";
  EXPECT_EQ(FindIgnoringCase(haystack, L"SETUP.EXE"), haystack + 17) << "only the last units";
  EXPECT_EQ(FindIgnoringCase(L"abc", L"abcd"), nullptr);
  const wchar_t* overlapping = L"aab";
  EXPECT_EQ(FindIgnoringCase(overlapping, L"ab"), overlapping + 1) << "a false start is resumed";
}

TEST(NameAfterLastSeparator, FindsTheLastBackslashWithinLength) {
  const struct {
    const wchar_t* path;
    size_t length;
    size_t expected;
  } rows[] = {
      {L"", 0, 0},
      {L"C:\\dir\\installer.exe", 20, 7},
      {L"installer.exe", 13, 0},
      {L"\\installer.exe", 14, 1},
      {L"\\", 1, 1},
      {L"C:/dir/installer.exe", 20, 0},  // a forward slash is no separator
      {L"C:\\dir\\sub\\x", 7, 7},        // only the first length units count
      {L"C:\\dir\\sub\\x", 6, 3},
      {L"\\\\server\\share\\i.exe", 20, 15},
  };
  for (const auto& row : rows) {
    // The result is the index behind the last backslash, or 0 without one. It can equal the
    // length, as for a lone backslash, and then the name is empty.
    EXPECT_EQ(NameAfterLastSeparator(row.path, row.length), row.expected) << row.path;
  }
}

}  // namespace
