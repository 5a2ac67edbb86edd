/*
 * Keeps a simulated tree of USB root hubs, hubs, bridges and other devices, plus a list of SATA
 * disks, and answers hub requests, device tree walks and disk queries from it. The tree is the
 * source; nodes_ is a flat snapshot of it that Root, ListDiskDrives and ListDiskInterfaces
 * rebuild. A DevNode is an index into that snapshot plus one, with 0 for none, so a number
 * obtained before a rebuild may name another node once the tree has changed. Helpers ending in
 * Locked expect the caller to hold mutex_.
 */
#include "drivesim/SimTopology.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>

namespace drivesim {

namespace {

// Device numbers of the simulated disks: a major no Linux disk uses, minor = the disk's index.
constexpr uint32_t kSimDiskMajor = 240;

// Shared by the hubs of all topologies in the process, hence atomic. Each opened hub advances it
// by 4: 0x8000, 0x8004 and so on.
std::atomic<uint32_t> gNextHandle{0x8000};

// The key joins hub name, port and request number with bars, so faults for different requests on
// one port are counted apart. A request about the hub itself uses port 0.
std::string FaultKey(const std::string& hub, int port, HubRequest r) {
    return hub + "|" + std::to_string(port) + "|" + std::to_string(static_cast<int>(r));
}

}  // namespace

// The index is both the minor device number and the sort key of the disk lists. It comes from one
// counter for USB and SATA disks and is not handed out again after an unplug.
struct SimTopology::Disk {
    std::string path;
    std::string block;  // "sim0"
    std::string hctl;
    std::string bus;  // USBSTOR or SCSI
    uint32_t index = 0;
};

// Each device owns what is plugged into it, so removing one frees its whole subtree. A null child
// is an empty port.
struct SimTopology::Device {
    std::string name;
    bool isRoot = false;
    bool isHub = false;
    uint16_t bcdUsb = 0x0200;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t speedMbps = 480;
    std::vector<std::unique_ptr<Device>> children;  // index port - 1 (hubs)
    std::map<int, uint8_t> portStatus;              // failure statuses by port (hubs)
    std::unique_ptr<Disk> disk;                     // bridges with a drive
    std::string chipToken;                          // bridges
};

// Parent and children are zero-based positions in nodes_, one less than the DevNode. The disk
// pointer is borrowed from the tree and can dangle after Unplug, so it is read only right after a
// rebuild under the same lock.
struct SimTopology::Node {
    std::string id;
    std::string driverKey;  // empty: none
    size_t parent = 0;
    std::vector<size_t> children;
    const Disk* disk = nullptr;
};

// An open hub remembers its name, not its Device, and looks it up on each request. Unplugging it
// while it is open therefore gives ENODEV instead of a stale pointer. The topology must outlive
// the hub.
class SimTopology::Hub : public platform::UsbHub {
public:
    Hub(SimTopology* topo, std::string name)
        : topo_(topo), name_(std::move(name)), handle_(gNextHandle.fetch_add(4)) {}
    uint32_t HandleValue() const override { return handle_; }

    int NodeInformation(uint8_t* portCount) override {
        // ConsumeFault takes mutex_ itself, so it is called before this method locks. The other
        // requests keep the same order.
        if (topo_->ConsumeFault(name_, 0, HubRequest::NodeInformation)) return EIO;
        std::lock_guard g(topo_->mutex_);
        Device* d = topo_->FindLocked(name_);
        if (!d) return ENODEV;
        *portCount = static_cast<uint8_t>(d->children.size());
        return 0;
    }

