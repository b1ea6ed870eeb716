// design_floor.exe: the least program that does the installer's job the way the installer's
// design does it, so that the benchmark can tell what the design costs from what the installer
// adds. Its archive and setup are payload resources laid out as tools/pack-installer lays them out
// (benchmarks/installers puts them in: type B7 BROWSER.PACKED.7Z, type BN SETUP.EXE, in a
// read-only resource section on a page boundary, so that the loader maps them). It writes each
// from the mapped resource, in calls of at most 8 MiB as the installer does, into a new file
// beside itself, starts setup as the installer does (the same flags and the command line
// "SETUP" --install-archive="ARCHIVE"), waits, removes both files and exits with setup's code.
//
// Left out on purpose, because no design needs them: a scratch directory, its security
// descriptor, volume queries, the registry, a cabinet, working-set trimming.
//
// Freestanding (kernel32 only). Its own failures exit with 0xF1 (path), 0xF2 (resource),
// 0xF3 (write), 0xF4 (start) and 0xF5 (exit code): values that keep their low byte, all that a
// Linux parent sees.
#include <windows.h>

void* memset(void* target, int value, size_t count) {
  volatile unsigned char* bytes = (volatile unsigned char*)target;
  while (count--) *bytes++ = (unsigned char)value;
  return target;
}

#define PATH_UNITS 32768
#define MAXIMUM_WRITE 8388608u

static WCHAR g_archive[PATH_UNITS];
static WCHAR g_setup[PATH_UNITS];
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

void DesignFloorEntry(void) {
  if (!BesideSelf(g_archive, L"browser.packed.7z") || !BesideSelf(g_setup, L"setup.exe")) {
    ExitProcess(0xF1);
  }
  if (!WriteResource(L"B7", L"BROWSER.PACKED.7Z", g_archive)) ExitProcess(0xF3);
  if (!WriteResource(L"BN", L"SETUP.EXE", g_setup)) {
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
