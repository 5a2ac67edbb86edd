/*
 * Keeps a list of simulated ports and makes them reachable through the platform's storage layer
 * under a path prefix. The constructor registers a backend for the prefix; an open then looks up
 * the port by its full path, and the device it returns passes each request to that port. Ports,
 * drive defaults and the plug listener sit in one shared block behind a single mutex. Putting in
 * or removing a drive changes the port first and then calls the listener with no lock held.
 */
#include "drivesim/Station.h"

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "platform/StorageIo.h"

namespace drivesim {

struct Station::Shared {
    std::string prefix;
    mutable std::shared_mutex mutex;
    std::vector<std::shared_ptr<SimPort>> ports;
    std::string flash;
    std::optional<NandGeometry> nand;
    u32 seed = 1;
    u32 clockScale = 1;
    std::function<void(bool)> plugListener;

    // Compares whole paths, prefix included, and hands out shared ownership, so the port stays
    // valid after the lock is released.
    std::shared_ptr<SimPort> Find(const std::string& path) const {
        std::shared_lock g(mutex);
        for (const auto& p : ports)
            if (p->Path() == path) return p;
        return nullptr;
    }
};

namespace {

class SimDevice : public platform::StorageDevice {
public:
    explicit SimDevice(std::shared_ptr<SimPort> port) : port_(std::move(port)) {}
    platform::ScsiOutcome Send(const platform::ScsiRequest& request) override {
        return port_->Handle(request);
    }

private:
    // Shared ownership lets an open device go on using its port even after the station is
    // destroyed.
    std::shared_ptr<SimPort> port_;
};

// Serves the station's paths; keeps the port list alive while a device is open.
class SimBackend : public platform::StorageBackend {
public:
    explicit SimBackend(std::weak_ptr<Station::Shared> shared) : shared_(std::move(shared)) {}
    std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* error) override {
        auto shared = shared_.lock();
        auto port = shared ? shared->Find(path) : nullptr;
        // A known port that is not present gives ENODEV; an unknown path, or a station already
        // gone, gives ENOENT.
        if (!port || !port->Present()) {
            if (error) *error = port ? ENODEV : ENOENT;
            return nullptr;
        }
        return std::make_unique<SimDevice>(std::move(port));
    }

private:
    // Weak, so a registered backend does not keep the station's state alive.
    std::weak_ptr<Station::Shared> shared_;
};

}  // namespace

namespace {

// Calls a copy of the listener after the lock is released, because the mutex is not recursive and
// a listener may call back into the station.
void TellPlug(Station::Shared& shared, bool arrival) {
    std::function<void(bool)> listener;
    {
        std::shared_lock g(shared.mutex);
        listener = shared.plugListener;
    }
    if (listener) listener(arrival);
}

}  // namespace

Station::Station(std::string prefix) : shared_(std::make_shared<Shared>()) {
    shared_->prefix = std::move(prefix);
    platform::RegisterStorageBackend(shared_->prefix, std::make_shared<SimBackend>(shared_));
}

Station::~Station() {
    platform::RegisterStorageBackend(shared_->prefix, nullptr);
}

int Station::AddSataPort() {
    std::lock_guard g(shared_->mutex);
    // The index is also the path suffix, and both port kinds share the numbering: a SATA port
    // added first is port0, a bridge added next is port1.
    const int n = static_cast<int>(shared_->ports.size());
    shared_->ports.push_back(
        std::make_shared<SimPort>(PortKind::Sata, shared_->prefix + "port" + std::to_string(n)));
    return n;
}

int Station::AddUsbBridgePort(BridgeConfig bridge) {
    std::lock_guard g(shared_->mutex);
    const int n = static_cast<int>(shared_->ports.size());
    shared_->ports.push_back(std::make_shared<SimPort>(
        PortKind::UsbBridge, shared_->prefix + "port" + std::to_string(n), std::move(bridge)));
    return n;
}

int Station::PortCount() const {
    std::lock_guard g(shared_->mutex);
    return static_cast<int>(shared_->ports.size());
}

SimPort& Station::Port(int port) {
    std::lock_guard g(shared_->mutex);
    // The reference survives later additions, since the vector holds pointers; a negative or too
    // large number makes at() throw std::out_of_range.
    return *shared_->ports.at(static_cast<size_t>(port));
}

std::string Station::DevicePath(int port) const {
    std::lock_guard g(shared_->mutex);
    return shared_->ports.at(static_cast<size_t>(port))->Path();
}

const std::string& Station::Prefix() const {
    return shared_->prefix;
}

std::shared_ptr<SimDrive> Station::PutDrive(int port, DriveConfig config) {
    // Fills only what the config leaves open. With station seed 1, a drive with seed 0 on port 2
    // gets seed 3. Each getter locks for itself, so no lock may be held here.
    if (config.flash.empty()) config.flash = FlashName();
    if (!config.nand) config.nand = NandOfDrives();
    if (config.seed == 0) config.seed = Seed() + static_cast<u32>(port);
    auto drive = std::make_shared<SimDrive>(std::move(config));
    Port(port).PutDrive(drive);
    TellPlug(*shared_, true);
    return drive;
}

void Station::RemoveDrive(int port) {
    Port(port).RemoveDrive();
    TellPlug(*shared_, false);
}

void Station::SetPlugListener(std::function<void(bool arrival)> listener) {
    std::unique_lock g(shared_->mutex);
    shared_->plugListener = std::move(listener);
}

void Station::SetFlashName(std::string name) {
    std::lock_guard g(shared_->mutex);
    shared_->flash = std::move(name);
}

void Station::SetNandOfDrives(NandGeometry nand) {
    std::lock_guard g(shared_->mutex);
    shared_->nand = nand;
}

std::optional<NandGeometry> Station::NandOfDrives() const {
    std::lock_guard g(shared_->mutex);
    return shared_->nand;
}

std::string Station::FlashName() const {
    std::lock_guard g(shared_->mutex);
    return shared_->flash;
}

// Affects only drives put in afterwards; those already in a port keep their seed.
void Station::SetSeed(u32 seed) {
    std::lock_guard g(shared_->mutex);
    shared_->seed = seed;
}

u32 Station::Seed() const {
    std::lock_guard g(shared_->mutex);
    return shared_->seed;
}

void Station::SetClockScale(u32 factor) {
    std::lock_guard g(shared_->mutex);
    shared_->clockScale = factor;
}

u32 Station::ClockScale() const {
    std::lock_guard g(shared_->mutex);
    return shared_->clockScale;
}

}  // namespace drivesim
