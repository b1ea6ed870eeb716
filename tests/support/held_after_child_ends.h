#pragma once

// A file still in use after a child process has ended, as when setup leaves a helper behind:
// the file is opened without any sharing once the child's exit code has been read, and let go
// during the first wait between removal attempts, so the removal needs exactly one retry.

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "tests/support/platform_fake.h"

class HeldAfterChildEnds {
 public:
  // `path` names the file once the child has ended. Later waits return at once.
  HeldAfterChildEnds(PlatformFake& fake, std::function<std::wstring()> path)
      : path_(std::move(path)) {
    fake.GetExitCodeProcess.Replace(
        [this](HANDLE process, LPDWORD exit_code) {
          const BOOL read = ::GetExitCodeProcess(process, exit_code);
          held_ =
              ::CreateFileW(path_().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          was_held_ = held_ != INVALID_HANDLE_VALUE;
          return read;
        },
        1, 1);
    fake.SkipSleeps();
    fake.Sleep.Replace([this](DWORD) { Release(); }, 1, 1);
  }
  ~HeldAfterChildEnds() { Release(); }
  HeldAfterChildEnds(const HeldAfterChildEnds&) = delete;
  HeldAfterChildEnds& operator=(const HeldAfterChildEnds&) = delete;

  bool WasHeld() const { return was_held_; }

 private:
  void Release() {
    if (held_ != INVALID_HANDLE_VALUE) ::CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }

  std::function<std::wstring()> path_;
  HANDLE held_ = INVALID_HANDLE_VALUE;
  bool was_held_ = false;
};
