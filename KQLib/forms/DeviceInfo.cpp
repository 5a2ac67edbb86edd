/*
 * Collects what the device window shows about the drive on a port and, in qc mode, saves three
 * text reports named after its serial number. OpenDeviceInfo reads the identify data first, then
 * finds out which program the drive runs; only the system firmware's parameter page is read, into
 * a local DeviceRecords that SsdSettingLines, FlashInfoLines and FwInfoLines turn into text. GPIO
 * levels and chip version follow for any drive that identified itself. ReadDeviceFlashIds is a
 * separate path that loads the diagnostic program before it reads the flash IDs, so it changes
 * what the drive is running.
 */
#include "KQLib/forms/DeviceInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessNand.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/BuiltinTables.h"
#include "platform/FileSave.h"

namespace {

constexpr u32 kChipVersionRegister = 0xFFFF0020;
constexpr size_t kWorkBytes = 0x20000;

// The index comes from drive data, so it is checked against the table; an index of 9 in a shorter
// table is shown as "Unknown (9)".
std::string Name(const char* const* table, int count, int index) {
    return index >= 0 && index < count ? table[index] : "Unknown (" + std::to_string(index) + ")";
}

// Goes from the last byte to the first, so the bytes 34 12 give 0x1234. The result holds at most 4
// bytes, and p needs no alignment.
u32 Le(const u8* p, int bytes) {
    u32 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The field may be filled to its end without a terminating zero, so its size bounds the length.
std::string FwInfoText(const _AP_FwSet& fw) {
    return std::string(reinterpret_cast<const char*>(fw.ucFwInfo),
                       strnlen(reinterpret_cast<const char*>(fw.ucFwInfo), sizeof fw.ucFwInfo));
}

// Writes lines with CR LF into folder/name through the atomic save, whole or not at all; false
// when it could not be written (the reason logged).
[[nodiscard]] bool WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    // The line break goes between lines only; the last line ends without one.
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
    std::string why;
    if (platform::SaveFileAtomically(file.string(), text, &why)) return true;
    DebugLogPrint("%s cannot be written: %s\n", file.c_str(), why.c_str());
    return false;
}

}  // namespace

// Each identify word holds two characters with the first in its high byte, which is the second
// byte in memory: the bytes 42 41 read as "AB". The text ends at the first zero byte, and padding
// blanks are kept.
std::string IdentifyText(const u8* identify, int first, int words) {
    std::string s;
    for (int w = 0; w < words; ++w) {
        const u8* p = identify + 2 * (first + w);
        for (u8 c : {p[1], p[0]}) {
            if (c == 0) return s;
            s += static_cast<char>(c);
        }
    }
    return s;
}

// The digits run from GPIO 21 down to GPIO 6, so a drive with only GPIO 21 high shows "10000".
std::string GpioDigits(bool g21, bool g16, bool g15, bool g7, bool g6) {
    return StrFormat("%d%d%d%d%d", g21, g16, g15, g7, g6);
}

std::string ChipVersionText(u8 value) {
    return value == 0x74 ? "A1" : value == 0xF4 ? "A2" : "Unknow";
}

// Turns text from the drive into a name that cannot leave the log folder: separators and other
// special characters become "_", so " AB/12 " gives "AB_12". An empty result means that there is
// no usable name, and OpenDeviceInfo then writes no file.
std::string SafeFileStem(const std::string& serial) {
    size_t b = 0, e = serial.size();
    while (b < e && static_cast<u8>(serial[b]) <= 32) ++b;
    while (e > b && static_cast<u8>(serial[e - 1]) <= 32) --e;
    std::string s = serial.substr(b, e - b);
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    // Both consist of permitted characters and would pass the loop, but they name directories.
    if (s == "." || s == "..") return {};
    return s;
}

