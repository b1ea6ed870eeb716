// floor_start.exe SETUP ARCHIVE: the least a bootstrap installer process can do besides copying
// bytes. It starts SETUP as the installer starts a setup program (the same flags, the command
// line "SETUP" --install-archive="ARCHIVE", the caller's current directory), waits for it and
// exits with its exit code.
// benchmarks/installers runs it under Wine for the floor's two process starts. Freestanding
// (kernel32 only) like the installer; its arguments are paths, which hold no double quotes.
// Its own failures exit with 0xF1 (arguments), 0xF2 (start) and 0xF3 (exit code), values
// that keep their low byte, all that a Linux parent sees.
#include <windows.h>

void* memset(void* target, int value, size_t count) {
  volatile unsigned char* bytes = (volatile unsigned char*)target;
  while (count--) *bytes++ = (unsigned char)value;
  return target;
}

static WCHAR g_setup[32768];
static WCHAR g_command_line[32768];

// Copies the next argument, quoted or not, into out; returns the text after it.
static const WCHAR* NextArgument(const WCHAR* text, WCHAR* out) {
  while (*text == L' ' || *text == L'\t') ++text;
  int quoted = 0;
  DWORD n = 0;
  for (; *text; ++text) {
    if (*text == L'"') {
      quoted = !quoted;
    } else if (!quoted && (*text == L' ' || *text == L'\t')) {
      break;
    } else if (out && n + 1 < 32768) {
      out[n++] = *text;
    }
  }
  if (out) out[n] = 0;
  return text;
}

static DWORD Append(DWORD at, const WCHAR* text) {
  while (*text && at + 1 < 32768) g_command_line[at++] = *text++;
  g_command_line[at] = 0;
  return at;
}

void FloorStartEntry(void) {
  static WCHAR archive[32768];
  const WCHAR* rest = NextArgument(GetCommandLineW(), 0);
  rest = NextArgument(rest, g_setup);
  NextArgument(rest, archive);
  if (!g_setup[0] || !archive[0]) ExitProcess(0xF1);
  DWORD at = Append(0, L"\"");
  at = Append(at, g_setup);
  at = Append(at, L"\" --install-archive=\"");
  at = Append(at, archive);
  Append(at, L"\"");

  STARTUPINFOW startup;
  memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(g_setup, g_command_line, 0, 0, FALSE, CREATE_NO_WINDOW, 0, 0, &startup,
                      &process)) {
    ExitProcess(0xF2);
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0xF3;
  GetExitCodeProcess(process.hProcess, &code);
  ExitProcess(code);
}
