/*
 * Prints the outcome of a device scan as plain text on standard output. PrintDeviceScan runs the
 * scan, prints the totals and then one line per port, and has PrintIdentify add a second line with
 * the drive's own texts. A walk that failed and a walk that found no drive end early with
 * different messages. A failed IDENTIFY costs only that port's texts; the loop goes on.
 */
#include "Fenmora/DeviceScanReport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/DeviceScan.h"

namespace {

// An IDENTIFY text field (byte pairs swapped), trailing blanks dropped.
std::string IdentifyText(const u8* identify, size_t offset, size_t length) {
    // Holds at most 40 bytes, so length must not exceed that; the callers here ask for 20 and 8.
    // The swap works on this copy and leaves the IDENTIFY data as it was.
    u8 field[40] = {};
    std::memcpy(field, identify + offset, length);
    SwapBytePairs(field, length);
    std::string text(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<const char*>(field), length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

void PrintIdentify(const ScannedPort& p) {
    if (p.usbBridge) {
        std::printf("    IDENTIFY not sent: the bridge takes vendor commands as SCSI (USB path)\n");
        return;
    }
    u8 identify[512] = {};
    // Scanned ports count from 1 and the command takes them from 0, so Port(1) is sent as 0.
    if (!VP_IdentifyDevice(static_cast<u8>(p.port - 1), identify, 1)) {
        std::printf("    IDENTIFY failed\n");
        return;
    }
    char model[kModelTextSize];
    IdentifyModelText(identify, model);
    std::string modelText = model;
    while (!modelText.empty() && modelText.back() == ' ') modelText.pop_back();
    // The offsets are bytes while ATA counts 16-bit words: 20 is word 10 (serial number) and 46 is
    // word 23 (firmware revision).
    std::printf("    model \"%s\"  serial \"%s\"  firmware \"%s\"\n", modelText.c_str(),
                IdentifyText(identify, 20, 20).c_str(), IdentifyText(identify, 46, 8).c_str());
}

}  // namespace

void PrintDeviceScan() {
    const DeviceScanResult scan = RunDeviceScan();
    std::printf("Device scan: ");
    if (!scan.walked) {
        std::printf("the USB walk did not go through (no USB hub could be read): no drives found\n");
        return;
    }
    std::printf("%d USB port(s) walked, %d disk(s) listed, %zu port(s) with a drive\n", scan.walkedPorts,
                scan.diskRecords, scan.ports.size());
    if (scan.ports.empty()) {
        std::printf("  no drives found\n");
        return;
    }
    for (const ScannedPort& p : scan.ports) {
        const char* note = "";
        if (p.family == kChipUnknown) note = " (no known chip token)";
        // An unprobed bridge gets the note only while the setting is on; otherwise the family
        // number stands alone.
        if (p.family == kChipNotChecked && AP_DevSet.EnNoCheckBridge)
            note = " (not probed: [Setting] EnNoCheckBridge)";
        std::printf("  Port(%d) %s  chip family %d%s  %s\n", p.port, p.usbBridge ? "USB PATH" : "SATA PATH",
                    p.family, note, p.devicePath.c_str());
        PrintIdentify(p);
    }
}
