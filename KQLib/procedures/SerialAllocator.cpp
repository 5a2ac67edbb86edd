/*
 * Hands out the serial numbers and WWNs of a run and keeps the counters behind them. The settings
 * are first flattened into a SerialRunConfig, so AllocateRunSerials works on plain values: it goes
 * through the ports in start order, checks the UID counter, takes a serial number from a barcode,
 * the reuse list or the counter, then a WWN, and steps just the counters it drew from. It changes
 * its own copy of the counters and the caller's reuse list, but not the records. The returned
 * counters must go through SaveSerialCounters before the drives start, or a restart would hand out
 * the same numbers again.
 */
#include "KQLib/procedures/SerialAllocator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"

namespace {

// The length is bounded by N, so a field filled to its last byte with no terminator is still read
// within its array.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Stores at most N - 1 characters and a terminator; longer text is cut. The text is an argument of
// "%s", so a percent sign in it is stored as it stands.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// An empty text passes, so CompareCounters treats it as zero. The cast is needed because the
// character tests are undefined for negative char values.
bool AllDigits(const std::string& s, bool decimal) {
    return std::all_of(s.begin(), s.end(), [decimal](char c) {
        return decimal ? std::isdigit(static_cast<unsigned char>(c))
                       : std::isxdigit(static_cast<unsigned char>(c));
    });
}

// Orders two counter texts by value in the counter's base: upper case, and the shorter one padded
// with leading zeros. Texts that are not numbers in that base compare as plain text.
int CompareCounters(std::string a, std::string b, bool decimal) {
    // In hexadecimal "9a" against "0100" becomes "009A" against "0100" and sorts lower, as its
    // value does; a plain comparison would put the '9' above the '0'.
    if (AllDigits(a, decimal) && AllDigits(b, decimal)) {
        for (auto* s : {&a, &b}) {
            for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const size_t n = std::max(a.size(), b.size());
        a.insert(0, n - a.size(), '0');
        b.insert(0, n - b.size(), '0');
    }
    return a.compare(b);
}

// The format must take an int and then a string, in that order. Ports count from 0 in the code and
// from 1 in the message.
std::string PortMessage(const char* format, int port, const std::string& sn) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, port + 1, sn.c_str());
    return buf;
}

// Steps text one way (never from the top of its range: the hand-out stops before it).
void Step(std::string& text, bool decimal, bool decreasing) {
    // The step works in the string's own buffer. That holds because a step keeps the length: a
    // carry out of the first character is dropped, not written as a new digit.
    if (decimal)
        decreasing ? DecreaseDecString(text.data()) : IncreaseDecString(text.data());
    else
        decreasing ? DecreaseHexString(text.data()) : IncreaseHexString(text.data());
}

}  // namespace

// Copies the texts and turns each numeric switch into a bool, any nonzero value being on, so the
// allocation does not read the records again.
SerialRunConfig SerialRunConfigOf(const _AP_INIState& s, bool rewrite) {
    SerialRunConfig c;
    c.mask = FieldText(s.SerialString);
    c.dateCode = FieldText(s.SNTime);
    c.snLength = s.SNLength;
    c.enEndSn = s.EnEndSN != 0;
    c.endSerialNum = FieldText(s.EndSerialNum);
    c.snAutoInc = s.SNAutoInc != 0;
    c.snDecimal = s.SNDecimal != 0;
    c.snInherit = s.SNInherit != 0;
    c.uidAutoInc = s.UIDAutoInc != 0;
    c.uidDecimal = s.UIDDecimal != 0;
    c.uidInherit = s.UIDInherit != 0;
    c.enWwn = s.EnWWN != 0;
    c.wwnMask = FieldText(s.WWWNMask);
    c.enCheckWwnMask = s.EnCheckWWNMask != 0;
    c.enCountDec = s.EnCountDec != 0;
    // This bit gates two other settings: without it neither enCountDec nor enCheckWwnMask has an
    // effect in the allocation.
    c.customerChecks = (s.wMptCusFunBitMap & 1) != 0;
    c.enSnBarcode = s.EnSNBarCode != 0;
    c.enWwnBarcode = s.EnWWNBarCode != 0;
    c.toolMode = s.ToolMode;
    c.enDownload = s.TestItemEnable[kItemDownload] != 0;
    c.enModifySn = s.EnModifySN != 0;
    c.enModifyWwn = s.EnModifyWWN != 0;
    c.enModifyDeviceInfo = s.TestItemEnable[kItemModifyDeviceInfo] != 0;
    c.snErrReuse = s.SNErrReuse != 0;
    c.rewrite = rewrite;
    return c;
}

