// Fuzzes the readers of a drive's system parameter page and loader-block pages: the tool's parse of
// the page into one port's records, the loader map, the loader-block tag and page map, and the
// simulated firmware's own check of the page. The input is the page, copied to exactly its length,
// so that a read past a short page is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "drivesim/ParamCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<u8> page(data, data + size);
    const std::span<const u8> view(page.data(), page.size());

    // Parse into a port's own copies, started as a run starts them.
    _PortSysRecords& r = LoadPortSysRecords(0);
    _AP_Instance inst{};
    const _AP_FlashSet before = r.FlashSet;
    if (!Parse_SYS_FW_Param(inst, r.FlashSet, r.FwSet, r.FwFunc, r.Flash, view)) {
        // A refused page leaves the geometry as it was.
        if (std::memcmp(&before, &r.FlashSet, sizeof before) != 0) __builtin_trap();
    } else {
        // An accepted page never gives a geometry the tool cannot address.
        const _AP_FlashSet& fs = r.FlashSet;
        if (fs.ucChannel < 1 || fs.ucChannel > 4 || fs.ucBankNum < 1 || fs.ucBankNum > 16) __builtin_trap();
    }

    if (Get_LoaderBlockNo(inst, view)) {
        for (u16 b : inst.aLoaderBlockNo)
            if (b != kNoLoaderBlockNo && b > 3) __builtin_trap();
    } else if (inst.aLoaderBlockNo[0] != kNoLoaderBlockNo || inst.aLoaderBlockNo[1] != kNoLoaderBlockNo) {
        __builtin_trap();
    }

    IsValidLoaderPage(view, r.FwFunc);
    Get_PageMap(r.FlashSet, view);
    Parse_SysPage_Ext(&r, view);

    // The drive's side reads the same page when it boots.
    drivesim::CheckSysParamPage(view);
    return 0;
}
