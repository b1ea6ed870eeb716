// design_floor.exe: the least program that does the installer's job the way the installer's
// design does it, so that the benchmark can tell what the design costs from what the installer
// adds. Its archive and setup are payload resources laid out as tools/pack-installer lays them out
// (benchmarks/installers puts them in: type B7 BROWSER.PACKED.7Z, and setup either as the program
// itself, type BN SETUP.EXE, or as a cabinet holding it, type BL SETUP.EX_; in a read-only
// resource section on a page boundary, so that the loader maps them). It writes each from the
// mapped resource, in calls of at most 8 MiB as the installer does, into a new file beside itself;
// a cabinet it expands into setup.exe with the system's cabinet library (cabinet.dll from the
// system directory, through FDI), then removes. It starts setup as the installer does (the same
// flags and the command line "SETUP" --install-archive="ARCHIVE"), waits, removes both files and
// exits with setup's code.
//
// Left out on purpose, because no design needs them: a scratch directory, its security
// descriptor, volume queries, the registry, working-set trimming; for a cabinet, every check of
// what FDI hands over, the entry's date and attributes, and a flush.
//
// Freestanding (kernel32 only). Its own failures exit with 0xF1 (path), 0xF2 (resource),
// 0xF3 (write), 0xF4 (start), 0xF5 (exit code) and 0xF6 (cabinet): values that keep their low
// byte, all that a Linux parent sees.
#include <windows.h>
#include <fdi.h>

void* memset(void* target, int value, size_t count) {
  volatile unsigned char* bytes = (volatile unsigned char*)target;
  while (count--) *bytes++ = (unsigned char)value;
  return target;
}

#define PATH_UNITS 32768
#define MAXIMUM_WRITE 8388608u

static WCHAR g_archive[PATH_UNITS];
static WCHAR g_setup[PATH_UNITS];
static WCHAR g_cabinet[PATH_UNITS];
static WCHAR g_command_line[PATH_UNITS];

static DWORD Append(WCHAR* target, DWORD at, const WCHAR* text) {
  while (*text && at + 1 < PATH_UNITS) target[at++] = *text++;
  target[at] = 0;
  return at;
}

// The directory of this program, ending with its backslash, followed by name.
static int BesideSelf(WCHAR* path, const WCHAR* name) {
  DWORD length = GetModuleFileNameW(0, path, PATH_UNITS);
  if (length == 0 || length >= PATH_UNITS) return 0;
  while (length && path[length - 1] != L'\\') --length;
  if (!length) return 0;
  path[length] = 0;
  return Append(path, length, name) + 1 < PATH_UNITS;
}

// Writes the mapped resource into a new file; 0 on any failure, leaving no file of its own.
static int WriteResource(const WCHAR* type, const WCHAR* name, const WCHAR* path) {
  HRSRC resource = FindResourceW(0, name, type);
  if (!resource) ExitProcess(0xF2);
  DWORD size = SizeofResource(0, resource);
  HGLOBAL loaded = LoadResource(0, resource);
  const unsigned char* data = loaded ? (const unsigned char*)LockResource(loaded) : 0;
  if (!size || !data) ExitProcess(0xF2);
  // Opened as the installer opens its files: a new name only, deletable while open.
  HANDLE file = CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, 0, CREATE_NEW,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD offset = 0;
  while (offset < size) {
    DWORD chunk = size - offset < MAXIMUM_WRITE ? size - offset : MAXIMUM_WRITE;
    DWORD written = 0;
    if (!WriteFile(file, data + offset, chunk, &written, 0) || written == 0) {
      CloseHandle(file);
      DeleteFileW(path);
      return 0;
    }
    offset += written;
  }
  CloseHandle(file);
  return 1;
}

