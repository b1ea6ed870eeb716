/*
 * Checks that InstallerSettings releases its argument vector exactly once, through ResetSettings
 * or at the end of its lifetime, and that new and reset objects hold the defaults. FillSettings
 * moves fields off those defaults first, so one that a reset missed would show.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "tests/support/platform_fake.h"

namespace {

// Settings as a run leaves them: an argument vector of its own and nothing at its default.
void FillSettings(InstallerSettings& settings) {
  // Comes from LocalAlloc because the settings release it with LocalFree; four zeroed slots for
  // three arguments leave a null one at the end.
  settings.arguments = static_cast<LPWSTR*>(LocalAlloc(LMEM_ZEROINIT, 4 * sizeof(LPWSTR)));
  ASSERT_NE(settings.arguments, nullptr);
  settings.argument_count = 3;
  settings.app_guid = kBetaAppGuid;
  settings.forwarded_arguments = L" --system-level";
  settings.system_level = true;
  settings.unsupported_switch = true;
  settings.remove_extracted_files = false;
  settings.previous_version = L"1.0";
}

TEST(ResetSettings, FreesTheArgumentVectorOnceAndRestoresDefaults) {
  PlatformFake fake;
  InstallerSettings settings;
  FillSettings(settings);
  HLOCAL vector = settings.arguments;
  ResetSettings(settings);
  // The second reset meets a null vector and must not free again, so the count stays at one.
  ResetSettings(settings);
  ASSERT_EQ(fake.LocalFree.Count(), 1);
  EXPECT_EQ(std::get<0>(fake.LocalFree.Calls()[0]), vector);
  EXPECT_EQ(settings.arguments, nullptr);
  EXPECT_EQ(settings.argument_count, 0);
  EXPECT_FALSE(settings.system_level);
  EXPECT_FALSE(settings.unsupported_switch);
  EXPECT_TRUE(settings.remove_extracted_files);
  EXPECT_EQ(settings.forwarded_arguments, nullptr);
  EXPECT_EQ(settings.previous_version, nullptr);
  EXPECT_STREQ(settings.app_guid, kStableAppGuid);
}

TEST(InstallerSettings, StartsAtTheDefaultsAndFreesItsVectorWhenItEnds) {
  PlatformFake fake;
  HLOCAL vector = nullptr;
  {
    InstallerSettings settings;
    EXPECT_STREQ(settings.app_guid, kStableAppGuid);
    EXPECT_TRUE(settings.remove_extracted_files);
    FillSettings(settings);
    // Saved outside the block, since the settings are gone when the freed pointer is compared.
    vector = settings.arguments;
  }
  ASSERT_EQ(fake.LocalFree.Count(), 1);
  EXPECT_EQ(std::get<0>(fake.LocalFree.Calls()[0]), vector);
}

}  // namespace
