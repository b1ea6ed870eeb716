#include <windows.h>

#include "installer/run.h"
#include "platform/system_library.h"

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 LoadConfiguration() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 configuration = {};
  configuration.Size = sizeof(configuration);
  // Called Reserved1 in the toolchain's header, DependentLoadFlags in the platform's.
  configuration.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return configuration;
}

}  // namespace

// The image's load configuration, all zero but its size and the search for the libraries the
// image imports: Windows 10 and later take those from the system directory alone, before the
// entry point runs. No cookie and no guard tables: the loader would write a cookie wherever a
// non-zero address points. The linker does not point the image's directory at it; the build and
// the package builder do that after the link, finding it where cmake/installer.ld puts it, first
// in the read-only data.
// clang-format off
extern "C" [[gnu::externally_visible, gnu::used, gnu::section(".load_config")]]
constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = LoadConfiguration();
// clang-format on
static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) == 0x70, "the size the build expects");

// The process entry point; there is no C runtime start-up before it. Visible to the linker although
// the installer is compiled as a whole program, in which nothing calls it.
extern "C" __attribute__((externally_visible)) void InstallerEntry() {
  // Before anything can load a library by bare name. Where the call is missing, the run goes on:
  // the installer loads every library it needs by its full path anyway.
  RestrictLibrarySearchToSystemDirectory();
  ExitStatus status = RunInstaller(GetModuleHandleW(nullptr));
  ExitProcess(status.exit_code);
}
