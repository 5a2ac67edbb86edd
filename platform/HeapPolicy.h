// How the process heap treats what the port workers free.
#pragma once

namespace platform {

// Keeps freed heap memory in the process for the next buffer instead of handing it back to the
// system: a port's steps take and free buffers of up to a few MB over and over, and with many
// ports running, each new page costs a page fault and each unmapped buffer interrupts every
// processor that runs another port. The peak the process reaches stays resident. Once per process;
// no effect where the C library has no such settings.
void KeepFreedHeapForReuse();

}  // namespace platform
