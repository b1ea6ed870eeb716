#pragma once

#include "payload/output_file.h"

// True exactly when the cabinet in the block has a header that the system cabinet library can
// expand the first file from without reading past what the header declares: the signature "MSCF";
// a cabinet size no larger than the block; at least one folder and one file; no continuation from
// a previous or into a next cabinet; the folder table (with its reserved fields, when the header
// says they are present) and the file entries, each at least its fixed part and a terminator,
// inside the declared size and in that order; and a first file whose folder is one of the
// folders. The library itself has been seen to read unmapped memory for a cabinet with no folder
// and to take a file whose folder is out of range from another folder.
bool HasSoundCabinetHeader(const MemoryBlock& cabinet);
