// The timing (TMC) files: the initial and the best flash-interface timing blocks, and the profile
// lookup of the flash auto-detect.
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

// Chooses the timing record to fill, the selector to read, the message texts and the refusal slot
// in ReadTmcBlock.
enum class Block { Init, Best };

// Hexadecimal digit c of a per-channel key: channel c's setting.
u32 Digit(u32 value, int c) {
    // Channel 0 is the lowest digit: 0x4321 gives 1 for channel 0 and 4 for channel 3.
    // ReadTmcBlock asks for channels 0 to 3, so higher digits have no effect.
    return (value >> (4 * c)) & 0xF;
}

// Only exact clocks match, with no rounding to a neighbour: 200 has its own word, while 201 gets
// the default word, as does the default clock 33.
u32 PllWord(u32 clock) {
    switch (clock) {
        case 50:
            return 0x1B2097;
        case 66:
            return 0x1B2A97;
        case 88:
            return 0x1A9C97;
        case 100:
            return 0x1AA097;
        case 133:
            return 0x19A097;
        case 166:
            return 0x19A897;
        case 200:
            return 0x1A2097;
        case 266:
            return 0x192097;
        case 333:
            return 0x192897;
        case 400:
            return 0x18A097;
        default:
            return 0x1BAA97;
    }
}

// Selectors 2 and 3 give the same value; 0 and those above 3 give 0.
u8 DataIfForSelector(u8 selector) {
    switch (selector) {
        case 1:
            return 1;
        case 2:
        case 3:
            return 2;
        default:
            return 0;
    }
}

// The texts in which the two blocks differ. missing is used as a format and must keep exactly one
// %s, for the section name.
struct Names {
    const char* reader;    // "ReadInitTMCIni" / "ReadBestTMCIni"
    const char* iniTag;    // "InitTMCIni" / "BestTMCIni"
    const char* missing;   // message of a missing section
    const char* freqZero;  // log line of Clock 0
};

const Names& NamesOf(Block b) {
    static const Names init{"ReadInitTMCIni", "InitTMCIni",
                            "[%s] is not exist! Please check Init TMCIni setting",
                            "######### [InitTMC]- wFreqVal is 0!\n"};
    static const Names best{"ReadBestTMCIni", "BestTMCIni",
                            "[%s] is not exist! Please check BestTMCini setting",
                            "######### [BestTMC] - wFreqVal is 0!\n"};
    return b == Block::Init ? init : best;
}

// The values of a timing section, as its keys give them.
struct TimingValues {
    // These defaults are what the timing is computed from when the section is missing or a key is
    // not used, so the record is still filled although the read is reported as failed.
    u32 clock = 33;
    u32 highSpeed = 0;
    u8 timingMode = 0;
    u8 driveStrength = 0;
    u32 preEmphasis = 0, enPreEmp = 0, dqsDriving = 0, icDriving = 0, enDqsn = 0, odtControl = 0, dqso = 0,
        dqsi = 0, enIcOdt = 0;
};

// The entries write into v when ReadIniKeys runs, so v has to outlive the returned list. The same
// list also tells IniSectionLinesNotRead which names are known, so a new key belongs here.
std::vector<IniKeyDef> TimingKeys(TimingValues& v) {
    return {
        IntKey("Clock", v.clock, 33),
        HexKey("High_Speed_Setting", v.highSpeed),
        HexKey("Timing_Mode", v.timingMode),
        HexOrDecKey("Output_Drive_Strength", v.driveStrength),
        HexKey("Pre_Emphsis", v.preEmphasis),
        HexKey("EnPreEmp", v.enPreEmp),
        HexKey("DQS_Driving", v.dqsDriving),
        HexKey("IC_Driving", v.icDriving),
        HexKey("EnDQSn", v.enDqsn),
        HexKey("ODT_Control", v.odtControl),
        HexKey("DQSO", v.dqso),
        HexKey("DQSI", v.dqsi),
        HexKey("EnIC_ODT", v.enIcOdt),
    };
}

// Why the last read of each block's timing file leaves the run without its timing; empty when it
// does not.
std::string& RefusalOf(Block b) {
    // Kept between calls, one text per block, so that reading the Best file does not wipe the
    // reason left by the Init file.
    static std::string refusal[2];
    return refusal[b == Block::Init ? 0 : 1];
}

