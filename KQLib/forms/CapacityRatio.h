// The capacity and spare-ratio arithmetic behind "IDEMA Capacity Setting": from the IDEMA
// capacity in GB and the flash geometry, the drive's sector count, the spare ratio, the block
// units of user data, spare and firmware, the defect ratio and the bad-block thresholds of the
// sorting run.
//
// CalcCapacityRatio is pure: its inputs are the values the settings records hold, its outputs the
// values they are to receive. It is all or nothing: when it stops with a message, nothing of its
// outputs is to be stored, so the records keep a consistent capacity, sector count and spare
// ratio. Every divisor is checked first, and the bad-block budget is worked in signed wide
// arithmetic: a budget of 0 or below, or one its 16-bit fields cannot hold, is refused.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "KQLib/records/KQTypes.h"

struct CapacityInputs {
    std::string capacityText;       // the text of IDEMALabeledEdit (GB)
    bool paraSectionExists = true;  // the parameter file has "PARA_<LunNumCount>"
    u8 lunCount = 0;                // [DeviceSetting] LunNumCount: dies in use
    // The flash as the flash list gives it (AP_Flash) ...
    u16 rawBlocks = 0;  // blocks per CE
    u16 rawPages = 0;   // pages per block
    u8 sectorsPerPage = 0;
    // ... and as the chosen geometry holds it (AP_FlashSet).
    u16 blocks = 0;  // wBlocksNum: blocks per CE
    u16 pagesPerBlock = 0;
    u16 pageSizeKB = 0;
    u8 lunsPerCE = 0;  // ucDiePerCENum
    u8 planes = 0;
    u8 cellType = 0;  // 0 SLC, 1 MLC, 2 TLC, 3 QLC
    u8 channels = 0;
    u8 banks = 0;
    // Block-unit budget ([FwSetting]).
    u8 sysBU = 21;     // low byte of FWblkQnty
    u8 fixSlcBU = 32;  // low byte of HSPDblkQnty
    u8 vdNum = 32;
    u8 mergeBU = 5;
    u8 lastBadRation = 10;  // bad roll rate in 1/1000
    u8 qbtQnty = 3;
    bool pureSLC = false;
    bool pureMLC = false;
    bool pageRaid = false;
    u8 pageRaidValue = 0;  // DiePageRaid of lunCount
    bool virtualDies = false;
    u8 parityInfoPlaneNum = 2;
    bool adjustBBThreshold = false;  // [RDT] AdjustBBThreshold: keep the sorting thresholds
    u16 remapFilter = 0;
    u16 virtRemapThreshold = 0;
    // State of the window.
    bool dieRemapDirty = false;  // an unsaved die map accepts a capacity above the raw one
    bool capacityCombo = false;  // [RDSetting] MptCusFunBitMap bit 0
    bool quietLog = false;       // [RDSetting] DisableMptLog bit 0x40: fewer log lines
    bool rewrite = false;        // the rewrite program's arithmetic
};

struct CapacityOutputs {
    float rawCapacityGB = 0;  // T: what the flash holds
    float fIDEMACapacity = 0;
    u64 capacitySectors = 0;  // CapacitySectorHigh:CapacitySectorLow
    u16 resPercentage = 0;    // spare ratio, 0.1 %
    u16 idemaCapacity = 0;    // tenths of a GB
    u16 defPercentage = 0;    // defect ratio, 0.1 % (also LimitDefRatioRate)
    u16 fwNeedBU = 0;
    u32 totalNeedDataBU = 0;
    i64 badBlock = 0;  // bad block units per die (per plane once multiplied), as PerPlaneBad keeps it
    // The eight sorting thresholds; none when [RDT] AdjustBBThreshold keeps them.
    struct Thresholds {
        u16 maxBadBlockPerDie = 0;
        u16 perPlane =
            0;  // SortMaxBadBlockPerPlane, SortPgFailPerPlane, SortEraseFailPerPlane, SortMaxReadFailBlock
        u16 perDrive = 0;  // AllBadperDrive, ProgramBadperDrive, EraseBadperDrive
    };
    std::optional<Thresholds> thresholds;
    u16 perPlaneBad = 0;
    u32 rdtReservedBU = 0;
    // With the capacity combo box: the item of the capacity (0 " Auto" for any other).
    std::optional<u8> capacityIndex;
    bool defectWarning = false;  // the defect ratio is above 1000
};

enum class CapacityMessage {
    Ok,
    NoParaSection,
    NoChannelOrCE,
    EmptyCapacity,
    NotANumber,
    ZeroCapacity,
    NegativeCapacity,
    AboveRaw,
    PageRaid,
    VdNumber,
    BadGeometry,
    NoBadBlockBudget,
    BudgetTooLarge,
};

struct CapacityResult {
    CapacityMessage code = CapacityMessage::Ok;
    std::string message;  // what to show; empty for Ok
    CapacityOutputs out;
    bool ok() const { return code == CapacityMessage::Ok; }
};

// The capacity items of Capacity_ComboBox: item i (1 to 16) has kCapacityItems[i] GB; item 0 is
// " Auto" (keep the typed capacity).
inline constexpr std::array<int, 17> kCapacityItemsGB = {0,   60,  64,  120,  128,  240,  250,  256, 480,
                                                         500, 512, 960, 1000, 1024, 1920, 2000, 2048};

// Set: the arithmetic of the capacity setting. Logs its steps as the tool always has.
CapacityResult CalcCapacityRatio(const CapacityInputs& in);

// Restore: the default capacity of the parameter section (GB) for the chosen cell use, shown
// with "%4.1f" in IDEMALabeledEdit before Set runs on it.
float DefaultCapacityGB(float paraCapacityGB, u8 cellType, bool pureSLC, bool rewrite);

// The inputs as the settings records hold them, with the capacity text of the page.
CapacityInputs CapacityInputsFromRecords(const std::string& capacityText, bool paraSectionExists,
                                         bool dieRemapDirty, bool rewrite);
// Stores what a successful Set worked out into the settings records.
void StoreCapacityOutputs(const CapacityOutputs& out);