std::vector<std::string> SsdSettingLines(const DeviceRecords& r, bool* superDie) {
    const auto& t = FlashInfoNameTables;
    std::vector<std::string> l;
    l.push_back(StrFormat("Channel number : %d", r.flashSet.ucChannel));
    l.push_back(StrFormat("Total bank : %d", r.flashSet.ucBankNum));
    l.push_back(StrFormat("Capacity : %4.1f GBytes", static_cast<double>(r.capacityMB) / 1024.0));
    l.push_back("LDPC mode : " + Name(t.eccMode, t.eccModeCount, r.flashSet.ucEccMode));
    // Both percentages are stored in tenths, so 82 is shown as 8.2%.
    l.push_back(StrFormat("Defect block percentage : %4.1f%%", r.fwSet.DefPercentage / 10.0));
    l.push_back(StrFormat("Reserved block percentage : %4.1f%%", r.fwSet.ResPercentage / 10.0));
    const u16 thresholds[4] = {r.fwSet.LDPCRate1ReadEmptyThreshold, r.fwSet.LDPCRate2ReadEmptyThreshold,
                               r.fwSet.LDPCRate3ReadEmptyThreshold, r.fwSet.LDPCRate4ReadEmptyThreshold};
    // Modes 0 to 3 index the array and are shown as rates 1 to 4; a higher mode gets no line,
    // which also keeps the index in range.
    if (r.flashSet.ucEccMode < 4)
        l.push_back(StrFormat("LDPC Rate %d Read Empty Threshold: %d bits", r.flashSet.ucEccMode + 1,
                              thresholds[r.flashSet.ucEccMode]));
    std::string banks = "Bank map : ";
    // The bank count comes from the drive, so the list is capped at 8 entries.
    for (int i = 0; i < std::min<int>(r.flashSet.ucBankNum, 8); ++i)
        banks += StrFormat("%02d ", r.flash.FwBankSet[i]);
    l.push_back(banks);
    const std::string info = FwInfoText(r.fwSet);
    l.push_back("F/W version : " + info);
    // A zero right after a "D" marks a super-die build.
    bool super = false;
    // Scans the whole field, past the zero where FwInfoText stops, so a later "D" followed by a
    // zero counts too. Starting at 1 keeps the look back inside the array.
    for (size_t i = 1; i < sizeof r.fwSet.ucFwInfo; ++i)
        if (r.fwSet.ucFwInfo[i] == 0 && r.fwSet.ucFwInfo[i - 1] == 'D') super = true;
    if (superDie) *superDie = super;
    const bool sleep = (r.identify[78 * 2 + 1] & 0x01) != 0;  // word 78 bit 8
    l.push_back(std::string("Support : ") + (r.fwFunc.bSwitch[2] ? "(V)Remap " : "(X)Remap ") +
                (sleep ? "(V)DeviceSleep  " : "(X)DeviceSleep  ") +
                (r.fwFunc.bSwitch[35] ? "(V)AES " : "(X)AES ") +
                (r.fwFunc.bSwitch[33] ? "(V)OPAL " : "(X)OPAL "));
    l.push_back("Customer ID : " + std::string(r.variable.SyS_FM_CUSTOMIZE_Ver,
                                               strnlen(r.variable.SyS_FM_CUSTOMIZE_Ver, kVersionTextBytes)));
    l.push_back("Customer Feature ID : " +
                std::string(r.variable.SyS_FM_CUSTOMIZE_FEATURE_Ver,
                            strnlen(r.variable.SyS_FM_CUSTOMIZE_FEATURE_Ver, kVersionTextBytes)));
    return l;
}

