#include "KQLib/run/StationHandOut.h"

#include <cctype>

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/StationCounters.h"

std::string WholeWwn(std::string_view wwn, std::string_view oui) {
    if (wwn.size() == 9) return "5" + std::string(oui) + std::string(wwn);
    return std::string(wwn);
}

std::string StationHandOutRefusal(const RunHandOut& handOut, const SerialCounters& before,
                                  const SerialRunConfig& config, std::string_view oui) {
    StationCounters& station = TheStationCounters();
    std::string why;
    if (!station.CheckAtStart(&why)) return why;
    // "Don't Auto Increase" leaves the counter where it was: the number it gives may have gone to a
    // drive in an earlier run, and the record says so.
    for (const PortHandOut& h : handOut.ports) {
        if (h.snSource == NumberSource::Given && !config.snAutoInc && !config.enSnBarcode && !h.sn.empty() &&
            station.RecordNames("SN", h.sn))
            return "Port(" + std::to_string(h.port + 1) + ") would get the serial number " + h.sn +
                   " again: [DeviceSetting] SNAutoInc=0 (Don't Auto Increase) and " + station.RecordPath() +
                   " names it as given before; set SerialNum anew";
        const bool uidGiven = h.wwnSource == NumberSource::Given && h.wwn.size() == 9 && h.wwn == before.uid;
        if (uidGiven && !config.uidAutoInc && station.RecordNames("WWN", WholeWwn(h.wwn, oui)))
            return "Port(" + std::to_string(h.port + 1) + ") would get the WWN " + WholeWwn(h.wwn, oui) +
                   " again: [DeviceSetting] UIDAutoInc=0 (Don't Auto Increase) and " + station.RecordPath() +
                   " names it as given before; set UID anew";
    }
    return {};
}

bool RecordStationHandOut(const RunHandOut& handOut, const SerialCounters& before, std::string_view oui,
                          std::string_view startTime, std::string* why) {
    std::string lines;
    for (const PortHandOut& h : handOut.ports) {
        const bool sn = h.snSource == NumberSource::Given && !h.sn.empty();
        const bool wwn = h.wwnSource == NumberSource::Given && !h.wwn.empty();
        if (!sn && !wwn) continue;
        lines += std::string(startTime) + " Port(" + std::to_string(h.port + 1) + ")";
        if (sn) lines += " SN " + h.sn;
        if (wwn) lines += " WWN " + WholeWwn(h.wwn, oui);
        lines += "\n";
    }
    const bool moved = handOut.after.serialNum != before.serialNum || handOut.after.uid != before.uid;
    if (lines.empty() && !moved) return true;
    lines = std::string(startTime) + " START: SerialNum " + before.serialNum + " -> " +
            handOut.after.serialNum + ", UID " + before.uid + " -> " + handOut.after.uid + "\n" + lines;
    if (TheStationCounters().path().empty()) return true;
    if (!TheStationCounters().Record(lines, why)) {
        DebugLogPrint("The hand-out record cannot be written: %s\n", why ? why->c_str() : "");
        return false;
    }
    return true;
}
