#pragma once

// Test-only helpers around the client-state key. The product never creates or deletes keys or
// values; these helpers do, and leave the registry as they found it.

#include <windows.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace client_state_test {

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;

  bool operator==(const RawValue& other) const {
    return type == other.type && bytes == other.bytes;
  }
};

std::vector<BYTE> Bytes(const void* data, size_t size);

// A REG_SZ as the product writes it: UTF-16 with the terminator.
RawValue StringValue(const std::wstring& text, DWORD type = REG_SZ);

RawValue DwordValue(DWORD value);

void PrintTo(const RawValue& value, std::ostream* out);

// A GUID-shaped name of its own for every call, so that test cases running side by side in
// separate processes never share a key.
std::wstring UniqueGuid();

std::wstring ClientStatePath(const std::wstring& guid);

// view is KEY_WOW64_32KEY or KEY_WOW64_64KEY.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view);

// The client-state key of one GUID under one root and view, created on construction unless
// `create` is false. On destruction the registry is left as it was found:
// - a key that was already there gets back exactly the values it had;
// - otherwise the key is deleted, in both views, so that whatever the product may wrongly have
//   created under that name goes too;
// - parent keys are deleted once nothing is left below them if they were missing at
//   construction, or if they carry the marker that these fixtures put on the parents they
//   create (so that whichever fixture finishes last removes them).
class ClientStateKey {
 public:
  ClientStateKey(HKEY root, std::wstring guid, REGSAM view = KEY_WOW64_32KEY, bool create = true);
  ~ClientStateKey();
  ClientStateKey(const ClientStateKey&) = delete;
  ClientStateKey& operator=(const ClientStateKey&) = delete;

  HKEY Get() const { return key_; }
  const std::wstring& Guid() const { return guid_; }
  std::wstring Path() const { return ClientStatePath(guid_); }
  bool Exists() const { return KeyExists(root_, Path(), view_); }

  // Stores exactly `size` bytes. The bytes behind the data are made non-zero so that the
  // platform does not count a terminator the test left out on purpose.
  void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size);
  void Set(const wchar_t* name, const RawValue& value) {
    SetRaw(name, value.type, value.bytes.data(), static_cast<DWORD>(value.bytes.size()));
  }
  void Delete(const wchar_t* name) { RegDeleteValueW(key_, name); }

  // What is stored under the name, read through a fresh handle in the fixture's view.
  std::optional<RawValue> Value(const wchar_t* name) const;
  DWORD ValueCount() const;

 private:
  static constexpr int kParents = 3;
  struct ViewState {
    REGSAM view;
    bool key_existed;
    bool parent_existed[kParents];
  };

  void RemoveWhatWasMissing(const ViewState& state) const;

  HKEY root_;
  std::wstring guid_;
  REGSAM view_;
  HKEY key_ = nullptr;
  ViewState views_[2];
  // The values of a key that was already there, to be put back.
  std::vector<std::pair<std::wstring, RawValue>> saved_;
};

}  // namespace client_state_test