// The counts are widened to u64 first, so that the capacity product is computed in 64 bits.
std::vector<std::string> FlashInfoLines(const DeviceRecords& r) {
    const auto& t = FlashInfoNameTables;
    const u64 blocks = r.flashSet.wBlocks, pages = r.flashSet.wPages, spp = r.flash.ucSectorPerPage,
              ces = r.flashSet.ucCENum;
    // MB of one CE, from the whole product: dividing the blocks first would drop all but whole
    // thousands of blocks (1000 blocks would show 0.0G).
    const u64 ceMB = blocks * pages * spp * 512 / (1024 * 1024);
    // Built from the MB figure already rounded down for one CE, so a dropped fraction is
    // multiplied by the number of CEs.
    const u64 flashMB = ceMB * ces;
    std::vector<std::string> l;
    l.push_back(
        "Flash model : " +
        std::string(r.flashSet.sPartNumber, strnlen(r.flashSet.sPartNumber, sizeof r.flashSet.sPartNumber)) +
        " (" + Name(t.vendor, t.vendorCount, r.flashSet.ucVendor) + ")");
    l.push_back("Flash type : " + Name(t.cellType, t.cellTypeCount, r.flashSet.ucCellType));
    auto size = [](u64 mb) {
        // Below 1024 MB one decimal is shown, so 800 MB reads 0.8G. From there on the division is
        // a whole-number one: 24000 MB reads 23G and 1536 MB reads 1G.
        return mb < 1024 ? StrFormat("%2.1fG", mb / 1024.0) : StrFormat("%lluG", mb / 1024ULL);
    };
    l.push_back(StrFormat("Blocks/CE : %llu(", static_cast<unsigned long long>(blocks)) + size(ceMB) + ")");
    l.push_back(StrFormat("Blocks/Flash : %llu(", static_cast<unsigned long long>(blocks * ces)) +
                size(flashMB) + ")");
    l.push_back(StrFormat("Pages/Block : %3d", r.flashSet.wPages));
    l.push_back(StrFormat("Page size : %d", r.flash.ucSectorPerPage * 512));
    l.push_back(StrFormat("Extend blocks : %d", r.flash.wCEExtendBlock));
    l.push_back(StrFormat("# of Plane : %d", r.flashSet.ucPlanes));
    l.push_back(StrFormat("# of CE : %d", r.flashSet.ucCENum));
    l.push_back(StrFormat("# of Die : %d", r.flash.ucLun));
    return l;
}