    int ConnectionInformation(uint8_t port, platform::UsbConnection* out) override {
        *out = {};
        if (topo_->ConsumeFault(name_, port, HubRequest::ConnectionInformation)) return EIO;
        std::lock_guard g(topo_->mutex_);
        Device* hub = topo_->FindLocked(name_);
        if (!hub) return ENODEV;
        if (port < 1 || port > hub->children.size()) return EINVAL;
        // A status set for the port wins over what is plugged in, and the remaining fields stay at
        // their defaults even if a device is there.
        if (auto it = hub->portStatus.find(port); it != hub->portStatus.end()) {
            out->status = it->second;
            return 0;
        }
        const Device* d = hub->children[port - 1].get();
        // An empty port is a successful answer with the defaults set at the top, unlike the name
        // requests below, which return ENODEV for it.
        if (!d) return 0;
        out->status = 1;
        out->bcdUsb = d->bcdUsb;
        out->isHub = d->isHub;
        out->vendorId = d->vendorId;
        out->productId = d->productId;
        out->speedMbps = d->speedMbps;
        return 0;
    }

    int ConnectionName(uint8_t port, std::string* name) override {
        if (topo_->ConsumeFault(name_, port, HubRequest::ConnectionName)) return EIO;
        std::lock_guard g(topo_->mutex_);
        // A missing hub, a port out of range and an empty port all come back as null here and
        // share one error. A status set by SetPortStatus plays no part.
        const Device* d = topo_->PortOwnerLocked(name_, port);
        if (!d) return ENODEV;
        *name = d->name;
        return 0;
    }

