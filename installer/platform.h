/*
 * Wraps Windows functions in inline functions of the same name and signature. A wrapper passes its
 * PlatformCall value and its arguments, in the platform's order, to Intercepted, which asks the
 * hook, if there is one. When the hook answers true, the wrapper returns the hook's result and the
 * system is not called; otherwise it calls the real function through the global scope. The
 * wrappers share one pointer, platform_hook, which is read without a lock, so it should not change
 * while another thread may be calling.
 */
#pragma once

// The installer's only way to the platform's fallible calls. Tests install a hook that can see
// every call with its arguments and can stand in for it, for conditions that cannot be produced
// for real (a module path of 260 units, a failing token query, a write failing on its second
// call). The shipped program never installs one: each call then costs one test of a null pointer.

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <stdint.h>

#include <ntsecapi.h>

// Numbered from 0 without gaps, so COUNT is the number of calls and can size a table indexed by
// call: CommandLineToArgvW is 47 and COUNT is 48. A new call goes before COUNT and needs a wrapper
// below.
enum class PlatformCall : uint32_t {
  CreateFileW,
  CreateDirectoryW,
  WriteFile,
  ReadFile,
  SetFilePointer,
  FlushFileBuffers,
  SetFileInformationByHandle,
  GetFileInformationByHandleEx,
  GetFileAttributesW,
  GetVolumePathNameW,
  GetVolumeInformationW,
  DuplicateHandle,
  CloseHandle,
  CreateProcessW,
  WaitForSingleObject,
  GetExitCodeProcess,
  SetProcessWorkingSetSize,
  GetModuleFileNameW,
  EnumResourceNamesW,
  FindResourceW,
  SizeofResource,
  LoadResource,
  LockResource,
  GetCommandLineW,
  GetEnvironmentVariableW,
  ExpandEnvironmentStringsW,
  GetSystemDirectoryW,
  HeapAlloc,
  HeapFree,
  LocalAlloc,
  LocalFree,
  MultiByteToWideChar,
  WideCharToMultiByte,
  Sleep,
  LoadLibraryExW,
  GetProcAddress,
  DosDateTimeToFileTime,
  LocalFileTimeToFileTime,
  RegOpenKeyExW,
  RegQueryValueExW,
  RegSetValueExW,
  RegCloseKey,
  OpenProcessToken,
  GetTokenInformation,
  ConvertSidToStringSidW,
  ConvertStringSecurityDescriptorToSecurityDescriptorW,
  SystemFunction036,
  CommandLineToArgvW,
  COUNT
};

// Gets every intercepted call with its arguments, each widened to uintptr_t. Returning true
// means the hook stood in for the call: it has put the result in *result and set the last error
// itself. Returning false lets the real call go ahead.
using PlatformHook = bool (*)(PlatformCall call, const uintptr_t* arguments, uint32_t count,
                              uintptr_t* result);

// Null in the shipped program; set only by tests.
extern PlatformHook platform_hook;

// Writes *result only when it returns true. The wrappers rely on this: they leave their result
// uninitialized and read it only in that case.
template <typename Result, typename... Arguments>
inline bool Intercepted(PlatformCall call, Result* result, Arguments... arguments) {
  // One read of the global, so that the null test and the call use the same pointer.
  PlatformHook hook = platform_hook;
  if (hook == nullptr) return false;
  // The trailing 0 keeps the array from being empty for GetCommandLineW, which has no arguments;
  // the count leaves it out. CloseHandle packs {handle, 0} with a count of 1. Signed values are
  // sign-extended, so a LONG of -1 arrives with all bits set and has to be cast back to LONG.
  const uintptr_t packed[sizeof...(Arguments) + 1] = {(uintptr_t)arguments..., 0};
  // A hook that returns true without storing a result yields zero, which means failure for most
  // BOOL calls but success for the registry calls and LocalFree.
  uintptr_t faked = 0;
  // On false, anything the hook stored in faked is dropped.
  if (!hook(call, packed, sizeof...(Arguments), &faked)) return false;
  *result = (Result)faked;
  return true;
}

namespace platform {

// Failure is INVALID_HANDLE_VALUE, not null, so a hook that fakes a failure has to store all ones;
// zero would pass a check against INVALID_HANDLE_VALUE.
inline HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE template_file) {
  HANDLE result;
  if (Intercepted(PlatformCall::CreateFileW, &result, name, access, share, security, disposition, flags, template_file)) return result;
  // The leading :: is essential in every wrapper: without it the name would resolve to the wrapper
  // itself and recurse.
  return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
}

inline BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  BOOL result;
  if (Intercepted(PlatformCall::CreateDirectoryW, &result, path, security)) return result;
  return ::CreateDirectoryW(path, security);
}

