// Where a simulated station's ports sit on the USB: root hubs, hubs, and the place of each
// USB-bridge port. A station description may say so with three statements besides its own:
//
//   roothub ports=4 usb=2        # root hubs usb1, usb2, ... in order; usb=2 (default) or 3, or 1
//                                #   for a full-speed-only root hub that the walk leaves out
//   hub at=usb1:2 ports=4        # an external hub on port 2 of usb1 (it is then named "1-2")
//   port usb token=ZB10
//   at 1-2:1                     # the port of the line before sits on port 1 of hub 1-2
//
// Without them, every USB-bridge port gets the next port of one USB 2 root hub, in the order of
// the description. SATA ports sit on the host's SATA controller and have no USB port number.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivesim/SimTopology.h"
#include "drivesim/Station.h"
#include "drivesim/StationState.h"
#include "platform/DeviceEvents.h"

namespace drivesim {

struct TopologyLayout {
    struct RootHub {
        int ports = 0;
        uint16_t bcdUsb = 0x0200;
    };
    struct Hub {
        std::string hub;  // where it sits: "usb1" or "1-2"
        int port = 0;
        int ports = 0;
    };
    std::vector<RootHub> rootHubs;
    std::vector<Hub> hubs;  // in the order of the description, so a hub may sit on an earlier one
    std::map<int, std::pair<std::string, int>> places;  // station port -> hub and port
};

// Takes the topology statements out of a description. The other lines stay for
// Station::FromDescription; the statements become blank lines there, so its line numbers still
// match. false with a message naming the line when a statement does not parse.
bool SplitTopology(std::string_view text, std::string* stationText, TopologyLayout* layout,
                   std::string* error);

// The topology of a station: its bridges with their chip tokens, and its drives, listed only while
// a drive is on the port.
std::unique_ptr<SimTopology> BuildTopology(Station& station, const TopologyLayout& layout,
                                           std::string* error);

// A station with its topology, the topology installed as the device tree while it lives: a device
// scan then finds the station's drives as it finds real ones. Putting a drive on a port or taking
// it off raises a device arrival or removal, as a real disk coming or going does.
//
// A description with a "state" statement (drivesim/StationState.h) has its drives put back as they
// were saved; SaveState saves them again. A relative state folder is taken from `base`, which Load
// sets to the description file's folder.
class SimulatedStation {
public:
    static std::unique_ptr<SimulatedStation> FromDescription(std::string_view text, std::string* error,
                                                             std::string prefix = "sim:",
                                                             const std::filesystem::path& base = {});
    static std::unique_ptr<SimulatedStation> Load(const std::filesystem::path& file, std::string* error,
                                                  std::string prefix = "sim:");
    ~SimulatedStation();
    Station& station() { return *station_; }
    SimTopology& topology() { return *topology_; }
    // The state folder (empty: the description names none), and what opening it did.
    const std::filesystem::path& StateFolder() const { return stateFolder_; }
    const std::vector<StateNote>& StateNotes() const { return stateNotes_; }
    // Saves every drive's state in the state folder; true at once when there is none.
    bool SaveState(std::string* error);

private:
    SimulatedStation() = default;
    std::unique_ptr<Station> station_;
    std::unique_ptr<SimTopology> topology_;
    // Raised when a drive is put on or taken off a port; installed as the machine's events.
    std::unique_ptr<platform::RaisedDeviceEvents> events_;
    std::filesystem::path stateFolder_;
    std::vector<StateNote> stateNotes_;
};

}  // namespace drivesim