// FDI's callbacks: memory from the process heap, files as kernel32 handles. FDI opens only the
// cabinet by name, under a stand-in name that the open callback replaces with the real path; the
// destination comes from the notification.
static void* __cdecl FdiAllocate(ULONG size) { return HeapAlloc(GetProcessHeap(), 0, size); }
static void __cdecl FdiFree(void* memory) { HeapFree(GetProcessHeap(), 0, memory); }
static INT_PTR __cdecl FdiOpen(char* name, int flags, int mode) {
  (void)name, (void)flags, (void)mode;
  HANDLE file = CreateFileW(g_cabinet, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  return file == INVALID_HANDLE_VALUE ? -1 : (INT_PTR)file;
}
static UINT __cdecl FdiRead(INT_PTR file, void* buffer, UINT size) {
  DWORD read = 0;
  return ReadFile((HANDLE)file, buffer, size, &read, 0) ? read : (UINT)-1;
}
static UINT __cdecl FdiWrite(INT_PTR file, void* buffer, UINT size) {
  DWORD written = 0;
  return WriteFile((HANDLE)file, buffer, size, &written, 0) ? written : (UINT)-1;
}
static int __cdecl FdiClose(INT_PTR file) { return CloseHandle((HANDLE)file) ? 0 : -1; }
static LONG __cdecl FdiSeek(INT_PTR file, LONG distance, int origin) {
  return (LONG)SetFilePointer((HANDLE)file, distance, 0, origin);
}

static int g_expanded;

static INT_PTR __cdecl FdiNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
  if (type == fdintCOPY_FILE) {
    HANDLE file = CreateFileW(g_setup, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, 0, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, 0);
    return file == INVALID_HANDLE_VALUE ? -1 : (INT_PTR)file;
  }
  if (type == fdintCLOSE_FILE_INFO) {
    CloseHandle((HANDLE)notification->hf);
    g_expanded = 1;
    return TRUE;
  }
  return 0;
}

// Expands the cabinet at g_cabinet into g_setup; 0 on any failure.
static int ExpandCabinet(void) {
  WCHAR library[MAX_PATH + 16];
  UINT length = GetSystemDirectoryW(library, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  const WCHAR* name = L"\\cabinet.dll";
  while (*name) library[length++] = *name++;
  library[length] = 0;
  HMODULE cabinet = LoadLibraryExW(library, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!cabinet) return 0;
  HFDI(DIAMONDAPI * create)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int,
                            PERF) = (void*)GetProcAddress(cabinet, "FDICreate");
  BOOL(DIAMONDAPI * copy)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*) =
      (void*)GetProcAddress(cabinet, "FDICopy");
  BOOL(DIAMONDAPI * destroy)(HFDI) = (void*)GetProcAddress(cabinet, "FDIDestroy");
  if (!create || !copy || !destroy) return 0;
  ERF error;
  HFDI context = create(FdiAllocate, FdiFree, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek,
                        cpuUNKNOWN, &error);
  if (!context) return 0;
  copy(context, "cabinet", "", 0, FdiNotify, 0, 0);
  destroy(context);
  return g_expanded;
}

void DesignFloorEntry(void) {
  if (!BesideSelf(g_archive, L"browser.packed.7z") || !BesideSelf(g_setup, L"setup.exe") ||
      !BesideSelf(g_cabinet, L"setup.ex_")) {
    ExitProcess(0xF1);
  }
  if (!WriteResource(L"B7", L"BROWSER.PACKED.7Z", g_archive)) ExitProcess(0xF3);
  if (FindResourceW(0, L"SETUP.EX_", L"BL")) {
    if (!WriteResource(L"BL", L"SETUP.EX_", g_cabinet)) {
      DeleteFileW(g_archive);
      ExitProcess(0xF3);
    }
    int expanded = ExpandCabinet();
    DeleteFileW(g_cabinet);
    if (!expanded) {
      DeleteFileW(g_setup);
      DeleteFileW(g_archive);
      ExitProcess(0xF6);
    }
  } else if (!WriteResource(L"BN", L"SETUP.EXE", g_setup)) {
    DeleteFileW(g_archive);
    ExitProcess(0xF3);
  }
  DWORD at = Append(g_command_line, 0, L"\"");
  at = Append(g_command_line, at, g_setup);
  at = Append(g_command_line, at, L"\" --install-archive=\"");
  at = Append(g_command_line, at, g_archive);
  Append(g_command_line, at, L"\"");

  STARTUPINFOW startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  DWORD code = 0xF4;
  if (CreateProcessW(g_setup, g_command_line, 0, 0, FALSE, CREATE_NO_WINDOW, 0, 0, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    code = 0xF5;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
  }
  DeleteFileW(g_setup);
  DeleteFileW(g_archive);
  ExitProcess(code);
}