// Fills one timing record from its section. A missing file, a missing section or a refused value
// sets the result to 0 but does not stop the work: the record is still computed from what was read
// and the defaults. Only an empty file name and a clock without a period return early. The reason
// is kept for TimingFilesRefusal.
u8 ReadTmcBlock(Block which, const std::string& file) {
    if (file.empty()) return 0;
    const Names& n = NamesOf(which);
    DebugLogPrint("%s = %s \n", n.reader, file.c_str());
    u8 result = 1;
    std::string& refusal = RefusalOf(which);
    // Cleared at each read, so a corrected file loses its old reason. An empty file name returns
    // before this and keeps the earlier text.
    refusal.clear();
    if (!LoadTmcIniText(file)) {
        result = 0;
        refusal = StrFormat(
            "The timing file %s could not be read (missing, not a file, or larger than 1 MB).", file.c_str());
    }

    const bool init = which == Block::Init;
    _TMC_TIMING& t = init ? AP_FwSet.InitTMC : AP_FwSet.BestTMC;
    const u8 selector = init ? AP_INIState.InitTMCInterface : AP_INIState.BestTMCInterface;
    char section[64];
    if (init) {
        // The section name and dwTypeName carry the same digits: 1, 33 and 0 give "0103300" and
        // 103300. Selectors 1 and 3 read the same section and differ only in bData_IF.
        int ifNumber = 0;
        u32 typeName = 3300;
        switch (selector) {
            case 1:
                ifNumber = 1, typeName = 103300;
                break;
            case 2:
                ifNumber = 10, typeName = 1003300;
                break;
            case 3:
                ifNumber = 1, typeName = 103300;
                break;
            default:
                break;
        }
        t.bData_IF = DataIfForSelector(selector);
        t.dwTypeName = typeName;
        std::snprintf(section, sizeof section, "TIMING_SETTING_TYPE_%02d%03d%02d", ifNumber, 33, 0);
        DebugLogPrint("######### - Initial timing is %s\n", section);
    } else {
        t.bData_IF = DataIfForSelector(selector);
        // Interface 7, clock 200 and profile 1 give TIMING_SETTING_TYPE_0720001. This clock only
        // picks the section; the timing itself is computed from the Clock key inside it.
        std::snprintf(section, sizeof section, "TIMING_SETTING_TYPE_%02d%03d%02d", AP_Flash.ucFlashIF,
                      AP_INIState.Clock, AP_FwSet.bSetFeatureSettingProfile);
        DebugLogPrint("######### - Best timing is %s\n", section);
    }

    const IniTextId text = IniTextId::Tmc;
    if (IniSectionExists(section, text)) {
        DebugLogPrint("%s INI %s  (O) \n", n.iniTag, section);
    } else {
        // The drive would otherwise be programmed with default timing and the run could pass.
        DebugLogPrint("%s INI %s  (X) - Load default value\n", n.iniTag, section);
        std::string missing = StrFormat(n.missing, section);
        if (const int header = IniSectionHeaderLine(section, text); header > 0)
            missing += StrFormat(
                " (its header on line %d has no key line under it: an empty section is a missing one)",
                header);
        ShowMessage(missing);
        result = 0;
        if (refusal.empty()) refusal = missing;
    }

    // Every value is read by the settings keys' rules: one not read as written (a clock in
    // hexadecimal or words, a mode without "0x", a value past its field) is named, and the run
    // does not start on the default that stands in for it.
    TimingValues v;
    {
        IniReadNotes notes;
        const std::vector<IniKeyDef> keys = TimingKeys(v);
        ReadIniKeys(section, keys, text);
        // Lines of the section no reader reads as written (a key twice with two values, a name no
        // key answers to, a "[" line that is no header, a key written under another section) are
        // refused as a value is: each is noted, and the notes are the block's refusal below. The
        // section missing or empty is named above.
        IniSectionLinesNotRead(text, section, keys);
        // Carried by this block's refusal below: a block read again names them anew.
        ForgetRefusalsStoppingStart(text);
        // Added to the refusal rather than replacing it, since a missing file or section may
        // already be recorded there. Each line names the file, because TimingFilesRefusal joins
        // the texts of both blocks.
        for (const std::string& line : notes.lines())
            refusal += (refusal.empty() ? "" : "\n") + StrFormat("The timing file %s: ", file.c_str()) + line;
        if (!notes.lines().empty()) result = 0;
        ShowIniReadNotes("The timing file " + file + " holds values that are not used as they stand:", notes,
                         "A run does not start until these lines are corrected in the file.");
    }
    // Recorded only if nothing else was refused. It leaves result as it is, so a caller has to
    // look at TimingFilesRefusal too, not just at the return value.
    if (std::string whole = IniTextNotWhole(text); !whole.empty() && refusal.empty())
        refusal = "The timing file " + whole + ".";
    const u32 clock = v.clock;
    const u32 hs = v.highSpeed;
    t.bTiming_mode = v.timingMode;
    // High_Speed_Setting packs several fields. 0x36 gives bVref 0, bRE 1, bHighSpeedBit2 1 and
    // bODT 3; bit 3 is not used.
    t.bHighSpeedBit2 = (hs >> 2) & 1;
    t.bRE = (hs >> 1) & 1;
    t.bODT = (hs >> 4) & 0xF;
    t.bOutput_Drive_Strength = v.driveStrength;
    t.bnops_rty_th0 = t.bnops_rty_th1 = t.bnops_rty_th2 = t.bnops_rty_th3 = 0xFF;
    t.bVref = hs & 1;

    // A clock above 1000 MHz gives a period of 0 ns: stop as for a clock of 0.
    if (clock == 0 || clock > 1000) {
        DebugLogPrint("%s", n.freqZero);
        if (refusal.empty())
            refusal = StrFormat("The timing file %s: [%s] Clock=%u gives no timing period (1 to 1000 MHz).",
                                file.c_str(), section, clock);
        // The fields set above are already new at this point, while the timer units, the channel
        // words and the PLL word keep their earlier values.
        return 0;
    }
    // The period in whole nanoseconds, rounded down: 200 MHz gives 5 and 333 MHz gives 3. The
    // range check above keeps it at 1 or more, so the divisions below cannot divide by 0.
    const u32 p = 1000 / clock;
    // The number of periods that cover 25 ns, rounded up: 5 for a period of 5, 9 for 3 and 1 for
    // 30. The largest is 25, which fits the byte it is given in the words below.
    const u32 ifcByte = (p + 24) / p;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    // Sets bit 0 of dwnifc_dps_mask, for the Rewrite variant only, from 200 MHz up and with
    // selector 1, 2 or 3.
    const u32 rewriteFlag = rewrite && selector >= 1 && selector <= 3 && clock >= 200 ? 1 : 0;
    const bool legacyInit = init && selector == 0;

    // Periods in 100000, 10000 and 1000 ns: at 200 MHz these are 20000, 2000 and 200.
    t.wnops_tmr_unit0 = static_cast<u16>(100000 / p);
    t.wnops_tmr_unit1 = static_cast<u16>(10000 / p);
    t.wnops_tmr_unit2 = static_cast<u16>(1000 / p);
    t.wnops_tmr_unit3 = 0;
    // The multiplication repeats the byte four times: 5 becomes 0x05050505. An Init block with
    // selector 0 has a fixed word instead, unless the variant is Rewrite.
    t.dwnifc_timing_set = legacyInit && !rewrite ? 0x02020202u : ifcByte * 0x01010101u;

    const u32 preEmphasis = v.preEmphasis, enPreEmp = v.enPreEmp, dqsDriving = v.dqsDriving,
              icDriving = v.icDriving, enDqsn = v.enDqsn, odtControl = v.odtControl, dqso = v.dqso,
              dqsi = v.dqsi, enIcOdt = v.enIcOdt;
    for (int c = 0; c < 4; ++c) {
        // The masks keep each digit within its own bits, so the sums never carry into a
        // neighbouring field. Digits 2, 1, 3 and 1 give 0x5000D, and 0x5003D with the 0x30 added
        // below.
        u32 tx = ((Digit(preEmphasis, c) & 7) << 17) + ((Digit(enPreEmp, c) != 0) << 16) +
                 ((Digit(dqsDriving, c) & 3) << 2) + (Digit(icDriving, c) & 3);
        u32 rx = ((Digit(enDqsn, c) != 0) << 16) + ((Digit(odtControl, c) & 3) << 8);
        u32 delay = (Digit(dqso, c) << 24) + Digit(dqsi, c);
        // Init has a fixed word, while Best puts the period count into bits 8 and up: a count of 5
        // gives 0xF0500. The Rewrite branch replaces both.
        u32 dps = init ? 0xF0200u : ifcByte * 256 + 0xF0000u;
        if (rewrite) {
            // Bit 24 is set when the channel's EnDQSn digit is 0, the opposite of bit 16 in rx,
            // which is set when it is not 0.
            tx += 0x20 + (Digit(enDqsn, c) == 0 ? 1u << 24 : 0u);
            rx += 3;
            delay += 0x80000;
            dps = ifcByte * 256 + 0xF0000u + rewriteFlag;
        } else {
            tx += 0x30;
            if (legacyInit) rx += 2;
        }
        t.dwnphy_io_tx[c] = tx;
        t.dwnphy_io_rx[c] = rx;
        t.dwnphy_io_delay[c] = delay;
        t.dwnphy_delay_sel[c] = 0x1008;
        t.dwnifc_dps_mask[c] = dps;
        t.dwnphy_actl_con[c] = 0;
        t.dwnifc_cur_odt_ctl[c] = Digit(enIcOdt, c) != 0 ? 0x80008000u : 0x8000u;
    }
    DebugLogPrint("%s - wFreqVal is %d\n", n.reader, static_cast<int>(clock));
    t.dwpll_flash_actl = PllWord(clock);
    // The Init name was set together with its section. This one uses the same three numbers as the
    // Best section: 7, 200 and 1 give 720001.
    if (!init)
        t.dwTypeName =
            AP_Flash.ucFlashIF * 100000u + AP_INIState.Clock * 100u + AP_FwSet.bSetFeatureSettingProfile;
    return result;
}

}  // namespace

