// The real platform behind the seam: each function forwards to the system call of its name.
#include "platform/platform.h"

#include "platform/system_library.h"

namespace platform {

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  // Nothing runs after the system call here or in the other forwarders, so the thread's last error
  // reaches the caller as the system left it; WriteBlockToFile and ExtractPayload read it after a
  // failed create or write.
  return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
}
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return ::CreateDirectoryW(path, security);
}
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  // A success with fewer bytes written than asked is handed on as it is; the loop in
  // WriteBlockToFile advances by the written count and so depends on seeing it.
  return ::WriteFile(file, data, size, written, overlapped);
}
BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  return ::ReadFile(file, data, size, read, overlapped);
}
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
  return ::SetFilePointer(file, distance, distance_high, method);
}
// The leading :: matters: inside this namespace the bare name finds this forwarder first, and the
// call would recurse without end.
BOOL FlushFileBuffers(HANDLE file) { return ::FlushFileBuffers(file); }
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                DWORD size) {
  return ::SetFileInformationByHandle(file, info_class, info, size);
}
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                  DWORD size) {
  return ::GetFileInformationByHandleEx(file, info_class, info, size);
}
DWORD GetFileAttributesW(LPCWSTR path) { return ::GetFileAttributesW(path); }
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD size) {
  return ::GetVolumePathNameW(path, volume, size);
}
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial,
                           LPDWORD component_length, LPDWORD flags, LPWSTR file_system,
                           DWORD file_system_size) {
  return ::GetVolumeInformationW(root, name, name_size, serial, component_length, flags,
                                 file_system, file_system_size);
}
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options) {
  return ::DuplicateHandle(source_process, source, target_process, target, access, inherit,
                           options);
}
BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION process) {
  // The command line is not const because the system may write into it while parsing, so the
  // caller must pass a writable buffer, not a string literal.
  return ::CreateProcessW(application, command_line, process_security, thread_security,
                          inherit_handles, creation_flags, environment, current_directory, startup,
                          process);
}
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  // Succeeds for a running process too and then stores STILL_ACTIVE (259), so the code tells of an
  // exit only once the process has ended.
  return ::GetExitCodeProcess(process, exit_code);
}
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  return ::SetProcessWorkingSetSize(process, minimum, maximum);
}
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  // A path that does not fit is cut and the result equals size, so a nonzero result alone does not
  // prove the path whole.
  return ::GetModuleFileNameW(module, path, size);
}
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR context) {
  return ::EnumResourceNamesW(module, type, callback, context);
}
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // Name comes before type here, while the enumeration callback receives type before name. Both
  // convert to LPCWSTR, so swapped arguments would compile and look up the wrong thing.
  return ::FindResourceW(module, name, type);
}
DWORD SizeofResource(HMODULE module, HRSRC resource) { return ::SizeofResource(module, resource); }
HGLOBAL LoadResource(HMODULE module, HRSRC resource) { return ::LoadResource(module, resource); }
// Takes no lock: the pointer leads straight into the module's mapped bytes, which is why a
// MemoryBlock owns nothing and stays good only while the module is loaded.
LPVOID LockResource(HGLOBAL data) { return ::LockResource(data); }
LPWSTR GetCommandLineW() { return ::GetCommandLineW(); }
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  return ::GetEnvironmentVariableW(name, buffer, size);
}
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); }
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) { return ::HeapAlloc(heap, flags, size); }
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory) { return ::HeapFree(heap, flags, memory); }
HLOCAL LocalAlloc(UINT flags, SIZE_T size) { return ::LocalAlloc(flags, size); }
// Null is the success result, the reverse of LocalAlloc, where null means failure.
HLOCAL LocalFree(HLOCAL memory) { return ::LocalFree(memory); }
void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags) {
  return ::LoadLibraryExW(path, file, flags);
}
FARPROC GetProcAddress(HMODULE module, LPCSTR name) { return ::GetProcAddress(module, name); }
// Unlike its neighbours, this forwards to the program's own global function of the same name, from
// platform/system_library.h.
const CabinetLibrary* LoadCabinetLibrary() { return ::LoadCabinetLibrary(); }
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME file_time) {
  // The fields are packed: time 0x6321 is 12:25:02, its low five bits counting steps of two
  // seconds. Date and time are both WORD, so swapped arguments would compile.
  return ::DosDateTimeToFileTime(date, time, file_time);
}
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  // Applies the time zone offset in force now, daylight saving included, not the one in force at
  // the time being converted, so the result for a summer time can differ by an hour between summer
  // and winter.
  return ::LocalFileTimeToFileTime(local, utc);
}
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY key) {
  return ::RegOpenKeyExW(root, sub_key, options, access, key);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return ::RegQueryValueExW(key, name, reserved, type, data, size);
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) {
  return ::RegSetValueExW(key, name, reserved, type, data, size);
}
LSTATUS RegCloseKey(HKEY key) { return ::RegCloseKey(key); }
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  return ::OpenProcessToken(process, access, token);
}
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD size,
                         PDWORD needed) {
  return ::GetTokenInformation(token, info_class, info, size, needed);
}
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) { return ::ConvertSidToStringSidW(sid, text); }
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size) {
  // The system allocates the descriptor as one block, which the caller releases with LocalFree.
  return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision, descriptor, size);
}
}  // namespace platform
