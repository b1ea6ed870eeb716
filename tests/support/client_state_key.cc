/*
 * Sets up, reads and restores one client-state registry key for a test. The constructor records
 * what exists in both the 32-bit and the 64-bit view before it creates anything, and the
 * destructor works from that record to put values back or delete keys. Writing goes through the
 * handle the constructor keeps, while reading opens the key by path each time and so also sees a
 * key made by other code.
 */
#include "tests/support/client_state_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "updater/registry.h"

namespace client_state_test {

namespace {

// Outermost first.
const wchar_t* const kParentPaths[] = {L"Software\\Quorva", L"Software\\Quorva\\Update",
                                       L"Software\\Quorva\\Update\\ClientState"};
// Lets a ClientStateKey delete a parent that existed when it started, provided another one created
// it: of two that overlap, the last to finish cleans up.
const wchar_t kMarker[] = L"QuorvaTestCreatedKey";

// Every value of an open key, in the platform's order.
std::vector<std::pair<std::wstring, RawValue>> AllValues(HKEY key) {
  std::vector<std::pair<std::wstring, RawValue>> values;
  for (DWORD index = 0;; ++index) {
    // A registry value name has at most 16383 characters, so every name fits with its null.
    wchar_t name[16384];
    DWORD name_length = 16384;
    RawValue value;
    DWORD size = 0;
    if (RegEnumValueW(key, index, name, &name_length, nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    value.bytes.resize(size);
    // The first call replaced the capacity with the name's length, which leaves no room for the
    // null; without this reset the second call would fail.
    name_length = 16384;
    RegEnumValueW(key, index, name, &name_length, nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
    values.emplace_back(std::wstring(name, name_length), value);
  }
  return values;
}

// A key that cannot be opened counts as unmarked, which makes RemoveWhatWasMissing stop there.
bool Marked(HKEY root, const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return false;
  const bool marked = RegQueryValueExW(key, kMarker, nullptr, nullptr, nullptr, nullptr) == 0;
  RegCloseKey(key);
  return marked;
}

}  // namespace

std::vector<BYTE> Bytes(const void* data, size_t size) {
  const BYTE* begin = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(begin, begin + size);
}

// The terminating null is stored too, so "ab" gives 6 bytes.
RawValue StringValue(const std::wstring& text, DWORD type) {
  return {type, Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t))};
}

RawValue DwordValue(DWORD value) { return {REG_DWORD, Bytes(&value, sizeof(value))}; }

void PrintTo(const RawValue& value, std::ostream* out) {
  *out << "type " << value.type << ", " << value.bytes.size() << " bytes:";
  for (BYTE byte : value.bytes) *out << ' ' << std::hex << static_cast<int>(byte) << std::dec;
}

std::wstring UniqueGuid() {
  static unsigned counter = 0;
  wchar_t text[64];
  // The process id keeps test processes running side by side apart, and the counter separates
  // calls within one process until it wraps after 65536.
  std::swprintf(text, 64, L"{7E57C0DE-%04X-4000-8000-%012lX}", ++counter & 0xFFFF,
                static_cast<unsigned long>(GetCurrentProcessId()));
  return text;
}

std::wstring ClientStatePath(const std::wstring& guid) {
  return std::wstring(kClientStateKeyPrefix) + guid;
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS result = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key);
  if (result == ERROR_SUCCESS) RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

ClientStateKey::ClientStateKey(HKEY root, std::wstring guid, REGSAM view, bool create)
    : root_(root), guid_(std::move(guid)), view_(view) {
  // This has to come before the creation below, or the test's own keys would be taken for ones
  // that were already there.
  const REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
  for (int v = 0; v < 2; ++v) {
    views_[v].view = views[v];
    views_[v].key_existed = KeyExists(root_, Path(), views[v]);
    for (int i = 0; i < kParents; ++i) {
      views_[v].parent_existed[i] = KeyExists(root_, kParentPaths[i], views[v]);
    }
  }
  if (Exists()) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, Path().c_str(), 0, KEY_QUERY_VALUE | view_, &key) == 0) {
      saved_ = AllValues(key);
      RegCloseKey(key);
    }
  }
  // Without create no key is made or opened for writing, so SetRaw needs create to be true.
  if (!create) return;
  for (const wchar_t* parent : kParentPaths) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root_, parent, 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    if (disposition == REG_CREATED_NEW_KEY) {
      const DWORD one = 1;
      RegSetValueExW(key, kMarker, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    }
    RegCloseKey(key);
  }
  LSTATUS result = RegCreateKeyExW(root_, Path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_,
                                   nullptr, &key_, nullptr);
  EXPECT_EQ(result, ERROR_SUCCESS) << "creating the test key";
}

ClientStateKey::~ClientStateKey() {
  // Windows keeps a deleted key until its last handle is closed, so this handle must go before the
  // key and its parents are removed.
  if (key_ != nullptr) RegCloseKey(key_);
  for (const ViewState& state : views_) {
    if (state.view == view_ && state.key_existed) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(root_, Path().c_str(), 0, KEY_ALL_ACCESS | view_, &key) == 0) {
        // AllValues returns a finished list, so deleting does not shift the indexes of a running
        // enumeration.
        for (const auto& value : AllValues(key)) RegDeleteValueW(key, value.first.c_str());
        for (const auto& value : saved_) {
          RegSetValueExW(key, value.first.c_str(), 0, value.second.type, value.second.bytes.data(),
                         static_cast<DWORD>(value.second.bytes.size()));
        }
        RegCloseKey(key);
      }
    }
    RemoveWhatWasMissing(state);
  }
}

void ClientStateKey::RemoveWhatWasMissing(const ViewState& state) const {
  if (state.key_existed) return;
  RegDeleteKeyExW(root_, Path().c_str(), state.view, 0);
  // Innermost first, because a key with subkeys cannot be deleted. If only ClientState was
  // missing, it is deleted and the loop ends at the unmarked Update.
  for (int i = kParents - 1; i >= 0; --i) {
    if (state.parent_existed[i] && !Marked(root_, kParentPaths[i], state.view)) return;
    // Fails, as intended, while another key is still below.
    if (RegDeleteKeyExW(root_, kParentPaths[i], state.view, 0) != ERROR_SUCCESS) return;
  }
}

void ClientStateKey::SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  // Windows may take in a null that lies just past unterminated string data. The 0xAA bytes
  // prevent that: two bytes 61 00 are followed by AA AA, so exactly two are stored. They also keep
  // the buffer non-empty when size is 0.
  std::vector<BYTE> padded(size + 4, 0xAA);
  if (size != 0) memcpy(padded.data(), data, size);
  ASSERT_EQ(RegSetValueExW(key_, name, 0, type, padded.data(), size), ERROR_SUCCESS);
  std::optional<RawValue> stored = Value(name);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->bytes.size(), size) << "the platform changed the test's value";
}

// A missing key and a missing value both give nullopt; a value without data gives a RawValue with
// no bytes.
std::optional<RawValue> ClientStateKey::Value(const wchar_t* name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, Path().c_str(), 0, KEY_QUERY_VALUE | view_, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  DWORD size = 0;
  LSTATUS result = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (result == ERROR_SUCCESS) {
    value.bytes.resize(size);
    result = RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &size);
    value.bytes.resize(size);
  }
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// A missing key gives 0, just like a key without values; KeyExists tells them apart.
DWORD ClientStateKey::ValueCount() const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, Path().c_str(), 0, KEY_QUERY_VALUE | view_, &key) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD count = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return count;
}

}  // namespace client_state_test
