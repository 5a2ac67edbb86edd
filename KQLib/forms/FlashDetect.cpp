/*
 * Turns a 512-byte flash-module reply into flash-list matches and die-map settings, and holds the
 * rules of the chooser that picks among the matches. ParseFlashModule comes first: it checks every
 * count and number that later serves as an array index, and DetectFlash uses those numbers without
 * checking them again, so a table has to pass it. DetectFlash gathers its results in a
 * FlashDetection and touches no settings; ApplyFlashDetection then copies them, with the table's
 * lists, into the records. The other functions format texts or decode small codes. Nothing is
 * remembered between calls; the debug log is the one side effect.
 */
#include "KQLib/forms/FlashDetect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/FlashList.h"

namespace {

// Byte offsets of the flash-module table.
constexpr size_t kFirstId = 0;
constexpr size_t kChNum = 7;
constexpr size_t kBankNum = 8;
constexpr size_t kCeCount = 9;
constexpr size_t kBankList = 10;
constexpr size_t kChannelList = 18;
constexpr size_t kGpio = 54;
// 32 pairs of two bytes fill bytes 64 to 127, so the pairs end exactly where the ID entries begin.
constexpr size_t kEmptyPairs = 64;
constexpr int kEmptyPairCount = 32;
constexpr size_t kIdEntries = 128;
constexpr size_t kIdEntryBytes = 7;

// The reason is stored only when the caller asked for one, so why may be null.
bool Refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// The record fields are fixed arrays that may be full to the last byte without a terminator;
// strnlen keeps the read inside the field.
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The record's part number without its last character: what two candidates are compared by.
std::string PartStem(const _FlashRecord& r) {
    std::string part = Text(r.sPartNumber, sizeof r.sPartNumber);
    if (!part.empty()) part.pop_back();
    return part;
}

// Two records count as the same choice when all six ID bytes, the LUN count and the part number
// less its last character agree. Part numbers that differ only in their last character therefore
// share one chooser line, the one of the record found first.
bool SameCandidate(const FlashCandidate& c, const _FlashRecord& r) {
    return std::equal(c.id.begin(), c.id.end(), r.ucFlashID) && c.luns == r.ucLunNum &&
           c.partNumber == PartStem(r);
}

}  // namespace

// A refused reply yields no table at all, never a partly filled one. The size test has to come
// first, since every later read uses a fixed offset within the 512 bytes.
std::optional<FlashModuleTable> ParseFlashModule(std::span<const u8> reply, std::string* why) {
    if (reply.size() < kFlashModuleBytes) {
        Refuse(why, "short reply");
        return std::nullopt;
    }
    FlashModuleTable t;
    std::copy_n(reply.begin() + kFirstId, 6, t.firstId.begin());
    t.chNum = reply[kChNum];
    t.bankNum = reply[kBankNum];
    t.ceCount = reply[kCeCount];
    std::copy_n(reply.begin() + kBankList, 8, t.bankList.begin());
    std::copy_n(reply.begin() + kChannelList, 4, t.channelList.begin());
    t.gpio = reply[kGpio];
    char text[96];
    // The counts are checked before the loops below use them as limits: channelList has four
    // entries and bankList eight, so a larger count would read past them. The lower limit of one
    // matters too, because DetectFlash reads the entry at count minus one.
    if (t.chNum < 1 || t.chNum > kModuleChannels || t.bankNum < 1 || t.bankNum > kModuleChipEnables) {
        std::snprintf(text, sizeof text, "%d channels and %d banks do not fit the die map", t.chNum,
                      t.bankNum);
        Refuse(why, text);
        return std::nullopt;
    }
    // Only the listed entries are checked. Those past chNum may hold any byte and must not be used
    // as an index; the same holds for bankList past bankNum.
    for (int a = 0; a < t.chNum; ++a)
        if (t.channelList[a] >= kModuleChannels) {
            std::snprintf(text, sizeof text, "channel number %d is past channel 3", t.channelList[a]);
            Refuse(why, text);
            return std::nullopt;
        }
    for (int b = 0; b < t.bankNum; ++b)
        if (t.bankList[b] >= kModuleChipEnables) {
            std::snprintf(text, sizeof text, "chip-enable number %d is past CE 7", t.bankList[b]);
            Refuse(why, text);
            return std::nullopt;
        }
    for (int k = 0; k < kEmptyPairCount; ++k) {
        const u8 ce = reply[kEmptyPairs + 2 * k], ch = reply[kEmptyPairs + 2 * k + 1];
        // 0xFF in the chip-enable byte marks an unused pair. It has to be skipped before the range
        // check, which would otherwise refuse the whole table.
        if (ce == 0xFF) continue;
        if (ce >= kModuleChipEnables || ch >= kModuleChannels) {
            std::snprintf(text, sizeof text, "empty position (CE %d, channel %d) is outside the die map", ce,
                          ch);
            Refuse(why, text);
            return std::nullopt;
        }
        t.empty[ch][ce] = true;
    }
    // All 32 entries are copied, listed or not, channel by channel with eight chip enables each.
    // Channel 1, CE 2 is entry 10, so its seven bytes start at 128 + 7 x 10 = 198.
    for (int ch = 0; ch < kModuleChannels; ++ch)
        for (int ce = 0; ce < kModuleChipEnables; ++ce)
            std::copy_n(reply.begin() + kIdEntries + kIdEntryBytes * static_cast<size_t>(ch * 8 + ce),
                        kIdEntryBytes, t.ids[ch][ce].begin());
    return t;
}

