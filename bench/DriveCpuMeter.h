// The CPU time the simulated drives spend answering requests. They run in the benchmark's process,
// on the workers' threads, so the process's CPU time holds their work and the tool's; a port
// whose path is Path(its drive's path) sends through this meter, which times each request on the
// sending thread's CPU clock. The process's CPU time less this is the tool's own. The meter also
// keeps the request's wall time for the sending port (RunShares.h) and puts what the drive
// allocates on the simulator's heap count.
#pragma once

#include <time.h>

#include <atomic>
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
    double Seconds() const { return static_cast<double>(backend_->ns.load()) * 1e-9; }

private:
    static constexpr const char* kPrefix = "drivecpu:";

    static long long ThreadCpuNs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

    struct Backend : platform::StorageBackend {
        std::atomic<long long> ns{0};
        std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* error) override {
            auto drive = platform::OpenStorage(path.substr(std::string(kPrefix).size()), error);
            if (!drive) return nullptr;
            return std::make_unique<Device>(std::move(drive), ns);
        }
    };
    struct Device : platform::StorageDevice {
        Device(std::unique_ptr<platform::StorageDevice> d, std::atomic<long long>& total)
            : drive(std::move(d)), ns(total) {}
        platform::ScsiOutcome Send(const platform::ScsiRequest& request) override {
            SimulatorHeap simulator;
            const long long t0 = ThreadCpuNs(), wall0 = WallNs();
            const platform::ScsiOutcome out = drive->Send(request);
            tPortShares.driveNs += WallNs() - wall0;
            ns += ThreadCpuNs() - t0;
            return out;
        }
        std::unique_ptr<platform::StorageDevice> drive;
        std::atomic<long long>& ns;
    };

    std::shared_ptr<Backend> backend_;
};

}  // namespace benchfig
