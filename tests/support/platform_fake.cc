#include "tests/support/platform_fake.h"

#include <gtest/gtest.h>

namespace {
PlatformFake* active_fake = nullptr;
}

PlatformFake::PlatformFake()
    : calls_(static_cast<size_t>(PlatformCall::COUNT)), previous_hook_(platform_hook) {
  EXPECT_EQ(active_fake, nullptr) << "only one PlatformFake at a time";
  active_fake = this;
  platform_hook = &PlatformFake::Hook;
}

PlatformFake::~PlatformFake() {
  platform_hook = previous_hook_;
  active_fake = nullptr;
}

void PlatformFake::Fail(PlatformCall call, uintptr_t result, DWORD error, int first_call,
                        int times) {
  rules_.push_back({call, first_call, first_call + times - 1, result, error, nullptr});
}

void PlatformFake::Replace(PlatformCall call, StandIn stand_in) {
  rules_.push_back({call, 1, 1 << 30, 0, 0, std::move(stand_in)});
}

void PlatformFake::SkipSleeps() {
  Replace(PlatformCall::Sleep, [](const Arguments&) { return uintptr_t{0}; });
}

int PlatformFake::Count(PlatformCall call) const {
  return static_cast<int>(calls_[static_cast<size_t>(call)].size());
}

const std::vector<PlatformFake::Arguments>& PlatformFake::Calls(PlatformCall call) const {
  return calls_[static_cast<size_t>(call)];
}

bool PlatformFake::Hook(PlatformCall call, const uintptr_t* arguments, uint32_t count,
                        uintptr_t* result) {
  if (active_fake == nullptr) return false;
  return active_fake->Handle(call, Arguments(arguments, arguments + count), result);
}

bool PlatformFake::Handle(PlatformCall call, const Arguments& arguments, uintptr_t* result) {
  auto& log = calls_[static_cast<size_t>(call)];
  log.push_back(arguments);
  int number = static_cast<int>(log.size());
  // The newest matching rule wins, so a test can narrow what an earlier rule set up.
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->call != call || number < rule->first_call || number > rule->last_call) continue;
    if (rule->stand_in) {
      *result = rule->stand_in(arguments);
    } else {
      *result = rule->result;
      SetLastError(rule->error);
    }
    return true;
  }
  return false;
}
