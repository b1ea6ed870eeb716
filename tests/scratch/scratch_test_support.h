#pragma once

// Fixtures shared by the scratch tests: directories under the test executable's own directory
// (on the build tree's volume), a stand-in for the random generator, and a child process that
// holds a file open.

#include <windows.h>

#include <string.h>

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/platform_fake.h"
#include "tests/support/test_environment.h"

namespace scratch_test {

// A fresh, empty directory beside the test executable, on the build tree's volume rather than
// the prefix's drive, removed with everything in it.
class BuildTreeDirectory : public TemporaryDirectory {
 public:
  BuildTreeDirectory() : TemporaryDirectory(BinaryDirectory(), L"tmp") {}
};

// While alive, the random generator that the code under test looks up (advapi32's
// SystemFunction036, found through GetProcAddress) is `generate`, and its calls are counted.
class RandomStandIn {
 public:
  using Generate = std::function<BOOLEAN(PVOID buffer, ULONG size)>;

  RandomStandIn(PlatformFake& fake, Generate generate) : generate_(std::move(generate)) {
    EXPECT_EQ(current_, nullptr) << "only one RandomStandIn at a time";
    current_ = this;
    fake.GetProcAddress.Replace([](HMODULE module, LPCSTR name) -> FARPROC {
      if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
          strcmp(name, "SystemFunction036") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&Trampoline));
      }
      return ::GetProcAddress(module, name);
    });
  }
  ~RandomStandIn() { current_ = nullptr; }
  RandomStandIn(const RandomStandIn&) = delete;
  RandomStandIn& operator=(const RandomStandIn&) = delete;

  int Count() const { return count_; }

 private:
  static BOOLEAN WINAPI Trampoline(PVOID buffer, ULONG size) {
    ++current_->count_;
    return current_->generate_(buffer, size);
  }

  static inline RandomStandIn* current_ = nullptr;
  Generate generate_;
  int count_ = 0;
};

// hold_file.exe holding `path` open with `share` until Release().
class FileHolder {
 public:
  FileHolder(const std::wstring& path, DWORD share) {
    static int counter = 0;
    std::wstring stem =
        L"hold_file_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    std::wstring ready_name = stem + L"_ready";
    std::wstring release_name = stem + L"_release";
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    std::wstring program = BinaryDirectory() + L"hold_file.exe";
    std::wstring command = Quoted(program) + L" " + Quoted(path) + L" " + std::to_wstring(share) +
                           L" " + ready_name + L" " + release_name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "hold_file.exe did not start: " << GetLastError();
      return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    HANDLE waits[] = {ready_, process_};
    ready_seen_ = WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
    EXPECT_TRUE(ready_seen_) << "hold_file.exe did not open the file";
  }
  ~FileHolder() {
    Release();
    CloseHandle(ready_);
    CloseHandle(release_);
    if (process_ != nullptr) CloseHandle(process_);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool Holding() const { return ready_seen_; }

  // Has the child close the file and waits until it has exited.
  void Release() {
    SetEvent(release_);
    if (process_ != nullptr) WaitForSingleObject(process_, INFINITE);
  }

 private:
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  bool ready_seen_ = false;
};

}  // namespace scratch_test
