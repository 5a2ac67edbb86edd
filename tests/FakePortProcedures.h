// Fake drive procedures for a port's run: each records its name when called, leaves 0xCD at the
// start of the reply and fails when its name is in `failing`. The sorting status replies come from
// `sortStatuses` (the last one repeats), the sweep's result bytes from `sweepResult`.
#pragma once

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FakeQcMdiProcedures.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/PortWorker.h"

namespace testsupport {

// Makes `slot` (a procedure of a table) call `first` each time before it does its own work.
template <typename F>
void BeforeCall(F& slot, std::function<void()> first) {
    slot = [real = slot, first](auto&&... args) {
        first();
        return real(std::forward<decltype(args)>(args)...);
    };
}

class FakePortProcedures {
public:
    std::vector<std::string> calls;
    std::set<std::string> failing;
    std::vector<u8> sortStatuses{8};
    std::vector<u8> sweepResult{3, 4, 5, 6, 0, 9, 1, 10, 0, 9, 1, 10};
    std::vector<u32> badList;               // the program's bad list after Erase All Blocks
    std::array<u32, 5> tableCounters{};     // Check Tables' counters
    u8 preformatDetail = 243;               // the preformat's detail code when it fails
    std::vector<std::string> identifyText;  // QC: serial number (20) and WWN (16 digits)
    std::set<std::string> checkSetsCode;    // previous-information checks that set a code of their own
    FakeQcMdiProcedures qcmdi;              // the QC and MDI lists' procedures (their own calls)

    void Reset() { *this = FakePortProcedures{}; }

    MptProcedures Mpt() {
        MptProcedures p;
        p.nandSweep = [this](u8, std::span<u8> b) {
            calls.push_back("sweep");
            std::copy(sweepResult.begin(), sweepResult.end(), b.begin());
            return !failing.contains("sweep");
        };
        p.dumpSweepLog = [this](u8, const _NandSweepResult&) { calls.push_back("ddly"); };
        p.checkFlashModule = Step("module");
        p.busInterfaceTest = Step("bus");
        p.flashInterfaceTest = [this](u8, std::span<u8> b, u8& detail, u8& partition) {
            calls.push_back("flash");
            b[0] = 0xCD;
            detail = 66;
            partition = 0x21;
            return !failing.contains("flash");
        };
        p.preformat = [this](u8, std::span<u8> b, bool, bool, u8& detail) {
            calls.push_back("preformat");
            b[0] = 0xCD;
            const bool passed = !failing.contains("preformat");
            detail = passed ? 0 : preformatDetail;
            return passed;
        };
        p.getLoaderBlock = Step("loader");
        p.clearCodeBlock = Plain("clear");
        p.eraseAllBlocks = Plain("erase");
        p.getDefectTable = [this](u8, std::span<u8> b) {
            calls.push_back("defects");
            std::copy(badList.begin(), badList.end(), reinterpret_cast<u32*>(b.data()));
            return !failing.contains("defects");
        };
        p.download = [this](u8, std::span<u8>, const char*, const char*, const char*) {
            calls.push_back("download");
            return !failing.contains("download");
        };
        p.rwTest = Step("rw");
        p.checkTables = Step("tables");
        p.checkTableFun = [this](u8, std::span<u8> b, std::array<u32, 5>& counters) {
            calls.push_back("tablefun");
            b[0] = 0xCD;
            counters = tableCounters;
            return !failing.contains("tablefun");
        };
        p.clearSetSmart = Step("smart");
        p.jumpToSorting = Step("jump");
        p.enableVendorCmd = Plain("enable");
        p.sortStatus = [this](u8, std::span<u8> b) {
            const u8 s = sortStatuses.empty() ? 0 : sortStatuses.front();
            if (sortStatuses.size() > 1) sortStatuses.erase(sortStatuses.begin());
            calls.push_back("status");
            std::memcpy(b.data(), "SORT", 4);
            b[4] = s;
            return true;
        };
        return p;
    }

    PortProcedures Port() {
        PortProcedures p;
        p.loadGdp = [this](u8, std::span<u8>, GdpLoad load) {
            calls.push_back(load == GdpLoad::Full ? "gdp" : "gdp-parameters");
            return !failing.contains("gdp");
        };
        p.jumpToSystem = [this](u8, std::span<u8> b) {
            calls.push_back("system");
            b[0] = 0xCD;
            return !failing.contains("system");
        };
        p.identify = [this](u8, std::span<u8> b) {
            calls.push_back("identify");
            if (identifyText.size() == 2) {
                for (size_t i = 0; i < 20; i += 2) {  // ATA text: byte pairs swapped
                    b[20 + i] = static_cast<u8>(identifyText[0][i + 1]);
                    b[20 + i + 1] = static_cast<u8>(identifyText[0][i]);
                }
                for (size_t w = 0; w < 4; ++w)  // words 108-111, each word's high byte first in the text
                    for (size_t k = 0; k < 2; ++k)
                        b[216 + 2 * w + 1 - k] = static_cast<u8>(
                            std::stoul(identifyText[1].substr(4 * w + 2 * k, 2), nullptr, 16));
            }
            return !failing.contains("identify");
        };
        p.checkRdtResult = Check("rdt-result", 49);
        p.keepRdtInfo = Check("keep-rdt", 0);
        p.inheritFwInfo = Check("inherit-fw", 48);
        p.keepTmcInfo = Check("keep-tmc", 0);
        p.mpt = Mpt();
        p.qcmdi = qcmdi.Table();
        return p;
    }

private:
    MptProcedures::Buffered Step(const char* name) {
        return [this, name](u8, std::span<u8> b) {
            calls.push_back(name);
            b[0] = 0xCD;
            return !failing.contains(name);
        };
    }
    std::function<bool(u8)> Plain(const char* name) {
        return [this, name](u8) {
            calls.push_back(name);
            return !failing.contains(name);
        };
    }
    // A check that fails when named; with checkSetsCode it names `code` itself, as the real one does.
    PortProcedures::Check Check(const char* name, i32 code) {
        return [this, name, code](u8, _PortDevInfo& r) {
            calls.push_back(name);
            if (!failing.contains(name)) return true;
            if (checkSetsCode.contains(name)) r.nErrorCode = r.nLogErrorCode = code;
            return false;
        };
    }
};

}  // namespace testsupport
