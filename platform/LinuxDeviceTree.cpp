// The device tree over sysfs. Everything is read under a root folder, so the same code runs on
// "/sys" and on the small fixture trees of the tests.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/DeviceTree.h"
#include "platform/SysfsFiles.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// dir/name as a path object would give it, without making one: name is one relative part.
std::string Join(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p = dir;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

// Joins from the left, one part per step: "/sys", "bus", "usb" becomes "/sys/bus", then
// "/sys/bus/usb".
template <typename... More>
std::string Join(const std::string& dir, std::string_view name, std::string_view next, More... more) {
    return Join(Join(dir, name), next, more...);
}

// dir/name, as Join gives it, in a buffer of this thread that the next call reuses: for a path
// asked about at once and then dropped (a scan asks about thousands).
const std::string& Scratch(const std::string& dir, std::string_view name) {
    // The reference is good only until this thread's next Scratch call; keep a copy if the path is
    // needed longer.
    thread_local std::string p;
    p.assign(dir);
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

// The same for the scans' own questions, in a buffer of its own (the helpers above take what it
// gives as their folder): dir/part/part..., as Join gives it.
template <typename... Parts>
const std::string& Asked(const std::string& dir, Parts... parts) {
    // Separate from Scratch's buffer because ReadAttr and the Is... helpers take this result as
    // dir and build their own path in Scratch; with one shared buffer they would overwrite their
    // own input.
    thread_local std::string p;
    p.assign(dir);
    for (std::string_view part : {std::string_view(parts)...}) {
        if (!p.empty() && p.back() != '/') p += '/';
        p += part;
    }
    return p;
}

// The last part of a path in normal form ("" for "/").
std::string FileName(const std::string& p) {
    // With no "/" rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
    return p.substr(p.rfind('/') + 1);
}

// The attribute's first line, trimmed.
bool ReadAttr(const SysfsFiles& f, const std::string& dir, const char* name, std::string* out) {
    if (!f.ReadFirstLine(Scratch(dir, name), out)) return false;
    const auto b = out->find_first_not_of(" \t\r\n");
    const auto e = out->find_last_not_of(" \t\r\n");
    if (b == std::string::npos) {
        out->clear();
    } else {
        // The tail is cut first, since erasing the front would shift the position e.
        out->erase(e + 1);
        out->erase(0, b);
    }
    return true;
}

// Takes "0x8086" (PCI style) and "1d6b" (USB style) alike, since strtoul in base 16 allows the
// prefix. On failure *out keeps its value, so callers that ignore the result set it to 0
// beforehand.
bool ReadHex(const SysfsFiles& f, const std::string& dir, const char* name, uint32_t* out) {
    std::string s;
    if (!ReadAttr(f, dir, name, &s) || s.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (end == s.c_str()) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The fraction is dropped: "1.5" gives 1, "480" gives 480. On failure *out stays as it was.
bool ReadDec(const SysfsFiles& f, const std::string& dir, const char* name, uint32_t* out) {
    std::string s;
    if (!ReadAttr(f, dir, name, &s) || s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);  // "1.5" for low speed
    // A value no attribute of ours can take (negative, too large, not a number) reads as unreadable;
    // converting it would be undefined.
    if (end == s.c_str() || !(v >= 0.0 && v <= 4294967295.0)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// "usb" version text " 2.10" as bcdUSB 0x0210.
bool ReadBcd(const SysfsFiles& f, const std::string& dir, uint16_t* out) {
    std::string s;
    if (!ReadAttr(f, dir, "version", &s)) return false;
    // Both halves are read as hex so that the decimal digits land in the BCD nibbles: "2.10" gives
    // 2 and 0x10.
    unsigned major = 0, minor = 0;
    if (std::sscanf(s.c_str(), "%x.%x", &major, &minor) != 2) return false;
    *out = static_cast<uint16_t>((major << 8) | (minor & 0xFF));
    return true;
}

// Names as a person sorts them: "sdb" before "sdaa", "1-2" before "1-10".
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const std::string_view na = std::string_view(a).substr(i, ie - i);
            const std::string_view nb = std::string_view(b).substr(j, je - j);
            // A longer run of digits is the larger number, so no conversion is needed and no
            // length can overflow: in "1-2" and "1-10" the runs "2" and "10" have 1 and 2 digits.
            // Runs of equal length compare as text.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here, so this is true only when a is a proper prefix of b: "3-1" comes
    // before "3-1.4", and equal names give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// Block names: shorter first, so that "sdz" comes before "sdaa" as the kernel hands them out.
bool DiskNameLess(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return NaturalLess(a, b);
}

std::vector<std::string> SortedEntries(const SysfsFiles& f, const std::string& dir,
                                       bool (*less)(const std::string&, const std::string&)) {
    std::vector<std::string> names = f.List(dir);
    std::sort(names.begin(), names.end(), less);
    return names;
}

// SortedEntries into a list the caller keeps, so that a walk over many folders can reuse its
// storage.
void SortEntriesInto(const SysfsFiles& f, const std::string& dir,
                     bool (*less)(const std::string&, const std::string&), std::vector<std::string>* names) {
    f.ListInto(dir, names);
    std::sort(names->begin(), names->end(), less);
}

// All three files are asked for because the folders of a USB device's interfaces, such as
// "3-2:1.0", lie below it and lack them.
bool IsUsbDevice(const SysfsFiles& f, const std::string& dir) {
    return f.Exists(Scratch(dir, "busnum")) && f.Exists(Scratch(dir, "devnum")) &&
           f.Exists(Scratch(dir, "idVendor"));
}

bool IsPciDevice(const SysfsFiles& f, const std::string& dir) {
    // The name first: it rules out most folders without a look at their files.
    const std::string_view n = std::string_view(dir).substr(dir.rfind('/') + 1);
    // "0000:00:14.0" passes the name test, but so does a USB interface like "3-2:1.0"; the three
    // files decide between them.
    return n.find(':') != std::string_view::npos && n.find('.') != std::string_view::npos &&
           f.Exists(Scratch(dir, "vendor")) && f.Exists(Scratch(dir, "device")) &&
           f.Exists(Scratch(dir, "class"));
}

// "6:0:0:0"
bool IsHctl(const std::string& n) {
    int colons = 0;
    for (char c : n) {
        if (c == ':')
            ++colons;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return colons == 3;
}

std::string Upper(std::string s) {
    // The cast to unsigned char matters: toupper on a negative char is undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::atomic<uint32_t> gNextHubHandle{0x100};

// An opened hub, answering from sysfs at each request and not from the scanned nodes, so it sees
// devices come and go. Requests return 0 or an errno value. It keeps a reference to the
// SysfsFiles, which must outlive it.
class LinuxUsbHub : public UsbHub {
public:
    LinuxUsbHub(const SysfsFiles& files, std::string dir, std::string kernelName)
        : f_(files),
          dir_(std::move(dir)),
          name_(std::move(kernelName)),
          handle_(gNextHubHandle.fetch_add(4)) {}

    uint32_t HandleValue() const override { return handle_; }

    int NodeInformation(uint8_t* portCount) override {
        uint32_t n = 0;
        // A hub folder that is still there with an unreadable count is an I/O error; a missing
        // folder means the hub was unplugged.
        if (!ReadDec(f_, dir_, "maxchild", &n)) return f_.Exists(dir_) ? EIO : ENODEV;
        *portCount = static_cast<uint8_t>(std::min<uint32_t>(n, 255));
        return 0;
    }

    int ConnectionInformation(uint8_t port, UsbConnection* out) override {
        *out = {};
        // Checked before the port, since a missing hub folder would otherwise look like an empty
        // port and succeed.
        if (!f_.Exists(dir_)) return ENODEV;
        const std::string child = Join(dir_, ChildName(port));
        if (!f_.Exists(child)) return 0;  // nothing on the port
        uint32_t cls = 0, vid = 0, pid = 0, speed = 0;
        // A device that goes away while we read it fails the request, as the hub would.
        if (!ReadBcd(f_, child, &out->bcdUsb) || !ReadHex(f_, child, "bDeviceClass", &cls)) return ENODEV;
        // These three may fail without failing the request; the value then stays 0.
        ReadHex(f_, child, "idVendor", &vid);
        ReadHex(f_, child, "idProduct", &pid);
        ReadDec(f_, child, "speed", &speed);
        out->status = 1;
        out->isHub = cls == 0x09;
        out->vendorId = static_cast<uint16_t>(vid);
        out->productId = static_cast<uint16_t>(pid);
        out->speedMbps = speed;
        return 0;
    }

    int ConnectionName(uint8_t port, std::string* name) override {
        const std::string child = ChildName(port);
        if (!f_.Exists(Join(dir_, child))) return ENODEV;
        *name = child;
        return 0;
    }

    // The key is the child's kernel name, the same text DriverKey gives for a USB node, so a port
    // found through a hub can be matched to its node in the tree.
    int DriverKeyName(uint8_t port, std::string* key) override { return ConnectionName(port, key); }

private:
    // Children of root hub "usb3" are "3-1", "3-2"...; of hub "3-2" they are "3-2.1"...
    std::string ChildName(uint8_t port) const {
        if (name_.rfind("usb", 0) == 0) return name_.substr(3) + "-" + std::to_string(port);
        return name_ + "." + std::to_string(port);
    }

    const SysfsFiles& f_;
    std::string dir_;
    std::string name_;
    uint32_t handle_;
};

}  // namespace

struct LinuxDeviceTree::Impl {
    std::string sys;
    std::string dev;
    const SysfsFiles* files = &DiskSysfsFiles();

    const SysfsFiles& F() const { return *files; }

    enum class Kind { Root, Usb, Pci, Disk };
    // Nodes refer to each other by index into nodes, which stays valid while the vector grows.
    // Index 0 is the root, and its parent field also says 0, so code that climbs must stop at the
    // root itself.
    struct Node {
        std::string dir;
        Kind kind = Kind::Root;
        size_t parent = 0;
        std::vector<size_t> children;
        size_t disk = 0;  // index into disks for Kind::Disk
    };
    struct Disk {
        std::string name;  // block name
        // Canonical path of the hardware folder, not of the block folder; Walk recognises a disk
        // by it.
        std::string deviceDir;
        // Empty when the device folder's name is not of the "6:0:0:0" form, as with NVMe.
        std::string hctl;
        std::string bus;
        std::string sg;  // "sg1" or empty
    };
    // The public DevNode is the index here plus 1, so that 0 can mean "no node". Scan rebuilds the
    // list, so a DevNode belongs to the scan it came from.
    std::vector<Node> nodes;
    std::vector<Disk> disks;
    bool scanned = false;
    // The walk's folder entries, a list per depth, kept from one walk to the next.
    static constexpr int kMaxDepth = 40;
    // One list more than kMaxDepth, because Walk still enters folders at depth kMaxDepth itself.
    std::vector<std::vector<std::string>> listed = std::vector<std::vector<std::string>>(kMaxDepth + 1);

    void ScanDisks() {
        disks.clear();
        for (const std::string& name : SortedEntries(F(), Join(sys, "block"), DiskNameLess)) {
            const std::string blockDir = F().Canonical(Asked(sys, "block", name));
            if (blockDir.empty() || !F().Exists(Asked(blockDir, "device")))
                continue;  // loop, dm, zram: no hardware
            Disk d;
            d.name = name;
            d.deviceDir = F().Canonical(Asked(blockDir, "device"));
            if (d.deviceDir.empty()) continue;
            const std::string devName = FileName(d.deviceDir);
            if (IsHctl(devName)) d.hctl = devName;
            // BusOf reads deviceDir and hctl, so both must be set before this.
            d.bus = BusOf(d);
            for (const std::string& sg :
                 SortedEntries(F(), Asked(d.deviceDir, "scsi_generic"), NaturalLess)) {
                d.sg = sg;
                break;
            }
            disks.push_back(std::move(d));
        }
    }

    // Looks for a USB device above the disk first, because a USB drive also has an "H:C:T:L"
    // folder and would otherwise be called SCSI. Without either, the subsystem link names the bus:
    // one ending in "nvme" gives "NVME".
    std::string BusOf(const Disk& d) const {
        // The folders above the device, up to the top of the devices (both canonical, so plain
        // text: the parent is what stands before the last "/").
        const std::string top = F().Canonical(Join(sys, "devices"));
        for (std::string p = d.deviceDir; !p.empty() && p != top && p != "/";) {
            if (IsUsbDevice(F(), p)) return "USBSTOR";
            const size_t slash = p.rfind('/');
            // Cuts the last part off. For "/a" the slash is at 0 and the size becomes 1, leaving
            // "/", which ends the loop; a text without a slash becomes empty, which ends it too.
            p.resize(slash == std::string::npos ? 0 : std::max<size_t>(slash, 1));
        }
        if (!d.hctl.empty()) return "SCSI";
        const std::string subsystem = F().Canonical(Asked(d.deviceDir, "subsystem"));
        return subsystem.empty() ? std::string("BLOCK") : Upper(FileName(subsystem));
    }

    // Builds the nodes: the significant devices of the hierarchy (USB devices, PCI functions,
    // disk drives), each hung under its nearest significant ancestor.
    void Scan() {
        scanned = true;
        // Before the walk, which tells a disk's folder only by finding it in the map built from
        // this list.
        ScanDisks();
        nodes.assign(1, Node{});
        DiskByDir diskByDir;  // the folders walked and the disks' folders are both in normal form
        for (size_t i = 0; i < disks.size(); ++i) diskByDir[disks[i].deviceDir] = i;
        const std::string top = F().Canonical(Join(sys, "devices"));
        // Without a devices folder the tree is the root alone, and scanned stays set, so Root does
        // not try again.
        if (top.empty()) return;
        std::string dir;
        for (const std::string& name : SortedEntries(F(), top, NaturalLess)) {
            if (name == "virtual" || name == "system") continue;
            dir = Join(top, name);
            Walk(dir, 0, diskByDir, 0);
        }
    }

    using DiskByDir = std::unordered_map<std::string, size_t>;

    // dir is the folder's path, which the walk extends for each entry and gives back as it was.
    void Walk(std::string& dir, size_t parent, const DiskByDir& diskByDir, int depth) {
        // Links are left out because sysfs is full of them ("subsystem", "driver") and they lead
        // to other branches or back up; following them would visit folders twice or go round in
        // circles.
        if (depth > kMaxDepth || F().IsSymlink(dir) || !F().IsDirectory(dir)) return;
        size_t here = parent;
        Kind kind = Kind::Root;
        auto d = diskByDir.find(dir);
        if (d != diskByDir.end())
            kind = Kind::Disk;
        else if (IsUsbDevice(F(), dir))
            kind = Kind::Usb;
        else if (IsPciDevice(F(), dir))
            kind = Kind::Pci;
        // Other folders get no node; here stays the parent, so whatever lies below hangs under the
        // nearest node above. A disk below "3-2/3-2:1.0/host6/target6:0:0" becomes a child of the
        // node for "3-2".
        if (kind != Kind::Root) {
            Node n;
            n.dir = dir;
            n.kind = kind;
            n.parent = parent;
            if (kind == Kind::Disk) n.disk = d->second;
            here = nodes.size();
            nodes.push_back(std::move(n));
            // The parent is looked up by index after the push_back, which may have moved all the
            // nodes.
            nodes[parent].children.push_back(here);
        }
        const size_t length = dir.size();
        // The reference holds through the recursion: deeper calls use the lists of their own
        // depth, and listed itself does not grow.
        std::vector<std::string>& names = listed[static_cast<size_t>(depth)];
        SortEntriesInto(F(), dir, NaturalLess, &names);
        for (const std::string& name : names) {
            if (!dir.empty() && dir.back() != '/') dir += '/';
            dir += name;
            Walk(dir, here, diskByDir, depth + 1);
            // Back to this folder's path for the next entry: from "/sys/devices" (12 characters),
            // "/sys/devices/pci0000:00" is cut to 12 again.
            dir.resize(length);
        }
    }

    // Null for 0 and for numbers past the end, which lets the public methods take any DevNode.
    const Node* Get(DevNode n) const { return n >= 1 && n <= nodes.size() ? &nodes[n - 1] : nullptr; }

    // Whole-disk name and partition number of a block name ("sdb1" -> "sdb", 1).
    bool WholeDisk(const std::string& name, std::string* disk, uint32_t* partition) const {
        const std::string dir = F().Canonical(Asked(sys, "class", "block", name));
        if (dir.empty()) return false;
        uint32_t part = 0;
        // The kernel gives a "partition" file only to partitions, whose folder lies inside their
        // disk's: ".../block/sdb/sdb1" yields "sdb" and 1. Anything else is a whole disk with
        // partition 0.
        if (ReadDec(F(), dir, "partition", &part)) {
            *disk = FileName(dir.substr(0, dir.rfind('/')));
            *partition = part;
        } else {
            *disk = name;
            *partition = 0;
        }
        return true;
    }

    // Follows "slaves" down to the disks at the bottom and adds their nodes to out: a dm-0 built
    // on sda2 and sdb1 gives "/dev/sda" and "/dev/sdb". A disk reached twice is listed once.
    // Beyond depth 8 the descent stops and the device reached is added itself.
    void Backing(const std::string& disk, std::vector<std::string>* out, int depth) const {
        const std::vector<std::string> names =
            SortedEntries(F(), Asked(sys, "class", "block", disk, "slaves"), NaturalLess);
        if (names.empty() || depth > 8) {
            const std::string node = dev + "/" + disk;
            if (std::find(out->begin(), out->end(), node) == out->end()) out->push_back(node);
            return;
        }
        for (const std::string& s : names) {
            std::string whole;
            uint32_t part = 0;
            if (WholeDisk(s, &whole, &part)) Backing(whole, out, depth + 1);
        }
    }

    // A holder on the disk or on one of its partitions.
    bool Held(const std::string& disk) const {
        const std::string dir = Join(sys, "class", "block", disk);
        if (!SortedEntries(F(), Asked(dir, "holders"), NaturalLess).empty()) return true;
        for (const std::string& name : F().List(dir)) {
            // Partition folders lie in the disk's folder and start with its name ("sdb1" in
            // "sdb"); this skips entries like "queue".
            if (name.rfind(disk, 0) == 0 && name != disk &&
                !SortedEntries(F(), Asked(dir, name, "holders"), NaturalLess).empty())
                return true;
        }
        return false;
    }

    // Number, node and holders are those of the whole disk even when name is a partition; only
    // partitionNumber tells them apart. *out is left untouched when the result is false.
    bool DescribeBlock(const std::string& name, BlockIdentity* out) const {
        std::string disk;
        uint32_t partition = 0;
        if (!WholeDisk(name, &disk, &partition)) return false;
        std::string devText;
        unsigned major = 0, minor = 0;
        if (!ReadAttr(F(), Asked(sys, "class", "block", disk), "dev", &devText) ||
            std::sscanf(devText.c_str(), "%u:%u", &major, &minor) != 2)
            return false;
        *out = {};
        out->number.deviceType = kFileDeviceDisk;
        // Major and minor packed into one number, the minor in the low 20 bits: "8:16" gives (8 <<
        // 20) | 16 = 8388624.
        out->number.deviceNumber = (major << 20) | (minor & 0xFFFFF);
        out->number.partitionNumber = partition;
        out->diskNode = dev + "/" + disk;
        Backing(disk, &out->backingDisks, 0);
        out->held = Held(disk);
        return true;
    }
};

LinuxDeviceTree::LinuxDeviceTree(fs::path sysRoot, std::string devRoot)
    : LinuxDeviceTree(DiskSysfsFiles(), std::move(sysRoot), std::move(devRoot)) {}

// files is kept by address and not owned, so it must outlive the tree and the hubs opened from it.
LinuxDeviceTree::LinuxDeviceTree(const SysfsFiles& files, fs::path sysRoot, std::string devRoot)
    : impl_(std::make_unique<Impl>()) {
    impl_->files = &files;
    impl_->sys = std::move(sysRoot).native();
    impl_->dev = std::move(devRoot);
    // The root node exists from the start, so the methods that take a DevNode work on 1 before a
    // scan; the devices are read only when first needed.
    impl_->nodes.assign(1, Impl::Node{});
}

LinuxDeviceTree::~LinuxDeviceTree() = default;

bool LinuxDeviceTree::ListUsbHubs(std::vector<std::string>* names) {
    names->clear();
    // A walk starts here: take the hierarchy now, so that every driver-key lookup of the walk
    // searches the same picture without reading sysfs again.
    impl_->Scan();
    const std::string base = Join(impl_->sys, "bus", "usb", "devices");
    // No USB bus at all (a kernel without USB, a container): no hub, and nothing failed.
    if (!impl_->F().Exists(Join(impl_->sys, "bus", "usb")) && impl_->F().IsDirectory(Join(impl_->sys, "bus")))
        return true;
    // Reached with a false result when "bus" itself is missing or "bus/usb" has no devices folder;
    // both count as a failure, unlike a system without USB.
    if (!impl_->F().IsDirectory(base)) return false;
    std::vector<std::pair<uint32_t, std::string>> roots;
    std::vector<std::string> external;
    for (const std::string& n : SortedEntries(impl_->F(), base, NaturalLess)) {
        uint32_t cls = 0;
        // Interface entries such as "3-2:1.0" have no bDeviceClass and drop out here, as do
        // devices that are not hubs.
        if (!ReadHex(impl_->F(), Asked(base, n), "bDeviceClass", &cls) || cls != 0x09) continue;
        if (n.rfind("usb", 0) == 0) {
            uint32_t bus = 0;
            uint16_t bcd = 0;
            ReadDec(impl_->F(), Asked(base, n), "busnum", &bus);
            ReadBcd(impl_->F(), Asked(base, n), &bcd);
            roots.emplace_back(bus, RootHubInterfaceName(n, bcd));
        } else {
            external.push_back(n);
        }
    }
    // Root hubs go by bus number; one whose number could not be read has 0 and comes first. Equal
    // numbers keep the order of the listing. The external hubs follow after all the root hubs.
    std::stable_sort(roots.begin(), roots.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& r : roots) names->push_back(r.second);
    for (auto& e : external) names->push_back(e);
    return true;
}

std::unique_ptr<UsbHub> LinuxDeviceTree::OpenUsbHub(const std::string& name, int* error) {
    // Only the part before the first backslash names the folder in sysfs; a name without one is
    // used whole, since find then gives npos.
    const std::string kernel = name.substr(0, name.find('\\'));
    const std::string dir = Join(impl_->sys, "bus", "usb", "devices", kernel);
    uint32_t cls = 0;
    // A slash would make the name reach beyond a single entry of the devices folder, so it is
    // refused like an unknown name.
    if (kernel.empty() || kernel.find('/') != std::string::npos ||
        !ReadHex(impl_->F(), dir, "bDeviceClass", &cls)) {
        if (error) *error = ENOENT;
        return nullptr;
    }
    // The device exists but is no hub, so the error differs from that of a missing one.
    if (cls != 0x09) {
        if (error) *error = ENOTTY;
        return nullptr;
    }
    if (error) *error = 0;
    return std::make_unique<LinuxUsbHub>(impl_->F(), dir, kernel);
}

DevNode LinuxDeviceTree::Root() {
    // Scans only if nothing has yet; ListUsbHubs and ListDiskDrives take a new picture each time.
    if (!impl_->scanned) impl_->Scan();
    return 1;
}

DevNode LinuxDeviceTree::FirstChild(DevNode node) {
    const auto* n = impl_->Get(node);
    return n && !n->children.empty() ? static_cast<DevNode>(n->children.front() + 1) : 0;
}

DevNode LinuxDeviceTree::NextSibling(DevNode node) {
    const auto* n = impl_->Get(node);
    if (!n || node == 1) return 0;
    const auto& sib = impl_->nodes[n->parent].children;
    // Children hold indexes, so the node's own is node - 1; the entry after it in the parent's
    // list, in the order of the walk, is the next sibling.
    auto it = std::find(sib.begin(), sib.end(), static_cast<size_t>(node - 1));
    if (it == sib.end() || ++it == sib.end()) return 0;
    return static_cast<DevNode>(*it + 1);
}

DevNode LinuxDeviceTree::Parent(DevNode node) {
    const auto* n = impl_->Get(node);
    // The root's parent field is 0, its own index, so without this test the root would be its own
    // parent and a climb would not end.
    if (!n || node == 1) return 0;
    return static_cast<DevNode>(n->parent + 1);
}

bool LinuxDeviceTree::DriverKey(DevNode node, std::string* key) {
    const auto* n = impl_->Get(node);
    // Only USB nodes have a key; PCI functions, disks and the root give false.
    if (!n || n->kind != Impl::Kind::Usb) return false;
    *key = FileName(n->dir);
    return true;
}

// USB and PCI numbers are read from sysfs now, not taken from the scan, so a device removed since
// then gives false. Disks use what the scan stored.
bool LinuxDeviceTree::InstanceId(DevNode node, std::string* id) {
    const auto* n = impl_->Get(node);
    if (!n) return false;
    const std::string name = FileName(n->dir);
    switch (n->kind) {
        case Impl::Kind::Root:
            *id = "HTREE\\ROOT\\0";
            return true;
        case Impl::Kind::Usb: {
            uint32_t vid = 0, pid = 0;
            uint16_t bcd = 0;
            if (name.rfind("usb", 0) == 0) {
                // An unreadable version leaves bcd at 0, and the root hub still gets an id.
                ReadBcd(impl_->F(), n->dir, &bcd);
                *id = RootHubInstanceId(name, bcd);
                return true;
            }
            if (!ReadHex(impl_->F(), n->dir, "idVendor", &vid) ||
                !ReadHex(impl_->F(), n->dir, "idProduct", &pid))
                return false;
            *id = UsbDeviceInstanceId(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), name);
            return true;
        }
        case Impl::Kind::Pci: {
            uint32_t vid = 0, did = 0;
            if (!ReadHex(impl_->F(), n->dir, "vendor", &vid) || !ReadHex(impl_->F(), n->dir, "device", &did))
                return false;
            char buf[64];
            // Vendor 0x8086 and device 0xa36d at 0000:00:14.0 give
            // "PCI\VEN_8086&DEV_A36D\0000:00:14.0". The masks hold each number to four digits.
            std::snprintf(buf, sizeof buf, "PCI\\VEN_%04X&DEV_%04X\\", vid & 0xFFFF, did & 0xFFFF);
            *id = buf + name;
            return true;
        }
        case Impl::Kind::Disk: {
            const auto& d = impl_->disks[n->disk];
            *id = DiskDriveInstanceId(d.bus, d.hctl, d.name);
            return true;
        }
    }
    return false;
}

bool LinuxDeviceTree::ListDiskDrives(std::vector<DevNode>* drives) {
    drives->clear();
    if (!impl_->F().IsDirectory(Asked(impl_->sys, "block"))) return false;
    impl_->Scan();
    std::vector<std::pair<size_t, DevNode>> found;
    for (size_t i = 1; i < impl_->nodes.size(); ++i)
        if (impl_->nodes[i].kind == Impl::Kind::Disk) found.emplace_back(impl_->nodes[i].disk, i + 1);
    // The walk meets disks in the order of their folders; sorting by index into disks restores the
    // block name order, "sda" before "sdb". Index 0, the root, was skipped above.
    std::sort(found.begin(), found.end());
    for (auto& f : found) drives->push_back(f.second);
    return true;
}

bool LinuxDeviceTree::ListDiskInterfaces(std::vector<DiskInterface>* interfaces) {
    interfaces->clear();
    if (!impl_->F().IsDirectory(Asked(impl_->sys, "block"))) return false;
    impl_->ScanDisks();
    for (const auto& d : impl_->disks) {
        DiskInterface di;
        // The SCSI generic node is preferred where there is one ("/dev/sg1"); other disks, such as
        // NVMe, are named by their block node.
        di.path = impl_->dev + "/" + (d.sg.empty() ? d.name : d.sg);
        di.key = DiskInterfaceKey(d.bus, d.hctl, d.name);
        interfaces->push_back(std::move(di));
    }
    return true;
}

bool LinuxDeviceTree::DescribePath(const std::string& path, BlockIdentity* out) {
    std::string p = path;
    {
        // /dev/disk/by-id/... and other links name the node they point at.
        if (impl_->F().IsSymlink(p)) {
            const std::string c = impl_->F().Canonical(p);
            if (!c.empty()) p = c;
        }
    }
    const std::string prefix = impl_->dev + "/";
    // From here on the path must be a direct entry of the device folder, which is why links were
    // resolved first: "/dev/disk/by-id/..." only passes as "/dev/sdb".
    if (p.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string name = p.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) return false;
    if (name.rfind("sg", 0) == 0 && impl_->F().Exists(Asked(impl_->sys, "class", "scsi_generic", name))) {
        const std::string devDir =
            impl_->F().Canonical(Asked(impl_->sys, "class", "scsi_generic", name, "device"));
        // The generic device's "block" folder holds its disk's name, so "sg1" is described as,
        // say, "sdb"; the first entry decides.
        for (const std::string& b : SortedEntries(impl_->F(), Asked(devDir, "block"), DiskNameLess))
            return impl_->DescribeBlock(b, out);
        return false;  // a generic node without a disk (a bridge with no drive, a tape...)
    }
    return impl_->DescribeBlock(name, out);
}

// The entry "dev/block/8:17" is a link to the block folder, whose last part is the name:
// ".../sdb/sdb1" is described as partition 1 of sdb.
bool LinuxDeviceTree::DescribeDevNumber(uint32_t major, uint32_t minor, BlockIdentity* out) {
    const std::string dir = impl_->F().Canonical(
        Join(impl_->sys, "dev", "block", std::to_string(major) + ":" + std::to_string(minor)));
    if (dir.empty()) return false;
    return impl_->DescribeBlock(FileName(dir), out);
}

}  // namespace platform
