#pragma once

#include <windows.h>

#include "platform/platform.h"

// Restores the thread's last-error value when it goes out of scope, so that clean-up calls made
// after a failure leave the failing call's error for the caller.
class PreserveLastError {
 public:
  PreserveLastError() : saved_(GetLastError()) {}
  ~PreserveLastError() { SetLastError(saved_); }
  PreserveLastError(const PreserveLastError&) = delete;
  PreserveLastError& operator=(const PreserveLastError&) = delete;

 private:
  DWORD saved_;
};

// One owner for one platform resource: move-only, closed on every path, and closing never
// disturbs the last-error value.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(UniqueResource&& other) : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Type Get() const { return value_; }
  bool IsValid() const { return value_ != Traits::Invalid(); }

  void Reset(Type value = Traits::Invalid()) {
    Type old = value_;
    value_ = value;
    if (old != Traits::Invalid()) {
      PreserveLastError keep;
      Traits::Close(old);
    }
  }

  Type Release() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }

  // For platform calls that return the resource through an out argument.
  Type* Put() {
    Reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

struct FileHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { platform::CloseHandle(handle); }
};

struct KernelHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE handle) { platform::CloseHandle(handle); }
};

template <typename T>
struct LocalMemoryTraits {
  using Type = T;
  static T Invalid() { return nullptr; }
  static void Close(T memory) { platform::LocalFree(reinterpret_cast<HLOCAL>(memory)); }
};

struct RegistryKeyTraits {
  using Type = HKEY;
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY key) { platform::RegCloseKey(key); }
};

// Handles from CreateFileW and DuplicateHandle.
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
// Process, thread and token handles, which are null when absent.
using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;
