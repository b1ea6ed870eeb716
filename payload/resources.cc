#include "payload/resources.h"

#include "platform/loaded_image.h"
#include "platform/platform.h"
#include "text/file_name.h"

namespace {

BOOL CALLBACK VisitResourceName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  if (IS_INTRESOURCE(name)) return FALSE;
  HRSRC resource = platform::FindResourceW(module, name, type);
  if (resource == nullptr) return FALSE;
  DWORD size = platform::SizeofResource(module, resource);
  if (size == 0) return FALSE;
  HGLOBAL loaded = platform::LoadResource(module, resource);
  if (loaded == nullptr) return FALSE;
  const void* data = platform::LockResource(loaded);
  if (data == nullptr) return FALSE;
  MemoryBlock block;
  block.data = data;
  block.size = size;
  return reinterpret_cast<ResourceVisitor*>(context)->Visit(name, block) ? TRUE : FALSE;
}

// Stores one found resource in its slot, refusing a second one and a name too long for a path.
bool TakeResource(PathBuffer& slot_name, MemoryBlock& slot_block, DWORD& error, const wchar_t* name,
                  const MemoryBlock& block) {
  if (slot_block.size != 0) {
    error = ERROR_TOO_MANY_NAMES;
    return false;
  }
  if (!AssignString(slot_name, name)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  slot_block = block;
  return true;
}

}  // namespace

bool PayloadScan::VisitResource(const wchar_t* name, const MemoryBlock& block) {
  return ClassifyPayloadResource(*this, name, block);
}

bool EnumerateNamedResources(ResourceVisitor& visitor, HMODULE module, const wchar_t* type) {
  return platform::EnumResourceNamesW(module, type, &VisitResourceName,
                                      reinterpret_cast<LONG_PTR>(&visitor)) != FALSE;
}

bool ClassifyPayloadResource(PayloadScan& scan, const wchar_t* name, const MemoryBlock& block) {
  const bool is_archive = StartsWithIgnoringCase(name, L"browser");
  // Bytes from elsewhere in the process are not the package's, and a name that leads out of the
  // scratch directory would be written where no package may write.
  if (!LiesInResourceSection(scan.module, block.data, block.size) || !IsPlainFileName(name) ||
      (!is_archive && !StartsWithIgnoringCase(name, L"setup"))) {
    scan.error = ERROR_INVALID_DATA;
    return false;
  }
  return TakeResource(is_archive ? scan.archive_name : scan.setup_name,
                      is_archive ? scan.archive_block : scan.setup_block, scan.error, name, block);
}
