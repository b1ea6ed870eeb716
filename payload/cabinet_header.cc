#include "payload/cabinet_header.h"

#include <stdint.h>

namespace {

// The cabinet format's header: fixed fields, then (when flagged) the sizes of the reserved areas
// and the header's own reserved area, then the folder entries; the file entries begin where the
// header says.
constexpr uint64_t kFixedHeaderSize = 36;
constexpr uint64_t kReserveSizesSize = 4;
constexpr uint64_t kFolderEntrySize = 8;
// A file entry's fixed fields and the shortest name, its terminator alone.
constexpr uint64_t kShortestFileEntrySize = 16 + 1;
constexpr uint32_t kSignature = 0x4643534D;  // "MSCF"
constexpr uint16_t kPreviousCabinet = 0x1;
constexpr uint16_t kNextCabinet = 0x2;
constexpr uint16_t kReservePresent = 0x4;

// The format is little-endian, as the processor is.
template <typename Field>
uint64_t Read(const BYTE* bytes, uint64_t offset) {
  Field value;
  __builtin_memcpy(&value, bytes + offset, sizeof(value));
  return value;
}

}  // namespace

bool HasSoundCabinetHeader(const MemoryBlock& cabinet) {
  const auto* bytes = static_cast<const BYTE*>(cabinet.data);
  if (cabinet.size < kFixedHeaderSize + kReserveSizesSize) return false;
  // Every offset below is checked against the declared size, which lies inside the block.
  const uint64_t declared_size = Read<uint32_t>(bytes, 8);
  const uint64_t folders = Read<uint16_t>(bytes, 26);
  const uint64_t files = Read<uint16_t>(bytes, 28);
  const uint64_t flags = Read<uint16_t>(bytes, 30);
  if (Read<uint32_t>(bytes, 0) != kSignature || declared_size > cabinet.size || folders == 0 ||
      files == 0 || (flags & (kPreviousCabinet | kNextCabinet)) != 0) {
    return false;
  }
  uint64_t folder_table = kFixedHeaderSize;
  uint64_t folder_entry_size = kFolderEntrySize;
  if ((flags & kReservePresent) != 0) {
    folder_table += kReserveSizesSize + Read<uint16_t>(bytes, 36);
    folder_entry_size += bytes[38];
  }
  const uint64_t file_table = Read<uint32_t>(bytes, 16);
  if (file_table < folder_table + folders * folder_entry_size ||
      file_table + files * kShortestFileEntrySize > declared_size) {
    return false;
  }
  return Read<uint16_t>(bytes, file_table + 8) < folders;
}
