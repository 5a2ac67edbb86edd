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

// Whether the counters step after each port in this tool mode (nothing steps in QC mode).
bool CountersStep(const SerialRunConfig& c) {
    if (!c.snAutoInc && !c.uidAutoInc) return false;
    if (c.toolMode == kToolQc) return false;
    if (c.toolMode == kToolMpt || c.toolMode == kToolSort) return c.enDownload;
    if (c.toolMode == kToolMdi) return c.enModifySn || c.enModifyWwn;
    return false;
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

SerialRunConfig SerialRunConfigFromSettings() {
    const auto& s = AP_INIState;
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
    return c;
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

SerialAllocation AllocateRunSerials(const std::vector<int>& order, const SerialRunConfig& c,
                                    const SerialCounters& counters, SerialReuseList& reuse,
                                    const std::vector<PortBarcode>& barcodes) {
    SerialAllocation out;
    out.after = counters;
    std::string& serialNum = out.after.serialNum;
    std::string& uid = out.after.uid;

    const bool steps = CountersStep(c);
    const bool mdi = c.toolMode == kToolMdi;
    const bool snSteps = steps && !c.enSnBarcode && c.snAutoInc && !c.snInherit &&
                         (!mdi || (c.enModifySn && c.enModifyDeviceInfo));
    const bool uidSteps = c.uidAutoInc && !c.uidInherit &&
                          (c.enSnBarcode ? (!c.enWwnBarcode && c.enWwn && c.toolMode != kToolQc)
                                         : (steps && (!mdi || (c.enModifyWwn && c.enModifyDeviceInfo))));
    const bool decreasing = c.enCountDec && c.customerChecks;
    bool snWrapped = false;

    for (int port : order) {
        PortSerial ps;
        ps.port = port;
        bool reused = false;
        if (!c.snInherit && !c.enSnBarcode) {
            if (snSteps && c.snErrReuse && reuse.Take(ps.sn)) {
                reused = true;
                DebugLogPrint("######### - reuse SN = %s\n", ps.sn.c_str());
            } else {
                std::string composed = ComposeSerialNumber(c.mask, serialNum, c.dateCode);
                DebugLogPrint("######### - SerialNum Mask = %s \n", c.mask.c_str());
                DebugLogPrint("######### - SN_temp = %s \n", composed.c_str());
                if (c.snLength >= 0 && composed.size() > static_cast<size_t>(c.snLength))
                    composed.resize(c.snLength);
                ps.sn = composed;
                DebugLogPrint("######### - load SN = %s\n", ps.sn.c_str());
                if (snWrapped) {
                    // The counter has started over: its numbers were given out already.
                    ps.endSnReached = true;
                    ps.message = PortMessage("Load SN > End SN,Port(%d)Err(%s)", port, serialNum);
                } else if (c.enEndSn) {
                    int cmp = CompareCounters(c.endSerialNum, serialNum, c.snDecimal);
                    if (decreasing) cmp = -cmp;
                    if (cmp != 0) {
                        DebugLogPrint("######### - SN  diff\n");
                        if (cmp < 0) {
                            ps.endSnReached = true;
                            ps.message = PortMessage("Load SN > End SN,Port(%d)Err(%s)", port, serialNum);
                        } else {
                            DebugLogPrint("######### - SN not get to End SN \n");
                        }
                    } else {
                        ps.endSnReached = true;
                        ps.message = PortMessage("Load SN = End SN,Port(%d)Err(%s)", port, serialNum);
                    }
                    if (ps.endSnReached) DebugLogPrint("%s \n", ps.message.c_str());
                }
            }
        }
        const PortBarcode* bc = port >= 0 && static_cast<size_t>(port) < barcodes.size()
                                    ? &barcodes[static_cast<size_t>(port)]
                                    : nullptr;
        if (c.enSnBarcode && bc && !bc->sn.empty()) ps.sn = bc->sn;
        ps.wwn = uid;
        if (c.enWwnBarcode && bc && !bc->wwn.empty()) ps.wwn = bc->wwn;
        out.ports.push_back(ps);

        // A reused serial number stands in for this port's step of the counter.
        if (snSteps && !reused && !snWrapped) snWrapped = Step(serialNum, c.snDecimal, decreasing);
        if (uidSteps) Step(uid, c.uidDecimal, false);
        DebugLogPrint("######### - SerialNum = %s \n", serialNum.c_str());
    }
    return out;
}

bool SaveSerialCounters(const std::string& path, const SerialCounters& counters) {
    SetField(AP_INIState.SerialNum, counters.serialNum);
    SetField(AP_INIState.UID, counters.uid);
    IniSetString("DeviceSetting", "SerialNum", AP_INIState.SerialNum);
    IniSetString("DeviceSetting", "UID", AP_INIState.UID);
    if (!SaveSettingIniText(path)) {
        DebugLogPrint("######### - serial counters not saved to %s\n", path.c_str());
        return false;
    }
    return true;
}