SerialRunConfig SerialRunConfigFromSettings() {
    return SerialRunConfigOf(AP_INIState, CurrentProgramVariant() == ProgramVariant::Rewrite);
}

// For MPT and SORT a WWN is written only along with a serial number. For MDI the two are
// independent, and enWwn plays no part.
NumbersWritten RunWritesNumbers(const SerialRunConfig& c) {
    if (c.rewrite) return {};
    switch (c.toolMode) {
        case kToolMpt:
        case kToolSort:
            return {c.enDownload, c.enDownload && c.enWwn};
        case kToolMdi:
            return {c.enModifyDeviceInfo && c.enModifySn, c.enModifyDeviceInfo && c.enModifyWwn};
        default:
            return {};
    }
}

SerialCounters SerialCountersFromSettings() {
    return {FieldText(AP_INIState.SerialNum), FieldText(AP_INIState.UID)};
}

// The search starts at next_, as the entries before it are already taken. A taken number can
// therefore be added again when its download fails once more.
bool SerialReuseList::contains(const std::string& sn) const {
    return std::find(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end(), sn) !=
           entries_.end();
}

bool SerialReuseList::Add(const std::string& sn) {
    // size() counts the entries still waiting, so the capacity limits those and not the taken ones
    // that remain in the vector.
    if (sn.empty() || contains(sn) || size() >= kCapacity) return false;
    entries_.push_back(sn);
    return true;
}

bool SerialReuseList::Take(std::string& sn) {
    // Clearing here drops the taken entries and puts next_ back to 0; next_ must never exceed the
    // vector's size.
    if (next_ >= entries_.size()) {
        entries_.clear();
        next_ = 0;
        return false;
    }
    sn = entries_[next_++];
    return true;
}

void SerialReuseList::Update(const std::vector<std::string>& failedSns) {
    // The unused entries must be copied out before the clear. Add then drops duplicates and
    // whatever exceeds the capacity: 100 new failures and 50 unused entries leave the 100 and the
    // first 28 of the 50.
    std::vector<std::string> unused(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end());
    entries_.clear();
    next_ = 0;
    for (const auto& sn : failedSns) Add(sn);
    for (const auto& sn : unused) Add(sn);
}

namespace {

// The serial number of one port from the counter (or the reuse list), with the end serial number's
// check and the top of the counter's range. Only a number the counter gave can step it.
struct CounterSerial {
    std::string sn;
    // When this and endReached are both false, sn came from the reuse list and the counter must
    // not step.
    bool fromCounter = false;
    bool endReached = false;
    NoNumber why = NoNumber::None;
    std::string message;
    std::string reason;
};

CounterSerial SerialFromCounter(const SerialRunConfig& c, int port, const std::string& serialNum,
                                bool mayReuse, SerialReuseList& reuse) {
    CounterSerial out;
    // The reuse list comes before the checks of the counter. Its numbers take nothing from the
    // counter, so they can still be given out when the counter stands at its end.
    if (mayReuse && reuse.Take(out.sn)) {
        DebugLogPrint("######### - reuse SN = %s\n", out.sn.c_str());
        return out;
    }
    std::string composed = ComposeSerialNumber(c.mask, serialNum, c.dateCode);
    DebugLogPrint("######### - SerialNum Mask = %s \n", c.mask.c_str());
    DebugLogPrint("######### - SN_temp = %s \n", composed.c_str());
    // The cut removes characters from the end, and a negative snLength means no cut. The checks
    // below look at the bare counter, so neither the mask nor this cut affects them.
    if (c.snLength >= 0 && composed.size() > static_cast<size_t>(c.snLength)) composed.resize(c.snLength);
    DebugLogPrint("######### - load SN = %s\n", composed.c_str());
    const bool decreasing = c.enCountDec && c.customerChecks;
    if (c.enEndSn) {
        int cmp = CompareCounters(c.endSerialNum, serialNum, c.snDecimal);
        // After this a positive cmp means the end still lies ahead in the counting direction.
        // Counting up to "0100", the counter "0099" gives a positive value and "0100" gives 0.
        // Counting down from "0100" to "0050" compares as negative and is turned positive.
        if (decreasing) cmp = -cmp;
        if (cmp != 0) {
            DebugLogPrint("######### - SN  diff\n");
            if (cmp < 0) {
                out.endReached = true;
                out.message = PortMessage("Load SN > End SN,Port(%d)Err(%s)", port, serialNum);
            } else {
                DebugLogPrint("######### - SN not get to End SN \n");
            }
        } else {
            // The end serial number itself is not given out.
            out.endReached = true;
            out.message = PortMessage("Load SN = End SN,Port(%d)Err(%s)", port, serialNum);
        }
        if (out.endReached) out.why = NoNumber::EndSerial;
        if (out.endReached)
            out.reason = "the serial number reached the end serial number " + c.endSerialNum +
                         ": no serial number was given to this drive";
    }
    // The check matters only for a counter that steps. With snAutoInc off the counter stays where
    // it is, so even a value such as "9999" is given out.
    if (!out.endReached && c.snAutoInc && StepWrapsAround(serialNum, c.snDecimal, decreasing)) {
        // One more step would start the counter over at numbers already given out.
        out.endReached = true;
        out.why = NoNumber::TopOfRange;
        out.message = PortMessage("Load SN > End SN,Port(%d)Err(%s)", port, serialNum);
        out.reason = "the serial-number counter " + serialNum +
                     " is at the top of its range: no serial number was given to this drive";
    }
    if (out.endReached) {
        DebugLogPrint("%s \n", out.message.c_str());
    } else {
        // The counter is not stepped here; AllocateRunSerials does that once the port's record is
        // stored.
        out.sn = std::move(composed);
        out.fromCounter = true;
    }
    return out;
}

}  // namespace