// The result carries only the BOOL. A hook that fakes a write also has to store the byte count
// through written, its argument 3.
inline BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  BOOL result;
  if (Intercepted(PlatformCall::WriteFile, &result, file, data, size, written, overlapped)) return result;
  return ::WriteFile(file, data, size, written, overlapped);
}

// TRUE with a count of zero means end of file for a synchronous read, so callers need the count as
// well as the result.
inline BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  BOOL result;
  if (Intercepted(PlatformCall::ReadFile, &result, file, data, size, read, overlapped)) return result;
  return ::ReadFile(file, data, size, read, overlapped);
}

// The result is the low half of the new position. With a non-null distance_high, 0xFFFFFFFF can be
// a valid low half, and only the last error tells it from a failure.
inline DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  DWORD result;
  if (Intercepted(PlatformCall::SetFilePointer, &result, file, distance, distance_high, method)) return result;
  return ::SetFilePointer(file, distance, distance_high, method);
}

inline BOOL FlushFileBuffers(HANDLE file) {
  BOOL result;
  if (Intercepted(PlatformCall::FlushFileBuffers, &result, file)) return result;
  return ::FlushFileBuffers(file);
}

// The type behind info depends on info_class, so a hook has to look at argument 1 before it casts
// argument 2.
inline BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info, DWORD size) {
  BOOL result;
  if (Intercepted(PlatformCall::SetFileInformationByHandle, &result, file, info_class, info, size)) return result;
  return ::SetFileInformationByHandle(file, info_class, info, size);
}

inline BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info, DWORD size) {
  BOOL result;
  if (Intercepted(PlatformCall::GetFileInformationByHandleEx, &result, file, info_class, info, size)) return result;
  return ::GetFileInformationByHandleEx(file, info_class, info, size);
}

// Failure is INVALID_FILE_ATTRIBUTES, all ones, not zero.
inline DWORD GetFileAttributesW(LPCWSTR path) {
  DWORD result;
  if (Intercepted(PlatformCall::GetFileAttributesW, &result, path)) return result;
  return ::GetFileAttributesW(path);
}

// The size counts wide characters, not bytes.
inline BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD size) {
  BOOL result;
  if (Intercepted(PlatformCall::GetVolumePathNameW, &result, path, volume, size)) return result;
  return ::GetVolumePathNameW(path, volume, size);
}

inline BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial, LPDWORD component_length, LPDWORD flags, LPWSTR file_system, DWORD file_system_size) {
  BOOL result;
  if (Intercepted(PlatformCall::GetVolumeInformationW, &result, root, name, name_size, serial, component_length, flags, file_system, file_system_size)) return result;
  return ::GetVolumeInformationW(root, name, name_size, serial, component_length, flags, file_system, file_system_size);
}

// The new handle comes back through target, argument 3; the BOOL says only whether there is one.
inline BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target, DWORD access, BOOL inherit, DWORD options) {
  BOOL result;
  if (Intercepted(PlatformCall::DuplicateHandle, &result, source_process, source, target_process, target, access, inherit, options)) return result;
  return ::DuplicateHandle(source_process, source, target_process, target, access, inherit, options);
}

// If a hook fakes this call, the real handle stays open unless the hook closes it.
inline BOOL CloseHandle(HANDLE handle) {
  BOOL result;
  if (Intercepted(PlatformCall::CloseHandle, &result, handle)) return result;
  return ::CloseHandle(handle);
}

// The command line is not const because the system may write to it, so it has to be a writable
// buffer, never a literal. On success the caller owns both handles in process.
inline BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
  BOOL result;
  if (Intercepted(PlatformCall::CreateProcessW, &result, application, command_line, process_security, thread_security, inherit_handles, creation_flags, environment, current_directory, startup, process)) return result;
  return ::CreateProcessW(application, command_line, process_security, thread_security, inherit_handles, creation_flags, environment, current_directory, startup, process);
}

// WAIT_OBJECT_0 is zero, so a zero from the hook reads as a finished wait; a failure is
// WAIT_FAILED, all ones.
inline DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  DWORD result;
  if (Intercepted(PlatformCall::WaitForSingleObject, &result, handle, milliseconds)) return result;
  return ::WaitForSingleObject(handle, milliseconds);
}

// The exit code comes through the pointer; it is STILL_ACTIVE (259) while the process runs.
inline BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  BOOL result;
  if (Intercepted(PlatformCall::GetExitCodeProcess, &result, process, exit_code)) return result;
  return ::GetExitCodeProcess(process, exit_code);
}

