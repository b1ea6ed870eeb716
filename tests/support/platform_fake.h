#pragma once

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "installer/platform.h"

// Installs the platform hook for the life of the object. Every intercepted call is recorded
// with its arguments; calls told to fail return the chosen value with the chosen last error, and
// calls given a stand-in run it instead of the platform. Everything else goes to the platform.
class PlatformFake {
 public:
  using Arguments = std::vector<uintptr_t>;
  // Returns the call's result; sets the last error itself where that matters.
  using StandIn = std::function<uintptr_t(const Arguments& arguments)>;

  PlatformFake();
  ~PlatformFake();
  PlatformFake(const PlatformFake&) = delete;
  PlatformFake& operator=(const PlatformFake&) = delete;

  // Calls number first_call to first_call + times - 1 (counting from 1) of `call` return
  // `result` with last error `error`; the rest go to the platform.
  void Fail(PlatformCall call, uintptr_t result, DWORD error, int first_call = 1,
            int times = 1 << 30);
  // Every later call of `call` runs the stand-in instead of the platform.
  void Replace(PlatformCall call, StandIn stand_in);
  // Sleep returns at once; the waits are still counted and recorded.
  void SkipSleeps();

  int Count(PlatformCall call) const;
  const std::vector<Arguments>& Calls(PlatformCall call) const;

 private:
  struct Rule {
    PlatformCall call;
    int first_call;
    int last_call;
    uintptr_t result;
    DWORD error;
    StandIn stand_in;
  };

  static bool Hook(PlatformCall call, const uintptr_t* arguments, uint32_t count,
                   uintptr_t* result);
  bool Handle(PlatformCall call, const Arguments& arguments, uintptr_t* result);

  std::vector<Rule> rules_;
  std::vector<std::vector<Arguments>> calls_;
  PlatformHook previous_hook_;
};