    // The key is the device name, the same string RebuildNodesLocked stores as the node's driver
    // key. That equality lets a caller match a hub port to its node in the device tree.
    int DriverKeyName(uint8_t port, std::string* key) override {
        if (topo_->ConsumeFault(name_, port, HubRequest::DriverKeyName)) return EIO;
        std::lock_guard g(topo_->mutex_);
        const Device* d = topo_->PortOwnerLocked(name_, port);
        if (!d) return ENODEV;
        *key = d->name;
        return 0;
    }

private:
    SimTopology* topo_;
    std::string name_;
    uint32_t handle_;
};

// Constructor and destructor are defined here, where Device and Disk are complete types, because
// the owning pointers need them complete to delete them.
SimTopology::SimTopology() = default;
SimTopology::~SimTopology() = default;

// Searches depth first from each root hub. Names encode the port path, so at most one device
// matches. The pointer is valid only while the lock is held, since Unplug may free the device.
SimTopology::Device* SimTopology::FindLocked(const std::string& name) const {
    std::function<Device*(Device*)> find = [&](Device* d) -> Device* {
        if (d->name == name) return d;
        for (auto& c : d->children)
            if (c)
                if (Device* f = find(c.get())) return f;
        return nullptr;
    };
    for (auto& r : roots_)
        if (Device* f = find(r.get())) return f;
    return nullptr;
}

// Ports count from 1 and slots from 0. Null means an unknown hub, a port out of range or an empty
// port.
SimTopology::Device* SimTopology::PortOwnerLocked(const std::string& hub, int port) const {
    Device* h = FindLocked(hub);
    if (!h || port < 1 || port > static_cast<int>(h->children.size())) return nullptr;
    return h->children[static_cast<size_t>(port - 1)].get();
}

std::string SimTopology::AddRootHub(int ports, uint16_t bcdUsb) {
    std::lock_guard g(mutex_);
    auto d = std::make_unique<Device>();
    // Root hubs are numbered from 1 in the order they are added; AddDeviceLocked relies on the
    // "usb" prefix being three characters long.
    d->name = "usb" + std::to_string(roots_.size() + 1);
    d->isRoot = d->isHub = true;
    d->bcdUsb = bcdUsb;
    d->vendorId = 0x1D6B;
    // The product number follows the USB version: 0x0310 gives 3, 0x0200 gives 2 and 0x0110 gives
    // 1.
    d->productId = bcdUsb >= 0x0300 ? 3 : bcdUsb >= 0x0200 ? 2 : 1;
    d->children.resize(static_cast<size_t>(std::max(ports, 0)));
    roots_.push_back(std::move(d));
    return roots_.back()->name;
}

// Names and plugs in a device, returning its name, or an empty string if the parent is not a hub,
// the port does not exist or it is taken. A refused device is destroyed on return.
std::string SimTopology::AddDeviceLocked(const std::string& hub, int port, std::unique_ptr<Device> d) {
    Device* h = FindLocked(hub);
    if (!h || !h->isHub || port < 1 || port > static_cast<int>(h->children.size())) return {};
    // Port 2 of "usb1" becomes "1-2", and port 3 of a hub there becomes "1-2.3", as Linux names
    // USB devices.
    d->name =
        h->isRoot ? h->name.substr(3) + "-" + std::to_string(port) : h->name + "." + std::to_string(port);
    auto& slot = h->children[static_cast<size_t>(port - 1)];
    if (slot) return {};  // the port is taken: unplug first
    slot = std::move(d);
    return slot->name;
}

// The returned name is what later calls pass as the hub to plug devices in one level further down.
std::string SimTopology::AddHub(const std::string& hub, int port, int ports, uint16_t bcdUsb) {
    std::lock_guard g(mutex_);
    auto d = std::make_unique<Device>();
    d->isHub = true;
    d->bcdUsb = bcdUsb;
    d->vendorId = 0xF0E1;
    d->productId = 0x0B04;
    d->children.resize(static_cast<size_t>(std::max(ports, 0)));
    return AddDeviceLocked(hub, port, std::move(d));
}

std::string SimTopology::AddBridge(const std::string& hub, int port, const std::string& drivePath,
                                   const std::string& chipToken, uint16_t vendorId, uint16_t productId,
                                   uint16_t bcdUsb, uint32_t speedMbps) {
    std::lock_guard g(mutex_);
    auto d = std::make_unique<Device>();
    d->bcdUsb = bcdUsb;
    d->vendorId = vendorId;
    d->productId = productId;
    d->speedMbps = speedMbps;
    d->chipToken = chipToken;
    // An empty path makes a bridge with no drive: it shows up on its port but adds no disk.
    if (!drivePath.empty()) {
        d->disk = std::make_unique<Disk>();
        d->disk->path = drivePath;
        // The disk and host counters advance before the port is checked, so a refused bridge
        // leaves a gap in the numbering.
        d->disk->index = nextDisk_++;
        d->disk->block = "sim" + std::to_string(d->disk->index);
        d->disk->hctl = std::to_string(nextHost_++) + ":0:0:0";
        d->disk->bus = "USBSTOR";
    }
    return AddDeviceLocked(hub, port, std::move(d));
}

std::string SimTopology::AddUsbDevice(const std::string& hub, int port, uint16_t vendorId, uint16_t productId,
                                      uint16_t bcdUsb) {
    std::lock_guard g(mutex_);
    auto d = std::make_unique<Device>();
    d->bcdUsb = bcdUsb;
    d->vendorId = vendorId;
    d->productId = productId;
    // Devices up to version 0x0110 run at 12 Mbps, so 0x0200 gives 480.
    d->speedMbps = bcdUsb <= 0x0110 ? 12 : 480;
    return AddDeviceLocked(hub, port, std::move(d));
}

// SATA disks draw on the same two counters as bridge drives, which keeps block names and host
// numbers distinct across both buses.
void SimTopology::AddSataDrive(const std::string& drivePath) {
    std::lock_guard g(mutex_);
    auto d = std::make_unique<Disk>();
    d->path = drivePath;
    d->index = nextDisk_++;
    d->block = "sim" + std::to_string(d->index);
    d->hctl = std::to_string(nextHost_++) + ":0:0:0";
    d->bus = "SCSI";
    sataDisks_.push_back(std::move(d));
}

// Frees the device with everything below it. An unknown hub or port is ignored. The port's set
// status and pending faults remain and apply to whatever is plugged in next.
void SimTopology::Unplug(const std::string& hub, int port) {
    std::lock_guard g(mutex_);
    Device* h = FindLocked(hub);
    if (h && port >= 1 && port <= static_cast<int>(h->children.size()))
        h->children[static_cast<size_t>(port - 1)].reset();
}

// The callback runs with mutex_ held, during node rebuilds and disk lookups. Without one, each
// registered drive counts as present.
void SimTopology::SetDrivePresence(std::function<bool(const std::string& drivePath)> present) {
    std::lock_guard g(mutex_);
    present_ = std::move(present);
}

// The entry stays until it is overwritten, and a status of 0 still overrides the port, because
// ConnectionInformation tests for the entry and not for its value.
void SimTopology::SetPortStatus(const std::string& hub, int port, uint8_t status) {
    std::lock_guard g(mutex_);
    if (Device* h = FindLocked(hub)) h->portStatus[port] = status;
}

// Replaces any count left from an earlier call instead of adding to it, so 0 cancels a pending
// fault.
void SimTopology::FailRequest(const std::string& hub, int port, HubRequest request, int times) {
    std::lock_guard g(mutex_);
    faults_[FaultKey(hub, port, request)] = times;
}

// Uses up one planned failure if there is one. With a count of 2 the next two matching requests
// fail with EIO and the third is answered normally.
bool SimTopology::ConsumeFault(const std::string& hub, int port, HubRequest request) {
    std::lock_guard g(mutex_);
    auto it = faults_.find(FaultKey(hub, port, request));
    if (it == faults_.end() || it->second <= 0) return false;
    --it->second;
    return true;
}

// Searches the USB tree only, so a SATA drive gives an empty string, as does an unknown path.
// Drive presence is not consulted.
std::string SimTopology::ChipTokenOf(const std::string& drivePath) const {
    std::lock_guard g(mutex_);
    std::function<const Device*(const Device*)> find = [&](const Device* d) -> const Device* {
        if (d->disk && d->disk->path == drivePath) return d;
        for (auto& c : d->children)
            if (c)
                if (const Device* f = find(c.get())) return f;
        return nullptr;
    };
    for (auto& r : roots_)
        if (const Device* f = find(r.get())) return f->chipToken;
    return {};
}

// Lists registered drives whether or not the presence callback reports them, USB drives in tree
// order before SATA drives.
std::vector<std::string> SimTopology::DrivePaths() const {
    std::lock_guard g(mutex_);
    std::vector<std::string> out;
    std::function<void(const Device*)> walk = [&](const Device* d) {
        if (d->disk) out.push_back(d->disk->path);
        for (auto& c : d->children)
            if (c) walk(c.get());
    };
    for (auto& r : roots_) walk(r.get());
    for (auto& s : sataDisks_) out.push_back(s->path);
    return out;
}

bool SimTopology::ListUsbHubs(std::vector<std::string>* names) {
    std::lock_guard g(mutex_);
    names->clear();
    // Root hubs are listed under their interface name and the hubs below them under their plain
    // name; OpenUsbHub accepts both.
    for (auto& r : roots_) names->push_back(platform::RootHubInterfaceName(r->name, r->bcdUsb));
    std::function<void(const Device*)> walk = [&](const Device* d) {
        for (auto& c : d->children)
            if (c && c->isHub) {
                names->push_back(c->name);
                walk(c.get());
            }
    };
    for (auto& r : roots_) walk(r.get());
    return true;
}

std::unique_ptr<platform::UsbHub> SimTopology::OpenUsbHub(const std::string& name, int* error) {
    // Cuts an interface name back to the device name before the first backslash. Without a
    // backslash, find returns npos and the whole name is kept.
    const std::string kernel = name.substr(0, name.find('\\'));
    std::lock_guard g(mutex_);
    const Device* d = FindLocked(kernel);
    if (!d || !d->isHub) {
        // ENOTTY says the device exists but is not a hub, ENOENT that there is no such device.
        if (error) *error = d ? ENOTTY : ENOENT;
        return nullptr;
    }
    if (error) *error = 0;
    return std::make_unique<Hub>(this, kernel);
}

// The hierarchy as the device tree shows it: a USB controller with the root hubs, a SATA
// controller with the SATA drives; each bridge's drive hangs under the bridge.
void SimTopology::RebuildNodesLocked() {
    // Nodes are added in a fixed order, so an unchanged tree with unchanged drive presence gets
    // the same numbers again. The first node is the root, DevNode 1.
    nodes_.clear();
    nodes_.push_back(Node{"HTREE\\ROOT\\0", "", 0, {}, nullptr});
    // Links the new node both ways and returns its position. Positions are used instead of
    // references because push_back may move the nodes.
    auto add = [&](size_t parent, Node n) {
        n.parent = parent;
        nodes_.push_back(std::move(n));
        nodes_[parent].children.push_back(nodes_.size() - 1);
        return nodes_.size() - 1;
    };
    auto there = [&](const Disk& d) { return !present_ || present_(d.path); };
    auto diskNode = [](const Disk& d) {
        return Node{platform::DiskDriveInstanceId(d.bus, d.hctl, d.block), "", 0, {}, &d};
    };
    const size_t usb = add(0, Node{"PCI\\VEN_1F0E&DEV_0030\\sim-usb", "", 0, {}, nullptr});
    std::function<void(size_t, const Device*)> walk = [&](size_t parent, const Device* d) {
        std::string id = d->isRoot ? platform::RootHubInstanceId(d->name, d->bcdUsb)
                                   : platform::UsbDeviceInstanceId(d->vendorId, d->productId, d->name);
        const size_t here = add(parent, Node{id, d->name, 0, {}, nullptr});
        for (auto& c : d->children)
            if (c) walk(here, c.get());
        // A bridge whose drive is absent keeps its own node; just the disk node below it is left
        // out.
        if (d->disk && there(*d->disk)) add(here, diskNode(*d->disk));
    };
    for (auto& r : roots_) walk(usb, r.get());
    const size_t sata = add(0, Node{"PCI\\VEN_1F0E&DEV_0040\\sim-sata", "", 0, {}, nullptr});
    for (auto& s : sataDisks_)
        if (there(*s)) add(sata, diskNode(*s));
}

// Takes a fresh snapshot, so a walk that starts here sees the current tree. FirstChild,
// NextSibling and Parent then read that snapshot without rebuilding it.
platform::DevNode SimTopology::Root() {
    std::lock_guard g(mutex_);
    RebuildNodesLocked();
    return 1;
}

platform::DevNode SimTopology::FirstChild(platform::DevNode node) {
    std::lock_guard g(mutex_);
    // Before the first rebuild nodes_ is empty, so any number gives 0.
    if (node < 1 || node > nodes_.size() || nodes_[node - 1].children.empty()) return 0;
    return static_cast<platform::DevNode>(nodes_[node - 1].children.front() + 1);
}

platform::DevNode SimTopology::NextSibling(platform::DevNode node) {
    std::lock_guard g(mutex_);
    if (node <= 1 || node > nodes_.size()) return 0;
    const auto& sib = nodes_[nodes_[node - 1].parent].children;
    // With one root hub and no devices, the top node's children are at positions 1 and 3, the two
    // controllers. DevNode 2 is position 1, so its sibling is position 3, returned as 4.
    for (size_t i = 0; i + 1 < sib.size(); ++i)
        if (sib[i] == node - 1) return static_cast<platform::DevNode>(sib[i + 1] + 1);
    return 0;
}

platform::DevNode SimTopology::Parent(platform::DevNode node) {
    std::lock_guard g(mutex_);
    // The top node stores 0 as its parent, which is its own position, so DevNode 1 is turned away
    // here.
    if (node <= 1 || node > nodes_.size()) return 0;
    return static_cast<platform::DevNode>(nodes_[node - 1].parent + 1);
}

// USB devices and hubs have a driver key; the top node, the controllers and the disks do not and
// return false.
bool SimTopology::DriverKey(platform::DevNode node, std::string* key) {
    std::lock_guard g(mutex_);
    if (node < 1 || node > nodes_.size() || nodes_[node - 1].driverKey.empty()) return false;
    *key = nodes_[node - 1].driverKey;
    return true;
}

bool SimTopology::InstanceId(platform::DevNode node, std::string* id) {
    std::lock_guard g(mutex_);
    if (node < 1 || node > nodes_.size()) return false;
    *id = nodes_[node - 1].id;
    return true;
}

bool SimTopology::ListDiskDrives(std::vector<platform::DevNode>* drives) {
    std::lock_guard g(mutex_);
    RebuildNodesLocked();
    std::vector<std::pair<uint32_t, platform::DevNode>> found;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].disk) found.emplace_back(nodes_[i].disk->index, static_cast<platform::DevNode>(i + 1));
    // Sorting by disk index gives the order in which the drives were added, which can differ from
    // the order of their nodes in the tree.
    std::sort(found.begin(), found.end());
    drives->clear();
    for (auto& f : found) drives->push_back(f.second);
    return true;
}