// Works in two passes: the first finds the LUN count and the candidates of each listed position,
// the second derives the boxes from the final counts. Setting boxes during the first pass would go
// wrong when a later record replaces a count: 4 LUNs followed by 2 would leave two boxes too many.
FlashDetection DetectFlash(const FlashModuleTable& table, std::span<const _FlashRecord> list,
                           std::span<const i32> vendorStart) {
    FlashDetection d;
    // The map starts as "none found" everywhere, so positions that are not listed, do not answer
    // or match no record keep kNoLun.
    for (auto& row : d.lunMap) row.fill(kNoLun);
    for (int a = 0; a < table.chNum; ++a)
        for (int b = 0; b < table.bankNum; ++b) {
            const int ch = table.channelList[a], ce = table.bankList[b];
            const auto& entry = table.ids[ch][ce];
            if (entry[0] == 0) continue;
            for (size_t j = 0; j < list.size(); ++j) {
                const _FlashRecord& r = list[j];
                // An ID entry has seven bytes but a record is matched by the first six; the
                // seventh plays no part.
                if (!std::equal(entry.begin(), entry.begin() + 6, r.ucFlashID)) continue;
                d.found = true;
                DebugLogPrint("indix%zu Lun = %d \n", j, r.ucLunNum);
                DebugLogPrint("indix%zu FlashFullName = %.32s \n", j, r.sPartNumber);
                d.lunMap[ch][ce] = r.ucLunNum;
                // Listed already: the scan goes on, so that every position of the same flash ends
                // with the LUN count of the same (last) matching record.
                if (std::any_of(d.candidates.begin(), d.candidates.end(),
                                [&](const FlashCandidate& c) { return SameCandidate(c, r); }))
                    continue;
                if (static_cast<int>(d.candidates.size()) >= kMaxFlashCandidates) {
                    ++d.candidatesLeftOut;
                    continue;
                }
                FlashCandidate c;
                std::copy_n(r.ucFlashID, 6, c.id.begin());
                c.luns = r.ucLunNum;
                c.partNumber = PartStem(r);
                c.record = static_cast<int>(j);
                // The last vendor whose first record is not past j wins, which needs vendorStart
                // in ascending order. With starts 0, 10, 25 and record 12, the vendor is 1 and the
                // code below is 12 - 10 = 2. When a vendor has no records and shares its start
                // with the next one, the later vendor is taken.
                for (size_t v = 0; v < vendorStart.size(); ++v)
                    if (vendorStart[v] <= static_cast<i32>(j)) c.vendor = static_cast<int>(v);
                c.code = static_cast<int>(j) - (vendorStart.empty() ? 0 : vendorStart[c.vendor]);
                DebugLogPrint("tbl_FlashVendorIndex[%zu] = %d \n", d.candidates.size(), c.vendor);
                DebugLogPrint("tbl_FlashCodeIndex[%zu] = %d \n", d.candidates.size(), c.code);
                d.candidates.push_back(std::move(c));
            }
        }

    for (int a = 0; a < table.chNum; ++a)
        for (int b = 0; b < table.bankNum; ++b) {
            const int ch = table.channelList[a], ce = table.bankList[b];
            // kNoLun is 255, so without this test the limit below would turn it into 4 and check
            // every box of an empty position.
            if (d.lunMap[ch][ce] == kNoLun) continue;
            // Only four LUN boxes exist per chip enable; LUNs past them are not offered.
            const int luns = std::min<int>(d.lunMap[ch][ce], kDieMapLuns);
            for (int l = 0; l < luns; ++l) {
                if (d.lunBox[ch][ce][l]) continue;  // a position listed twice counts once
                d.lunBox[ch][ce][l] = true;
                ++d.lunNumCount;
            }
        }
    for (int ch = 0; ch < kModuleChannels; ++ch)
        for (int ce = 0; ce < kModuleChipEnables; ++ce)
            for (int l = 0; l < kDieMapLuns; ++l)
                if (d.lunBox[ch][ce][l]) d.lunSet[ch] |= 1u << (ce * 4 + l);

    // These are the last listed number plus one, not the number of entries: channels 0 and 2 give
    // 3 although chNum is 2.
    d.maxChNum = static_cast<u8>(table.channelList[table.chNum - 1] + 1);
    d.maxCENum = static_cast<u8>(table.bankList[table.bankNum - 1] + 1);
    for (int b = 0; b < table.bankNum; ++b) d.ceMap[table.bankList[b]] = 1;
    for (int a = 0; a < table.chNum; ++a) d.chMap[table.channelList[a]] = 1;
    for (int ch = 0; ch < kModuleChannels; ++ch)
        for (int ce = 0; ce < kModuleChipEnables; ++ce) d.dieReMap[ch][ce] = table.empty[ch][ce] ? 0xFF : 1;
    return d;
}