// Returns an empty text when neither block was refused. Equal texts are given once, as when both
// blocks use one file that could not be read.
std::string TimingFilesRefusal() {
    std::string text = RefusalOf(Block::Init);
    const std::string& best = RefusalOf(Block::Best);
    if (!best.empty() && best != text) text += (text.empty() ? "" : "\n") + best;
    return text;
}

// Needed for a block that is not read again, since ReadTmcBlock clears only the text of the block
// it reads.
void ForgetTimingFilesRefusal() {
    RefusalOf(Block::Init).clear();
    RefusalOf(Block::Best).clear();
}

u8 ReadInitTMCIni(const std::string& file) {
    return ReadTmcBlock(Block::Init, file);
}
u8 ReadBestTMCIni(const std::string& file) {
    return ReadTmcBlock(Block::Best, file);
}

// Finds one code in three steps: the LUN count picks the section, the channel count the key, and
// the bank number the piece between underscores. code needs room for 10 bytes and is left
// unchanged if there is no such piece. The result tells only whether the file loaded.
u8 ReadBestTMCProfileIni(const std::string& file, char* code) {
    if (file.empty()) return 0;
    DebugLogPrint("ReadBestTMCProfileIni = %s \n", file.c_str());
    u8 result = 1;
    if (!LoadTmcIniText(file)) result = 0;
    char key[32];
    char section[32];
    std::snprintf(key, sizeof key, "CH_NUM_%d", AP_FlashSet.ucChannel);
    std::snprintf(section, sizeof section, "TMC_SELECT_%dLUN", AP_FlashSet.ucLunNum);
    DebugLogPrint("######### - %s\n", key);
    DebugLogPrint("######### - %s\n", section);
    char value[200];
    // The fallback has eight pieces, so with the key missing a bank number from 1 to 8 still gets
    // "0000000".
    IniGetString(section, key, "0000000_0000000_0000000_0000000_0000000_0000000_0000000_0000000", value,
                 sizeof value, IniTextId::Tmc);
    const std::string all(value);
    int number = 0;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find('_', pos);
        if (end == std::string::npos) end = all.size();
        const std::string piece = all.substr(pos, end - pos);
        pos = end + 1;
        // Skipped before the count goes up, so doubled underscores do not shift the numbering: in
        // "A__B", B is piece 2.
        if (piece.empty()) continue;
        ++number;
        DebugLogPrint("######### - CE_NUM_%d is %s\n", number, piece.c_str());
        // Pieces count from 1, so a bank number of 0 matches none.
        if (number == AP_FlashSet.ucBankNum) {
            const size_t n = std::min<size_t>(piece.size(), 9);
            std::memcpy(code, piece.data(), n);
            code[n] = '\0';
            break;
        }
    }
    return result;
}

// Interface 2 is the one case whose first value is false, and its file names are null, so that
// value has to be tested before the names are used. Interface 7 shares its files with 1 and 6 but
// not its numbers.
TmcFileChoice TmcChoiceForFlashIF(u8 ucFlashIF) {
    switch (ucFlashIF) {
        case 1:
        case 6:
            return {true, 3, 3, "TMC_TGL2.ini", "TMC_TGL2.ini"};
        case 7:
            return {true, 1, 1, "TMC_TGL2.ini", "TMC_TGL2.ini"};
        case 2:
            return {false, 0, 0, nullptr, nullptr};
        case 3:
        case 5:
            return {true, 0, 1, "TMC_LGC.ini", "TMC_L2T2.ini"};
        case 9:
            return {true, 0, 3, "TMC_LGC.ini", "TMC_L2T2.ini"};
        case 8:
            return {true, 0, 2, "TMC_LGC.ini", "TMC_ONFI3.ini"};
        case 10:
            return {true, 2, 2, "TMC_ONFI4.ini", "TMC_ONFI4.ini"};
        default:
            return {true, 0, 0, "TMC_LGC.ini", "TMC_LGC.ini"};  // 0, 4 and above 10
    }
}
