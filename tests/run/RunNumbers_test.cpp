// The check before any drive is touched of every serial number and WWN a run gives: a table over
// every identity key and scanned box, the values people write into them, SNLength equal to and
// different from the mask, and the programs and tool modes that number drives. Each row is either
// refused naming its key or port, or each drive of the run gets a number of its own in the mask's
// form.
#include "KQLib/run/RunNumbers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ExecuteChecks.h"

namespace {

// Builds a station with known-good numbering settings, changes a key or a scanned box, and
// compares what the start checks say with what the serial allocator then hands out. In the table
// test a row edits the station, Start() collects the problems, and BadHandOut() runs the real
// allocation only for runs that were let go. Start() must come before BadHandOut(), because it may
// store a new SNLength that the later Input() snapshot reads. The other tests call
// CheckRunNumbers() directly on such a snapshot to pin exact wording, the keys that are ignored,
// and the reuse list.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Every station has five ports, indexed 0 to 4 here and printed as Port(1) to Port(5). The
// expected texts depend on this, such as "all 5 drives" and the duplicate of ports 1 and 5.
constexpr int kRunNumbersPorts = 5;

enum class Mode { Mpt, Sort, Mdi, Rewrite };

// The settings live on the heap behind a unique_ptr, so a station can be moved but not copied.
// Each case builds a fresh one, and no edit leaks into the next.
struct RunNumbersStation {
    std::unique_ptr<_AP_INIState> s = std::make_unique<_AP_INIState>();
    std::vector<PortBarcode> scanned = std::vector<PortBarcode>(kRunNumbersPorts);
    bool rewrite = false;

    // The sample station's numbering: a mask of 10 hexadecimal places, counters stepping up.
    explicit RunNumbersStation(Mode mode) {
        // Three fixed characters and ten '#' places make 13, which is why SNLength below is 13.
        // The ten places match the ten characters of SerialNum; a row that changes only one of the
        // two gets a length refusal.
        SetText(s->SerialString, "QV_##########");
        SetText(s->SerialNum, "0123456789");
        SetText(s->EndSerialNum, "9999999999");
        SetText(s->SNTime, "0C517EC");
        s->SNLength = 13;
        s->SNAutoInc = s->UIDAutoInc = 1;
        s->EnWWN = 1;
        SetText(s->OUI, "0A2026");
        // The UID takes nine places because a whole WWN is 16 digits: a leading 5, the six of the
        // OUI and these nine.
        SetText(s->UID, "000000001");
        // Mpt and Rewrite share the MPT tool mode; only the rewrite flag, set below, tells them
        // apart.
        s->ToolMode = mode == Mode::Sort ? kToolSort : mode == Mode::Mdi ? kToolMdi : kToolMpt;
        s->TestItemEnable[kItemDownload] = mode != Mode::Mdi;
        s->TestItemEnable[kItemModifyDeviceInfo] = mode == Mode::Mdi;
        // MDI downloads nothing, so its run writes numbers through the modify-device-info item,
        // and both modify switches must be on for the serial number and the WWN to be in use.
        s->EnModifySN = s->EnModifyWWN = mode == Mode::Mdi;
        rewrite = mode == Mode::Rewrite;
        // Every box is filled with a valid, distinct label and WWN even though scanning is off by
        // default. A row that turns a bar-code switch on then has one bad box at most, and a
        // refusal can only come from the value it set.
        for (int p = 0; p < kRunNumbersPorts; ++p)
            scanned[size_t(p)] = {"LBL000000000" + std::to_string(p), "50B112200000000" + std::to_string(p)};
    }

    // Takes a snapshot: settings edited after this call do not reach the returned input. A test
    // may therefore change the order, the refused keys or the reuse list on the result without
    // touching the station.
    RunNumbersInput Input() const {
        RunNumbersInput in;
        in.config = SerialRunConfigOf(*s, rewrite);
        in.counters = {std::string(s->SerialNum), std::string(s->UID)};
        in.oui = s->OUI;
        for (int p = 0; p < kRunNumbersPorts; ++p) in.order.push_back(p);
        in.scanned = scanned;
        return in;
    }

