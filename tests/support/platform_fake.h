#pragma once

#include <windows.h>

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"

// One platform call as a test sees it while a PlatformFake is alive: every call is recorded with
// its arguments, calls told to fail return the chosen result with the chosen last error, calls
// given a stand-in run it, and every other call goes to the platform.
template <typename Signature>
class FakeCall;

template <typename Result, typename... Arguments>
class FakeCall<Result(Arguments...)> {
 public:
  using Call = std::tuple<Arguments...>;
  using StandIn = std::function<Result(Arguments...)>;
  static constexpr int kEveryCall = 1 << 30;

  // Calls number first_call to first_call + times - 1, counting from 1, return `result` with
  // last error `error`.
  template <typename R = Result>
  void Fail(std::enable_if_t<!std::is_void_v<R>, R> result, DWORD error, int first_call = 1,
            int times = kEveryCall) {
    Replace(
        [result, error](Arguments...) {
          SetLastError(error);
          return result;
        },
        first_call, times);
  }

  // The same calls run the stand-in instead of the platform. The newest matching rule wins, so
  // a test can narrow what an earlier rule set up.
  void Replace(StandIn stand_in, int first_call = 1, int times = kEveryCall) {
    rules_.push_back({first_call, first_call + times - 1, std::move(stand_in)});
  }

  int Count() const { return static_cast<int>(calls_.size()); }
  const std::vector<Call>& Calls() const { return calls_; }

  template <typename Real>
  Result Invoke(Real real, Arguments... arguments) {
    calls_.emplace_back(arguments...);
    int number = Count();
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
      if (number >= rule->first_call && number <= rule->last_call) {
        return rule->stand_in(arguments...);
      }
    }
    return real(arguments...);
  }

 private:
  struct Rule {
    int first_call;
    int last_call;
    StandIn stand_in;
  };

  std::vector<Rule> rules_;
  std::vector<Call> calls_;
};

// The platform as the tests see it, one member per call of the seam, named as the call. Only one
// may be alive at a time; while none is, every call goes to the platform unrecorded.
struct PlatformFake {
  PlatformFake();
  ~PlatformFake();
  PlatformFake(const PlatformFake&) = delete;
  PlatformFake& operator=(const PlatformFake&) = delete;

  // Sleep returns at once; the waits are still counted and recorded.
  void SkipSleeps() {
    Sleep.Replace([](DWORD) {});
  }

  // GetSystemDirectoryW reports a directory of `length` units ("C:\ddd...", at least 3), or, when
  // that does not fit the buffer, the size it would need, as the platform does. A length of 0
  // fails with ERROR_NOT_ENOUGH_MEMORY.
  void UseSystemDirectoryOfLength(UINT length);

  // How many platform calls of any kind were made while this fake was alive.
  int CallsOfAnyKind() const { return calls_of_any_kind; }

  int calls_of_any_kind = 0;

  FakeCall<decltype(platform::CreateFileW)> CreateFileW;
  FakeCall<decltype(platform::CreateDirectoryW)> CreateDirectoryW;
  FakeCall<decltype(platform::WriteFile)> WriteFile;
  FakeCall<decltype(platform::ReadFile)> ReadFile;
  FakeCall<decltype(platform::SetFilePointer)> SetFilePointer;
  FakeCall<decltype(platform::FlushFileBuffers)> FlushFileBuffers;
  FakeCall<decltype(platform::SetFileInformationByHandle)> SetFileInformationByHandle;
  FakeCall<decltype(platform::GetFileInformationByHandleEx)> GetFileInformationByHandleEx;
  FakeCall<decltype(platform::GetFileAttributesW)> GetFileAttributesW;
  FakeCall<decltype(platform::GetVolumePathNameW)> GetVolumePathNameW;
  FakeCall<decltype(platform::GetVolumeInformationW)> GetVolumeInformationW;
  FakeCall<decltype(platform::DuplicateHandle)> DuplicateHandle;
  FakeCall<decltype(platform::CloseHandle)> CloseHandle;
  FakeCall<decltype(platform::CreateProcessW)> CreateProcessW;
  FakeCall<decltype(platform::WaitForSingleObject)> WaitForSingleObject;
  FakeCall<decltype(platform::GetExitCodeProcess)> GetExitCodeProcess;
  FakeCall<decltype(platform::SetProcessWorkingSetSize)> SetProcessWorkingSetSize;
  FakeCall<decltype(platform::GetModuleFileNameW)> GetModuleFileNameW;
  FakeCall<decltype(platform::EnumResourceNamesW)> EnumResourceNamesW;
  FakeCall<decltype(platform::FindResourceW)> FindResourceW;
  FakeCall<decltype(platform::SizeofResource)> SizeofResource;
  FakeCall<decltype(platform::LoadResource)> LoadResource;
  FakeCall<decltype(platform::LockResource)> LockResource;
  FakeCall<decltype(platform::GetCommandLineW)> GetCommandLineW;
  FakeCall<decltype(platform::GetEnvironmentVariableW)> GetEnvironmentVariableW;
  FakeCall<decltype(platform::GetSystemDirectoryW)> GetSystemDirectoryW;
  FakeCall<decltype(platform::HeapAlloc)> HeapAlloc;
  FakeCall<decltype(platform::HeapFree)> HeapFree;
  FakeCall<decltype(platform::LocalAlloc)> LocalAlloc;
  FakeCall<decltype(platform::LocalFree)> LocalFree;
  FakeCall<decltype(platform::Sleep)> Sleep;
  FakeCall<decltype(platform::LoadLibraryExW)> LoadLibraryExW;
  FakeCall<decltype(platform::GetProcAddress)> GetProcAddress;
  FakeCall<decltype(platform::LoadCabinetLibrary)> LoadCabinetLibrary;
  FakeCall<decltype(platform::DosDateTimeToFileTime)> DosDateTimeToFileTime;
  FakeCall<decltype(platform::LocalFileTimeToFileTime)> LocalFileTimeToFileTime;
  FakeCall<decltype(platform::RegOpenKeyExW)> RegOpenKeyExW;
  FakeCall<decltype(platform::RegQueryValueExW)> RegQueryValueExW;
  FakeCall<decltype(platform::RegSetValueExW)> RegSetValueExW;
  FakeCall<decltype(platform::RegCloseKey)> RegCloseKey;
  FakeCall<decltype(platform::OpenProcessToken)> OpenProcessToken;
  FakeCall<decltype(platform::GetTokenInformation)> GetTokenInformation;
  FakeCall<decltype(platform::ConvertSidToStringSidW)> ConvertSidToStringSidW;
  FakeCall<decltype(platform::ConvertStringSecurityDescriptorToSecurityDescriptorW)>
      ConvertStringSecurityDescriptorToSecurityDescriptorW;
};
