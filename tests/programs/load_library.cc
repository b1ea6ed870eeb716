// load_library.exe <path>
//
// Loads the library at <path> as the installer loads the cabinet library, and exits with 0 when
// it loaded, 1 when it did not. Lets a test show that a library it planted would run if loaded.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr ? 0 : 1;
}
