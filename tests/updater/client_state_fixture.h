#pragma once

// Test-only helpers around the client-state key. The product never creates or deletes keys or
// values; these helpers do, and put the prefix back as they found it.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "updater/registry.h"

namespace client_state_test {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  bool operator==(const RawValue& other) const {
    return type == other.type && bytes == other.bytes;
  }
};

inline std::vector<BYTE> Bytes(const void* data, size_t size) {
  const BYTE* begin = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(begin, begin + size);
}

// A REG_SZ as the product writes it: UTF-16 with the terminator.
inline RawValue StringValue(const std::wstring& text, DWORD type = REG_SZ) {
  return {type, Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t))};
}

inline RawValue DwordValue(DWORD value) { return {REG_DWORD, Bytes(&value, sizeof(value))}; }

inline void PrintTo(const RawValue& value, std::ostream* out) {
  *out << "type " << value.type << ", " << value.bytes.size() << " bytes:";
  for (BYTE byte : value.bytes) *out << ' ' << std::hex << static_cast<int>(byte) << std::dec;
}

// A GUID-shaped name of its own for every call, so that test cases running side by side in
// separate processes never share a key.
inline std::wstring UniqueGuid() {
  static unsigned counter = 0;
  wchar_t text[64];
  std::swprintf(text, 64, L"{7E57C0DE-%04X-4000-8000-%012lX}", ++counter & 0xFFFF,
                static_cast<unsigned long>(GetCurrentProcessId()));
  return text;
}

inline std::wstring ClientStatePath(const std::wstring& guid) {
  return std::wstring(kClientStateKeyPrefix) + guid;
}

// view is KEY_WOW64_32KEY or KEY_WOW64_64KEY.
inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS result = RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key);
  if (result == ERROR_SUCCESS) RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// The client-state key of one GUID under one root and view. Created on construction unless
// `create` is false; on destruction removed, together with whatever the product may wrongly
// have created under that name in either view, and the parents when nothing else is left in
// them.
class ClientStateKey {
 public:
  ClientStateKey(HKEY root, std::wstring guid, REGSAM view = KEY_WOW64_32KEY, bool create = true)
      : root_(root), guid_(std::move(guid)), view_(view) {
    if (!create) return;
    LSTATUS result = RegCreateKeyExW(root_, Path().c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS | view_, nullptr, &key_, nullptr);
    EXPECT_EQ(result, ERROR_SUCCESS) << "creating the test key";
  }
  ~ClientStateKey() {
    if (key_ != nullptr) RegCloseKey(key_);
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      RegDeleteKeyExW(root_, Path().c_str(), view, 0);
      // Fails, as intended, while another key is still below.
      for (const wchar_t* parent : {L"Software\\Quorva\\Update\\ClientState",
                                    L"Software\\Quorva\\Update", L"Software\\Quorva"}) {
        RegDeleteKeyExW(root_, parent, view, 0);
      }
    }
  }
  ClientStateKey(const ClientStateKey&) = delete;
  ClientStateKey& operator=(const ClientStateKey&) = delete;

  HKEY Get() const { return key_; }
  const std::wstring& Guid() const { return guid_; }
  std::wstring Path() const { return ClientStatePath(guid_); }
  bool Exists() const { return KeyExists(root_, Path(), view_); }

  // Stores exactly `size` bytes. The bytes behind the data are made non-zero so that the
  // platform does not count a terminator the test left out on purpose.
  void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    std::vector<BYTE> padded(size + 4, 0xAA);
    if (size != 0) memcpy(padded.data(), data, size);
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, padded.data(), size), ERROR_SUCCESS);
    std::optional<RawValue> stored = Value(name);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->bytes.size(), size) << "the platform changed the test's value";
  }
  void Set(const wchar_t* name, const RawValue& value) {
    SetRaw(name, value.type, value.bytes.data(), static_cast<DWORD>(value.bytes.size()));
  }
  void Delete(const wchar_t* name) { RegDeleteValueW(key_, name); }

  // What is stored under the name, read through a fresh handle in the fixture's view.
  std::optional<RawValue> Value(const wchar_t* name) const {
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

  DWORD ValueCount() const {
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

 private:
  HKEY root_;
  std::wstring guid_;
  REGSAM view_;
  HKEY key_ = nullptr;
};

}  // namespace client_state_test