// The settings keep the maps as flat tables of eight chip enables per channel, so channel 2, CE 3
// lands at index 19. Every position is written, so nothing of an earlier detection stays in these
// tables.
void ApplyFlashDetection(const FlashModuleTable& table, const FlashDetection& d, _AP_INIState& s,
                         _AP_FlashSet& flash) {
    for (int ch = 0; ch < kModuleChannels; ++ch)
        for (int ce = 0; ce < kModuleChipEnables; ++ce) {
            const size_t at = static_cast<size_t>(ch * kModuleChipEnables + ce);
            s.LunMap[at] = d.lunMap[ch][ce];
            s.DiePh[at] = s.DieReMap[at] = d.dieReMap[ch][ce];
        }
    s.LunNumCount = d.lunNumCount;
    s.LunSetC0 = d.lunSet[0];
    s.LunSetC1 = d.lunSet[1];
    s.LunSetC2 = d.lunSet[2];
    s.LunSetC3 = d.lunSet[3];
    flash.ucChannel = table.chNum;
    flash.ucBankNum = table.bankNum;
    // Both lists are copied at full length, including the unchecked entries past the counts;
    // readers have to stop at ucBankNum and ucChannel.
    std::copy(table.bankList.begin(), table.bankList.end(), s.FwBankSet);
    std::copy(table.channelList.begin(), table.channelList.end(), s.FwChannelSet);
    s.MaxChNum = d.maxChNum;
    s.MaxCENum = d.maxCENum;
    std::copy(d.ceMap.begin(), d.ceMap.end(), s.CEMapEn);
    std::copy(d.chMap.begin(), d.chMap.end(), s.CHMapEn);
}

std::string FlashNotFoundText(const FlashModuleTable& t, const std::string& partNumber) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Flash's Part Number: %s\nFlash's CE: %d\nFlash's ID: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X "
                  "0x%02X\nSSD's Total Channel: %d\nSSD's Total Bank: %d\n",
                  partNumber.c_str(), t.ceCount, t.firstId[0], t.firstId[1], t.firstId[2], t.firstId[3],
                  t.firstId[4], t.firstId[5], t.chNum, t.bankNum);
    std::string text = buf;
    // Only channels 0 and 1 are drawn, whatever chNum says. X marks a position the module leaves
    // empty, O any other.
    for (int ch = 0; ch < 2; ++ch) {
        std::snprintf(buf, sizeof buf, "\nCH[%d] | ", ch);
        text += buf;
        for (int ce = 0; ce < kModuleChipEnables; ++ce) {
            std::snprintf(buf, sizeof buf, t.empty[ch][ce] ? " (%d)X " : " (%d)O ", ce);
            text += buf;
        }
    }
    return text;
}

