// The tests' definitions of the platform seam: the same functions that the shipped executable
// takes from platform/platform.cc, routed through the live PlatformFake when there is one.
#include "tests/support/platform_fake.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system_library.h"

namespace {

// Not owned: it points at the PlatformFake a test holds, set by the constructor and cleared by the
// destructor. Null means that wrappers go straight to the platform.
PlatformFake* active_fake = nullptr;

// The member pointer picks which FakeCall of the live fake handles the call, so one template
// serves wrappers of any signature. Real is deduced separately from Signature, which lets a
// function with the platform's own calling convention fit. Both returns must deduce the same type,
// so a wrapper's result has to match that of the real function; void works too.
template <typename Signature, typename Real, typename... Arguments>
auto Route(FakeCall<Signature> PlatformFake::*call, Real real, Arguments... arguments) {
  // Nothing is counted or recorded on this path.
  if (active_fake == nullptr) return real(arguments...);
  ++active_fake->calls_of_any_kind;
  // Invoke records the arguments, then looks for a rule covering this call's number. After
  // SkipSleeps and a Replace for (1, 1), for example, Sleep number 1 runs the newer rule and
  // number 2 falls back to the empty one.
  return (active_fake->*call).Invoke(real, arguments...);
}

}  // namespace

// The expectation is non-fatal: with a fake already alive the test is marked failed, yet the new
// fake still takes over the pointer.
PlatformFake::PlatformFake() {
  EXPECT_EQ(active_fake, nullptr) << "only one PlatformFake at a time";
  active_fake = this;
}

// This body runs before the members are destroyed, so a seam call made while the rules and their
// captures are torn down goes to the platform rather than into a half-destroyed fake.
PlatformFake::~PlatformFake() { active_fake = nullptr; }

