#pragma once

#include <windows.h>
#include <stdint.h>

#include "payload/output_file.h"
#include "text/bounded_string.h"

// Receives each string-named resource of one type with its mapped bytes; answers true to go on.
class ResourceVisitor {
 public:
  virtual bool Visit(const wchar_t* name, const MemoryBlock& block) = 0;

 protected:
  // Never deleted through this interface, so no virtual destructor (it would need operator
  // delete in the freestanding program).
  ~ResourceVisitor() = default;
};

// What the payload scan found so far. It refers to buffers owned by the caller; a block counts as
// found when its size is not 0, and each block is set at most once.
class PayloadScan final : public ResourceVisitor {
 public:
  PayloadScan(PathBuffer& archive_name, MemoryBlock& archive_block, PathBuffer& setup_name,
              MemoryBlock& setup_block, DWORD& error)
      : archive_name(archive_name),
        archive_block(archive_block),
        setup_name(setup_name),
        setup_block(setup_block),
        error(error) {}

  bool Visit(const wchar_t* name, const MemoryBlock& block) override;

  PathBuffer& archive_name;
  MemoryBlock& archive_block;
  PathBuffer& setup_name;
  MemoryBlock& setup_block;
  DWORD& error;
};

// Hands every resource of the type to the visitor in the platform's order. An integer-identified,
// missing, empty or unloadable resource silently ends the enumeration. Returns the platform
// enumeration's result.
bool EnumerateNamedResources(ResourceVisitor& visitor, HMODULE module, const wchar_t* type);

// Sorts one resource into the archive ("browser…") or the setup ("setup…") slot. False ends the
// scan with an error recorded: 68 for a second resource of a kind, 206 for a name that does not
// fit a PathBuffer, 13 for any other name.
bool ClassifyPayloadResource(PayloadScan& scan, const wchar_t* name, const MemoryBlock& block);
