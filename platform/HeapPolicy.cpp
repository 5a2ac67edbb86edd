#include "platform/HeapPolicy.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepFreedHeapForReuse() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);  // buffers below 32 MB come from the heap, not own mappings
        mallopt(M_TRIM_THRESHOLD, 1 << 30);   // a freed heap top is kept
        mallopt(M_TOP_PAD, 16 << 20);         // the heap grows in steps of 16 MB
    });
#endif
}

}  // namespace platform
