// The parameter file "PARA/<ExtParaFile>": capacity and block-budget figures of a product per
// drive LUN count, and the capacities derived from the flash geometry where the file asks for it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"

namespace {

constexpr u16 kDerive = 65535;  // a CAPACITY, HSPD_CAPACITY or DCO of this value asks for a derived one
constexpr u8 kCellSLC = 0, kCellMLC = 1, kCellTLC = 2, kCellQLC = 3;

// Lines that [RDSetting] DisableMptLog bit 0x40 suppresses.
#define QUIET_LOG(...)                                                       \
    do {                                                                     \
        if (!(AP_INIState.DisableMptLog & 0x40)) DebugLogPrint(__VA_ARGS__); \
    } while (0)

// The section the last read of the parameter file took its figures and its line checks from, and
// the text it read: a LUN count worked out since (START's die map) may name another section.
struct ParaRead {
    std::string section;
    std::string text;
};
ParaRead& LastParaRead() {
    static ParaRead read;
    return read;
}

u16 CeilDiv(float c, float d) {
    return static_cast<u16>(std::ceil(c / d));
}

// System block units of BIC3 flash by flash ID bytes 1 and 2; false leaves FWblkQnty as it is.
void Bic3SystemBlockUnits() {
    auto& s = AP_INIState;
    const u8 id1 = AP_FwSet.ucFlashID[1];
    const u8 id2 = AP_FwSet.ucFlashID[2];
    const bool twoLun = s.LunNumCount == 2;
    auto set = [&](u16 two, u16 other) { s.FWblkQnty = twoLun ? two : other; };
    if ((id1 == 0x3A && id2 == 0x98) || (id1 == 0x3C && id2 == 0x99) || (id1 == 0x3E && id2 == 0x9A))
        set(23, 15);
    else if ((id1 == 0x3E && id2 == 0x98) || (id1 == 0x48 && id2 == 0x99))
        set(71, 39);
    else if ((id1 == 0x3E && id2 == 0x99) || (id1 == 0x48 && id2 == 0x9A))
        QUIET_LOG("32G\n");
    else if (id1 == 0x3A || id1 == 0x3C || id1 == 0x3E || id1 == 0x48)
        DebugLogPrint("Not define this SYS_BU\n");
}

void DeriveTlcQlc(u16& threshold) {
    auto& s = AP_INIState;
    const auto& f = AP_FlashSet;
    const bool qlc = f.ucCellType == kCellQLC;
    if (s.wParaDieCapacity == kDerive) {
        const u64 pages = static_cast<u64>(AP_Flash.wTotalBlock / f.ucLunNum) * f.wPages;
        const u8 die = static_cast<u8>((((pages >> 20) * f.wPageSizeKB) >> 3) & 0xFF);
        QUIET_LOG("Die Capacity = %d \n ", die);
        s.wParaDieCapacity = static_cast<u16>(s.LunNumCount * die * 80);
        QUIET_LOG("SSD Capacity = %d \n ", s.wParaDieCapacity);
        s.fDieCapacity = s.wParaDieCapacity / 10.0f;
        QUIET_LOG("SSD Capacity(f) = %f \n ", s.fDieCapacity);
    }
    const float c = s.fDieCapacity;
    QUIET_LOG("TLC IDEMA Capacity = %f  \n", c);
    threshold = CeilDiv(c, qlc ? 4.0f : 3.0f);
    QUIET_LOG("HSPDCapacityThrehold = %d\n", threshold);
    if (s.HSPDCapacity == kDerive) s.HSPDCapacity = threshold;
    if (s.ParaDCO != kDerive) {
        s.DCO = s.ParaDCO;
    } else if (qlc) {
        if (c == 120.0f) {
            s.DCO = 10;
            QUIET_LOG("SSD Capacity = 120\n");
        } else {
            s.DCO = CeilDiv(c, 10.0f);
            QUIET_LOG("SSD other Capacity (1/10)\n");
        }
    } else if (c < 128.0f) {
        s.DCO = CeilDiv(c, 3.0f);
        QUIET_LOG("SSD Capacity < 128\n");
    } else if (c == 128.0f) {
        s.DCO = 20;
        QUIET_LOG("SSD Capacity = 128\n");
    } else {
        s.DCO = CeilDiv(c, 8.0f);
        QUIET_LOG("SSD other Capacity (1/8)\n");
    }
    if ((f.ucVendor == 5 || f.ucVendor == 2) && std::strncmp(s.FlashBINType, "BIC3", 4) == 0)
        Bic3SystemBlockUnits();
}

void DeriveMlc() {
    auto& s = AP_INIState;
    const auto& f = AP_FlashSet;
    if (s.wParaDieCapacity == kDerive) {
        const u64 blocks = (f.wBlocks / f.ucLunNum) / 1024u * 1024u;
        const u8 die = static_cast<u8>(((blocks * f.wPages * f.wPageSizeKB) >> 20) & 0xFF);
        s.wParaDieCapacity = static_cast<u16>(s.LunNumCount * die * 10);
        s.fDieCapacity = s.wParaDieCapacity / 10.0f;
        QUIET_LOG("AUTO MLC IDEMA Capacity = %f\n", s.fDieCapacity);
    }
    const float c = s.fDieCapacity;
    if (s.HSPDCapacity == kDerive) {
        s.HSPDCapacity = (c == 128.0f || c == 120.0f || c > 240.0f) ? 39 : static_cast<u16>(c / 4.0f);
        QUIET_LOG("AUTO MLC HSPD Capacity = %d\n", s.HSPDCapacity);
    }
    if (s.EnPureMLC && f.ucVendor == 2 && std::strncmp(s.FlashBINType, "BIC3", 4) == 0) {
        s.HSPDCapacity = 0;
        QUIET_LOG("AUTO MLC HSPD Capacity = %d\n", s.HSPDCapacity);
    }
}

void DeriveSlc() {
    auto& s = AP_INIState;
    const auto& f = AP_FlashSet;
    const u64 bytes = static_cast<u64>(AP_Flash.wTotalBlock / f.ucLunNum) * (f.wPages / 4) * f.wPageSizeKB;
    const u8 die = static_cast<u8>((bytes >> 23) & 0xFF);
    QUIET_LOG("bDieCapacity = %d \n ", die);
    s.wParaDieCapacity = static_cast<u16>(s.LunNumCount * die * 80);
    s.fDieCapacity = s.wParaDieCapacity / 10.0f;
    QUIET_LOG("SLC IDEMA Capacity = %f\n", s.fDieCapacity);
}

}  // namespace