// Decodes two raw byte areas by fixed offsets: DpdParam for the system fields and feature bits,
// FlashTiming for the timing section. The names carry no layout of their own, so a wrong offset or
// width yields a plausible but false line.
std::vector<std::string> FwInfoLines(const DeviceRecords& r) {
    const u8* d = r.variable.DpdParam;
    struct Field {
        const char* name;
        int offset, bytes;
        bool isSigned = false;
    };
    // Each row gives a name, a byte offset into DpdParam and a width; the rows stand in display
    // order, not offset order.
    static const Field kFields[] = {
        {"HSPDCapacity", 114, 2},
        {"HSPD_BLK_Qnty", 116, 2},
        {"Normal_BLK_Qnty", 126, 2},
        {"ThermalSensorType", 2, 1},
        {"MaxThermal", 3, 1},
        {"MinThermal", 4, 1},
        {"CurThermal", 5, 1},
        {"LimitSATASpeed", 8, 1},
        {"cut_type", 9, 1},
        {"LPS", 10, 1},
        {"IdleHandleTime", 102, 2},
        {"Read_Disturb", 156, 4},
        {"Read_Disturb_pc", 404, 4},
        {"SWLThreshold", 160, 2},
        {"throttle_max_dies", 188, 1},
        {"throttle_lv_high", 189, 1},
        {"throttle_lv_mid", 190, 1},
        {"throttle_HYST", 191, 1},
        {"ThermalReadingBase", 388, 2},
        {"ThermalDegreeBase", 390, 1, true},
        {"EQ_Step", 408, 1},
        {"Dynamic_cache_once", 420, 2},
        {"ReadDisturbOpenBlock", 416, 4},
    };
    std::vector<std::string> l{"SYS:"};
    for (const Field& f : kFields) {
        const u32 v = Le(d + f.offset, f.bytes);
        // Le returns an unsigned value, so the sign is restored here: a signed byte 0xF6 shows as
        // -10, and a 4-byte field of all ones as -1. Other 1-byte and 2-byte fields stay unsigned.
        const long long shown = f.isSigned     ? static_cast<long long>(static_cast<i8>(v))
                                : f.bytes == 4 ? static_cast<long long>(static_cast<i32>(v))
                                               : static_cast<long long>(v);
        l.push_back(StrFormat("%s : %lld", f.name, shown));
    }
    // The position of a name is its bit number in the flag word at offset 148, so an entry added
    // or removed would shift the names after it.
    static const char* const kBits0[32] = {"ENABLE_KEEP_ERASE_COUNT",
                                           "ENABLE_B0KB",
                                           "ENABLE_REMAP_BIT",
                                           "ENABLE_CODEBLOCK_LOWPAGE",
                                           "ENABLE_SPI",
                                           "ENABLE_DEVICE_SLEEP",
                                           "ENABLE_TRIM_CMD",
                                           "ENABLE_SUPER_DIE",
                                           "DISABLE_SMART_C2_BIT",
                                           "ENABLE_ASSERTION_HANG",
                                           "DISABLE_HIPM",
                                           "DISABLE_DIPM",
                                           "DISABLE_AESMODE",
                                           "ENABlE_QUORBEN_SMART_C7",
                                           "ENABLE_PURE_SLC",
                                           "NO_OPCODE",
                                           "ENABLE_VIRTUAL_DIE_RAID",
                                           "ENABLE_POWER_LOSS_DETECTION",
                                           "ENABLE_WRITE_PROTECT_ABORT",
                                           "ENABLE_QUICK_ERASE",
                                           "ENABLE_PRO_DS_DELAY",
                                           "ENABLE_PLD_LOCK_CPU",
                                           "ENABLE_SMART_05",
                                           "ENABLE_SMART_B1",
                                           "ENABLE_SMART_C7",
                                           "ENABLE_SMART_DISPLAY_RAWDATA",
                                           "ENABLE_POWER_LOSS_PROTECTION",
                                           "ENABLE_SKIP_EH_PROG_FAIL",
                                           "ENABLE_SSC",
                                           "ENABLE_SMART_C4",
                                           "ENABLE_VREF",
                                           "ENABLE_SMART_C7_Display"};
    static const char* const kBits1[7] = {
        "ENABLE KEEP SATA SPEED", "ENABLE OPAL", "ENABLE SAVE LOG", "ENABLE AES", "ENABLE SM4",
        "ENABLE ATA SECURITY",    "ENABLE IEEE"};
    // Two 32-bit flag words lie side by side. The first is shown in full, the second only in its
    // low 7 bits, as many as kBits1 has names.
    const u32 f0 = Le(d + 148, 4), f1 = Le(d + 152, 4);
    for (int b = 0; b < 32; ++b) l.push_back(std::string((f0 >> b) & 1 ? "(V)" : "(X)") + kBits0[b] + " ");
    for (int b = 0; b < 7; ++b) l.push_back(std::string((f1 >> b) & 1 ? "(V)" : "(X)") + kBits1[b] + " ");
    l.push_back("");
    l.push_back("_FLASH_TIMING");
    // The area is read as 12 single bytes, four 16-bit values from 12, one 32-bit value at 20,
    // seven groups of four 32-bit values from 24, and one more at 136, which makes 140 bytes.
    const u8* t = r.variable.FlashTiming;
    static const char* const kBytes[12] = {"bData_IF",      "bTiming_mode",  "bDQS_n",
                                           "bRE",           "bODT",          "bOutput_Drive_Strength",
                                           "bScramble",     "bnops_rty_th0", "bnops_rty_th1",
                                           "bnops_rty_th2", "bnops_rty_th3", "bVref"};
    for (int i = 0; i < 12; ++i) l.push_back(StrFormat("%s : 0x%02X", kBytes[i], t[i]));
    for (int i = 0; i < 4; ++i) l.push_back(StrFormat("wnops_tmr_unit%d : 0x%04X", i, Le(t + 12 + 2 * i, 2)));
    l.push_back(StrFormat("dwnifc_timing_set : 0x%08X", Le(t + 20, 4)));
    static const char* const kGroups[7] = {"dwnphy_io_tx",      "dwnphy_io_rx",    "dwnphy_io_delay",
                                           "dwnphy_delay_sel",  "dwnifc_dps_mask", "dwnphy_actl_con",
                                           "dwnifc_cur_odt_ctl"};
    // A group takes 16 bytes: item 1 of group 2 lies at 24 + 32 + 4 = 60, and the last item ends
    // at byte 135, just before the final value.
    for (int g = 0; g < 7; ++g)
        for (int i = 0; i < 4; ++i)
            l.push_back(StrFormat("%s[%d] : 0x%08X", kGroups[g], i, Le(t + 24 + 16 * g + 4 * i, 4)));
    l.push_back(StrFormat("dwpll_flash_actl : 0x%08X", Le(t + 136, 4)));
    return l;
}

