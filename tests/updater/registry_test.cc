/*
 * Checks how the client-state key is opened and how its values are read and written, using the
 * real registry and a uniquely named key for each fixture. The fixture stores and reads raw values
 * through its own calls, so a fault in the functions under test cannot hide itself. Those
 * functions return a Windows error code, 0 for success. One RegistryKey is often reused for
 * several opens, because what becomes of the handle it already holds is part of what is checked.
 * Some keys lie under HKEY_LOCAL_MACHINE, so the test process needs the right to create keys
 * there.
 */
#include "updater/registry.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "tests/support/platform_fake.h"
#include "tests/support/client_state_key.h"

namespace {

using client_state_test::ClientStateKey;
using client_state_test::ClientStatePath;
using client_state_test::DwordValue;
using client_state_test::KeyExists;
using client_state_test::RawValue;
using client_state_test::StringValue;
using client_state_test::UniqueGuid;

TEST(OpenClientStateKey, UserKeyByDefaultMachineKeyForSystemLevel) {
  // The two keys have different names, so an open under the wrong root fails instead of finding a
  // namesake.
  ClientStateKey user(HKEY_CURRENT_USER, UniqueGuid());
  ClientStateKey machine(HKEY_LOCAL_MACHINE, UniqueGuid());

  RegistryKey key;
  EXPECT_EQ(OpenClientStateKey(false, user.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  EXPECT_TRUE(key.IsValid());
  EXPECT_EQ(OpenClientStateKey(true, machine.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  EXPECT_TRUE(key.IsValid());

  // Each key is looked up under its own root only.
  EXPECT_EQ(OpenClientStateKey(true, user.Guid().c_str(), KEY_QUERY_VALUE, key),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The key held the machine handle from the open before; a failed lookup must not leave that old
  // handle looking like its result.
  EXPECT_FALSE(key.IsValid());
  EXPECT_EQ(OpenClientStateKey(false, machine.Guid().c_str(), KEY_QUERY_VALUE, key),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(key.IsValid());
  // A failed lookup under the machine root must not have created the user's key name there, in
  // either view.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, user.Path(), KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, user.Path(), KEY_WOW64_64KEY));
}

TEST(OpenClientStateKey, UsesThe32BitViewOnly) {
  // HKLM\Software is split into two views on 64-bit systems (the 32-bit one lies under
  // Wow6432Node); this test program is 64-bit, so its own default is the other view.
  ClientStateKey only64(HKEY_LOCAL_MACHINE, UniqueGuid(), KEY_WOW64_64KEY);
  ClientStateKey only32(HKEY_LOCAL_MACHINE, UniqueGuid(), KEY_WOW64_32KEY);
  // Proves that the two views really are separate here. If both names showed up in both views, the
  // checks below could not tell which view was opened.
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, only64.Path(), KEY_WOW64_32KEY));
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, only32.Path(), KEY_WOW64_64KEY));

  RegistryKey key;
  EXPECT_EQ(OpenClientStateKey(true, only64.Guid().c_str(), KEY_QUERY_VALUE, key),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, only64.Path(), KEY_WOW64_32KEY));

  ASSERT_EQ(OpenClientStateKey(true, only32.Guid().c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, key),
            0u);
  // Written through the opened handle and read back through the fixture's 32-bit view, which shows
  // that both reach the same key.
  ASSERT_EQ(WriteDwordValue(key.Get(), L"Probe", 7), 0u);
  EXPECT_EQ(only32.Value(L"Probe"), DwordValue(7));
}

TEST(OpenClientStateKey, KeepsTheCallersAccessMask) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  RegistryKey key;
  ASSERT_EQ(OpenClientStateKey(false, state.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  // The write is denied because the key was opened for querying alone: the open adds no rights
  // that the caller did not ask for.
  EXPECT_EQ(WriteDwordValue(key.Get(), L"Probe", 1), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(state.Value(L"Probe").has_value());

  // Set up only after the first open, so that the counts below cover the second open alone.
  PlatformFake fake;
  ASSERT_EQ(OpenClientStateKey(false, state.Guid().c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, key),
            0u);
  ASSERT_EQ(fake.RegOpenKeyExW.Count(), 1);
  const auto& open = fake.RegOpenKeyExW.Calls()[0];
  // Calls are recorded as tuples in the order of the API's parameters: root, path, options, access
  // mask. The 32-bit view flag is the one thing added to the caller's mask.
  EXPECT_EQ(std::get<2>(open), 0u) << "options";
  EXPECT_EQ(std::get<3>(open),
            static_cast<REGSAM>(KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY));
  // The handle held before the call was closed first.
  EXPECT_EQ(fake.RegCloseKey.Count(), 1);
}

TEST(OpenClientStateKey, MissingKeyIsNotCreated) {
  ClientStateKey absent(HKEY_CURRENT_USER, UniqueGuid(), KEY_WOW64_32KEY, /*create=*/false);
  ClientStateKey present(HKEY_CURRENT_USER, UniqueGuid());

  RegistryKey key;
  // Gives the key a live handle first; otherwise the failed open below would have nothing to close
  // and the check on it would prove little.
  ASSERT_EQ(OpenClientStateKey(false, present.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  EXPECT_EQ(OpenClientStateKey(false, absent.Guid().c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, key),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(key.IsValid()) << "the handle held before is closed, no new one is held";
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, absent.Path(), KEY_WOW64_32KEY));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, absent.Path(), KEY_WOW64_64KEY));
}

TEST(OpenClientStateKey, PathOfMoreThan259UnitsIsRefusedBeforeTheRegistry) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  const size_t prefix = std::wstring(kClientStateKeyPrefix).size();
  ASSERT_EQ(prefix, 35u);
  RegistryKey key;
  ASSERT_EQ(OpenClientStateKey(false, state.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  HKEY held = key.Get();

  // 259 units fit: the registry is asked and has no such key.
  std::wstring longest(259 - prefix, L'g');
  EXPECT_EQ(OpenClientStateKey(false, longest.c_str(), KEY_QUERY_VALUE, key),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(key.IsValid());

  // The lookup above closed the handle, so a new one is opened. The length must be judged before
  // the held handle is given up: a path that is too long leaves the key alone, while a key the
  // registry does not have empties it.
  ASSERT_EQ(OpenClientStateKey(false, state.Guid().c_str(), KEY_QUERY_VALUE, key), 0u);
  held = key.Get();
  std::wstring too_long(260 - prefix, L'g');
  EXPECT_EQ(OpenClientStateKey(false, too_long.c_str(), KEY_QUERY_VALUE, key),
            static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(key.Get(), held) << "a refused path leaves the key as it was";
}

// Values are set as raw bytes so that any type, size and missing terminator can be stored.
struct StringCase {
  const char* label;
  DWORD type;
  std::wstring units;  // stored as given: no terminator is added
  DWORD size;          // bytes stored, may cut the last unit in half
  // Expected return value: 0 or a Windows error code.
  DWORD result;
  // Expected text, or null for a refused value, whose buffer content is then not checked.
  const wchar_t* text;
};

TEST(ReadStringValue, SizesAroundTheCapacity) {
  constexpr size_t N = 8;
  const std::wstring seven(L"abcdefg");
  // The capacity of 8 units is 16 bytes. A missing terminator is added if a unit is left for it:
  // 14 bytes give 7 letters, while 16 bytes pass only when their last unit is already zero. Half a
  // unit is dropped, so 5 bytes read as "ab". Size is judged before type: an expandable string of
  // 18 bytes gives ERROR_MORE_DATA, one of 8 bytes ERROR_NOT_SUPPORTED.
  const StringCase cases[] = {
      {"terminated", REG_SZ, std::wstring(L"abc", 4), 8, 0, L"abc"},
      {"N-1 units unterminated", REG_SZ, seven, 14, 0, L"abcdefg"},
      {"N units unterminated", REG_SZ, seven + L"h", 16, ERROR_MORE_DATA, nullptr},
      {"N units ending in zero", REG_SZ, std::wstring(L"abcdefg", 8), 16, 0, L"abcdefg"},
      {"N+1 units", REG_SZ, std::wstring(L"abcdefgh", 9), 18, ERROR_MORE_DATA, nullptr},
      {"0 bytes", REG_SZ, L"", 0, 0, L""},
      {"1 byte", REG_SZ, L"a", 1, 0, L""},
      {"2 byte terminator", REG_SZ, std::wstring(1, L'\0'), 2, 0, L""},
      {"odd byte dropped", REG_SZ, L"abc", 5, 0, L"ab"},
      {"zero inside", REG_SZ, std::wstring(L"ab\0cd", 6), 12, 0, L"ab"},
      {"expandable that fits", REG_EXPAND_SZ, std::wstring(L"abc", 4), 8, ERROR_NOT_SUPPORTED,
       nullptr},
      {"expandable too long", REG_EXPAND_SZ, std::wstring(L"abcdefgh", 9), 18, ERROR_MORE_DATA,
       nullptr},
      {"multi-string", REG_MULTI_SZ, std::wstring(L"a\0\0", 3), 6, ERROR_NOT_SUPPORTED, nullptr},
      {"number", REG_DWORD, L"ab", 4, ERROR_NOT_SUPPORTED, nullptr},
  };
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  for (const StringCase& row : cases) {
    SCOPED_TRACE(row.label);
    state.SetRaw(L"Text", row.type, row.units.data(), row.size);
    // One unit longer than the capacity passed on, and filled with a mark, so that a write at
    // index N shows.
    wchar_t buffer[N + 1];
    for (wchar_t& unit : buffer) unit = L'#';
    EXPECT_EQ(ReadStringValue(state.Get(), L"Text", buffer, N), row.result);
    if (row.text != nullptr) {
      EXPECT_STREQ(buffer, row.text);
    }
    EXPECT_EQ(buffer[N], L'#') << "nothing is written past the capacity";
  }

  wchar_t buffer[N];
  EXPECT_EQ(ReadStringValue(state.Get(), L"Missing", buffer, N),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ReadDwordValue, OnlyFourByteNumbers) {
  struct Case {
    const char* label;
    DWORD type;
    DWORD size;
    DWORD result;
  };
  // More than 4 bytes gives ERROR_MORE_DATA whatever the type. Within 4 bytes the type decides
  // next, and a REG_DWORD with fewer bytes gives ERROR_NO_DATA.
  const Case cases[] = {
      {"number", REG_DWORD, 4, 0},
      {"short number", REG_DWORD, 2, ERROR_NO_DATA},
      {"empty number", REG_DWORD, 0, ERROR_NO_DATA},
      {"8-byte number", REG_QWORD, 8, ERROR_MORE_DATA},
      {"8 bytes typed as number", REG_DWORD, 8, ERROR_MORE_DATA},
      {"8 binary bytes", REG_BINARY, 8, ERROR_MORE_DATA},
      {"4 binary bytes", REG_BINARY, 4, ERROR_NOT_SUPPORTED},
      {"4-byte text", REG_SZ, 4, ERROR_NOT_SUPPORTED},
  };
  const BYTE data[8] = {0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44};
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    state.SetRaw(L"Number", row.type, data, row.size);
    // A mark the stored bytes cannot produce: after a refused read the caller's variable must
    // still hold it.
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(ReadDwordValue(state.Get(), L"Number", value), row.result);
    EXPECT_EQ(value, row.result == 0 ? 0x12345678u : 0xDEADBEEFu);
  }
  DWORD value = 0;
  EXPECT_EQ(ReadDwordValue(state.Get(), L"Missing", value),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WriteValues, StoreTypeAndExactBytes) {
  ClientStateKey state(HKEY_CURRENT_USER, UniqueGuid());
  EXPECT_EQ(WriteStringValue(state.Get(), L"ap", L"-full"), 0u);
  std::optional<RawValue> ap = state.Value(L"ap");
  ASSERT_TRUE(ap.has_value());
  // Five units and the terminator, two bytes each.
  EXPECT_EQ(ap->bytes.size(), 12u);
  EXPECT_EQ(*ap, StringValue(L"-full"));

  // Replaces the longer text, so nothing of "-full" may remain behind the two bytes of the
  // terminator.
  EXPECT_EQ(WriteStringValue(state.Get(), L"ap", L""), 0u);
  EXPECT_EQ(state.Value(L"ap"), StringValue(L""));

  EXPECT_EQ(WriteDwordValue(state.Get(), L"InstallerError", 0x80000070u), 0u);
  // Spelled out byte by byte, lowest first, so that the check does not lean on the fixture's own
  // number conversion.
  const BYTE little_endian[] = {0x70, 0x00, 0x00, 0x80};
  EXPECT_EQ(state.Value(L"InstallerError"),
            (RawValue{REG_DWORD, client_state_test::Bytes(little_endian, 4)}));
}

}  // namespace