// Passing (SIZE_T)-1 for both limits asks the system to trim the working set rather than to set
// bounds.
inline BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  BOOL result;
  if (Intercepted(PlatformCall::SetProcessWorkingSetSize, &result, process, minimum, maximum)) return result;
  return ::SetProcessWorkingSetSize(process, minimum, maximum);
}

// A path that does not fit is cut and the result equals size: with 260 units, 259 is the longest
// path that fits and a result of 260 means it was cut.
inline DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  DWORD result;
  if (Intercepted(PlatformCall::GetModuleFileNameW, &result, module, path, size)) return result;
  return ::GetModuleFileNameW(module, path, size);
}

// A callback that returns FALSE ends the enumeration and makes this call return FALSE too, so
// FALSE alone does not prove a failure.
inline BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR context) {
  BOOL result;
  if (Intercepted(PlatformCall::EnumResourceNamesW, &result, module, type, callback, context)) return result;
  return ::EnumResourceNamesW(module, type, callback, context);
}

// Name comes before type. Either may be a small integer made by MAKEINTRESOURCE instead of a
// string, so a hook has to check before it reads through them.
inline HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC result;
  if (Intercepted(PlatformCall::FindResourceW, &result, module, name, type)) return result;
  return ::FindResourceW(module, name, type);
}

inline DWORD SizeofResource(HMODULE module, HRSRC resource) {
  DWORD result;
  if (Intercepted(PlatformCall::SizeofResource, &result, module, resource)) return result;
  return ::SizeofResource(module, resource);
}

inline HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  HGLOBAL result;
  if (Intercepted(PlatformCall::LoadResource, &result, module, resource)) return result;
  return ::LoadResource(module, resource);
}

// The pointer needs no unlocking and stays valid while the module is loaded.
inline LPVOID LockResource(HGLOBAL data) {
  LPVOID result;
  if (Intercepted(PlatformCall::LockResource, &result, data)) return result;
  return ::LockResource(data);
}

inline LPWSTR GetCommandLineW() {
  LPWSTR result;
  if (Intercepted(PlatformCall::GetCommandLineW, &result)) return result;
  return ::GetCommandLineW();
}

// The result excludes the terminator when the value fits but includes it when it does not: for
// "abc", a size of 4 gives 3 and a size of 3 gives 4. Hence a result not below size means the
// buffer was too small.
inline DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  DWORD result;
  if (Intercepted(PlatformCall::GetEnvironmentVariableW, &result, name, buffer, size)) return result;
  return ::GetEnvironmentVariableW(name, buffer, size);
}

// Unlike GetEnvironmentVariableW, this counts the terminator on success too: a result of 4 for
// "abc".
inline DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size) {
  DWORD result;
  if (Intercepted(PlatformCall::ExpandEnvironmentStringsW, &result, source, buffer, size)) return result;
  return ::ExpandEnvironmentStringsW(source, buffer, size);
}

inline UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  UINT result;
  if (Intercepted(PlatformCall::GetSystemDirectoryW, &result, buffer, size)) return result;
  return ::GetSystemDirectoryW(buffer, size);
}

// A failure gives null without setting the last error, so callers cannot take a reason from it.
inline LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  LPVOID result;
  if (Intercepted(PlatformCall::HeapAlloc, &result, heap, flags, size)) return result;
  return ::HeapAlloc(heap, flags, size);
}

inline BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
  BOOL result;
  if (Intercepted(PlatformCall::HeapFree, &result, heap, flags, memory)) return result;
  return ::HeapFree(heap, flags, memory);
}

inline HLOCAL LocalAlloc(UINT flags, SIZE_T size) {
  HLOCAL result;
  if (Intercepted(PlatformCall::LocalAlloc, &result, flags, size)) return result;
  return ::LocalAlloc(flags, size);
}

// Null means success; a failure returns the handle passed in. This also frees what
// CommandLineToArgvW and the two Convert functions below allocate.
inline HLOCAL LocalFree(HLOCAL memory) {
  HLOCAL result;
  if (Intercepted(PlatformCall::LocalFree, &result, memory)) return result;
  return ::LocalFree(memory);
}

// A wide_size of zero only asks for the length needed. A text_size of -1 reads up to the
// terminator and counts it in the result.
inline int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int text_size, LPWSTR wide, int wide_size) {
  int result;
  if (Intercepted(PlatformCall::MultiByteToWideChar, &result, code_page, flags, text, text_size, wide, wide_size)) return result;
  return ::MultiByteToWideChar(code_page, flags, text, text_size, wide, wide_size);
}

