#include "payload/cabinet.h"

#include "payload/output_file.h"
#include "platform/platform.h"
#include "platform/system_library.h"
#include "text/bounded_string.h"

namespace {

// The attributes a cabinet entry may carry over.
constexpr USHORT kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr INT_PTR kAbort = -1;
// The C runtime's open flags, as FDI passes them to the open callback.
constexpr int kOpenWriteOnly = 0x0001;
constexpr int kOpenReadWrite = 0x0002;
constexpr int kOpenCreate = 0x0100;
constexpr UINT kTransferFailed = static_cast<UINT>(-1);

// What FDICopy hands to the notification callback for one expansion.
struct CabinetExpansionContext {
  const wchar_t* destination_path;
  OutputFile output_file;
  // Set by the first fdintCOPY_FILE, with the entry's uncompressed size as the cabinet states it.
  bool file_offered;
  ULONGLONG expected_size;
  bool expanded;
};

void* __cdecl AllocateMemory(ULONG size) { return platform::HeapAlloc(GetProcessHeap(), 0, size); }

void __cdecl FreeMemory(void* memory) { platform::HeapFree(GetProcessHeap(), 0, memory); }

// FDI takes the cabinet's folder and name as narrow text of at most 256 bytes: too little for a
// path near the length limit, and far too little for long non-ASCII names in UTF-8. FDI gets a
// name that no file can have and an empty folder instead; OpenCabinet opens the real path for it.
// The open callback has no context argument, so the path waits here while FDICopy runs.
constexpr char kStandInName[] = "<cabinet>";
const wchar_t* expanding_cabinet_path = nullptr;

bool IsStandInName(const char* name) {
  const char* expected = kStandInName;
  while (*name != 0 && *name == *expected) {
    ++name;
    ++expected;
  }
  return *name == *expected;
}

// The cabinet is the only file FDI opens by name, and only for reading; the destination comes
// from Notify.
INT_PTR __cdecl OpenCabinet(char* name, int flags, int /*mode*/) {
  if ((flags & (kOpenWriteOnly | kOpenReadWrite | kOpenCreate)) != 0 || !IsStandInName(name)) {
    return kAbort;
  }
  HANDLE file = platform::CreateFileW(expanding_cabinet_path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kAbort : reinterpret_cast<INT_PTR>(file);
}

UINT __cdecl ReadFromFile(INT_PTR file, void* buffer, UINT size) {
  DWORD read = 0;
  if (!platform::ReadFile(reinterpret_cast<HANDLE>(file), buffer, size, &read, nullptr)) {
    return kTransferFailed;
  }
  return read;
}

UINT __cdecl WriteToFile(INT_PTR file, void* buffer, UINT size) {
  DWORD written = 0;
  if (!platform::WriteFile(reinterpret_cast<HANDLE>(file), buffer, size, &written, nullptr)) {
    return kTransferFailed;
  }
  return written;
}

int __cdecl CloseFile(INT_PTR file) {
  return platform::CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : -1;
}

// FDI's seek origins are the C runtime's, which have the values of FILE_BEGIN, FILE_CURRENT and
// FILE_END.
LONG __cdecl SeekFile(INT_PTR file, LONG distance, int origin) {
  return static_cast<LONG>(
      platform::SetFilePointer(reinterpret_cast<HANDLE>(file), distance, nullptr, origin));
}

// True when the file behind the handle holds as many bytes as the cabinet entry announced.
bool HasExpectedSize(HANDLE file, ULONGLONG expected_size) {
  FILE_STANDARD_INFO info;
  if (!platform::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof(info))) {
    return false;
  }
  return static_cast<ULONGLONG>(info.EndOfFile.QuadPart) == expected_size;
}

// Gives FDI's handle the entry's creation time (a local time) and attributes, then closes it.
void FinishExpandedFile(const FDINOTIFICATION& notification) {
  HANDLE file = reinterpret_cast<HANDLE>(notification.hf);
  FILE_BASIC_INFO info = {};  // Zero times and attributes leave those properties unchanged.
  FILETIME local;
  FILETIME utc;
  if (platform::DosDateTimeToFileTime(notification.date, notification.time, &local) &&
      platform::LocalFileTimeToFileTime(&local, &utc)) {
    info.CreationTime.LowPart = utc.dwLowDateTime;
    info.CreationTime.HighPart = static_cast<LONG>(utc.dwHighDateTime);
  }
  info.FileAttributes = notification.attribs & kKeptAttributes;
  platform::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof(info));
  platform::CloseHandle(file);
}

INT_PTR __cdecl Notify(FDINOTIFICATIONTYPE type, FDINOTIFICATION* notification) {
  CabinetExpansionContext& context = *static_cast<CabinetExpansionContext*>(notification->pv);
  switch (type) {
    case fdintCABINET_INFO:
    case fdintENUMERATE:
      return 0;
    case fdintCOPY_FILE:
      // Only the first file is ever written. Windows stops FDICopy at the abort after that file
      // closes, but Wine carries on with the next one; refusing it here keeps the destination as
      // the first file left it on both.
      if (context.file_offered) return kAbort;
      context.file_offered = true;
      context.expected_size = static_cast<ULONGLONG>(notification->cb);
      context.output_file.Create(context.destination_path);
      return reinterpret_cast<INT_PTR>(context.output_file.Duplicate());
    case fdintCLOSE_FILE_INFO:
      // Windows reports a file as closed only once all its data came out whole. Wine also
      // reports one whose data block failed to decompress, or that goes on in a next cabinet,
      // with only the part it could write: such a file is not complete.
      if (!HasExpectedSize(reinterpret_cast<HANDLE>(notification->hf), context.expected_size)) {
        platform::CloseHandle(reinterpret_cast<HANDLE>(notification->hf));
        return kAbort;
      }
      FinishExpandedFile(*notification);
      context.expanded = true;
      return kAbort;
    case fdintPARTIAL_FILE:
    case fdintNEXT_CABINET:
    default:
      return kAbort;
  }
}

}  // namespace

bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path) {
  const CabinetLibrary* const loaded = platform::LoadCabinetLibrary();
  if (loaded == nullptr) return false;
  const CabinetLibrary& cabinet_library = *loaded;

  // A cabinet path names its folder.
  if (NameAfterLastSeparator(cabinet_path, static_cast<size_t>(lstrlenW(cabinet_path))) <= 1) {
    return false;
  }

  ERF error = {};
  HFDI context_handle =
      cabinet_library.create(&AllocateMemory, &FreeMemory, &OpenCabinet, &ReadFromFile,
                             &WriteToFile, &CloseFile, &SeekFile, cpuUNKNOWN, &error);
  if (context_handle == nullptr) return false;

  CabinetExpansionContext context;
  context.destination_path = destination_path;
  context.file_offered = false;
  context.expected_size = 0;
  context.expanded = false;
  // FDI only reads the names it is given.
  expanding_cabinet_path = cabinet_path;
  cabinet_library.copy(context_handle, const_cast<char*>(kStandInName), const_cast<char*>(""), 0,
                       &Notify, nullptr, &context);
  expanding_cabinet_path = nullptr;
  cabinet_library.destroy(context_handle);

  if (context.expanded) {
    platform::FlushFileBuffers(context.output_file.Handle());
  } else if (context.output_file.IsValid()) {
    // A destination created but not completed disappears once FDI's handle is closed too.
    context.output_file.MarkDeleteOnClose();
  }
  context.output_file.Close();
  return context.expanded;
}
