// Execute's SORT-mode load of the sorting program: the file the firmware-file check chose is read
// into the process-wide RDT image buffer and composed there (die map, decoder tables, microcode),
// so that the sorting download copies it per port. The facts come back for Execute's checks,
// which refuse the run, with a log line only, when the file cannot be opened, is larger than the
// buffer or is not an RDT program. User-interface thread only, while no port's work runs.
#pragma once

#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/ExecuteChecks.h"

// Fills buffer with 0x66, reads the file at path over it and composes the image in place. A file
// larger than the buffer is not read. An image that cannot be composed is filled with 0x66
// again, so that nothing of it is taken for an RDT program.
RdtImageFacts LoadRdtImage(const std::string& path, std::span<u8> buffer);
