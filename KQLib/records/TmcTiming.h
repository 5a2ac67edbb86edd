// The flash-interface timing block: the same 160 bytes go to the drive (diagnostic-program
// parameters, FTL parameter page) and come back from it, so the layout is fixed.
#pragma once

#include <bit>
#include <cstddef>

#include "KQLib/records/KQTypes.h"

struct _TMC_TIMING {
    u8 bData_IF;
    u8 bTiming_mode;
    u8 bHighSpeedBit2;
    u8 bRE;
    u8 bODT;
    u8 bOutput_Drive_Strength;
    u8 bScramble;
    u8 bnops_rty_th0;
    u8 bnops_rty_th1;
    u8 bnops_rty_th2;
    u8 bnops_rty_th3;
    u8 bVref;
    u16 wnops_tmr_unit0;
    u16 wnops_tmr_unit1;
    u16 wnops_tmr_unit2;
    u16 wnops_tmr_unit3;
    u32 dwnifc_timing_set;
    u32 dwnphy_io_tx[4];  // one per channel
    u32 dwnphy_io_rx[4];
    u32 dwnphy_io_delay[4];
    u32 dwnphy_delay_sel[4];
    u32 dwnifc_dps_mask[4];
    u32 dwnphy_actl_con[4];
    u32 dwnifc_cur_odt_ctl[4];
    u32 dwpll_flash_actl;
    u32 dwTypeName;
    // A new field has to be carved out of these bytes, or the total grows past 160.
    u8 reserved[16];
};

// The struct is its own byte image, so the host must store multi-byte fields low byte first.
static_assert(std::endian::native == std::endian::little, "the timing block is little-endian");
static_assert(sizeof(_TMC_TIMING) == 160);
// The size check alone would miss two equal-sized arrays trading places; these offsets catch it.
// Order among the bytes before bVref is not asserted and must be kept by hand.
static_assert(offsetof(_TMC_TIMING, bVref) == 11);
static_assert(offsetof(_TMC_TIMING, wnops_tmr_unit0) == 12);
static_assert(offsetof(_TMC_TIMING, dwnifc_timing_set) == 20);
static_assert(offsetof(_TMC_TIMING, dwnphy_io_tx) == 24);
static_assert(offsetof(_TMC_TIMING, dwnphy_io_rx) == 40);
static_assert(offsetof(_TMC_TIMING, dwnphy_io_delay) == 56);
static_assert(offsetof(_TMC_TIMING, dwnphy_delay_sel) == 72);
static_assert(offsetof(_TMC_TIMING, dwnifc_dps_mask) == 88);
static_assert(offsetof(_TMC_TIMING, dwnphy_actl_con) == 104);
static_assert(offsetof(_TMC_TIMING, dwnifc_cur_odt_ctl) == 120);
static_assert(offsetof(_TMC_TIMING, dwpll_flash_actl) == 136);
static_assert(offsetof(_TMC_TIMING, dwTypeName) == 140);
static_assert(offsetof(_TMC_TIMING, reserved) == 144);
