#pragma once

#include <windows.h>
#include <stdint.h>

#include "payload/output_file.h"
#include "text/bounded_string.h"

// Receives each string-named resource of one type with its mapped bytes; answers true to go on.
// Dispatched through a function pointer set at run time rather than a virtual function: a vtable
// holds absolute addresses, and those alone would give the image a relocation section.
class ResourceVisitor {
 public:
  bool Visit(const wchar_t* name, const MemoryBlock& block) { return visit_(*this, name, block); }

 protected:
  using VisitFunction = bool (*)(ResourceVisitor& visitor, const wchar_t* name,
                                 const MemoryBlock& block);
  explicit ResourceVisitor(VisitFunction visit) : visit_(visit) {}
  ~ResourceVisitor() = default;

 private:
  VisitFunction visit_;
};

// The base of a concrete visitor: Visit calls the derived class's VisitResource.
template <typename Derived>
class ResourceVisitorFor : public ResourceVisitor {
 protected:
  ResourceVisitorFor() : ResourceVisitor(&Dispatch) {}

 private:
  static bool Dispatch(ResourceVisitor& visitor, const wchar_t* name, const MemoryBlock& block) {
    return static_cast<Derived&>(visitor).VisitResource(name, block);
  }
};

// What the payload scan of the module found so far. It refers to buffers owned by the caller; a
// block counts as found when its size is not 0, and each block is set at most once.
class PayloadScan final : public ResourceVisitorFor<PayloadScan> {
 public:
  PayloadScan(HMODULE module, PathBuffer& archive_name, MemoryBlock& archive_block,
              PathBuffer& setup_name, MemoryBlock& setup_block, DWORD& error)
      : module(module),
        archive_name(archive_name),
        archive_block(archive_block),
        setup_name(setup_name),
        setup_block(setup_block),
        error(error) {}

  bool VisitResource(const wchar_t* name, const MemoryBlock& block);

  // Whose resource section every block must lie in (see LiesInResourceSection).
  HMODULE module;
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
// scan with an error recorded: ERROR_INVALID_DATA for bytes outside the scan module's resource
// section, for a name that is no plain file name (IsPlainFileName) and for a name with neither
// prefix; ERROR_TOO_MANY_NAMES for a second resource of a kind; ERROR_FILENAME_EXCED_RANGE for a
// name that does not fit a PathBuffer.
bool ClassifyPayloadResource(PayloadScan& scan, const wchar_t* name, const MemoryBlock& block);
