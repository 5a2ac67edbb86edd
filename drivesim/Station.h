// The simulated station: ports (direct SATA or behind a USB-to-SATA bridge) with simulated drives
// on them. A station registers its path prefix (such as "sim:") with the platform's storage I/O, so
// the tool opens "sim:port0" like any device node and talks to the drive behind it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "drivesim/SimDrive.h"
#include "drivesim/SimPort.h"

namespace drivesim {

class Station {
public:
    // Registers prefix with the storage I/O until the station is destroyed (one station per
    // prefix at a time).
    explicit Station(std::string prefix = "sim:");
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Ports are numbered from 0 in the order they are added; returns the new port's number.
    int AddSataPort();
    int AddUsbBridgePort(BridgeConfig bridge = {});
    int PortCount() const;
    SimPort& Port(int port);
    // prefix + "port" + number, e.g. "sim:port0".
    std::string DevicePath(int port) const;
    const std::string& Prefix() const;

    // Puts a new drive on a port (replacing one that is there). An empty flash name takes the
    // station's; seed 0 takes the station's seed plus the port number.
    std::shared_ptr<SimDrive> PutDrive(int port, DriveConfig config = {});
    void RemoveDrive(int port);
    // Told of every drive put on (true) or taken off (false) a port, as a machine tells of a disk
    // that comes or goes; an empty function tells no one.
    void SetPlugListener(std::function<void(bool arrival)> listener);

    void SetFlashName(std::string name);
    std::string FlashName() const;
    // The NAND of the drives put on after it (a drive knows its own NAND; without this, that of
    // its flash type in the flash list the tool parsed last).
    void SetNandOfDrives(NandGeometry nand);
    std::optional<NandGeometry> NandOfDrives() const;
    void SetSeed(u32 seed);
    u32 Seed() const;
    // How many times faster than real time a program on this station runs its waits and the
    // drives' timing (1: real time). The program sets its clock from it; the station only keeps it.
    void SetClockScale(u32 factor);
    u32 ClockScale() const;

    // A station from its description text (see docs/simulated-station.md); nullptr with a
    // message naming the line when the text does not parse.
    static std::unique_ptr<Station> FromDescription(std::string_view text, std::string* error,
                                                    std::string prefix = "sim:");
    // The text of a description file; false with a message when it cannot be read.
    static bool ReadDescription(const std::filesystem::path& file, std::string* text, std::string* error);
    static std::unique_ptr<Station> LoadDescription(const std::filesystem::path& file, std::string* error,
                                                    std::string prefix = "sim:");

    // The port list, shared with the storage backend that serves the station's paths.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// A number of a station statement (decimal, or hexadecimal after "0x") of at most max.
bool ParseNumber(const std::string& text, u64 max, u64& out);

}  // namespace drivesim
