/*
 * Default slot-to-page lookup for page sources; slots outside 0 to 127 give 0.
 */
#include "KQLib/results/ResultPageSource.h"

#include "KQLib/records/AP_FlashSet.h"

namespace results {

u16 ResultPageSource::PhysicalPage(int slot) const {
    return slot >= 0 && slot < 128 ? AP_FlashSet.wPageMap[slot] : 0;
}

}  // namespace results
