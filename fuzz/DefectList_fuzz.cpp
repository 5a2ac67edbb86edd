// Fuzzes the defect list file ("ZV_DEF_LIST.log") with any content, and the steps that build a
// drive's defect records from the list it gives. A list that loads stays within one page and the
// list's room and ends at its terminator; a list that does not load is left empty.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/images/V_RemapList.h"
#include "platform/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static platform::VirtualClock clock;
    platform::SetClock(&clock);
    auto m = std::make_unique<_VectorInfo>();
    if (!fuzzsupport::MakeEnv(data[0], m->env)) return 0;
    m->env.geo.SectorPerPage = static_cast<u8>(1 + (data[1] & 0x07));  // 127 to 1,023 entries a page
    m->env.programFolder = fuzzsupport::TempFolder();
    // The list's room: sometimes less than a page, so that both limits are reached.
    const size_t room = data[1] & 0x80 ? 2048 : 2 + (data[1] >> 3);
    std::vector<u32> words(room + 2, 0xEEEEEEEE);
    BadList list(words.data(), room);

    fuzzsupport::WriteTempFile("ZV_DEF_LIST.log", data + 2, size - 2);
    const bool loaded = vRM_LoadDefListFile(m->env, list);
    if (words[room] != 0xEEEEEEEE || words[room + 1] != 0xEEEEEEEE) __builtin_trap();
    if (!loaded) {
        if (list.Count() != 0) __builtin_trap();
        return 0;
    }
    const size_t count = list.Count();
    if (count > list.Capacity() || count > m->env.geo.PageEntries()) __builtin_trap();
    if (count < list.Capacity() && list[count] != 0) __builtin_trap();

    vRM_MergeBadList(list);
    vRM_BuildDefRecords(list, *m);
    vRM_InitSbuInfo(*m);
    vRM_InitExtSbuInfo(*m);
    vRM_ClearVectorInfo(*m);
    return 0;
}