// The two sizes differ in unit: wide_size counts wide characters, text_size bytes. For CP_UTF8 the
// last two arguments have to be null.
inline int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH wide, int wide_size, LPSTR text, int text_size, LPCCH default_char, LPBOOL used_default) {
  int result;
  if (Intercepted(PlatformCall::WideCharToMultiByte, &result, code_page, flags, wide, wide_size, text, text_size, default_char, used_default)) return result;
  return ::WideCharToMultiByte(code_page, flags, wide, wide_size, text, text_size, default_char, used_default);
}

inline void Sleep(DWORD milliseconds) {
  // Sleep returns nothing, but Intercepted needs a place to write. A hook that returns true skips
  // the delay.
  uintptr_t ignored;
  if (Intercepted(PlatformCall::Sleep, &ignored, milliseconds)) return;
  ::Sleep(milliseconds);
}

inline HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  HMODULE result;
  if (Intercepted(PlatformCall::LoadLibraryExW, &result, path, file, flags)) return result;
  return ::LoadLibraryExW(path, file, flags);
}

// Only the lookup is intercepted. Calls through the returned pointer bypass the hook, unless the
// hook supplied a function of its own.
inline FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC result;
  if (Intercepted(PlatformCall::GetProcAddress, &result, module, name)) return result;
  return ::GetProcAddress(module, name);
}

// DOS times have a resolution of two seconds and no time zone; the result is in the same zone as
// the input.
inline BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME file_time) {
  BOOL result;
  if (Intercepted(PlatformCall::DosDateTimeToFileTime, &result, date, time, file_time)) return result;
  return ::DosDateTimeToFileTime(date, time, file_time);
}

// Uses the zone and daylight saving setting in force now, not those of the date given. The two
// pointers must differ.
inline BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  BOOL result;
  if (Intercepted(PlatformCall::LocalFileTimeToFileTime, &result, local, utc)) return result;
  return ::LocalFileTimeToFileTime(local, utc);
}

// The registry calls return their error code directly rather than through the last error, so a
// hook puts the code in its result.
inline LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY key) {
  LSTATUS result;
  if (Intercepted(PlatformCall::RegOpenKeyExW, &result, root, sub_key, options, access, key)) return result;
  return ::RegOpenKeyExW(root, sub_key, options, access, key);
}

// The size is in bytes, both in and out, and stored string data may lack a terminator.
inline LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  LSTATUS result;
  if (Intercepted(PlatformCall::RegQueryValueExW, &result, key, name, reserved, type, data, size)) return result;
  return ::RegQueryValueExW(key, name, reserved, type, data, size);
}

// For strings, size is in bytes and includes the terminator.
inline LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  LSTATUS result;
  if (Intercepted(PlatformCall::RegSetValueExW, &result, key, name, reserved, type, data, size)) return result;
  return ::RegSetValueExW(key, name, reserved, type, data, size);
}

inline LSTATUS RegCloseKey(HKEY key) {
  LSTATUS result;
  if (Intercepted(PlatformCall::RegCloseKey, &result, key)) return result;
  return ::RegCloseKey(key);
}

inline BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  BOOL result;
  if (Intercepted(PlatformCall::OpenProcessToken, &result, process, access, token)) return result;
  return ::OpenProcessToken(process, access, token);
}

// With too small a buffer this returns FALSE and stores the size required through needed.
inline BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD size, PDWORD needed) {
  BOOL result;
  if (Intercepted(PlatformCall::GetTokenInformation, &result, token, info_class, info, size, needed)) return result;
  return ::GetTokenInformation(token, info_class, info, size, needed);
}

// The string belongs to the caller, who frees it with LocalFree.
inline BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  BOOL result;
  if (Intercepted(PlatformCall::ConvertSidToStringSidW, &result, sid, text)) return result;
  return ::ConvertSidToStringSidW(sid, text);
}

inline BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  BOOL result;
  if (Intercepted(PlatformCall::ConvertStringSecurityDescriptorToSecurityDescriptorW, &result, text, revision, descriptor, size)) return result;
  return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision, descriptor, size);
}

// BOOLEAN is one byte, so only the low eight bits of a hook's result survive: 0x100 becomes FALSE.
inline BOOLEAN SystemFunction036(PVOID buffer, ULONG size) {
  BOOLEAN result;
  if (Intercepted(PlatformCall::SystemFunction036, &result, buffer, size)) return result;
  return ::SystemFunction036(buffer, size);
}

// The pointers and the strings share one block, so a single LocalFree on the result releases them
// all, as ResetSettings does.
inline LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count) {
  LPWSTR* result;
  if (Intercepted(PlatformCall::CommandLineToArgvW, &result, command_line, count)) return result;
  return ::CommandLineToArgvW(command_line, count);
}

}  // namespace platform
