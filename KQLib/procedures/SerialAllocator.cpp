#include "KQLib/procedures/SerialAllocator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/settings/IniText.h"

namespace {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

bool AllDigits(const std::string& s, bool decimal) {
    return std::all_of(s.begin(), s.end(), [decimal](char c) {
        return decimal ? std::isdigit(static_cast<unsigned char>(c))
                       : std::isxdigit(static_cast<unsigned char>(c));
    });
}

// Orders two counter texts by value in the counter's base: upper case, and the shorter one padded
// with leading zeros. Texts that are not numbers in that base compare as plain text.
int CompareCounters(std::string a, std::string b, bool decimal) {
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

std::string PortMessage(const char* format, int port, const std::string& sn) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, port + 1, sn.c_str());
    return buf;
}

// Steps text one way; true when the step carried out of the first character.
bool Step(std::string& text, bool decimal, bool decreasing) {
    const bool wraps = StepWrapsAround(text, decimal, decreasing);
    if (decimal)
        decreasing ? DecreaseDecString(text.data()) : IncreaseDecString(text.data());
    else
        decreasing ? DecreaseHexString(text.data()) : IncreaseHexString(text.data());
    return wraps;
}

}  // namespace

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
    c.enCountDec = s.EnCountDec != 0;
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

bool SerialReuseList::contains(const std::string& sn) const {
    return std::find(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end(), sn) !=
           entries_.end();
}

bool SerialReuseList::Add(const std::string& sn) {
    if (sn.empty() || contains(sn) || size() >= kCapacity) return false;
    entries_.push_back(sn);
    return true;
}

bool SerialReuseList::Take(std::string& sn) {
    if (next_ >= entries_.size()) {
        entries_.clear();
        next_ = 0;
        return false;
    }
    sn = entries_[next_++];
    return true;
}

void SerialReuseList::Update(const std::vector<std::string>& failedSns) {
    std::vector<std::string> unused(entries_.begin() + static_cast<std::ptrdiff_t>(next_), entries_.end());
    entries_.clear();
    next_ = 0;
    for (const auto& sn : failedSns) Add(sn);
    for (const auto& sn : unused) Add(sn);
}

namespace {

// The serial number of one port from the counter (or the reuse list), with the end serial number's
// check. Only a number the counter gave can step it.
struct CounterSerial {
    std::string sn;
    bool fromCounter = false;
    bool endReached = false;
    std::string message;
};

CounterSerial SerialFromCounter(const SerialRunConfig& c, int port, const std::string& serialNum,
                                bool snWrapped, bool mayReuse, SerialReuseList& reuse) {
    CounterSerial out;
    if (mayReuse && reuse.Take(out.sn)) {
        DebugLogPrint("######### - reuse SN = %s\n", out.sn.c_str());
        return out;
    }
    std::string composed = ComposeSerialNumber(c.mask, serialNum, c.dateCode);
    DebugLogPrint("######### - SerialNum Mask = %s \n", c.mask.c_str());
    DebugLogPrint("######### - SN_temp = %s \n", composed.c_str());
    if (c.snLength >= 0 && composed.size() > static_cast<size_t>(c.snLength)) composed.resize(c.snLength);
    DebugLogPrint("######### - load SN = %s\n", composed.c_str());
    const bool decreasing = c.enCountDec && c.customerChecks;
    if (snWrapped) {
        // The counter has started over: its numbers were given out already.
        out.endReached = true;
        out.message = PortMessage("Load SN > End SN,Port(%d)Err(%s)", port, serialNum);
    } else if (c.enEndSn) {
        int cmp = CompareCounters(c.endSerialNum, serialNum, c.snDecimal);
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
        if (out.endReached) DebugLogPrint("%s \n", out.message.c_str());
    }
    if (!out.endReached) {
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
    std::string& serialNum = out.after.serialNum;
    std::string& uid = out.after.uid;

    const NumbersWritten written = RunWritesNumbers(c);
    const bool decreasing = c.enCountDec && c.customerChecks;
    bool snWrapped = false;

    for (int port : order) {
        PortSerial ps;
        ps.port = port;
        const PortBarcode* bc = port >= 0 && static_cast<size_t>(port) < barcodes.size()
                                    ? &barcodes[static_cast<size_t>(port)]
                                    : nullptr;
        // Serial number: none where the run writes none or keeps the drive's own (SNInherit).
        bool snFromCounter = false;
        if (written.serial && !c.snInherit) {
            if (c.enSnBarcode) {
                ps.snSource = bc && !bc->sn.empty() ? NumberSource::Given : NumberSource::Kept;
                if (bc) ps.sn = bc->sn;
            } else {
                CounterSerial cs =
                    SerialFromCounter(c, port, serialNum, snWrapped, c.snErrReuse && c.snAutoInc, reuse);
                ps.endSnReached = cs.endReached;
                ps.message = std::move(cs.message);
                ps.sn = std::move(cs.sn);
                snFromCounter = cs.fromCounter;
                if (!ps.endSnReached) ps.snSource = NumberSource::Given;
            }
        }
        // WWN: the UID, or the scanned one; nothing for a port that gets no serial number.
        bool wwnFromCounter = false;
        if (written.wwn && !c.uidInherit && !ps.endSnReached) {
            ps.wwnSource = NumberSource::Given;
            if (c.enWwnBarcode && bc && !bc->wwn.empty()) {
                ps.wwn = bc->wwn;
            } else {
                ps.wwn = uid;
                wwnFromCounter = true;
            }
        }
        out.ports.push_back(ps);

        if (snFromCounter && c.snAutoInc && !snWrapped) snWrapped = Step(serialNum, c.snDecimal, decreasing);
        if (wwnFromCounter && c.uidAutoInc) Step(uid, c.uidDecimal, false);
        DebugLogPrint("######### - SerialNum = %s \n", serialNum.c_str());
    }
    return out;
}

void SetSerialCounters(const SerialCounters& counters) {
    SetField(AP_INIState.SerialNum, counters.serialNum);
    SetField(AP_INIState.UID, counters.uid);
    IniSetString("DeviceSetting", "SerialNum", AP_INIState.SerialNum);
    IniSetString("DeviceSetting", "UID", AP_INIState.UID);
}

bool SaveSerialCounters(const std::string& path, const SerialCounters& counters) {
    SetSerialCounters(counters);
    if (!SaveSettingIniText(path)) {
        DebugLogPrint("######### - serial counters not saved to %s\n", path.c_str());
        return false;
    }
    return true;
}
