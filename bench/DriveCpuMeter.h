// The simulated drives' share of the work. They run in the benchmark's process, on the workers'
// threads, so the process's CPU time holds their work and the tool's; a port whose path is
// Path(its drive's path) sends through this meter, which keeps the wall time of each request for
// the sending port (RunShares.h) and puts what the drive allocates on the simulator's heap count.
// A port's CPU time is then split between the drive and the tool by their wall time outside waits
// (TimeRun): reading a thread's CPU clock around every request would cost more than many requests.
#pragma once

#include <memory>
#include <string>

#include "RunShares.h"
#include "platform/StorageIo.h"

namespace benchfig {

class DriveCpuMeter {
public:
    DriveCpuMeter() : backend_(std::make_shared<Backend>()) {
        platform::RegisterStorageBackend(kPrefix, backend_);
    }
    ~DriveCpuMeter() { platform::RegisterStorageBackend(kPrefix, nullptr); }
    DriveCpuMeter(const DriveCpuMeter&) = delete;
    DriveCpuMeter& operator=(const DriveCpuMeter&) = delete;

    static std::string Path(const std::string& drivePath) { return kPrefix + drivePath; }

private:
    static constexpr const char* kPrefix = "drivecpu:";

    struct Backend : platform::StorageBackend {
        std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* error) override {
            auto drive = platform::OpenStorage(path.substr(std::string(kPrefix).size()), error);
            if (!drive) return nullptr;
            return std::make_unique<Device>(std::move(drive));
        }
    };
    struct Device : platform::StorageDevice {
        explicit Device(std::unique_ptr<platform::StorageDevice> d) : drive(std::move(d)) {}
        platform::ScsiOutcome Send(const platform::ScsiRequest& request) override {
            SimulatorHeap simulator;
            const long long wall0 = WallNs();
            const platform::ScsiOutcome out = drive->Send(request);
            tPortShares.driveNs += WallNs() - wall0;
            return out;
        }
        std::unique_ptr<platform::StorageDevice> drive;
    };

    std::shared_ptr<Backend> backend_;
};

}  // namespace benchfig
