// hold_file.exe <path> <share-mode> <ready-event> <release-event>
//
// Opens an existing file or directory with the given share mode (decimal or 0x hex), signals the
// named ready event, then keeps the handle until the release event is signalled (or a minute has
// passed, so that a test that failed early leaves nothing running). Exit codes: 0 released,
// 1 bad arguments, 2 the open failed, 3 the ready event could not be signalled.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 1;
  const DWORD share = static_cast<DWORD>(wcstoul(argv[2], nullptr, 0));
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
  if (release == nullptr) return 1;

  HANDLE file = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;

  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (ready == nullptr || !SetEvent(ready)) return 3;
  CloseHandle(ready);

  constexpr DWORD kLastResortMilliseconds = 60000;
  WaitForSingleObject(release, kLastResortMilliseconds);
  CloseHandle(release);
  CloseHandle(file);
  return 0;
}