std::string FlashChooserLine(const _FlashRecord& r) {
    char buf[256];
    std::snprintf(
        buf, sizeof buf, "%s  /  %s (%dCE) (%d) (%d) (%d) (%d) (0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X)",
        Text(r.sFlashName, sizeof r.sFlashName).c_str(), Text(r.sPartNumber, sizeof r.sPartNumber).c_str(),
        r.ucCENum, r.ucPageMapId, r.ucFlashIF, r.ucPlanes, r.ucLunNum, r.ucFlashID[0], r.ucFlashID[1],
        r.ucFlashID[2], r.ucFlashID[3], r.ucFlashID[4], r.ucFlashID[5]);
    return buf;
}

// Both sides lack their last character here: candidates were stored that way, and the detected
// text is cut below. The detected "ABCD" is searched as "ABC" and matches a candidate stored as
// "ABC" or "ABCX", but not "AB". Among several matches the last one wins.
int ChooserPreselection(const std::vector<FlashCandidate>& candidates, const std::string& partNumber) {
    // An empty text (or one character) would match every candidate: the first is taken.
    if (partNumber.size() < 2) return 0;
    const std::string stem = partNumber.substr(0, partNumber.size() - 1);
    int chosen = 0;
    for (size_t n = 0; n < candidates.size(); ++n)
        if (candidates[n].partNumber.compare(0, stem.size(), stem) == 0) chosen = static_cast<int>(n);
    return chosen;
}

// focused doubles as the result: it holds the focused line until a selected line replaces it. A
// focused line is required even when others are selected, as that test comes first.
ChooserClose CloseChooser(const std::vector<FlashCandidate>& candidates, const std::vector<bool>& selected,
                          int focused) {
    ChooserClose out;
    if (candidates.empty()) return out;
    const int n = static_cast<int>(candidates.size());
    if (focused < 0 || focused >= n) {
        out.end = ChooserClose::End::NoneFocused;
        out.message = "Please choose one flash type";
        return out;
    }
    int count = 0, mostLuns = -1;
    for (int i = 0; i < n && i < static_cast<int>(selected.size()); ++i) {
        DebugLogPrint("FlashTypeListBox->Selected[%d] %d\n", i, selected[i] ? 1 : 0);
        if (!selected[i]) continue;
        if (++count > kMaxChooserSelection) {
            out.end = ChooserClose::End::TooMany;
            out.message = "FlashSelectedNum over 5";
            return out;
        }
        const auto& id = candidates[i].id;
        DebugLogPrint("ID(%d) 0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x  \n", i, id[0], id[1], id[2], id[3],
                      id[4], id[5]);
        // The strict comparison keeps the first of equal lines: LUN counts 2, 4, 4 choose the
        // second. Starting from -1 lets the first selected line win even with a count of 0.
        if (candidates[i].luns > mostLuns) {
            mostLuns = candidates[i].luns;
            focused = i;
        }
    }
    DebugLogPrint("SelectIDNum %d\n", count);
    out.end = ChooserClose::End::Apply;
    out.applied = focused;
    return out;
}

std::optional<u8> DefaultTimingOfGpio(u8 gpio) {
    if (gpio == 7 || gpio == 12) return 1;
    if (gpio == 8 || gpio == 9 || gpio == 31) return 2;
    return std::nullopt;
}

std::string GpioBinaryText(u8 gpio) {
    std::string s;
    // Only the low five bits are shown; higher ones are dropped, so 39 gives "00111" just as 7
    // does.
    for (int bit = 4; bit >= 0; --bit) s += (gpio >> bit) & 1 ? '1' : '0';
    return s;
}

// A longer code is read by its first seven characters. All of them are tested as digits first, so
// std::stol cannot throw, and 9999999 fits a long.
std::optional<TimingProfile> ParseTimingProfileCode(const std::string& code) {
    if (code.size() < 7) return std::nullopt;
    const std::string digits = code.substr(0, 7);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (digits == "0000000") return std::nullopt;
    const long n = std::stol(digits);
    // The first two digits are dropped by the remainder: "1253307" gives 12533 after the division,
    // then clock 533, and profile 7.
    return TimingProfile{static_cast<u16>((n / 100) % 1000), static_cast<u8>(n % 100)};
}