    // What START says, as Execute works it out: the SN mask check (which sets SNLength to the
    // mask's length), then the run's numbers. Empty when the run starts.
    std::vector<std::string> Start() {
        std::vector<std::string> problems;
        // The rewrite program gives no numbers, so its mask is not checked. Without this condition
        // a row such as the empty mask would stop a rewrite run that has to start.
        if (!rewrite) {
            const SerialFormatVerdict format = ExecuteSerialFormatChecks(*s, true);
            // This is why the table gets the same outcome for SNLength 13 and 14: where the check
            // supplies a length, it replaces the configured one before Input() is read below.
            if (format.snLength) s->SNLength = static_cast<u8>(*format.snLength);
            if (format.error) problems = format.messages;
        }
        // The number problems are added after any mask messages instead of replacing them, so one
        // bad key may be reported twice in different words. The table test therefore searches the
        // joined text and does not count the problems.
        for (const std::string& p : CheckRunNumbers(Input())) problems.push_back(p);
        return problems;
    }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Why the hand-out of a run that START let go does not give each drive a number of its own in
// the mask's form; empty when it does.
std::string BadHandOut(const RunNumbersStation& st, bool scannedSn, bool scannedWwn) {
    // The reuse list starts empty, so the numbers come from the counters or the scanned boxes
    // alone.
    SerialReuseList reuse;
    const RunNumbersInput in = st.Input();
    const SerialAllocation a = AllocateRunSerials(in.order, in.config, in.counters, reuse, in.scanned);
    if (a.ports.size() != size_t(kRunNumbersPorts)) return "not every port handed out";
    std::set<std::string> sns, wwns;
    const std::string mask = st.s->SerialString;
    for (const PortSerial& p : a.ports) {
        // A rewrite run passes only if both numbers of each port are marked as coming from the
        // drive; the form and uniqueness checks below do not apply to it.
        if (st.rewrite) {
            if (p.snSource != NumberSource::Drive || p.wwnSource != NumberSource::Drive)
                return "the rewrite gave a number";
            continue;
        }
        if (p.endSnReached) return "Port(" + std::to_string(p.port + 1) + ") got none: " + p.reason;
        if (!SerialFormProblem(p.sn).empty())
            return "serial number \"" + p.sn + "\" " + SerialFormProblem(p.sn);
        // A scanned label need not fit the mask: the row with twenty 7s is accepted beside a mask
        // of 13 characters. Only numbers built from the mask are held to its length.
        if (!scannedSn && p.sn.size() != mask.size())
            return "serial number \"" + p.sn + "\" not of the mask's length";
        // The insert reports false when the number is already in the set. Serial numbers are
        // compared as written, without folding case, unlike the WWNs below.
        if (!sns.insert(p.sn).second) return "serial number " + p.sn + " twice";
        // The allocator returns only the UID part for a counted WWN, so the whole is put together
        // here: "5", "0A2026" and "000000001" give 50A2026000000001, 16 digits. A scanned WWN is
        // already whole and must not get the prefix.
        const std::string whole = scannedWwn ? p.wwn : "5" + in.oui + p.wwn;
        if (!WwnFormProblem(whole).empty()) return "WWN " + whole + " " + WwnFormProblem(whole);
        std::string upper = whole;
        // A WWN is a hexadecimal number, so 50b1... and 50B1... are the same one, and folding case
        // lets the set catch that pair. The cast to unsigned char is needed because toupper is
        // undefined for negative char values.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!wwns.insert(upper).second) return "WWN " + whole + " twice";
    }
    return {};
}

// These are UTF-8 sequences of two and three bytes. A value that looks ten characters long on
// screen is longer in the field: nine digits and a no-break space take 11 bytes.
const std::string kNbsp = "\xC2\xA0";
const std::string kFullWidthZero = "\xEF\xBC\x90";

struct RunNumbersRow {
    const char* what;
    std::function<void(RunNumbersStation&)> set;
    const char* named;  // what the refusal names; nullptr: the run starts
    // These tell BadHandOut() which numbers come from the boxes, and so which form to expect. A
    // row that starts with every WWN scanned must set scannedWwn, or the prefix would be added to
    // a WWN that is already whole.
    bool scannedSn = false, scannedWwn = false;
};

// Serves the keys whose field is 22 bytes long, which leaves 21 characters and the terminator. The
// mask of 21 characters therefore arrives uncut and is refused for its length. The UID and OUI
// have setters of their own, where SetText deduces the field size.
std::function<void(RunNumbersStation&)> Key(char (_AP_INIState::*field)[22], std::string value) {
    // The value is captured by copy because the returned function runs long after this call has
    // ended. The get() is needed since unique_ptr has no ->* operator.
    return [field, value](RunNumbersStation& st) { SetText(st.s.get()->*field, value); };
}

std::vector<RunNumbersRow> RunNumbersRows() {
    using S = _AP_INIState;
    auto uid = [](std::string v) { return [v](RunNumbersStation& st) { SetText(st.s->UID, v); }; };
    auto oui = [](std::string v) { return [v](RunNumbersStation& st) { SetText(st.s->OUI, v); }; };
    auto endSn = [](std::string v) {
        return [v](RunNumbersStation& st) {
            // The constructor fills EndSerialNum but does not turn the end check on, so a bad end
            // value would go unjudged without this switch.
            st.s->EnEndSN = 1;
            SetText(st.s->EndSerialNum, v);
        };
    };
    // Wraps another setter and makes both counters decimal. The sample's SerialNum, EndSerialNum
    // and UID hold digits only and stay valid, so a refusal comes from the wrapped value alone.
    auto decimal = [](std::function<void(RunNumbersStation&)> f) {
        return [f](RunNumbersStation& st) {
            st.s->SNDecimal = st.s->UIDDecimal = 1;
            f(st);
        };
    };
    auto sn = [](std::string v) {
        return [v](RunNumbersStation& st) {
            // Turning scanning on applies to all five boxes, while only index 2, Port(3), gets the
            // row's value. "LBL0000000001" is what index 1 already holds, hence the refusal that
            // names Port(2) and Port(3).
            st.s->EnSNBarCode = 1;
            st.scanned[2].sn = v;
        };
    };
    auto wwn = [](std::string v) {
        return [v](RunNumbersStation& st) {
            st.s->EnWWNBarCode = 1;
            st.scanned[2].wwn = v;
        };
    };
    // The third entry is searched for as a part of the joined problems, so a key name or a piece
    // of a length message is enough. In the longest mask, 3 fixed characters, 10 '#', 7 '%' and an
    // X make 21, one past the limit of 20.
    return {
        {"the sample's numbers", [](RunNumbersStation&) {}, nullptr},
        // The mask.
        {"mask: a no-break space", Key(&S::SerialString, "QV_##########" + kNbsp), "SerialString"},
        {"mask: a full-width digit", Key(&S::SerialString, kFullWidthZero + "V_##########"), "SerialString"},
        {"mask: a trailing blank", Key(&S::SerialString, "QV_########## "), "SerialString"},
        {"mask: a TAB", Key(&S::SerialString, "QV\t##########"), "SerialString"},
        {"mask: lower case", Key(&S::SerialString, "qv_##########"), nullptr},
        {"mask: a '+'", Key(&S::SerialString, "+V_##########"), nullptr},
        {"mask: empty", Key(&S::SerialString, ""), "SN length(10) != 0"},
        {"mask: one '#' short of the counter", Key(&S::SerialString, "QV_#########"), "SN length(10) != 9"},
        {"mask: one '#' past the counter", Key(&S::SerialString, "QV_###########"), "SN length(10) != 11"},
        {"mask: 20 characters with the date code", Key(&S::SerialString, "QV_##########%%%%%%%"), nullptr},
        {"mask: one past the drive's field", Key(&S::SerialString, "QV_##########%%%%%%%X"),
         "SN length(21) > 20"},
        // The serial-number counter (hexadecimal, then decimal).
        {"SerialNum: a no-break space", Key(&S::SerialNum, "012345678" + kNbsp), "SerialNum"},
        {"SerialNum: a full-width digit", Key(&S::SerialNum, "01234567" + kFullWidthZero), "SerialNum"},
        {"SerialNum: a trailing blank", Key(&S::SerialNum, "012345678 "), "SerialNum"},
        {"SerialNum: a TAB", Key(&S::SerialNum, "012345678\t"), "SerialNum"},
        {"SerialNum: lower-case hex", Key(&S::SerialNum, "012345678a"), nullptr},
        {"SerialNum: a '+'", Key(&S::SerialNum, "+123456789"), "SerialNum"},
        {"SerialNum: empty", Key(&S::SerialNum, ""), "SN length(0) != 10"},
        {"SerialNum: one past the places", Key(&S::SerialNum, "01234567890"), "SN length(11) != 10"},
        {"SerialNum: one short of the places", Key(&S::SerialNum, "012345678"), "SN length(9) != 10"},
        {"SerialNum: a letter past F", Key(&S::SerialNum, "01234567G9"), "SerialNum"},
        {"SerialNum: a letter in a decimal counter", decimal(Key(&S::SerialNum, "01234567A9")), "SerialNum"},
        {"SerialNum: a decimal counter", decimal([](RunNumbersStation&) {}), nullptr},
        // The end serial number.
        {"EndSerialNum: a no-break space", endSn(kNbsp + "999999999"), "EndSerialNum"},
        {"EndSerialNum: a trailing blank", endSn("999999999 "), "EndSerialNum"},
        {"EndSerialNum: a TAB", endSn("999999999\t"), "EndSerialNum"},
        {"EndSerialNum: lower-case hex", endSn("99999999ff"), nullptr},
        {"EndSerialNum: a '+'", endSn("+999999999"), "EndSerialNum"},
        {"EndSerialNum: empty", endSn(""), "EndSerialNum"},
        {"EndSerialNum: one past the places", endSn("99999999999"), "End SN length(11) > 10"},
        {"EndSerialNum: a letter past F", endSn("99999999G9"), "EndSerialNum"},
        {"EndSerialNum: a letter in a decimal counter", decimal(endSn("99999999A9")), "EndSerialNum"},
        // The UID.
        {"UID: a no-break space", uid("0000000" + kNbsp), "UID"},
        {"UID: a full-width digit", uid("00000000" + kFullWidthZero), "UID"},
        {"UID: a trailing blank", uid("00000001 "), "UID"},
        {"UID: a TAB", uid("00000001\t"), "UID"},
        {"UID: lower-case hex", uid("00000000a"), nullptr},
        {"UID: a '+'", uid("+00000001"), "UID"},
        {"UID: empty", uid(""), "UID"},
        {"UID: one past the places", uid("1000000001"), "UID"},
        {"UID: one short of the places", uid("0000A001"), "UID"},
        {"UID: a letter past F", uid("00000000G"), "UID"},
        {"UID: a letter in a decimal counter", decimal(uid("00000000A")), "UID"},
        // The OUI.
        {"OUI: a no-break space", oui("0A20" + kNbsp), "OUI"},
        {"OUI: a trailing blank", oui("0A2026 "), "OUI"},
        {"OUI: a TAB", oui("0A202\t"), "OUI"},
        {"OUI: lower case", oui("0a2026"), nullptr},
        {"OUI: a '+'", oui("+A2026"), "OUI"},
        {"OUI: empty", oui(""), "OUI"},
        {"OUI: seven characters", oui("0A20260"), "OUI"},
        {"OUI: a letter past F", oui("0G2026"), "OUI"},
        // A scanned serial number (port 3's box; the others hold labels of their own).
        {"scanned SN: a label", sn("LBL0000000099"), nullptr, true},
        {"scanned SN: a no-break space", sn("LBL00000000" + kNbsp), "Port(3)", true},
        {"scanned SN: full-width digits", sn(kFullWidthZero + kFullWidthZero + kFullWidthZero), "Port(3)",
         true},
        {"scanned SN: a trailing blank", sn("LBL0000000099 "), "Port(3)", true},
        {"scanned SN: a leading blank", sn(" LBL0000000099"), "Port(3)", true},
        {"scanned SN: a TAB", sn("LBL\t0000000099"), "Port(3)", true},
        {"scanned SN: lower case", sn("lbl0000000099"), nullptr, true},
        {"scanned SN: a '+'", sn("+LBL0000000099"), nullptr, true},
        {"scanned SN: one past the drive's field", sn(std::string(21, '7')), "Port(3)", true},
        {"scanned SN: the drive's field whole", sn(std::string(20, '7')), nullptr, true},
        {"scanned SN: another port's label", sn("LBL0000000001"), "Port(2), Port(3)", true},
        // A scanned WWN.
        {"scanned WWN: a WWN", wwn("50B1122000000099"), nullptr, false, true},
        {"scanned WWN: lower case", wwn("50b112200000abc9"), nullptr, false, true},
        {"scanned WWN: another port's in lower case", wwn("50b1122000000001"), "Port(2), Port(3)", false,
         true},
        {"scanned WWN: a trailing blank", wwn("50B112200000009 "), "Port(3)", false, true},
        {"scanned WWN: a '+'", wwn("+0B1122000000099"), "Port(3)", false, true},
        {"scanned WWN: 15 digits", wwn("50B112200000009"), "Port(3)", false, true},
        {"scanned WWN: 17 digits", wwn("50B11220000000999"), "Port(3)", false, true},
        {"scanned WWN: a letter past F", wwn("50B1122000000G02"), "Port(3)", false, true},
        // "Don't Auto Increase" gives every drive of the run the same number.
        {"SN: Don't Auto Increase", [](RunNumbersStation& st) { st.s->SNAutoInc = 0; }, "SNAutoInc=0"},
        {"UID: Don't Auto Increase", [](RunNumbersStation& st) { st.s->UIDAutoInc = 0; }, "UIDAutoInc=0"},
        {"UID: Don't Auto Increase, every WWN scanned",
         [](RunNumbersStation& st) {
             // The same setting is refused in the row above. Here each WWN comes from a box, so
             // the UID counter is not used and its fixed value cannot repeat.
             st.s->UIDAutoInc = 0;
             st.s->EnWWNBarCode = 1;
         },
         nullptr, false, true},
    };
}

}  // namespace

TEST(RunNumbers, EveryKeyAndBoxTimesTheValuesPeopleWriteTimesTheModes) {
    const std::pair<const char*, Mode> modes[] = {
        {"MPT", Mode::Mpt}, {"SORT", Mode::Sort}, {"MDI", Mode::Mdi}, {"Fenmora-rewrite", Mode::Rewrite}};
    for (const RunNumbersRow& row : RunNumbersRows()) {
        for (const auto& [modeName, mode] : modes) {
            // 13 is the sample mask's own length and 14 differs from it, so a stale SNLength must
            // change neither a refusal nor the hand-out.
            for (const int snLength : {13, 14}) {
                SCOPED_TRACE(testing::Message() << row.what << ", " << modeName << ", SNLength=" << snLength);
                RunNumbersStation st(mode);
                st.s->SNLength = static_cast<u8>(snLength);
                row.set(st);
                const std::vector<std::string> problems = st.Start();
                // The rewrite program gives no number: every drive keeps its own.
                if (row.named && mode != Mode::Rewrite) {
                    // An ASSERT leaves the whole test at the first failure, so later rows do not
                    // run, while the EXPECT below lets the table go on. The trace above names the
                    // row, mode and length that failed.
                    ASSERT_FALSE(problems.empty());
                    EXPECT_NE(Joined(problems).find(row.named), std::string::npos) << Joined(problems);
                    // A refused run must not reach the allocator: the hand-out is judged only for
                    // runs that were let go.
                    continue;
                }
                ASSERT_TRUE(problems.empty()) << Joined(problems);
                EXPECT_EQ(BadHandOut(st, row.scannedSn, row.scannedWwn), "");
            }
        }
    }
}

// The problems say what is wrong in the engineer's words: the key and its value, or the ports.
TEST(RunNumbers, ProblemsNameTheKeyAndTheRule) {
    const struct {
        const char* what;
        std::function<void(RunNumbersStation&)> set;
        // The full text of the single problem. Positions count from 1: in "012345678 " the blank
        // is the tenth character, so the message says position 10. The TAB in the mask is printed
        // as '?' and reported by name.
        std::string said;
    } cases[] = {
        {"a blank in a hexadecimal counter",
         [](RunNumbersStation& st) { SetText(st.s->SerialNum, "012345678 "); },
         "[DeviceSetting] SerialNum=012345678  holds a blank at position 10, which a hexadecimal counter "
         "(SNDecimal=0) does not hold: only 0-9, A-F, a-f"},
        {"a TAB in the mask", [](RunNumbersStation& st) { SetText(st.s->SerialString, "QV\t##########"); },
         "[DeviceSetting] SerialString=QV?########## holds a TAB at position 3: a serial number holds "
         "printable "
         "ASCII only"},
        {"a UID one past its places", [](RunNumbersStation& st) { SetText(st.s->UID, "1000000001"); },
         "[DeviceSetting] UID=1000000001 has 10 characters where a UID has 9: a counter is never cut or "
         "padded to "
         "fit"},
        {"an empty UID", [](RunNumbersStation& st) { SetText(st.s->UID, ""); },
         "[DeviceSetting] UID is empty: the counter gives no number, and none is made up for it"},
        {"Don't Auto Increase", [](RunNumbersStation& st) { st.s->SNAutoInc = 0; },
         "[DeviceSetting] SNAutoInc=0 (\"Don't Auto Increase\") would give all 5 drives of the run one "
         "serial "
         "number: choose \"Auto Increase\", or run one drive at a time"},
        {"one scanned serial number on two ports",
         [](RunNumbersStation& st) {
             st.s->EnSNBarCode = 1;
             st.scanned[4].sn = st.scanned[0].sn;
         },
         "Port(1), Port(5): one serial number \"LBL0000000000\" for each of them"},
        {"one scanned WWN in two cases",
         [](RunNumbersStation& st) {
             st.s->EnWWNBarCode = 1;
             // The two values differ only in letter case and still count as one WWN. The message
             // shows the spelling of the lower port.
             st.scanned[1].wwn = "5000000000000AAA";
             st.scanned[3].wwn = "5000000000000aaa";
         },
         "Port(2), Port(4): one WWN 5000000000000AAA for each of them"},
        {"inherit in SORT",
         [](RunNumbersStation& st) {
             st.s->ToolMode = kToolSort;
             st.s->SNInherit = 1;
             // On its own this setting is a problem, but with SNInherit on the counter is not
             // used. The case expects the inherit refusal alone, with no second line about
             // SNAutoInc.
             st.s->SNAutoInc = 0;
         },
         "[DeviceSetting] SNInherit=1: SORT reads no serial number or WWN from the drive to keep; choose "
         "another "
         "input mode for SORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunNumbersStation st(Mode::Mpt);
        c.set(st);
        // Calls the number check without Start(), so no mask-length messages mix in and SNLength
        // keeps the constructor's 13.
        const std::vector<std::string> problems = CheckRunNumbers(st.Input());
        // Comparing the whole vector also proves that one mistake gives exactly one problem, with
        // no follow-on messages.
        EXPECT_EQ(problems, std::vector<std::string>{c.said});
    }
}

// Only what the run would use is judged: a run that numbers one drive may keep one number, an
// inherited or a scanned number needs no counter, and a run that writes no number needs neither.
TEST(RunNumbers, OnlyTheKeysTheRunUsesAreJudged) {
    RunNumbersStation one(Mode::Mpt);
    one.s->SNAutoInc = one.s->UIDAutoInc = 0;
    RunNumbersInput in = one.Input();
    // With a single port in the order, a counter that does not step has nothing to repeat. The
    // scanned list still holds five entries, so it is the order that decides how many drives are
    // counted.
    in.order = {3};
    EXPECT_TRUE(CheckRunNumbers(in).empty());

    RunNumbersStation inherit(Mode::Mpt);
    inherit.s->SNInherit = inherit.s->UIDInherit = 1;
    // Each of these three values is refused in the table above. They pass here only because both
    // numbers are inherited from the drive.
    SetText(inherit.s->SerialNum, "");
    SetText(inherit.s->UID, "G");
    SetText(inherit.s->OUI, "");
    EXPECT_TRUE(CheckRunNumbers(inherit.Input()).empty());

    RunNumbersStation qc(Mode::Mpt);
    // Set after construction, so the download item stays enabled as for MPT. The tool mode alone
    // makes the empty UID irrelevant.
    qc.s->ToolMode = kToolQc;
    SetText(qc.s->UID, "");
    EXPECT_TRUE(CheckRunNumbers(qc.Input()).empty());

    // A refused key is no value, whatever the field now holds.
    RunNumbersStation refused(Mode::Mpt);
    in = refused.Input();
    // The UID field still holds the valid "000000001", so the problem can only come from this
    // list. The entry carries the section as well as the key.
    in.refusedKeys = {"[DeviceSetting] UID"};
    EXPECT_EQ(CheckRunNumbers(in),
              std::vector<std::string>{
                  "[DeviceSetting] UID stands refused: no number is taken from a refused value"});
    // The same input, refusal included, passes once the UID is inherited, since nothing is then
    // taken from the refused key.
    in.config.uidInherit = true;
    EXPECT_TRUE(CheckRunNumbers(in).empty());
}

// The numbers of the reuse list go to the drives first: the check sees them as the run will.
TEST(RunNumbers, TheReuseListIsWorkedOutAsTheRunTakesIt) {
    RunNumbersStation st(Mode::Mpt);
    st.s->SNErrReuse = 1;
    RunNumbersInput in = st.Input();
    // The mask filled with the counter's first value, 0123456789, gives exactly this number.
    // Port(1) takes it from the list, Port(2) then takes the first counter value, and the two
    // collide.
    ASSERT_TRUE(in.reuse.Add("QV_0123456789"));  // the counter's own first number, carried by a cut drive
    const std::vector<std::string> problems = CheckRunNumbers(in);
    // An ASSERT, because the next line indexes the first element and must not run on an empty
    // vector.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Port(1), Port(2): one serial number \"QV_0123456789\" for each of them");
    EXPECT_EQ(in.reuse.size(), 1u);  // the check worked on a copy
}
