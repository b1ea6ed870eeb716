// step_costs.exe: times, inside one process, the steps the installer takes that the design floor
// (design_floor.c) leaves out, each the first time in the process, as in a run. Prints one line
// per step in microseconds. Not run by benchmarks/installers; built and run by hand, for example
// in a directory of its own with a Wine prefix of its own:
//   x86_64-w64-mingw32-gcc -Os -ffreestanding -fno-stack-protector -nostdlib -nostartfiles \
//       -Wl,-e,StepCostsEntry -s -o step_costs.exe step_costs.c -lkernel32
//   for i in $(seq 15); do wine64 step_costs.exe; done
// Kernel32 only at start: advapi32 and cabinet.dll are loaded as timed steps, which is what
// their import or run-time load costs the installer.
#include <windows.h>

void* memset(void* target, int value, size_t count) {
  volatile unsigned char* bytes = (volatile unsigned char*)target;
  while (count--) *bytes++ = (unsigned char)value;
  return target;
}

static LARGE_INTEGER g_frequency;
static LARGE_INTEGER g_mark;
static WCHAR g_directory[MAX_PATH + 16];
static WCHAR g_volume[MAX_PATH + 16];

static void Print(const char* text) {
  DWORD length = 0, written = 0;
  while (text[length]) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

// Prints "name microseconds" since the last mark and sets a new mark.
static void Lap(const char* name) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long micro =
      (unsigned long long)(now.QuadPart - g_mark.QuadPart) * 1000000 / g_frequency.QuadPart;
  char digits[24];
  int at = 23;
  digits[at] = 0;
  do digits[--at] = (char)('0' + micro % 10); while ((micro /= 10) && at);
  Print(name);
  Print(" ");
  Print(digits + at);
  Print("\n");
  QueryPerformanceCounter(&g_mark);
}

typedef BOOL(WINAPI* OpenProcessTokenFn)(HANDLE, DWORD, PHANDLE);
typedef BOOL(WINAPI* GetTokenInformationFn)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
typedef BOOL(WINAPI* ConvertSidFn)(PSID, LPWSTR*);
typedef BOOL(WINAPI* ConvertDescriptorFn)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
typedef BOOLEAN(WINAPI* RandomFn)(PVOID, ULONG);
typedef LONG(WINAPI* RegCreateFn)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM,
                                  LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
typedef LONG(WINAPI* RegSetFn)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
typedef LONG(WINAPI* RegCloseFn)(HKEY);
typedef LONG(WINAPI* RegDeleteFn)(HKEY, LPCWSTR);

void StepCostsEntry(void) {
  QueryPerformanceFrequency(&g_frequency);
  QueryPerformanceCounter(&g_mark);
  DWORD length = GetModuleFileNameW(0, g_directory, MAX_PATH);
  while (length && g_directory[length - 1] != L'\\') --length;
  g_directory[length] = 0;
  Lap("module-directory");

  GetVolumePathNameW(g_directory, g_volume, MAX_PATH);
  DWORD flags = 0;
  GetVolumeInformationW(g_volume, 0, 0, 0, 0, &flags, 0, 0);
  Lap("volume-queries");

  HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  Lap("load-advapi32");
  if (!advapi) ExitProcess(1);
  HANDLE token = 0;
  DWORD size = 0;
  static BYTE owner[256];
  LPWSTR sid = 0;
  ((OpenProcessTokenFn)GetProcAddress(advapi, "OpenProcessToken"))(GetCurrentProcess(),
                                                                    TOKEN_QUERY, &token);
  ((GetTokenInformationFn)GetProcAddress(advapi, "GetTokenInformation"))(token, TokenOwner, owner,
                                                                          sizeof(owner), &size);
  ((ConvertSidFn)GetProcAddress(advapi, "ConvertSidToStringSidW"))(((TOKEN_OWNER*)owner)->Owner,
                                                                   &sid);
  PSECURITY_DESCRIPTOR descriptor = 0;
  ((ConvertDescriptorFn)GetProcAddress(advapi,
                                       "ConvertStringSecurityDescriptorToSecurityDescriptorW"))(
      L"D:PAI(A;;FA;;;BA)(A;OIIOCI;GA;;;BA)(A;;FA;;;SY)(A;OIIOCI;GA;;;SY)(A;OIIOCI;GA;;;CO)",
      1 /* SDDL_REVISION_1 */, &descriptor, 0);
  BYTE random[4];
  ((RandomFn)GetProcAddress(advapi, "SystemFunction036"))(random, sizeof(random));
  Lap("token-sid-descriptor-random");

  static WCHAR scratch[MAX_PATH + 32];
  DWORD at = 0;
  for (; g_directory[at]; ++at) scratch[at] = g_directory[at];
  const WCHAR* name = L"QS_probe.tmp";
  for (DWORD i = 0; name[i]; ++i) scratch[at++] = name[i];
  scratch[at] = 0;
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
  CreateDirectoryW(scratch, &security);
  HANDLE hold = CreateFileW(scratch, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                            0);
  CloseHandle(hold);
  RemoveDirectoryW(scratch);
  Lap("scratch-directory-create-hold-remove");

  HKEY key = 0;
  ((RegCreateFn)GetProcAddress(advapi, "RegCreateKeyExW"))(
      HKEY_CURRENT_USER, L"Software\\StepCostsProbe", 0, 0, 0, KEY_SET_VALUE, 0, &key, 0);
  DWORD value = 1;
  ((RegSetFn)GetProcAddress(advapi, "RegSetValueExW"))(key, L"probe", 0, REG_DWORD,
                                                       (const BYTE*)&value, sizeof(value));
  ((RegCloseFn)GetProcAddress(advapi, "RegCloseKey"))(key);
  Lap("registry-write");
  ((RegDeleteFn)GetProcAddress(advapi, "RegDeleteKeyW"))(HKEY_CURRENT_USER,
                                                         L"Software\\StepCostsProbe");

  QueryPerformanceCounter(&g_mark);
  HMODULE cabinet = LoadLibraryW(L"cabinet.dll");
  Lap("load-cabinet");
  if (!cabinet) ExitProcess(2);

  SetProcessWorkingSetSize(GetCurrentProcess(), (SIZE_T)-1, (SIZE_T)-1);
  Lap("trim-working-set");
  ExitProcess(0);
}