bool SimTopology::ListDiskInterfaces(std::vector<platform::DiskInterface>* interfaces) {
    std::lock_guard g(mutex_);
    RebuildNodesLocked();
    std::vector<const Disk*> disks;
    for (auto& n : nodes_)
        if (n.disk) disks.push_back(n.disk);
    // The same order as in ListDiskDrives, and the same drives while nothing changes, so the two
    // lists line up entry by entry.
    std::sort(disks.begin(), disks.end(), [](const Disk* a, const Disk* b) { return a->index < b->index; });
    interfaces->clear();
    for (const Disk* d : disks)
        interfaces->push_back({d->path, platform::DiskInterfaceKey(d->bus, d->hctl, d->block)});
    return true;
}

const SimTopology::Disk* SimTopology::FindDiskLocked(const std::function<bool(const Disk&)>& wanted) const {
    // A drive reported absent is treated as not found. The presence callback is asked only about
    // disks that already match.
    auto match = [&](const Disk& d) { return wanted(d) && (!present_ || present_(d.path)); };
    std::function<const Disk*(const Device*)> walk = [&](const Device* d) -> const Disk* {
        if (d->disk && match(*d->disk)) return d->disk.get();
        for (auto& c : d->children)
            if (c)
                if (const Disk* f = walk(c.get())) return f;
        return nullptr;
    };
    for (auto& r : roots_)
        if (const Disk* f = walk(r.get())) return f;
    for (auto& s : sataDisks_)
        if (match(*s)) return s.get();
    return nullptr;
}

namespace {
void Describe(const std::string& path, uint32_t index, platform::BlockIdentity* out) {
    *out = {};
    out->number.deviceType = platform::kFileDeviceDisk;
    // The major number sits above 20 bits of minor: disk 2 becomes 0x0F000002.
    out->number.deviceNumber = (kSimDiskMajor << 20) | index;
    out->diskNode = path;
    out->backingDisks = {path};
}
}  // namespace

bool SimTopology::DescribePath(const std::string& path, platform::BlockIdentity* out) {
    std::lock_guard g(mutex_);
    const Disk* d = FindDiskLocked([&](const Disk& x) { return x.path == path; });
    if (!d) return false;
    Describe(d->path, d->index, out);
    return true;
}

bool SimTopology::DescribeDevNumber(uint32_t major, uint32_t minor, platform::BlockIdentity* out) {
    if (major != kSimDiskMajor) return false;
    std::lock_guard g(mutex_);
    // The minor number is the disk index, so the numbers that Describe packs together lead back to
    // the same disk.
    const Disk* d = FindDiskLocked([&](const Disk& x) { return x.index == minor; });
    if (!d) return false;
    Describe(d->path, d->index, out);
    return true;
}

}  // namespace drivesim
