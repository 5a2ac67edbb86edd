/*
 * Turns a description of a finished RDT run into the pages such a run leaves in its result blocks,
 * and programs them on the simulated NAND. Text statements gather the run, die, error and factory
 * data in the drive's SimRdtResult, and each "rdtblock" statement writes one pair's block from
 * what has been gathered so far, so it must come after the lines it depends on. WriteRdtResult
 * builds the drive-wide pages once, then adds each pair's own table, mark, ECC and end pages. The
 * block's number goes into the controller's resultBlocks, and its loaderPageMap turns slots into
 * pages.
 */
#include "drivesim/SimRdtResults.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/Station.h"

namespace drivesim {

namespace {

constexpr u8 kResultEcc = 2;
constexpr size_t kRecordBytes = 16, kDieBytes = 48;
// Closes the version text, the die list and the error list.
constexpr u8 kEnd = 0xAA;
constexpr u16 kFirstBadUnit = 8;  // where a default bad-block table starts its units

// A zero-filled page image. Writes beyond its end are dropped without an error, so a builder whose
// data must fit whole has to check the size itself.
class Page {
public:
    explicit Page(size_t bytes) : data_(bytes, 0) {}
    void U8(size_t at, u8 v) {
        if (at < data_.size()) data_[at] = v;
    }
    // Low byte first. Each byte is bounds-checked alone, so a value across the end of the page
    // keeps only its low part.
    void U16(size_t at, u16 v) {
        U8(at, static_cast<u8>(v));
        U8(at + 1, static_cast<u8>(v >> 8));
    }
    void U32(size_t at, u32 v) {
        U16(at, static_cast<u16>(v));
        U16(at + 2, static_cast<u16>(v >> 16));
    }
    // Cuts the text to the width and adds no terminator; shorter text is followed by the zeros the
    // page started with.
    void Text(size_t at, const std::string& text, size_t width) {
        for (size_t i = 0; i < width && i < text.size(); ++i) U8(at + i, static_cast<u8>(text[i]));
    }
    std::vector<u8>& Bytes() { return data_; }

private:
    std::vector<u8> data_;
};

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

std::vector<u8> WholeInfo(const SimRdtResult& r, size_t bytes) {
    Page p(bytes);
    p.U8(6, r.driveResult);
    p.U32(8, r.runTime);
    p.U16(12, r.maxBadPerPlane);
    p.U16(14, r.maxBadPerDie);
    p.Text(16, r.serial, 47);
    p.Text(64, r.version, 9);
    // The marker directly follows the text: 6 characters put it at byte 70, 9 at byte 73, the last
    // one before the field at 74. Versions of other lengths get no marker.
    if (r.version.size() >= 6 && r.version.size() <= 9) p.U8(64 + r.version.size(), kEnd);
    p.U16(74, r.maxReadFail);
    // The result bytes fill 80 to 143, so an ordinal of 64 or more would overwrite the field at
    // 144.
    for (const auto& [die, result] : r.dieResults)
        if (die < 64) p.U8(80u + die, result);
    p.U8(144, r.nativeTh);
    p.U16(150, r.pgFailPerPlane);
    p.U16(152, r.eraseFailPerPlane);
    p.U16(160, r.tsad);
    p.U8(162, r.openCardTemp);
    p.U8(163, r.slcTh);
    p.U8(164, r.retryIndex);
    p.U8(166, r.lastFailLoop);
    p.U16(168, r.allBadPerDrive);
    p.U16(170, r.programBadPerDrive);
    p.U16(172, r.eraseBadPerDrive);
    p.U8(174, r.inherit ? 0x99 : 0);
    // Three bytes per entry, a signed byte and then its 16-bit value: entry 1 lies at 1283 with
    // its value at 1284. A first member of -1 is stored as 0xFF.
    for (size_t i = 0; i < r.sfr.size() && i < 10; ++i) {
        p.U8(1280 + 3 * i, static_cast<u8>(r.sfr[i].first));
        p.U16(1281 + 3 * i, r.sfr[i].second);
    }
    for (size_t i = 0; i < r.setting.size(); ++i) p.U8(1540 + i, r.setting[i]);
    p.Text(4608 + 48, r.toolVersion, 10);
    p.Text(4608 + 64, r.diagVersion, 8);
    p.Text(4608 + 80, r.text16, 16);
    // Bytes() returns a reference to the member, so without the move the whole page would be
    // copied.
    return std::move(p.Bytes());
}

// A record's place in the list is its die ordinal, which the tags and dieResults refer to, so the
// order must be kept.
std::vector<u8> DieInfo(const SimRdtResult& r, size_t bytes) {
    Page p(bytes);
    size_t at = 0;
    for (const SimRdtDie& d : r.dies) {
        // Channel 1, bank 3 with a result gives 0x93; without one, 0x13.
        p.U8(at, static_cast<u8>((d.hasResult ? 0x80 : 0) | (d.channel & 7) << 4 | (d.bank & 0x0F)));
        for (size_t i = 0; i < 7; ++i) p.U8(at + 1 + i, d.flashId[i]);
        p.U16(at + 8, d.badBlocks);
        p.U16(at + 10, d.uniqueNumber);
        for (size_t i = 0; i < 4; ++i) p.U16(at + 12 + 2 * i, d.planeBad[i]);
        p.U16(at + 20, d.eccFail);
        p.U16(at + 22, d.programFail);
        p.U16(at + 24, d.eraseFail);
        p.U8(at + 26, d.result);
        p.U16(at + 27, d.factoryBad);  // odd offset, as the program packs it
        p.U8(at + 29, d.feature);
        p.U16(at + 30, d.slcUncorrectable);
        p.U8(at + 32, d.tEraseSlc);
        p.U8(at + 33, d.tErase);
        p.U16(at + 34, d.tProgSlc);
        p.U16(at + 36, d.tReadSlc);
        p.U16(at + 38, d.tProg);
        p.U16(at + 40, d.tRead);
        at += kDieBytes;
    }
    if (r.dieListEnd) p.U8(at, kEnd);
    return std::move(p.Bytes());
}

// The error records end to end over the error pages, then a 0xAA record where there is room.
std::vector<u8> ErrorArea(const SimRdtResult& r, size_t pages, size_t bytes) {
    // Records that do not fit the given pages are dropped, and so is the end marker when they fill
    // the area exactly. With zero pages nothing is stored.
    Page p(pages * bytes);
    size_t at = 0;
    for (const SimRdtError& e : r.errors) {
        p.U8(at, static_cast<u8>((e.channel & 7) << 4 | (e.bank & 0x0F)));
        p.U8(at + 1, static_cast<u8>((e.type & 0x0F) << 4 | (e.planes & 0x0F)));
        p.U16(at + 2, e.page);
        p.U16(at + 4, e.unit);
        p.U8(at + 6, e.errorBits);
        p.U8(at + 7, static_cast<u8>((e.slc ? 0x80 : 0) | (e.action & 0x0F)));
        p.U8(at + 8, e.readLoop);
        p.U8(at + 9, e.thermal);
        p.U16(at + 10, e.errorLoop);
        p.U32(at + 12, e.time);
        at += kRecordBytes;
    }
    p.U8(at, kEnd);
    return std::move(p.Bytes());
}

// The die tag a program gives a pair's block: the ordinal of the die record that names the pair,
// or one past the records when none does.
u8 OwnOrdinal(const SimRdtResult& r, const SimRdtPair& pair) {
    // When two records name the same pair, the first one wins.
    for (size_t k = 0; k < r.dies.size(); ++k)
        if (r.dies[k].channel == pair.channel && r.dies[k].bank == pair.bank) return static_cast<u8>(k);
    return static_cast<u8>(std::min<size_t>(r.dies.size(), 0xFF));
}

// The pair's bad-block table page: "BB", the entry count at 2, entry n (from 1) at 4n: the block
// unit and the bad-plane mask.
std::vector<u8> BadBlockTable(const SimRdtResult& r, const SimRdtPair& pair, size_t bytes) {
    std::vector<std::pair<u16, u8>> entries;
    // An explicit table is taken as it stands. Otherwise the die tag chooses the record, even when
    // it names another pair's die, and a tag past the records gives a valid table with no entries.
    if (pair.badTable) {
        entries = *pair.badTable;
    } else if (const u8 k = pair.tags ? (*pair.tags)[2] : OwnOrdinal(r, pair); k < r.dies.size()) {
        const std::array<u16, 4>& planes = r.dies[k].planeBad;
        const u16 units = *std::max_element(planes.begin(), planes.end());
        // Plane counts of 3, 1, 0 and 2 give three entries: unit 8 with mask 0x0B, unit 9 with
        // 0x09 and unit 10 with 0x01.
        for (u16 unit = 0; unit < units; ++unit) {
            u8 mask = 0;
            for (size_t p = 0; p < 4; ++p)
                if (unit < planes[p]) mask = static_cast<u8>(mask | 1u << p);
            entries.emplace_back(static_cast<u16>(kFirstBadUnit + unit), mask);
        }
    }
    Page p(bytes);
    // The header takes the space of one entry. An empty vector tells the caller that the table
    // does not fit; a table without entries is still a full page.
    if ((entries.size() + 1) * 4 > bytes) return {};
    p.Text(0, "BB", 2);
    p.U16(2, static_cast<u16>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        p.U16(4 * (i + 1), entries[i].first);
        p.U8(4 * (i + 1) + 2, entries[i].second);
    }
    return std::move(p.Bytes());
}

}  // namespace

// Pairs are checked and written one after another, so a failure leaves the blocks of earlier
// pairs, and the pages already programmed for the current one, in place.
bool WriteRdtResult(SimDrive& drive, const SimRdtResult& r, std::string& error) {
    NandArray& nand = Nand(drive);
    const NandGeometry& g = nand.Geometry();
    const size_t bytes = g.UnitBytes();
    // The fixed fields reach up to byte 4703 of the whole-info page; on a smaller page they would
    // be dropped silently.
    if (bytes < 4608 + 112) return Fail(error, "pages too small for RDT results");
    if (r.dies.size() * kDieBytes > bytes) return Fail(error, "more dies than the die-info page holds");
    // One extra record leaves room for the end marker, and the sum rounds up. With 16384-byte
    // pages, 1023 errors need one page and 1024 need two.
    const size_t needed = ((r.errors.size() + 1) * kRecordBytes + bytes - 1) / bytes;
    // A count worked out here is capped at 4, which drops surplus records; a count given by the
    // caller is used as it is, zero included.
    const size_t errorPages =
        r.errorPages < 0 ? std::min<size_t>(needed, 4) : static_cast<size_t>(r.errorPages);
    // Error pages own slots 3 to 6 and factory pages slots 7 to 14, so one page more would land on
    // a slot that belongs to another page.
    if (errorPages > 4 || r.factoryPages < 0 || r.factoryPages > 8) return Fail(error, "too many pages");
    ControllerState& controller = drive.State<ControllerState>();

    const std::vector<u8> whole = WholeInfo(r, bytes);
    const std::vector<u8> dies = DieInfo(r, bytes);
    const std::vector<u8> errors = ErrorArea(r, errorPages, bytes);
    std::vector<u8> factory(static_cast<size_t>(r.factoryPages) * bytes, 0);
    for (const auto& [at, byte] : r.factoryBytes)
        if (at < factory.size()) factory[at] = byte;

    for (const SimRdtPair& pair : r.pairs) {
        // The limits of 4 channels and 16 banks keep the resultBlocks index within 0 to 63;
        // channel 2, bank 5 is entry 37. Blocks 0 to 3 are the code blocks and cannot hold
        // results.
        if (pair.channel >= g.channels || pair.bank >= g.banks || pair.channel >= 4 || pair.bank >= 16 ||
            pair.block < 4 || pair.block >= g.blocks)
            return Fail(error, "no such pair or block for a result block");
        // Entered before the first page is programmed, so the entry stays even if programming
        // fails.
        controller.resultBlocks[static_cast<size_t>(pair.channel * 16 + pair.bank)] = pair.block;
        // Callers pass a slot and the loader page map gives the real page. The calls below run in
        // rising slot order, ending with the end page.
        auto program = [&](int slot, const u8* data) {
            const u16 page = controller.loaderPageMap[static_cast<size_t>(slot)];
            const NandPage at{pair.channel, pair.bank, pair.block, page};
            if (nand.Program(at, kResultEcc, 0, data, static_cast<u32>(bytes)) != NandResult::Ok)
                return Fail(error, "result page " + std::to_string(slot) + " cannot be programmed");
            // Marked after programming. Only slots written here are looked up, so listing another
            // slot has no effect.
            if (pair.unreadable.count(slot)) nand.MakeUncorrectable(at);
            return true;
        };
        const std::vector<u8> table = BadBlockTable(r, pair, bytes);
        if (table.empty()) return Fail(error, "more bad blocks than a page holds");
        if (!program(kRdtBbTableSlot, table.data())) return false;
        Page mark(bytes);
        // Without the signature the totals, page counts and tags are still written.
        if (!pair.noMark) mark.Text(0, "SORT", 4);
        mark.U32(8, r.badBlocks);
        mark.U32(12, r.eccFail);
        mark.U32(16, r.programFail);
        mark.U32(20, r.eraseFail);
        mark.U32(24, r.factoryBad);
        // A stored count may differ on purpose from the pages really written.
        mark.U16(2590, r.storedErrorPages.value_or(static_cast<u16>(errorPages)));
        mark.U16(2594, static_cast<u16>(r.factoryPages));
        const std::array<u8, 3> tags =
            pair.tags.value_or(std::array<u8, 3>{pair.bank, pair.channel, OwnOrdinal(r, pair)});
        mark.U8(2628, tags[0]);
        mark.U8(2629, tags[1]);
        mark.U8(2630, tags[2]);
        if (!program(kRdtMarkSlot, mark.Bytes().data())) return false;
        for (size_t i = 0; i < errorPages; ++i)
            if (!program(kRdtFirstErrorSlot + static_cast<int>(i), errors.data() + i * bytes)) return false;
        for (int i = 0; i < r.factoryPages; ++i)
            if (!program(kRdtFirstFactorySlot + i, factory.data() + static_cast<size_t>(i) * bytes))
                return false;
        if (!program(kRdtWholeInfoSlot, whole.data()) || !program(kRdtDieInfoSlot, dies.data())) return false;
        // Values start at byte 16, one per list entry; those beyond the page are dropped.
        if (!pair.eccWorst.empty()) {
            Page ecc(bytes);
            ecc.Text(0, "SORT_ECC", 8);
            ecc.U8(8, pair.bank);
            ecc.U8(9, pair.channel);
            for (size_t i = 0; i < pair.eccWorst.size(); ++i) ecc.U8(16 + i, pair.eccWorst[i]);
            if (!program(kRdtEccSlot, ecc.Bytes().data())) return false;
        }
        if (!pair.noEnd) {
            Page end(bytes);
            end.Text(0, "SORT", 4);
            if (!program(kRdtEndSlot, end.Bytes().data())) return false;
        }
    }
    return true;
}

// These words are also the keys of the table in ApplyRdtStatement; a new statement needs an entry
// in both and a branch of its own.
bool IsRdtStatement(const std::string& word) {
    return word == "rdtrun" || word == "rdtdie" || word == "rdterror" || word == "rdtfactory" ||
           word == "rdtblock";
}

bool ApplyRdtStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& keys, std::string& error) {
    SimRdtResult& r = drive.State<SimRdtResult>();
    bool ok = true;
    // A missing key leaves the field's default. After the first bad number the later calls do
    // nothing, which keeps the first error text, so ok must be tested before the values are used.
    // The maximum must fit the field's type, because the cast would cut a larger value.
    auto num = [&](const char* key, u64 max, auto& field) {
        auto it = keys.find(key);
        if (!ok || it == keys.end()) return;
        u64 v = 0;
        if (!ParseNumber(it->second, max, v)) {
            ok = Fail(error, std::string(key) + " needs a number up to " + std::to_string(max));
            return;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    };
    auto flag = [&](const char* name) { return std::find(args.begin(), args.end(), name) != args.end(); };
    static const std::map<std::string, std::set<std::string>> allowed = {
        {"rdtrun", {"serial", "time", "maxbbdie", "maxbbplane", "maxreadfail", "pgfail", "efail", "allbad"}},
        {"rdtdie", {"ch", "bank", "result", "tbb", "ecc", "pf", "ef", "fbb", "p0", "p1", "p2", "p3"}},
        {"rdterror", {"ch", "bank", "type", "planes", "unit", "page", "bits", "action", "slc", "count"}},
        {"rdtfactory", {"at", "byte"}},
        {"rdtblock", {"ch", "bank", "block"}},
    };
    const auto known = allowed.find(word);
    if (known == allowed.end()) return Fail(error, "unknown statement '" + word + "'");
    // Keys and words are checked before any statement runs, so a misspelt one changes nothing.
    for (const auto& entry : keys)
        if (!known->second.count(entry.first)) return Fail(error, "unknown key '" + entry.first + "'");
    const std::set<std::string> words = word == "rdtdie"     ? std::set<std::string>{"noresult"}
                                        : word == "rdtblock" ? std::set<std::string>{"nomark", "noend"}
                                                             : std::set<std::string>{};
    for (const std::string& w : args)
        if (!words.count(w)) return Fail(error, "unknown " + word + " word '" + w + "'");
    // These numbers go straight into the gathered result: when one is bad, the fields set before
    // it keep their new values.
    if (word == "rdtrun") {
        if (auto it = keys.find("serial"); it != keys.end()) r.serial = it->second.substr(0, 47);
        num("time", 0xFFFFFFFF, r.runTime);
        num("maxbbdie", 0xFFFF, r.maxBadPerDie);
        num("maxbbplane", 0xFFFF, r.maxBadPerPlane);
        num("maxreadfail", 0xFFFF, r.maxReadFail);
        num("pgfail", 0xFFFF, r.pgFailPerPlane);
        num("efail", 0xFFFF, r.eraseFailPerPlane);
        num("allbad", 0xFFFF, r.allBadPerDrive);
        return ok;
    }
    if (word == "rdtdie") {
        // Filled as a local record, so a bad number adds no die.
        SimRdtDie d;
        num("ch", 7, d.channel);
        num("bank", 15, d.bank);
        num("result", 0xFF, d.result);
        num("tbb", 0xFFFF, d.badBlocks);
        num("ecc", 0xFFFF, d.eccFail);
        num("pf", 0xFFFF, d.programFail);
        num("ef", 0xFFFF, d.eraseFail);
        num("fbb", 0xFFFF, d.factoryBad);
        const char* planes[4] = {"p0", "p1", "p2", "p3"};
        for (size_t p = 0; p < 4; ++p) num(planes[p], 0xFFFF, d.planeBad[p]);
        if (!ok) return false;
        d.hasResult = !flag("noresult");
        if (r.dies.size() >= 127) return Fail(error, "the die-info page holds no more dies");
        // The list's size is the new die's ordinal only until the push below, so this must come
        // first. A zero result needs no entry because the page is already zero there.
        if (d.result != 0 && r.dies.size() < 64) r.dieResults[static_cast<u8>(r.dies.size())] = d.result;
        r.dies.push_back(d);
        return true;
    }
    if (word == "rdterror") {
        SimRdtError e;
        u32 count = 1;
        u8 slc = 0;
        num("ch", 7, e.channel);
        num("bank", 15, e.bank);
        num("type", 15, e.type);
        num("planes", 15, e.planes);
        num("unit", 0xFFFF, e.unit);
        num("page", 0xFFFF, e.page);
        num("bits", 0xFF, e.errorBits);
        num("action", 15, e.action);
        num("slc", 1, slc);
        num("count", 4000, count);
        if (!ok) return false;
        e.slc = slc != 0;
        // Repeats take successive pages: page=10 count=3 adds pages 10, 11 and 12. The 16-bit page
        // number wraps to 0 after 65535, and a count of 0 adds nothing.
        for (u32 i = 0; i < count; ++i, ++e.page) r.errors.push_back(e);
        return true;
    }
    if (word == "rdtfactory") {
        u64 at = 0;
        u8 byte = 0;
        num("at", 8 * 65536 - 1, at);
        num("byte", 0xFF, byte);
        if (!ok) return false;
        r.factoryBytes[at] = byte;
        // The area grows to cover the offset and does not shrink: with 16384-byte pages, offset
        // 20000 needs two pages. On small pages a high offset can ask for more than 8, which
        // WriteRdtResult then refuses.
        r.factoryPages =
            std::max(r.factoryPages, static_cast<int>(at / Nand(drive).Geometry().UnitBytes()) + 1);
        return true;
    }
    if (word == "rdtblock") {
        // Required because a missing key would otherwise leave its zero default and quietly choose
        // channel 0 or bank 0.
        if (!keys.count("ch") || !keys.count("bank") || !keys.count("block"))
            return Fail(error, "rdtblock needs ch=, bank= and block=");
        SimRdtPair pair;
        num("ch", 3, pair.channel);
        num("bank", 15, pair.bank);
        num("block", 0xFFFF, pair.block);
        if (!ok) return false;
        pair.noMark = flag("nomark");
        pair.noEnd = flag("noend");
        // The copy carries only this pair, so blocks written by earlier statements are not
        // programmed again. Dies or errors added later do not reach this block.
        SimRdtResult one = r;
        one.pairs = {pair};
        return WriteRdtResult(drive, one, error);
    }
    return Fail(error, "unknown statement '" + word + "'");
}

}  // namespace drivesim
