#pragma once

// The installer's cleanup value in the current user's registry, set by a test and put back as it
// was found: a value that was there gets back its type and bytes, a key that was missing goes.

#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"

class ScopedCleanupValue {
 public:
  ScopedCleanupValue() {
    HKEY existing = nullptr;
    key_existed_ =
        RegOpenKeyExW(HKEY_CURRENT_USER, kCleanupKeyPath, 0, KEY_READ, &existing) == ERROR_SUCCESS;
    if (key_existed_) {
      DWORD size = 0;
      if (RegQueryValueExW(existing, kCleanupValueName, nullptr, &saved_type_, nullptr, &size) ==
          ERROR_SUCCESS) {
        saved_.resize(size);
        value_existed_ = RegQueryValueExW(existing, kCleanupValueName, nullptr, &saved_type_,
                                          saved_.data(), &size) == ERROR_SUCCESS;
        saved_.resize(size);
      }
      RegCloseKey(existing);
    }
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kCleanupKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    RegDeleteValueW(key_, kCleanupValueName);
  }
  ~ScopedCleanupValue() {
    if (value_existed_) {
      RegSetValueExW(key_, kCleanupValueName, 0, saved_type_, saved_.data(),
                     static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, kCleanupValueName);
    }
    RegCloseKey(key_);
    if (!key_existed_) RegDeleteKeyW(HKEY_CURRENT_USER, kCleanupKeyPath);
  }
  ScopedCleanupValue(const ScopedCleanupValue&) = delete;
  ScopedCleanupValue& operator=(const ScopedCleanupValue&) = delete;

  // Stores exactly these bytes.
  void Set(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(
        RegSetValueExW(key_, kCleanupValueName, 0, type, static_cast<const BYTE*>(data), size),
        ERROR_SUCCESS);
  }
  void SetText(const wchar_t* text) {
    Set(REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY key_ = nullptr;
  bool key_existed_ = false;
  bool value_existed_ = false;
  DWORD saved_type_ = REG_NONE;
  std::vector<BYTE> saved_;
};
