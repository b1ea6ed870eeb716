// bench_setup.exe: the setup program that every contender in benchmarks/installers starts.
//
// It checks that the archive named by --install-archive="A" or --uncompressed-archive="A" is
// there with the size given in BENCH_ARCHIVE_BYTES, so that a contender that skips or cuts the
// copy fails instead of looking fast. With BENCH_SETUP_HOLD=<directory> (a Windows path) it
// then creates <directory>\started and waits until <directory>\go exists: the memory sampler
// reads the installer's memory while the installer waits for setup, then lets setup finish.
//
// Exit code 0 when all is well; 2: no archive switch; 3: archive missing or of another size;
// 4: the hold files cannot be made or the wait timed out.
//
// Freestanding (kernel32 only), so that its own start costs as little as a process can: the
// benchmark measures the installers, not this program.
#include <windows.h>

void* memset(void* target, int value, size_t count) {
  volatile unsigned char* bytes = (volatile unsigned char*)target;
  while (count--) *bytes++ = (unsigned char)value;
  return target;
}

static WCHAR g_path[32768];
static WCHAR g_value[64];

static const WCHAR* Find(const WCHAR* text, const WCHAR* pattern) {
  for (; *text; ++text) {
    const WCHAR* a = text;
    const WCHAR* b = pattern;
    while (*b && *a == *b) ++a, ++b;
    if (!*b) return text;
  }
  return 0;
}

static DWORD Length(const WCHAR* text) {
  DWORD length = 0;
  while (text[length]) ++length;
  return length;
}

// Copies the quoted value after the switch into g_path; 0 when the switch is absent.
static int ArchivePath(const WCHAR* command_line) {
  static const WCHAR* const kSwitches[] = {L"--install-archive=\"", L"--uncompressed-archive=\""};
  for (int i = 0; i < 2; ++i) {
    const WCHAR* start = Find(command_line, kSwitches[i]);
    if (!start) continue;
    start += Length(kSwitches[i]);
    DWORD n = 0;
    while (start[n] && start[n] != L'"' && n + 1 < 32768) g_path[n] = start[n], ++n;
    g_path[n] = 0;
    return start[n] == L'"';
  }
  return 0;
}

static int ArchiveHasExpectedSize(void) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(g_path, GetFileExInfoStandard, &data)) return 0;
  DWORD length = GetEnvironmentVariableW(L"BENCH_ARCHIVE_BYTES", g_value, 64);
  if (length == 0 || length >= 64) return 1;  // No size given: existing is enough.
  unsigned long long expected = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (g_value[i] < L'0' || g_value[i] > L'9') return 0;
    expected = expected * 10 + (g_value[i] - L'0');
  }
  unsigned long long size = ((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
  return size == expected;
}

// Appends name to the hold directory in g_path.
static int HoldPath(const WCHAR* name) {
  DWORD length = GetEnvironmentVariableW(L"BENCH_SETUP_HOLD", g_path, 32000);
  if (length == 0 || length >= 32000) return 0;
  g_path[length++] = L'\\';
  for (DWORD i = 0; name[i]; ++i) g_path[length++] = name[i];
  g_path[length] = 0;
  return 1;
}

static int Hold(void) {
  if (GetEnvironmentVariableW(L"BENCH_SETUP_HOLD", g_value, 1) == 0) return 1;
  if (!HoldPath(L"started")) return 0;
  HANDLE file = CreateFileW(g_path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (file == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(file);
  if (!HoldPath(L"go")) return 0;
  // Bounded: a sampler that died must not leave the benchmark hanging.
  for (int waited = 0; waited < 60000; waited += 2) {
    if (GetFileAttributesW(g_path) != INVALID_FILE_ATTRIBUTES) return 1;
    Sleep(2);
  }
  return 0;
}

void BenchSetupEntry(void) {
  if (!ArchivePath(GetCommandLineW())) ExitProcess(2);
  if (!ArchiveHasExpectedSize()) ExitProcess(3);
  ExitProcess(Hold() ? 0 : 4);
}
