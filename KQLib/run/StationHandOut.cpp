#include "KQLib/run/StationHandOut.h"

#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/StationCounters.h"

std::string WholeWwn(std::string_view wwn, std::string_view oui) {
    if (wwn.size() == 9) return "5" + std::string(oui) + std::string(wwn);
    return std::string(wwn);
}

namespace {

// The numbers of the hand-out that go to drives, each with its port.
struct Planned {
    HandedNumber number;
    int port = 0;
};

// A serial number taken from the reuse list is a failed download's, given again by design; the
// same text counted or scanned for another port is looked up as any other.
std::vector<Planned> PlannedNumbers(const RunHandOut& handOut, std::string_view oui) {
    std::vector<Planned> out;
    for (const PortHandOut& h : handOut.ports) {
        if (h.snSource == NumberSource::Given && !h.sn.empty() && !h.snReused)
            out.push_back({{"SN", h.sn}, h.port});
        if (h.wwnSource == NumberSource::Given && !h.wwn.empty())
            out.push_back({{"WWN", WholeWwn(h.wwn, oui)}, h.port});
    }
    return out;
}

// What the engineer does about a number given before, by where it came from.
std::string SetAnew(const std::string& kind, const SerialRunConfig& config) {
    const bool sn = kind == "SN";
    if (sn ? config.enSnBarcode : config.enWwnBarcode) return "scan another label";
    const char* key = sn ? "SerialNum" : "UID";
    const bool autoInc = sn ? config.snAutoInc : config.uidAutoInc;
    return std::string(autoInc ? ""
                       : sn    ? "[DeviceSetting] SNAutoInc=0 (Don't Auto Increase) gives the counter's "
                                 "number at every START; "
                               : "[DeviceSetting] UIDAutoInc=0 (Don't Auto Increase) gives the counter's "
                                 "number at every START; ") +
           "set [DeviceSetting] " + key + " anew, past every number the record names";
}

}  // namespace

std::string StationHandOutRefusal(const RunHandOut& handOut, const SerialCounters& /*before*/,
                                  const SerialRunConfig& config, std::string_view oui) {
    StationCounters& station = TheStationCounters();
    std::string why;
    if (!station.CheckAtStart(&why)) return why;
    const std::vector<Planned> planned = PlannedNumbers(handOut, oui);
    std::vector<HandedNumber> numbers;
    for (const Planned& p : planned) numbers.push_back(p.number);
    RecordScan scan;
    if (!station.ScanRecord(numbers, scan, &why))
        return "the record of the numbers handed out cannot be read whole, so no number can be told "
               "apart from one given before: " +
               why;
    if (std::string other = station.IdentityRefusal(scan, nullptr); !other.empty()) return other;
    const std::vector<RecordHit>& hits = scan.hits;
    if (hits.empty()) return station.SaveRefusal({handOut.after.serialNum, handOut.after.uid});
    const RecordHit& hit = hits.front();
    int port = 0;
    for (const Planned& p : planned)
        if (p.number.kind == hit.number.kind && p.number.value == hit.number.value) port = p.port;
    const std::string what = hit.number.kind == "SN" ? "serial number" : "WWN";
    return "Port(" + std::to_string(port + 1) + ") would get the " + what + " " + hit.number.value +
           " again: " + station.RecordPath() + " line " + std::to_string(hit.line) +
           " names it as given before (\"" + hit.text + "\")" +
           (hits.size() > 1 ? " with " + std::to_string(hits.size() - 1) + " more" : "") + "; " +
           SetAnew(hit.number.kind, config);
}

bool KeepStationHandOut(const RunHandOut& handOut, const SerialCounters& before, std::string_view oui,
                        std::string_view startTime, const std::function<bool()>& saveCounters,
                        std::string* why) {
    std::string lines;
    for (const PortHandOut& h : handOut.ports) {
        const bool sn = h.snSource == NumberSource::Given && !h.sn.empty();
        const bool wwn = h.wwnSource == NumberSource::Given && !h.wwn.empty();
        if (!sn && !wwn) continue;
        const std::string wholeWwn = wwn ? WholeWwn(h.wwn, oui) : std::string();
        // A number the record cannot name on its line is not handed out: its line would read as
        // another line, or not at all.
        for (const auto& [kind, number] :
             {std::pair{"serial number", sn ? h.sn : std::string()}, std::pair{"WWN", wholeWwn}})
            if (std::string bad = RecordableNumber(number); !bad.empty()) {
                if (why)
                    *why =
                        "Port(" + std::to_string(h.port + 1) + ")'s " + kind + " cannot be recorded: " + bad;
                return false;
            }
        lines += RecordPortLine(startTime, h.port + 1, sn ? h.sn : std::string(), wholeWwn);
    }
    const bool moved = handOut.after.serialNum != before.serialNum || handOut.after.uid != before.uid;
    StationCounters& station = TheStationCounters();
    const bool recorded = !station.path().empty() && (moved || !lines.empty());
    // No drive gets the numbers of a START refused once recorded: the record says so, and reads them so.
    const auto takeBack = [&] {
        (void)station.Record(RecordRefusedLine(startTime), nullptr);
        return false;
    };
    if (recorded) {
        // The hand-out names the station it is made for: its id goes into the counters file at its
        // first hand-out, after the record names it.
        RecordScan scan;
        std::string id;
        if (!station.ScanRecord({}, scan, why)) return false;
        if (std::string other = station.IdentityRefusal(scan, &id); !other.empty()) {
            if (why) *why = std::move(other);
            return false;
        }
        // Its mark tells this hand-out apart on this machine: a copy of the station made before it
        // lacks it.
        const std::string mark = NewStationId();
        lines = RecordPlannedLine(startTime, {before.serialNum, before.uid},
                                  {handOut.after.serialNum, handOut.after.uid}, mark, id,
                                  station.CountersFile()) +
                lines;
        if (!station.Record(lines, why)) {
            DebugLogPrint("The hand-out record cannot be written: %s\n", why ? why->c_str() : "");
            if (why) *why = "the record of the numbers handed out could not be written (" + *why + ")";
            return false;
        }
        if (!WriteStationSeen(id, {station.RecordPath(), mark}, why)) {
            if (why) *why = "this machine cannot keep what it saw of station " + id + " (" + *why + ")";
            return takeBack();
        }
        if (!station.GiveStationId(id, why)) return takeBack();
    }
    if (!saveCounters()) {
        if (why) *why = "the serial-number counters could not be saved";
        return recorded ? takeBack() : false;
    }
    if (recorded && !station.Record(RecordKeptLine(startTime), why)) {
        if (why) *why = "the record of the numbers handed out could not be confirmed (" + *why + ")";
        return false;
    }
    return true;
}
