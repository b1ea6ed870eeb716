/*
 * Turns a module's resources into files on disk in three stages: one scan over the payload types,
 * checks on what it found, then the writes. The scan object refers to the locals of the extraction
 * function, so each enumeration adds to what the earlier ones found, and the shared error value
 * ends the loop. Nothing touches the disk until both resources are found; the archive is then
 * written before setup.
 */
#include "payload/extraction.h"

#include "payload/cabinet.h"
#include "payload/cabinet_header.h"
#include "payload/output_file.h"
#include "payload/resources.h"
#include "scratch/removal.h"

namespace {

// A failed write leaves no file of its own behind, so its path is dropped from the final removal:
// whatever stands under that name now, a planted file or link included, is not the run's to
// delete.
ExitStatus ForgetUnwritten(PathBuffer& path, ExitStatus status) {
  path.Clear();
  return status;
}

}  // namespace

ExitStatus ExtractPayload(HMODULE module, const wchar_t* scratch_directory, PathBuffer& setup_path,
                          ResourceTypeBuffer& setup_type, PathBuffer& archive_path,
                          ResourceTypeBuffer& archive_type, int32_t& max_removal_attempts) {
  PathBuffer archive_name;
  MemoryBlock archive_block;
  PathBuffer setup_name;
  MemoryBlock setup_block;
  DWORD error = 0;
  PayloadScan scan(module, archive_name, archive_block, setup_name, setup_block, error);

  for (const wchar_t* type : kPayloadTypes) {
    EnumerateNamedResources(scan, module, type);
    // The return value is dropped, since a type with no resources makes the enumeration report
    // failure too and that is normal here. A resource the visitor refused shows only in error.
    if (error != 0) {
      // The archive's type is set only after a scan without an error. With the archive in B7, an
      // error during BL is charged to setup, but an error during B7 itself is charged to the
      // archive, even if the archive was already found.
      return ExitStatus(
          BoundedLength(archive_type) != 0 ? SETUP_EXTRACTION_FAILED : ARCHIVE_EXTRACTION_FAILED,
          error);
    }
    if (BoundedLength(archive_type) == 0 && archive_block.size != 0) {
      AssignString(archive_type, type);
    }
    if (BoundedLength(setup_type) == 0 && setup_block.size != 0) {
      AssignString(setup_type, type);
    }
  }
  if (archive_block.size == 0) return ExitStatus(ARCHIVE_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND);
  if (setup_block.size == 0) return ExitStatus(SETUP_EXTRACTION_FAILED, ERROR_FILE_NOT_FOUND);
  // A cabinet the library would misread is refused before anything is written.
  const bool setup_is_cabinet = IsPayloadType(setup_type, kTypeBL);
  if (setup_is_cabinet && !HasSoundCabinetHeader(setup_block)) {
    return ExitStatus(SETUP_EXTRACTION_FAILED, ERROR_INVALID_DATA);
  }

  if (!JoinPath(archive_path, scratch_directory, archive_name.Data())) {
    return ExitStatus(PATH_TOO_LONG, 0);
  }
  if (!WriteBlockToFile(archive_block, archive_path.Data())) {
    return ForgetUnwritten(archive_path, ExitStatus(ARCHIVE_EXTRACTION_FAILED, GetLastError()));
  }

  const bool setup_is_program = IsPayloadType(setup_type, kTypeBN);
  if (!JoinPath(setup_path, scratch_directory,
                setup_is_program ? kSetupProgramName : setup_name.Data())) {
    return ExitStatus(PATH_TOO_LONG, 0);
  }
  if (!WriteBlockToFile(setup_block, setup_path.Data())) {
    return ForgetUnwritten(setup_path, ExitStatus(SETUP_WRITE_FAILED, GetLastError()));
  }
  if (!setup_is_cabinet) return ExitStatus(SUCCESS, 0);

  PathBuffer expanded_path;
  if (!JoinPath(expanded_path, scratch_directory, kSetupProgramName)) {
    return ExitStatus(PATH_TOO_LONG, 0);
  }
  const bool expanded = ExpandCabinet(setup_path.Data(), expanded_path.Data());
  // Comes before the result is tested, so that removal of the cabinet is attempted whether or not
  // it expanded.
  RemoveAndRaiseMaximum(setup_path.Data(), max_removal_attempts);
  if (!expanded) return ForgetUnwritten(setup_path, ExitStatus(SETUP_EXTRACTION_FAILED, 0));
  AssignString(setup_path, expanded_path.Data());
  return ExitStatus(SUCCESS, 0);
}