// Installs a rule for every later call, replacing the real directory altogether; the length is
// captured by value, so the rule doesn't depend on the caller's variable.
void PlatformFake::UseSystemDirectoryOfLength(UINT length) {
  GetSystemDirectoryW.Replace([length](wchar_t* buffer, UINT size) {
    if (length == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    // Strictly less, because the terminator needs a unit too. A length of 10 is written into a
    // buffer of 11, but with a size of 10 the buffer stays untouched and 10 is returned, which a
    // caller recognises as not below its size.
    if (length != 0 && length < size) {
      // The prefix takes 3 units, so 10 gives 7 letters and 3 gives the bare root. The subtraction
      // is unsigned: 1 or 2 would wrap to a huge count.
      const std::wstring directory = L"C:\\" + std::wstring(length - 3, L'd');
      wcscpy(buffer, directory.c_str());
    }
    return length;
  });
}

namespace platform {

// In this and the following wrappers the leading :: is essential. Inside this namespace the plain
// name means the wrapper itself, which would call itself without end whenever no fake is alive.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  return Route(&PlatformFake::CreateFileW, ::CreateFileW, name, access, share, security,
               disposition, flags, template_file);
}
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return Route(&PlatformFake::CreateDirectoryW, ::CreateDirectoryW, path, security);
}
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  return Route(&PlatformFake::WriteFile, ::WriteFile, file, data, size, written, overlapped);
}
BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  return Route(&PlatformFake::ReadFile, ::ReadFile, file, data, size, read, overlapped);
}
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  return Route(&PlatformFake::SetFilePointer, ::SetFilePointer, file, distance, distance_high,
               method);
}
BOOL FlushFileBuffers(HANDLE file) {
  return Route(&PlatformFake::FlushFileBuffers, ::FlushFileBuffers, file);
}
// Every information class shares this one member and its call numbers, so a rule aimed at one
// class must look at info_class or count the calls for the others.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                DWORD size) {
  return Route(&PlatformFake::SetFileInformationByHandle, ::SetFileInformationByHandle, file,
               info_class, info, size);
}
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                  DWORD size) {
  return Route(&PlatformFake::GetFileInformationByHandleEx, ::GetFileInformationByHandleEx, file,
               info_class, info, size);
}
DWORD GetFileAttributesW(LPCWSTR path) {
  return Route(&PlatformFake::GetFileAttributesW, ::GetFileAttributesW, path);
}
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD size) {
  return Route(&PlatformFake::GetVolumePathNameW, ::GetVolumePathNameW, path, volume, size);
}
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial,
                           LPDWORD component_length, LPDWORD flags, LPWSTR file_system,
                           DWORD file_system_size) {
  return Route(&PlatformFake::GetVolumeInformationW, ::GetVolumeInformationW, root, name, name_size,
               serial, component_length, flags, file_system, file_system_size);
}
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options) {
  return Route(&PlatformFake::DuplicateHandle, ::DuplicateHandle, source_process, source,
               target_process, target, access, inherit, options);
}
// A call told to fail never reaches the platform, so the handle stays open and the test has to
// close it. The same goes for the other releasing calls below.
BOOL CloseHandle(HANDLE handle) { return Route(&PlatformFake::CloseHandle, ::CloseHandle, handle); }
// The recorded command line is the caller's own buffer, readable through Calls() just as long as
// that buffer lives.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION process) {
  return Route(&PlatformFake::CreateProcessW, ::CreateProcessW, application, command_line,
               process_security, thread_security, inherit_handles, creation_flags, environment,
               current_directory, startup, process);
}
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Route(&PlatformFake::WaitForSingleObject, ::WaitForSingleObject, handle, milliseconds);
}
// HeldAfterChildEnds hooks its first call here to open a file right after the exit code is read;
// later calls reach the platform again.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  return Route(&PlatformFake::GetExitCodeProcess, ::GetExitCodeProcess, process, exit_code);
}
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  return Route(&PlatformFake::SetProcessWorkingSetSize, ::SetProcessWorkingSetSize, process,
               minimum, maximum);
}
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  return Route(&PlatformFake::GetModuleFileNameW, ::GetModuleFileNameW, module, path, size);
}
// The callback is handed on unchanged, so seam calls it makes are routed and counted as calls of
// their own.
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR context) {
  return Route(&PlatformFake::EnumResourceNamesW, ::EnumResourceNamesW, module, type, callback,
               context);
}
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return Route(&PlatformFake::FindResourceW, ::FindResourceW, module, name, type);
}
DWORD SizeofResource(HMODULE module, HRSRC resource) {
  return Route(&PlatformFake::SizeofResource, ::SizeofResource, module, resource);
}
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  return Route(&PlatformFake::LoadResource, ::LoadResource, module, resource);
}
LPVOID LockResource(HGLOBAL data) {
  return Route(&PlatformFake::LockResource, ::LockResource, data);
}
LPWSTR GetCommandLineW() { return Route(&PlatformFake::GetCommandLineW, ::GetCommandLineW); }
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  return Route(&PlatformFake::GetEnvironmentVariableW, ::GetEnvironmentVariableW, name, buffer,
               size);
}
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return Route(&PlatformFake::GetSystemDirectoryW, ::GetSystemDirectoryW, buffer, size);
}
// Covers allocations made through the seam, not those of the vectors in which FakeCall keeps its
// records, so recording a call doesn't lead back here.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  return Route(&PlatformFake::HeapAlloc, ::HeapAlloc, heap, flags, size);
}
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  return Route(&PlatformFake::HeapFree, ::HeapFree, heap, flags, memory);
}
HLOCAL LocalAlloc(UINT flags, SIZE_T size) {
  return Route(&PlatformFake::LocalAlloc, ::LocalAlloc, flags, size);
}
HLOCAL LocalFree(HLOCAL memory) { return Route(&PlatformFake::LocalFree, ::LocalFree, memory); }
// Returning the void result of Route is valid. Fail doesn't exist for a void result, so a test
// changes this call with Replace or SkipSleeps.
void Sleep(DWORD milliseconds) { return Route(&PlatformFake::Sleep, ::Sleep, milliseconds); }
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  return Route(&PlatformFake::LoadLibraryExW, ::LoadLibraryExW, path, file, flags);
}
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  return Route(&PlatformFake::GetProcAddress, ::GetProcAddress, module, name);
}
const CabinetLibrary* LoadCabinetLibrary() {
  return Route(&PlatformFake::LoadCabinetLibrary, ::LoadCabinetLibrary);
}
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME file_time) {
  return Route(&PlatformFake::DosDateTimeToFileTime, ::DosDateTimeToFileTime, date, time,
               file_time);
}
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  return Route(&PlatformFake::LocalFileTimeToFileTime, ::LocalFileTimeToFileTime, local, utc);
}
// Registry calls report errors in their result, so the first argument of Fail has to be the error
// code; its second one merely sets the last error.
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY key) {
  return Route(&PlatformFake::RegOpenKeyExW, ::RegOpenKeyExW, root, sub_key, options, access, key);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return Route(&PlatformFake::RegQueryValueExW, ::RegQueryValueExW, key, name, reserved, type, data,
               size);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) {
  return Route(&PlatformFake::RegSetValueExW, ::RegSetValueExW, key, name, reserved, type, data,
               size);
}
LSTATUS RegCloseKey(HKEY key) { return Route(&PlatformFake::RegCloseKey, ::RegCloseKey, key); }
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  return Route(&PlatformFake::OpenProcessToken, ::OpenProcessToken, process, access, token);
}
// When a caller asks for the size first and the data second, those are calls 1 and 2. Fail with
// first_call 2 and times 1 covers 2 to 2 and so breaks the second alone.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD size,
                         PDWORD needed) {
  return Route(&PlatformFake::GetTokenInformation, ::GetTokenInformation, token, info_class, info,
               size, needed);
}
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  return Route(&PlatformFake::ConvertSidToStringSidW, ::ConvertSidToStringSidW, sid, text);
}
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size) {
  return Route(&PlatformFake::ConvertStringSecurityDescriptorToSecurityDescriptorW,
               ::ConvertStringSecurityDescriptorToSecurityDescriptorW, text, revision, descriptor,
               size);
}
}  // namespace platform
