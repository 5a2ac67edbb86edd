/*
 * Turns the tool mode and its sorting and QC settings into an ordered list of item numbers, and
 * answers the other questions from that list. ModeTestItems builds it; RunRunsAStep and
 * RunTestItemsOf walk it and look up each item's byte in TestItemEnable. Nothing is cached, so
 * calls about the same run need the same records and the same rewrite flag to agree.
 */
#include "KQLib/run/TestItemList.h"

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/run/ErrorItems.h"

namespace {

constexpr u8 kSortClassic = 0;
constexpr u8 kSortConnect = 1;
constexpr u8 kSortSpi = 6;

std::vector<int> SortItems(const _AP_RDT_Param& rdt, bool rewrite) {
    // Fenmora-rewrite knows only Classic and SATA Connect.
    const u8 mode =
        rewrite ? (rdt.RunSortingMode == kSortConnect ? kSortConnect : kSortClassic) : rdt.RunSortingMode;
    // Reached only without rewrite, because the choice above turns every mode but Connect into
    // Classic: RunSortingMode 6 gives these two items, but with rewrite it gives the four Classic
    // ones.
    if (mode == kSortSpi) return {kItemModuleTest, kItemDownload};
    std::vector<int> items = {kItemModuleTest, kItemEraseAllBlocks, kItemDownload};
    // RDTStop matters only in Connect. With RDTStop 0 and no rewrite nothing is added below, and
    // the list ends at the download with three items.
    const bool link = mode == kSortConnect && rdt.RDTStop == 0;
    if (!link)
        items.push_back(kItemCheckRdtFw);
    else if (rewrite)
        items.push_back(kItemSortLink);
    return items;
}

std::vector<int> QcItems(const _AP_INIState& s) {
    std::vector<int> items = {kItemModelNumber, kItemFirmwareVersion, kItemIdemaCapacity, kItemSerialNumber,
                              kItemWwn,         kItemRwPartial,       kItemRwPercentage,  kItemWriteFull,
                              kItemRwFull,      kItemTemperature,     kItemSataSpeed};
    if (s.EnPPID) items.push_back(kItemCheckPpid);
    for (int item :
         {kItemCheckMpSetting, kItemCheckSmart, kItemEraseAllData, kItemClearSetSmart, kItemPartition})
        items.push_back(item);
    return items;
}

}  // namespace

std::vector<int> ModeTestItems(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite) {
    switch (s.ToolMode) {
        case kToolMpt: {
            std::vector<int> items = {kItemModuleTest, kItemPreformat, kItemDownload, kItemRwTest,
                                      kItemCheckTables};
            if (s.EnSMARTCheck) items.push_back(kItemClearSetSmart);
            return items;
        }
        case kToolSort:
            return SortItems(rdt, rewrite);
        case kToolQc:
            return QcItems(s);
        case kToolMdi:
            return {kItemClearSmartInfo, kItemModifyDeviceInfo, kItemCheckDeviceInfo};
        default:
            return {};
    }
}

bool ItemRunsAStep(int item, const _AP_INIState& s) {
    // RunRunsAStep has already tested the item's own enable byte, so this needs both bytes set: an
    // MDI run with only the device info check enabled runs no step.
    if (item == kItemCheckDeviceInfo) return s.TestItemEnable[kItemModifyDeviceInfo] != 0;
    return item != kItemCheckPpid;
}

bool RunRunsAStep(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite) {
    for (int item : ModeTestItems(s, rdt, rewrite))
        if (s.TestItemEnable[item] && ItemRunsAStep(item, s)) return true;
    return false;
}

RunTestItems RunTestItemsOf(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite) {
    RunTestItems out;
    for (int item : ModeTestItems(s, rdt, rewrite)) {
        const std::string name = ErrorItemOf(item).stepName;
        out.lines.push_back(name);
        if (s.TestItemEnable[item]) out.checked.push_back(name);
    }
    return out;
}
