#include "KQLib/access/SysParamParse.h"

#include <cstring>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/access/V_AccessDiag.h"

_PortSysRecords PortSysRecords[kMaxPorts];

namespace {

constexpr char kLdbkBlocksTag[16] = "LDBK BLOCKS V00";
constexpr char kLdbkConfigTag[16] = "LDBK CONFIG V00";
constexpr size_t kLoaderMapPos = SYS_DPD_PARAM_START + offsetof(_DPD_PARAM_SYS, ldrblk);

bool GeometryPlausible(const _SYS_GEOMETRY& g) {
    return g.ucChannel >= 1 && g.ucChannel <= 4 && g.ucBankNum >= 1 && g.ucBankNum <= 16 && g.ucLunNum >= 1 &&
           (g.ucPlanes == 1 || g.ucPlanes == 2 || g.ucPlanes == 4) && g.wBlocks && g.wPages && g.wPageSizeKB;
}

}  // namespace

_PortSysRecords& LoadPortSysRecords(u8 port) {
    _PortSysRecords& r = PortSysRecords[port % kMaxPorts];
    r.FlashSet = AP_FlashSet;
    r.Flash = AP_Flash;
    r.FwSet = AP_FwSet;
    r.FwFunc = AP_FwFunc;
    return r;
}

bool Parse_SYS_FW_Param(_AP_Instance&, _AP_FlashSet& fs, _AP_FwSet& fw, _AP_FwFunc& func, _AP_Flash& flash,
                        std::span<const u8> page) {
    if (page.size() < kSysParamPageMinBytes) {
        DebugLogPrint("Parse_SYS_FW_Param: a page of %zu bytes is no system parameter page\n", page.size());
        return false;
    }
    _SYS_GEOMETRY g;
    _DPD_PARAM_SYS b;
    std::memcpy(&g, page.data() + SYS_GEOMETRY_START, sizeof g);
    std::memcpy(&b, page.data() + SYS_DPD_PARAM_START, sizeof b);
    if (!GeometryPlausible(g)) {
        DebugLogPrint("Parse_SYS_FW_Param: the page's geometry (CH %d, BK %d, LUN %d, plane %d) is refused\n",
                      g.ucChannel, g.ucBankNum, g.ucLunNum, g.ucPlanes);
        return false;
    }

    fs.ucVendor = g.ucVendor;
    fs.ucCellType = g.ucCellType;
    fs.wBlocks = g.wBlocks;
    fs.wPages = g.wPages;
    fs.wPageSizeKB = g.wPageSizeKB;
    fs.ucLunNum = g.ucLunNum;
    fs.ucPlanes = g.ucPlanes;
    fs.ucEccMode = g.ucEccMode;
    fs.ucFlashCfg = g.ucFlashCfg;
    fs.ucChannel = g.ucChannel;
    fs.ucBankNum = g.ucBankNum;
    fs.ucCENum = g.ucCENum;
    fw.DefPercentage = g.wDefPercentage;

    switch (fs.ucEccMode) {
        case 0:
            fw.LDPCRate1ReadEmptyThreshold = b.wldpc_Read_Empty_Threshold;
            break;
        case 1:
            fw.LDPCRate2ReadEmptyThreshold = b.wldpc_Read_Empty_Threshold;
            break;
        case 2:
            fw.LDPCRate3ReadEmptyThreshold = b.wldpc_Read_Empty_Threshold;
            break;
        case 3:
            fw.LDPCRate4ReadEmptyThreshold = b.wldpc_Read_Empty_Threshold;
            break;
        default:
            break;
    }
    flash.wCEExtendBlock = b.wCEExtendBlock;
    fw.ResPercentage = b.wRsvdRate;

    for (int k = 0; k < 32; ++k)
        if (k != kFunction0KeptSwitch) func.bSwitch[k] = (b.dwfunction_0 >> k) & 1;
    for (size_t bit = 0; bit < sizeof kFunction1Switches; ++bit)
        func.bSwitch[kFunction1Switches[bit]] = (b.dwfunction_1 >> bit) & 1;

    std::memcpy(flash.FwBankSet, b.Bank_rmp, sizeof flash.FwBankSet);
    std::memcpy(flash.FwChannelSet, b.Ch_rmp, sizeof flash.FwChannelSet);
    std::memcpy(fw.ucFwInfo, page.data() + SYS_FW_INFO_START, SYS_FW_INFO_SIZE);

    if (std::memcmp(fw.ucFwInfo + kFwInfoControllerPos, kControllerName, 6) == 0) {
        func.bSwitch[55] = 0;
        func.bSwitch[56] = 0;
        std::memcpy(func.LdbkBlocksTag, kLdbkBlocksTag, sizeof func.LdbkBlocksTag);
        std::memcpy(func.LdbkConfigTag, kLdbkConfigTag, sizeof func.LdbkConfigTag);
    }
    return true;
}

bool Get_LoaderBlockNo(_AP_Instance& inst, std::span<const u8> page) {
    inst.aLoaderBlockNo[0] = kNoLoaderBlockNo;
    inst.aLoaderBlockNo[1] = kNoLoaderBlockNo;
    if (page.size() <= kLoaderMapPos) return false;
    const u8 map = page[kLoaderMapPos];
    int n = 0;
    for (u16 k = 0; k < 4 && n < 2; ++k)
        if (map & (1u << k)) inst.aLoaderBlockNo[n++] = k;
    return true;
}

bool IsValidLoaderPage(std::span<const u8> page, const _AP_FwFunc& func) {
    return page.size() >= sizeof func.LdbkBlocksTag &&
           std::memcmp(page.data(), func.LdbkBlocksTag, sizeof func.LdbkBlocksTag) == 0;
}

bool Get_PageMap(_AP_FlashSet& fs, std::span<const u8> page) {
    if (page.size() < kLoaderPageMapPos + sizeof fs.wPageMap) return false;
    std::memcpy(fs.wPageMap, page.data() + kLoaderPageMapPos, sizeof fs.wPageMap);
    return true;
}

void Parse_SysPage_Ext(void*, std::span<const u8>) {}

bool Clear_ErrorCount(u8 port) {
    std::vector<u8> log(6400);
    VA_GDP_GetErrorLog(port, log.data());
    DebugLogPrint("Clear Error Count=%d\n", log[0]);
    return true;
}