SerialAllocation AllocateRunSerials(const std::vector<int>& order, const SerialRunConfig& c,
                                    const SerialCounters& counters, SerialReuseList& reuse,
                                    const std::vector<PortBarcode>& barcodes) {
    SerialAllocation out;
    out.after = counters;
    // These refer into the result, so each step shows in what is returned, and the caller's
    // counters stay as they were. With order {2, 0} and the stepping decimal counter "0009", port
    // 2 gets 0009 in its number, port 0 gets 0010, and "0011" is returned.
    std::string& serialNum = out.after.serialNum;
    std::string& uid = out.after.uid;

    const NumbersWritten written = RunWritesNumbers(c);
    const bool decreasing = c.enCountDec && c.customerChecks;
    std::vector<std::pair<std::string, int>> scannedGiven;  // scanned SNs of this run and their ports

    for (int port : order) {
        PortSerial ps;
        ps.port = port;
        // A port without an entry in barcodes gets a null pointer, which the code below treats as
        // nothing scanned.
        const PortBarcode* bc = port >= 0 && static_cast<size_t>(port) < barcodes.size()
                                    ? &barcodes[static_cast<size_t>(port)]
                                    : nullptr;
        // Fills the record of a refused port. The number sources keep their default Drive, and the
        // texts stay empty.
        const auto noNumber = [&](NoNumber why, std::string message, std::string reason) {
            ps.endSnReached = true;
            ps.why = why;
            ps.message = std::move(message);
            ps.reason = std::move(reason);
            DebugLogPrint("######### - Port(%d): %s\n", port + 1, ps.reason.c_str());
        };
        const bool wantsSn = written.serial && !c.snInherit;
        const bool wantsWwn = written.wwn && !c.uidInherit;
        // A scanned WWN takes nothing from the UID counter, so such a port skips both UID checks
        // and can run even when that counter is used up.
        const bool wwnScanned = c.enWwnBarcode && bc && !bc->wwn.empty();
        // The UID first: a port it cannot number takes nothing, not even an entry of the reuse list.
        if (wantsWwn && !wwnScanned && c.uidAutoInc && StepWrapsAround(uid, c.uidDecimal, false)) {
            noNumber(
                NoNumber::TopOfRange, PortMessage("Load UID > End UID,Port(%d)Err(%s)", port, uid),
                "the UID counter " + uid + " is at the top of its range: no WWN was given to this drive");
            out.ports.push_back(ps);
            continue;
        }
        // Every UID the run gives is in the WWN mask: a port the counter's next UID would leave it
        // for fails as one past the end serial number does, and nothing steps for it.
        if (wantsWwn && !wwnScanned && c.customerChecks && c.enCheckWwnMask &&
            !UidFitsWwnMask(c.wwnMask, uid, c.uidDecimal)) {
            noNumber(NoNumber::OutsideWwnMask, PortMessage("Load UID > WWN Mask,Port(%d)Err(%s)", port, uid),
                     "the UID counter " + uid + " is outside the WWN mask " + c.wwnMask +
                         ": no WWN was given to this drive");
            out.ports.push_back(ps);
            continue;
        }
        // Serial number: none where the run writes none or keeps the drive's own (SNInherit).
        bool snFromCounter = false;
        if (wantsSn) {
            if (c.enSnBarcode) {
                const std::string scanned = bc ? bc->sn : std::string();
                // The first port in start order keeps a number scanned twice, and the later one
                // fails. Empty texts are sorted out first and never enter scannedGiven, so two
                // ports without a scan are not reported as duplicates of each other.
                const auto twice = std::find_if(scannedGiven.begin(), scannedGiven.end(),
                                                [&](const auto& g) { return g.first == scanned; });
                if (scanned.empty()) {
                    noNumber(NoNumber::NotScanned,
                             PortMessage("No SN scanned,Port(%d)Err(%s)", port, scanned),
                             "no serial number was scanned for this drive");
                } else if (twice != scannedGiven.end()) {
                    noNumber(NoNumber::NotScanned,
                             PortMessage("SN scanned twice,Port(%d)Err(%s)", port, scanned),
                             "the serial number " + scanned + " was scanned for Port(" +
                                 std::to_string(twice->second + 1) + ") as well");
                } else {
                    ps.sn = scanned;
                    ps.snSource = NumberSource::Given;
                    scannedGiven.emplace_back(scanned, port);
                }
            } else {
                // The reuse list is used only with a stepping counter. A refusal is copied from
                // the result and not passed to noNumber, as SerialFromCounter has already logged
                // it.
                CounterSerial cs = SerialFromCounter(c, port, serialNum, c.snErrReuse && c.snAutoInc, reuse);
                if (cs.endReached) {
                    ps.endSnReached = true;
                    ps.why = cs.why;
                    ps.message = std::move(cs.message);
                    ps.reason = std::move(cs.reason);
                } else {
                    ps.sn = std::move(cs.sn);
                    snFromCounter = cs.fromCounter;
                    ps.snReused = !cs.fromCounter;
                    ps.snSource = NumberSource::Given;
                }
            }
        }
        // WWN: the UID, or the scanned one; nothing for a port that gets no serial number.
        bool wwnFromCounter = false;
        // A port refused a serial number takes no UID either, so its refusal leaves both counters
        // unchanged for the next port.
        if (wantsWwn && !ps.endSnReached) {
            ps.wwnSource = NumberSource::Given;
            if (wwnScanned) {
                ps.wwn = bc->wwn;
            } else {
                ps.wwn = uid;
                wwnFromCounter = true;
            }
        }
        out.ports.push_back(ps);

        // Each counter steps on its own flag. A port with a reused or scanned serial number leaves
        // the serial counter standing, yet the UID counter still steps if its WWN came from there.
        if (snFromCounter && c.snAutoInc) Step(serialNum, c.snDecimal, decreasing);
        if (wwnFromCounter && c.uidAutoInc) Step(uid, c.uidDecimal, false);
        DebugLogPrint("######### - SerialNum = %s \n", serialNum.c_str());
    }
    return out;
}

void SetSerialCounters(const SerialCounters& counters) {
    // The settings text below is filled from the fields read back, so a counter cut to fit its
    // field is the same in both places.
    SetField(AP_INIState.SerialNum, counters.serialNum);
    SetField(AP_INIState.UID, counters.uid);
    // A counter the file has no line for keeps none while it holds its built-in value (a run that
    // took nothing from it leaves it so), as every writer keeps such a line.
    for (const auto& [key, value] : {std::pair{"SerialNum", FieldText(AP_INIState.SerialNum)},
                                     std::pair{"UID", FieldText(AP_INIState.UID)}})
        if (!IniLineKept("DeviceSetting", key, value)) IniSetString("DeviceSetting", key, value.c_str());
}

bool SaveSerialCounters(const std::string& path, const SerialCounters& counters) {
    SetSerialCounters(counters);
    // By now the records and the settings text hold the new counters, and a failed write does not
    // take them back.
    if (!SaveSettingIniText(path)) {
        DebugLogPrint("######### - serial counters not saved to %s\n", path.c_str());
        return false;
    }
    return true;
}