// Failures are reported in the returned view. Without identify data nothing further is asked of
// the drive; later failures leave their own part of the view empty or marked and the rest is still
// filled.
DeviceInfoView OpenDeviceInfo(u8 port, bool qc, const std::filesystem::path& logFolder) {
    DeviceInfoView v;
    v.caption = "Device Info (Port: " + std::to_string(port + 1) + ")";
    v.qc = qc;
    DeviceRecords r;
    if (!VA_ReadDriveIdentify(port, r.identify.data())) {
        v.serial = v.firmware = v.model = v.capacity = v.gpio = v.version = "Fail";
        return v;
    }
    v.identifyOk = true;
    // Word positions follow the ATA identify layout: serial number from word 10, firmware revision
    // from word 23, model from word 27. Two characters to a word make 20, 8 and 40 at most.
    v.serial = IdentifyText(r.identify.data(), 10, 10);
    v.firmware = IdentifyText(r.identify.data(), 23, 4);
    v.model = IdentifyText(r.identify.data(), 27, 20);
    // The firmware's pages are read only from the system firmware; a drive whose program could not
    // be told is named so, never taken for one in its loader or a RAM program.
    const DriveProgram program = VP_DriveProgram(port);
    // Unknown is left out on purpose and gets its own reason in the next statement, so a false
    // value here does not prove that the system firmware is running.
    v.diagnosticMode = program == DriveProgram::Loader || program == DriveProgram::Diagnostic ||
                       program == DriveProgram::Sorting;
    if (program == DriveProgram::Unknown) v.modeUnknown = ModeUnknownReason(port);
    r.capacityMB = VP_GetCapacityMB(port);
    v.capacity = std::to_string(static_cast<u32>(r.capacityMB)) + " MB";
    if (program == DriveProgram::System) {
        // The read parses the drive's page into the port's own records; the station's flash and
        // firmware records stay as they are.
        std::vector<u8> work(kWorkBytes, 0);
        v.paramPageRead = VP_SysGetCodeBlock(port, work.data());
        // Must come after VP_SysGetCodeBlock, which fills these records. They are copied even when
        // the read failed, but are turned into text only if paramPageRead is true.
        const _PortSysRecords& drive = PortSysRecords[port % kMaxPorts];
        r.flashSet = drive.FlashSet;
        r.flash = drive.Flash;
        r.fwSet = drive.FwSet;
        r.fwFunc = drive.FwFunc;
        r.variable = PortDriveContext[port].Variable;
        if (v.paramPageRead) {
            v.fwInfo = FwInfoText(r.fwSet);
            if (qc) {
                v.ssdSetting = SsdSettingLines(r, &v.superDie);
                if (v.superDie) DebugLogPrint("!!SUPER DIE\n");
                v.flashInfo = FlashInfoLines(r);
                v.fwInfoMemo = FwInfoLines(r);
                const std::string stem = SafeFileStem(v.serial);
                if (stem.empty()) {
                    v.fileError = "The drive's serial number gives no file name; no file was written.";
                } else {
                    // The error code keeps create_directories from throwing. Its value is not
                    // examined, because a missing folder shows up as a failed write below.
                    std::error_code ec;
                    std::filesystem::create_directories(logFolder, ec);
                    const std::pair<const char*, const std::vector<std::string>*> files[] = {
                        {"_FwInfo.txt", &v.fwInfoMemo},
                        {"_SSDSetting.txt", &v.ssdSetting},
                        {"_FlashInfo.txt", &v.flashInfo}};
                    // A failed file does not stop the others. fileError keeps the last failure,
                    // while files lists those that were written.
                    for (const auto& [suffix, lines] : files) {
                        const auto file = logFolder / (stem + suffix);
                        if (WriteLines(file, *lines))
                            v.files.push_back(file.string());
                        else
                            v.fileError = "Cannot create file " + file.string() + ".";
                    }
                }
            }
        }
    }
    // The mask is the GPIO number modulo 8, as the levels come in groups of eight: GPIO 15 is bit
    // 7, GPIO 16 bit 0 and GPIO 21 bit 5.
    const bool g6 = VA_GetGPIO(port, 6) & (1 << 6), g7 = VA_GetGPIO(port, 7) & (1 << 7),
               g15 = VA_GetGPIO(port, 15) & (1 << 7), g16 = VA_GetGPIO(port, 16) & (1 << 0),
               g21 = VA_GetGPIO(port, 21) & (1 << 5);
    DebugLogPrint("6 %d\n7 %d\n15 %d\n16 %d\n21 %d\n", g6, g7, g15, g16, g21);
    v.gpio = GpioDigits(g21, g16, g15, g7, g6);
    u8 chip = 0;
    // A failed read sets the value back to 0, which ChipVersionText shows as "Unknow".
    if (!VA_ReadRegister(port, kChipVersionRegister, &chip)) chip = 0;
    DebugLogPrint("Chip Version: 0x%x\n", chip);
    v.version = ChipVersionText(chip);
    return v;
}

