// Reading a drive back through its own system firmware after the download: the system parameter
// page in controller RAM, the search for a readable loader page, the tag check of the loader
// block's LDPC and table pages (first half of "Check Tables"), the copy of the table pages into the
// port's read-back buffers for the consistency checks, and the settings page shown in the log.
//
// What is read back goes into the port's own records (PortDriveContext, PortSysRecords and the
// port's AP_Instance); the process-wide settings records are only read.
#pragma once

#include "KQLib/records/KQTypes.h"

// Logical loader-block pages read here; the system firmware maps them to physical pages.
enum : int {
    kRbLoaderPage = 0,
    kRbLdpcPage1 = 1,
    kRbLdpcPage2 = 3,
    kRbDefectPage = 4,      // + channel
    kRbEarlyPage = 8,       // + channel
    kRbRemapPage = 12,      // + channel
    kRbVirtRemapPage = 16,  // + channel
    kRbLaterBadPage = 27,   // + channel
    kRbSettingsPage = 53,
};

// First byte of the reply buffer when a step of "Check Tables" fails (codes stored as 32-bit
// values). A page whose tag is wrong, or that cannot be read, stores its page number; pages from
// 13 on carry kCheckTablesHighPage as well, so that no page reads as one of the other codes.
inline constexpr u32 kCheckTablesJumpFail = 13;
inline constexpr u32 kCheckTablesNoCodeBlock = 14;
inline constexpr u8 kCheckTablesHighPage = 0x80;
u8 CheckTablesPageCode(int page);

// The page of one loader-block read: 8 sectors for the loader page, else one page of the flash.
inline constexpr u32 kLoaderPageSectors = 8;

// Reads the system parameter page from controller RAM into the port's records and searches the
// loader map for a valid loader page. True when one was found. Needs the system firmware running.
bool VP_SysGetCodeBlock(u8 port, u8* buffer128k);
// The IDENTIFY image the system firmware keeps in its system parameter page: after
// VP_SysGetCodeBlock, pages 49-57 of each of the port's loader blocks are read on the loader
// channel and bank until one carries "ZVSSD" at byte 720; its 512 bytes from byte 96 are moved to
// the buffer's start. False when the code block or the page is not found.
bool VP_SysGetIdentifyImage(u8 port, u8* buffer128k);
// "Check Tables", first half: 1 when the LDPC and table pages of the first loader block carry
// their tags; 0 with the reply code in the buffer's first bytes.
u8 VP_PROC_CheckTables(u8 port, u8* buffer128k);
// Copies the defect, early-bad, remap, virtual-remap and later-bad pages of every channel from the
// first loader block whose loader page is valid into the port's read-back buffers (cleared first).
// False when no loader block yields a valid loader page or a table page cannot be read.
bool VP_SysGetTable(u8 port, u8* buffer128k);
// Engineering command: logs the settings page stored in the drive. 1 when the loader page was
// found; 0 when the jump or the search failed (13 stored after a failed jump).
u8 VP_PROC_CheckVARodeIni(u8 port, u8* buffer128k);
// Reads logical page `page` of the port's loader block `block` on the loader channel and bank that
// the last code-block search found, through the system firmware (ECC mode 1, scrambling on), and
// moves it to the buffer's start. False when any part of the read failed.
bool VP_ReadCodeBlockPage(u8 port, u16 block, int page, u8* buffer128k);
