/*
 * Declares, in a namespace of its own, functions with the names, parameters and results of the
 * Windows calls they stand for, so a caller chooses the seam by writing platform:: before the
 * name. The global functions are visible through windows.h as well, so a call without the prefix
 * can compile and bypass the seam. Failure is reported in the system's several ways: FALSE, null,
 * INVALID_HANDLE_VALUE, a special number or, for the registry calls, the returned code itself.
 */
#pragma once

// The installer's only way to the platform's fallible calls. The shipped executable links the
// one-line forwarders of platform.cc; the tests link their own definitions of the same functions
// (tests/support/platform_fake.cc), which can make a named call fail or see what it was given.
// The seam is chosen at link time, so the shipped program pays nothing for it.

#include <windows.h>
#include <sddl.h>

// Must stand outside the namespace: declared inside, the name would be a separate type from the
// global one that the cabinet loader returns. Only a pointer to it is used here, so it can stay
// incomplete.
struct CabinetLibrary;

namespace platform {

// Failure is INVALID_HANDLE_VALUE, not null, so a null test would miss it.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
// When distance_high is given, 0xFFFFFFFF can be a valid low half of the position, so only the
// last error tells a failure apart.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                DWORD size);
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                  DWORD size);
// A missing path gives INVALID_FILE_ATTRIBUTES, which has all bits set, so a test for one
// attribute must rule that value out first.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD size);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial,
                           LPDWORD component_length, LPDWORD flags, LPWSTR file_system,
                           DWORD file_system_size);
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);
BOOL CloseHandle(HANDLE handle);
// On success the caller owns two handles in process, hProcess and hThread, and has to close both.
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_security, LPSECURITY_ATTRIBUTES thread_security,
                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION process);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
BOOL EnumResourceNamesW(HMODULE module, LPCWSTR type, ENUMRESNAMEPROCW callback, LONG_PTR context);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
LPWSTR GetCommandLineW();
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HLOCAL LocalAlloc(UINT flags, SIZE_T size);
HLOCAL LocalFree(HLOCAL memory);
void Sleep(DWORD milliseconds);
HMODULE LoadLibraryExW(LPCWSTR path, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The system cabinet library's entry points, found once for the process (LoadCabinetLibrary in
// platform/system_library.h).
const CabinetLibrary* LoadCabinetLibrary();
BOOL DosDateTimeToFileTime(WORD date, WORD time, LPFILETIME file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
// The registry calls return their error code, with ERROR_SUCCESS being 0, so a test written for
// the BOOL functions would read them backwards.
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY key);
// The size counts bytes, not characters: the text B7 with its terminator takes 6. Stored text may
// lack a terminator, and this call does not add one.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegCloseKey(HKEY key);
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD size,
                         PDWORD needed);
// The system allocates the text, and the caller releases it with LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size);
}  // namespace platform
