/*
 * Walks the USB hubs down from the root hubs and gives their ports running indexes in walk order,
 * noting in tbl_ScanDevInfo the driver key and device ID of the device found on a port.
 * fn_SetupDi_DisplayUSB resets the running index and the error count, EnumerateRootHub opens a
 * root hub, and GetPortData works through its ports, calling itself for a hub plugged into one.
 * The device ID comes from a search of the device tree for the driver key that the hub reports.
 * Index, error count, walk state and ID buffer are shared without a lock, so walks must not
 * overlap.
 */
#include "KQLib/transport/DisplayUSB.h"

#include <strings.h>

#include <cstring>
#include <functional>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/log/DebugLog.h"
#include "platform/Clock.h"

_PortScanInfo tbl_ScanDevInfo[kMaxPorts];
int g_StartUSBPortIndex = 0;
// 0xFF means a walk went through, 1 to 0xFE counts failed hub loops; RunDeviceScan sets 0 before
// each walk, as the walk itself does not.
u8 g_ucUSBWalkState = 0;

namespace {

constexpr const char* kConnectionStatus[] = {
    "No device connected",    "Device connected",          "Device FAILED enumeration",
    "Device general FAILURE", "Device caused overcurrent", "Not enough power for device",
};

// Hub interfaces that the walk starts from; external hubs are reached through these.
constexpr const char* kRootHubMarkers[] = {"root_hub20", "root_hub30", "asmediausbd_hub"};
constexpr int kMaxHubInterfaces = 80;
constexpr size_t kMaxHubNameLength = 252;
constexpr uint32_t kHubRetryWaitMs = 500;

// Hub loops that a failed request ended during this walk. A later hub that completes must not
// hide them: the ports after the failure went unnumbered, so every later index is off.
int gWalkErrors = 0;

char gDeviceIdBuffer[512];

bool TraceOn() {
    return (AP_INIState.DisableMptLog & kDisableUsbWalkTrace) == 0;
}

void CopyText(char* dst, size_t room, const std::string& src) {
    const size_t n = std::min(room - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

void WalkFailed() {
    ++gWalkErrors;
    // The cap keeps a large error count from reaching 0xFF, which would read as a walk gone
    // through.
    g_ucUSBWalkState = static_cast<u8>(std::min(gWalkErrors, 0xFE));
}

// Hub requests get a second try after a short wait: a hub that is still settling after a plug
// often answers the second time.
int TryTwice(int requestNumber, const std::function<int()>& request) {
    int rc = request();
    if (rc == 0) return 0;
    std::string warn;
    for (int i = 0; i < 13; ++i) warn += "*** WARM *** ";
    DebugLogPrint("%d %s  Rescan DeviceIoControl  \n", requestNumber, warn.c_str());
    platform::clock().SleepMs(kHubRetryWaitMs);
    // Only the second result counts from here, so a request must bear being run twice.
    return request();
}

}  // namespace

int fn_SetupDi_DisplayUSB() {
    DebugLogPrint("======== fn_SetupDi_DisplayUSB [S]\n");
    std::vector<std::string> hubs;
    if (!platform::deviceTree().ListUsbHubs(&hubs)) {
        DebugLogPrint("======== fn_SetupDi_DisplayUSB [E] no USB hub list\n");
        // g_ucUSBWalkState stays as the caller left it here, so after RunDeviceScan's 0 the scan
        // tries again.
        return 0;
    }
    g_StartUSBPortIndex = 0;
    gWalkErrors = 0;
    if (hubs.empty()) {
        // A machine without a USB hub has no port to walk: the walk is complete, with no port.
        // Telling the operator that the hubs are busy would send them to Refresh for nothing.
        g_ucUSBWalkState = 0xFF;
        DebugLogPrint("======== fn_SetupDi_DisplayUSB [E] no USB hub on this machine\n");
        return 0;
    }
    int looked = 0;
    for (const std::string& path : hubs) {
        // Every interface counts toward the limit, external hubs too, and an empty path ends the
        // list.
        if (looked++ >= kMaxHubInterfaces || path.empty()) break;
        bool root = false;
        for (const char* m : kRootHubMarkers) root |= path.find(m) != std::string::npos;
        if (!root) continue;
        DebugLogPrint("Root hub: %s\n", path.c_str());
        EnumerateRootHub(path);
    }
    DebugLogPrint("======== fn_SetupDi_DisplayUSB [E] ports %d\n", g_StartUSBPortIndex);
    return g_StartUSBPortIndex;
}

int EnumerateRootHub(const std::string& rootHubName) {
    int error = 0;
    auto hub = platform::deviceTree().OpenUsbHub(rootHubName, &error);
    if (!hub) {
        DebugLogPrint("Root hub %s cannot be opened (%d)\n", rootHubName.c_str(), error);
        return error ? error : -1;
    }
    u8 ports = 0;
    if (int rc = hub->NodeInformation(&ports)) {
        DebugLogPrint("Root hub %s: node information not returned (%d)\n", rootHubName.c_str(), rc);
        return rc;
    }
    GetPortData(*hub, ports, 0);
    return 0;
}

void GetPortData(platform::UsbHub& hub, u8 numberOfPorts, int hubDepth) {
    for (int j = 1; j <= numberOfPorts; ++j) {
        const u8 port = static_cast<u8>(j);
        // An empty port uses up an index too, so moving a drive to another port of the same hub
        // shifts no numbers. Past kMaxPorts the count goes on, but entry is null and nothing is
        // recorded.
        const int k = ++g_StartUSBPortIndex;
        _PortScanInfo* entry = k >= 1 && k <= kMaxPorts ? &tbl_ScanDevInfo[k - 1] : nullptr;

        platform::UsbConnection conn;
        if (TryTwice(1, [&] { return hub.ConnectionInformation(port, &conn); })) {
            DebugLogPrint(" *** ERROR *** Node connection information not returned\n");
            WalkFailed();
            return;
        }
        u8 status = conn.status;
        if (conn.bcdUsb == 0x0110) {
            // Status 0 sends a USB 1.1 device through the branch for empty ports: it uses up an
            // index but gets no entry.
            status = 0;
            DebugLogPrint("Port %d : %s  is USB1.1\n", j, kConnectionStatus[0]);
        }
        if (status != 1) {
            if (TraceOn()) {
                if (status < std::size(kConnectionStatus))
                    DebugLogPrint("Port %d : %s\n", j, kConnectionStatus[status]);
                else
                    DebugLogPrint("Port %d : Unknown connection status (%d)\n", j, status);
            }
            continue;
        }

        if (!conn.isHub) {
            std::string name;
            if (TryTwice(2, [&] { return hub.ConnectionName(port, &name); })) {
                DebugLogPrint("*** ERROR *** Node connection name not returned\n");
                WalkFailed();
                return;
            }
            // Without a key or a matching node sDeviceID is not written; AssignPortRecords passes
            // over a port whose ID is empty.
            if (auto key = GetDriverKeyName(hub, port)) {
                const char* id = DriverKeyToDeviceID(key->c_str());
                if (id && entry) {
                    CopyText(entry->sDriverKeyName, sizeof entry->sDriverKeyName, *key);
                    CopyText(entry->sDeviceID, sizeof entry->sDeviceID, id);
                }
            }
            DebugLogPrint(
                "*******************************  Port(%d) Connect is True  "
                "*******************************\n",
                j);
            DebugLogPrint("##### g_StartUSBPortIndex = %d  , PortIndex = %d\n", g_StartUSBPortIndex, j);
            DebugLogPrint("Port %d : I/O device VID_%04X PID_%04X, %u Mbps, depth %d\n", j, conn.vendorId,
                          conn.productId, conn.speedMbps, hubDepth);
            if (entry) {
                entry->nPortFound = 1;
                entry->hHubHandle = hub.HandleValue();
            }
            continue;
        }

        std::string hubName;
        if (TryTwice(3, [&] { return hub.ConnectionName(port, &hubName); })) {
            DebugLogPrint(" *** ERROR *** HubHandle %d :  Node connection name not returned\n",
                          static_cast<int>(hub.HandleValue()));
            WalkFailed();
            return;
        }
        hubName = hubName.substr(0, kMaxHubNameLength);
        std::unique_ptr<platform::UsbHub> downstream;
        u8 downstreamPorts = 0;
        // A hub opened on the first try is kept, so the second try repeats only NodeInformation.
        const int rc = TryTwice(4, [&] {
            int error = 0;
            if (!downstream) downstream = platform::deviceTree().OpenUsbHub(hubName, &error);
            return downstream ? downstream->NodeInformation(&downstreamPorts) : (error ? error : -1);
        });
        if (rc) {
            DebugLogPrint(" *** ERROR *** Node information not returned\n");
            WalkFailed();
            return;
        }
        if (TraceOn()) DebugLogPrint("Port %d : hub %s with %d ports\n", j, hubName.c_str(), downstreamPorts);
        // With a four-port hub on port 2 of the first root hub, port 1 has index 1, the hub gives
        // back 2, its ports take 2 to 5, and root port 3 gets 6.
        --g_StartUSBPortIndex;  // the hub's first port takes this port's index
        GetPortData(*downstream, downstreamPorts, hubDepth + 1);
    }
    // Nested hubs reach this first and may set 0xFF early; a later failure overwrites it through
    // WalkFailed, and the error count then keeps it from being set again.
    if (gWalkErrors == 0) g_ucUSBWalkState = 0xFF;
}

std::optional<std::string> GetDriverKeyName(platform::UsbHub& hub, u8 port) {
    std::string key;
    if (hub.DriverKeyName(port, &key) != 0 || key.empty()) return std::nullopt;
    return key;
}

// Compares driver keys without regard to case. The result points into gDeviceIdBuffer and holds
// only until the next successful search, so GetPortData copies it at once.
const char* DriverKeyToDeviceID(const char* driverKeyName) {
    if (!driverKeyName) return nullptr;
    platform::DeviceTree& tree = platform::deviceTree();
    platform::DevNode node = tree.Root();
    if (!node) return nullptr;
    // Depth first: child, else next sibling, else the next sibling of the nearest ancestor that
    // has one.
    while (node) {
        std::string key;
        if (tree.DriverKey(node, &key) && strcasecmp(key.c_str(), driverKeyName) == 0) {
            std::string id;
            if (!tree.InstanceId(node, &id)) return nullptr;
            CopyText(gDeviceIdBuffer, sizeof gDeviceIdBuffer, id);
            return gDeviceIdBuffer;
        }
        if (platform::DevNode child = tree.FirstChild(node)) {
            node = child;
            continue;
        }
        platform::DevNode next = 0;
        // The climb starts at node itself, so its own sibling is tried before an ancestor's; when
        // none is left, next stays 0 and the search ends.
        for (platform::DevNode up = node; up && !next; up = tree.Parent(up)) next = tree.NextSibling(up);
        node = next;
    }
    return nullptr;
}