// Returns one row for each pair of reported channel and chip enable, and a text line for each pair
// that answered. An early return leaves the rows empty.
DeviceFlashIds ReadDeviceFlashIds(u8 port) {
    DebugLogPrint("######### - Start to read flash ID\n");
    DeviceFlashIds out;
    // The read loads the diagnostic program (a jump): a drive that does not tell which program it
    // runs is left alone, and the first channel's memo says why.
    if (VP_DriveProgram(port) == DriveProgram::Unknown) {
        out.channelLines[0].push_back(ModeUnknownReason(port));
        return out;
    }
    std::vector<u8> work(kWorkBytes, 0);
    VP_LoadGDP(port, work.data(), nullptr, 0, GdpLoad::Full);
    std::vector<u8> m(512, 0);
    if (!VP_PROC_ReadFlashModule(port, m.data(), 1)) return out;
    // Counts and numbers past the module's four channels and eight chip enables are not read.
    const int channels = std::min<int>(m[7], 4), ces = std::min<int>(m[8], 8);
    int n = 0;
    for (int c = 0; c < channels; ++c)
        for (int e = 0; e < ces; ++e) {
            DeviceFlashIdRow row;
            row.number = ++n;
            // c and e are positions only; the module data maps them to the real channel and CE
            // numbers, which the ID lookup below needs.
            row.channel = m[18 + static_cast<size_t>(c)];
            row.ce = m[10 + static_cast<size_t>(e)];
            DebugLogPrint("ch[%d] bk[%d] \n", c, e);
            // A number out of range would index past the ID table and channelLines. The row is
            // still added with its running number, so the pair stays visible without an ID.
            if (row.channel >= 4 || row.ce >= 8) {
                out.rows.push_back(row);
                continue;
            }
            // Entries are 7 bytes apart, eight to a channel: channel 1, CE 2 lies at 128 + 7 * 10
            // = 198. With the limits above, the highest byte used is 350, inside the 512-byte
            // buffer.
            const u8* id = &m[128 + 7 * static_cast<size_t>(row.channel * 8 + row.ce)];
            // A first byte of 0 counts as no flash found; the row is kept, but no text line is
            // written for it.
            row.pass = id[0] != 0;
            std::copy_n(id, 6, row.id.begin());
            if (row.pass)
                out.channelLines[static_cast<size_t>(row.channel)].push_back(
                    StrFormat("CE%d: 0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", row.ce, id[0], id[1], id[2],
                              id[3], id[4], id[5]));
            out.rows.push_back(row);
        }
    DebugLogPrint("######### - Read flash ID end\n");
    return out;
}
