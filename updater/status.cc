#include "updater/status.h"

#include "text/bounded_string.h"
#include "updater/registry.h"

namespace {

constexpr REGSAM kReadWrite = KEY_QUERY_VALUE | KEY_SET_VALUE;
constexpr wchar_t kFullSuffix[] = L"-full";
// Bits 16 and 17 mark a success note; the low 16 bits carry the retry count.
constexpr DWORD kSuccessMarker = 0x30000;

}  // namespace

void MarkFullInstallerRequested(const InstallerSettings& settings) {
  RegistryKey key;
  if (OpenClientStateKey(settings.system_level, settings.app_guid, kReadWrite, key) != 0) return;

  BoundedString<128> ap;
  DWORD result = ReadStringValue(key.Get(), L"ap", ap.Data(), decltype(ap)::kCapacity);
  if (result == ERROR_FILE_NOT_FOUND) {
    ap.Clear();
  } else if (result != 0) {
    // Another type, a text too long to hold, no access: the value is not ours to rewrite.
    return;
  }
  if (EndsWithIgnoringCase(ap.Data(), kFullSuffix)) return;
  if (!AppendString(ap, kFullSuffix)) return;
  WriteStringValue(key.Get(), L"ap", ap.Data());
}

void RecordFailureStatus(const InstallerSettings& settings, ExitStatus status) {
  if (status.IsSuccess()) return;
  RegistryKey key;
  if (OpenClientStateKey(settings.system_level, settings.app_guid, kReadWrite, key) != 0) return;

  // A non-zero result was left by setup itself and says more than the installer could.
  DWORD result = 0;
  if (ReadDwordValue(key.Get(), L"InstallerResult", result) == 0 && result != 0) return;

  // Each write stands alone: one that fails does not hold back the next.
  WriteDwordValue(key.Get(), L"InstallerResult", 1);
  WriteDwordValue(key.Get(), L"InstallerError", status.exit_code);
  WriteDwordValue(key.Get(), L"InstallerExtraCode1", status.system_error);
}

void RecordSuccessStatus(const InstallerSettings& settings, int32_t max_removal_attempts) {
  RegistryKey key;
  if (OpenClientStateKey(settings.system_level, settings.app_guid, kReadWrite, key) != 0) return;

  uint32_t retries =
      max_removal_attempts >= 2 ? static_cast<uint32_t>(max_removal_attempts - 1) : 0;
  WriteDwordValue(key.Get(), L"InstallerExtraCode1", (retries & 0xFFFF) | kSuccessMarker);
}