std::string ParaSectionName(u8 lunCount) {
    return StrFormat("PARA_%01d", lunCount);
}

std::string ParaSectionRefusal(u8 lunCount) {
    const std::string section = ParaSectionName(lunCount);
    if (IniSectionExists(section.c_str(), IniTextId::Para)) {
        // The figures in use and the lines checked are those of the section last read: a run with
        // another LUN count would take them in place of its own section's.
        const ParaRead& read = LastParaRead();
        if (read.section.empty() || read.section == section || read.text != IniText(IniTextId::Para)) return {};
        return StrFormat(
            "[%s] was not read: the parameter file was read for [%s], while the die map gives the run %d "
            "LUNs; save the die map (or correct [DeviceSetting] LunNumCount in the settings file and read "
            "it again) so that [%s] is read",
            section.c_str(), read.section.c_str(), lunCount, section.c_str());
    }
    std::string text = StrFormat("[%s] is not exist! Please check Para setting", section.c_str());
    if (const int header = IniSectionHeaderLine(section.c_str(), IniTextId::Para); header > 0)
        text += StrFormat(
            " (its header on line %d has no key line under it: an empty section is a missing one)", header);
    return text;
}

u8 ReadParaIni(const std::string& path, bool sectionMissingSaid) {
    DebugLogPrint("ReadPara INI  --- iniFile = %s \n", path.c_str());
    if (path.empty()) return 0;
    u8 result = LoadParaIniText(path) ? 1 : 0;
    auto& s = AP_INIState;
    const IniTextId t = IniTextId::Para;
    const std::string sectionName = ParaSectionName(s.LunNumCount);
    const char* section = sectionName.c_str();
    LastParaRead() = {sectionName, IniText(t)};
    if (IniSectionExists(section, t))
        DebugLogPrint("ReadPara INI %s  (O) \n", section);
    else
        DebugLogPrint("ReadPara INI %s  (X) - Load default value\n", section);

    // The same rules as every key of the settings file: a value its field cannot hold, or that is
    // no whole number, is named and not used; a run does not go on with the default in its place.
    u8 plane = 0, raid = 0, parityPlanes = 0;
    const std::vector<IniKeyDef> keys = {
        IntKey("VD_NUM", s.VDNUM, 32),
        IntKey("MERGE_BU", s.MergeBUNUM, 5),
        IntKey("LAST_BAD_RATION", s.LastBadRation, 10),
        IntKey("SYS_BU", s.FWblkQnty, 23),
        IntKey("FIX_SLC_BU", s.HSPDblkQnty, 40),
        IntKey("HSPD_CAPACITY", s.HSPDCapacity, 20),
        IntKey("CAPACITY", s.wParaDieCapacity, 300),
        IntKey("DCO", s.ParaDCO, 20),
        IntKey("PARTIAL", s.RmpPartialTHR, 0),
        IntKey("PE", s.PECycle, 65535),
        IntKey("PLANE", plane, 0),
        IntKey("NANDMEM", s.PatchNandmem, 0),
        IntKey("RAID", raid, 0),
        IntKey("PARITY_INFO_PLANE", parityPlanes, 0),
    };
    ForgetRefusalsStoppingStart(t);
    // What the file's figures give (the figures themselves and the capacities worked out from them)
    // is not saved over the settings file's lines while one of them stands refused.
    HoldFieldsWhileRefused(
        t, {&s.VDNUM, &s.MergeBUNUM, &s.LastBadRation, &s.FWblkQnty, &s.HSPDblkQnty, &s.HSPDCapacity,
            &s.wParaDieCapacity, &s.ParaDCO, &s.RmpPartialTHR, &s.PECycle, &s.PatchPlane, &s.PatchNandmem,
            &s.EnVD, &s.ParityInfoPlaneNum, &s.DCO, &AP_FlashSet.ucPlanes});
    {
        IniReadNotes notes;
        // RAID is read only where the settings ask for it.
        const auto read = [&](const IniKeyDef& k) { return k.field.ptr != &raid || s.EnRaidByDie == 1; };
        ReadIniKeys(section, keys, t, {read, {}});
        std::vector<IniKeyDef> keysRead;
        for (const IniKeyDef& k : keys)
            if (read(k)) keysRead.push_back(k);
        // Lines of the section no reader reads as written (a key twice with two values, a name no
        // key answers to, a key written under another section): each stops START as a refused value
        // does. The section missing or empty is START's own check, on the LUN count it runs with.
        std::vector<std::string> sameRepeats;
        std::vector<IniLineNotRead> notRead = IniSectionLinesNotRead(t, section, keysRead, &sameRepeats);
        std::erase_if(notRead, [](const IniLineNotRead& l) { return l.key == kIniSectionRefusal; });
        StopStartForLinesNotRead(notRead, t);
        // The message says a run does not start exactly when START refuses on this file: on the
        // lines just recorded, the file read only in part, or the section missing or empty.
        const std::string missing = ParaSectionRefusal(s.LunNumCount);
        if (!missing.empty() && sectionMissingSaid) ShowMessage(missing);
        if (!RefusalsStoppingStart(t).empty() || !missing.empty()) {
            ShowIniReadNotes("The parameter file " + path + " holds values that are not used as they stand:",
                             notes, "A run does not start until these lines are corrected in the file.");
        } else {
            for (const std::string& line : sameRepeats) notes.Add(line);
            ShowIniReadNotes("The parameter file " + path + " holds lines written twice:", notes,
                             "Each holds the value of its first line, which the run reads.");
        }
    }
    if (s.FwLogBlkUnitQnty) s.FWblkQnty = static_cast<u16>(s.FWblkQnty + s.FwLogBlkUnitQnty);
    s.fDieCapacity = s.wParaDieCapacity / 10.0f;
    DebugLogPrint(
        "[ORG] ReadPara INI  --- bVDNUM %d\tbMergeBUNUM %d\tblastBadRation %d  wHSPDC_BLKQnty(FIX_SLC_BU) %d "
        " "
        "wFW_BLKQnty(SYS_BU) %d   wHSPDCapacity %d   wParaDieCapacity %d\tfDieCapacity %2.2f\tDCO %d "
        "PARTIAL %d  PE %d\n",
        s.VDNUM, s.MergeBUNUM, s.LastBadRation, s.HSPDblkQnty, s.FWblkQnty, s.HSPDCapacity,
        s.wParaDieCapacity, s.fDieCapacity, s.ParaDCO, s.RmpPartialTHR, s.PECycle);

    s.PatchPlane = plane;
    if (plane) AP_FlashSet.ucPlanes = plane;
    QUIET_LOG("Patch Plane = %d\n", plane);
    QUIET_LOG("Patch Nandmem = %d\n", s.PatchNandmem);
    if (s.EnRaidByDie == 1) {
        QUIET_LOG("Enable RAID By DIE bUpdateRAID = %d\n", raid);
        s.EnVD = raid;
    }
    if (parityPlanes) {
        QUIET_LOG("Update Parity Info Plane = %d\n", parityPlanes);
        s.ParityInfoPlaneNum = parityPlanes;
    }

    const u8 cell = AP_FlashSet.ucCellType;
    const bool tlcOrQlc = cell == kCellTLC || cell == kCellQLC;
    u16 threshold = 0;
    if (AP_FlashSet.ucLunNum == 0 && cell <= kCellQLC) {
        // No flash type applied yet: the geometry gives nothing to derive from.
        DebugLogPrint("ReadPara INI  --- no flash type applied, capacities not derived\n");
    } else if (tlcOrQlc) {
        DeriveTlcQlc(threshold);
    } else if (cell == kCellMLC) {
        DeriveMlc();
    } else if (cell == kCellSLC) {
        DeriveSlc();
    }

    if (s.PureSLC) s.HSPDblkQnty = s.HSPDCapacity = 0;
    if (s.PureTLC) s.HSPDblkQnty = s.HSPDCapacity = s.DCO = 0;
    if (s.FullTurboMode && tlcOrQlc)
        s.HSPDCapacity = s.DCO = CeilDiv(s.fDieCapacity, cell == kCellQLC ? 4.0f : 3.0f);

    if (tlcOrQlc && AP_FlashSet.ucLunNum && s.HSPDCapacity > threshold) {
        DebugLogPrint("HSPDCapacity(%d) over Threshold(%d),MPT will set HSPDCapacity to %d", s.HSPDCapacity,
                      threshold, threshold);
        s.HSPDCapacity = threshold;
    }
    if (s.DCO > s.HSPDCapacity) {
        const std::string text = StrFormat("Please fix DCO_SYS(%d) value", s.DCO);
        ShowMessage(text);
        DebugLogPrint("%s", text.c_str());
    }
    DebugLogPrint(
        "[Final] ReadPara INI  --- bVDNUM %d  bMergeBUNUM %d  blastBadRation %d  wHSPDC_BLKQnty(FIX_SLC_BU) "
        "%d\twFW_BLKQnty(SYS_BU) %d\t wHSPDCapacity %d\twParaDieCapacity %d   fDieCapacity %2.2f   DCO %d "
        "PARTIAL %d  PE %d\tDCO_SYS %d\n",
        s.VDNUM, s.MergeBUNUM, s.LastBadRation, s.HSPDblkQnty, s.FWblkQnty, s.HSPDCapacity,
        s.wParaDieCapacity, s.fDieCapacity, s.ParaDCO, s.RmpPartialTHR, s.PECycle, s.DCO);
    return result;
}
