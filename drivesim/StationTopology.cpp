/*
 * Turns one description text into a running station with a USB tree around it. The text passes
 * through three readers in turn: the state statement is taken out, then the roothub, hub and at
 * lines, and what remains builds the station. The tree is then built from the collected layout and
 * the station's ports, and installed with the platform together with a source of plug events. Tree
 * and events are owned by the SimulatedStation, while the platform is handed plain pointers to
 * them, so the destructor has to withdraw both.
 */
#include "drivesim/StationTopology.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/DeviceTree.h"

namespace drivesim {

namespace {

// Quotes mean nothing here. A '#' inside a quoted value cuts the words short, but for other
// statements only the first word is looked at and the raw line is passed on.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line.substr(0, line.find('#')));
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Decimal only: "0x10" stops at the x and is refused, as is "3x". errno is cleared first because
// strtol sets it on overflow but does not reset it. out is written only on success.
bool Number(const std::string& text, int max, int* out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v > max) return false;
    *out = static_cast<int>(v);
    return true;
}

// "usb1:2" or "1-2:3".
bool Place(const std::string& text, std::pair<std::string, int>* out) {
    // Splits at the last colon, so "1-2:3" gives hub "1-2" and port 3. Ports count from 1.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    int port = 0;
    if (!Number(text.substr(colon + 1), 255, &port) || port < 1) return false;
    *out = {text.substr(0, colon), port};
    return true;
}

// key=value words after the first; false on anything else or an unknown key.
bool Keys(const std::vector<std::string>& w, std::initializer_list<const char*> allowed,
          std::map<std::string, std::string>* out) {
    // A key given twice keeps its last value. Only the first '=' splits, so a later one stays in
    // the value.
    for (size_t i = 1; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos) return false;
        const std::string key = w[i].substr(0, eq);
        bool ok = false;
        for (const char* a : allowed) ok |= key == a;
        if (!ok) return false;
        (*out)[key] = w[i].substr(eq + 1);
    }
    return true;
}

}  // namespace

bool SplitTopology(std::string_view text, std::string* stationText, TopologyLayout* layout,
                   std::string* error) {
    *layout = {};
    stationText->clear();
    std::istringstream in{std::string(text)};
    std::string raw;
    int number = 0;
    int lastPort = -1;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++number;
        const std::vector<std::string> w = Words(raw);
        const std::string word = w.empty() ? std::string() : w[0];
        // Counts port lines from 0, just as the station numbers its ports, so that an at line can
        // refer to the port above it. The port line itself still goes on to the station.
        if (word == "port") ++lastPort;
        // Other lines pass unchanged and topology lines leave a blank one, so a message from the
        // station's parser still names the right line of the description.
        if (word != "roothub" && word != "hub" && word != "at") {
            *stationText += raw + "\n";
            continue;
        }
        *stationText += "\n";
        std::map<std::string, std::string> keys;
        if (word == "roothub") {
            TopologyLayout::RootHub r;
            int usb = 2;
            if (!Keys(w, {"ports", "usb"}, &keys) || !keys.count("ports") ||
                !Number(keys["ports"], 255, &r.ports) ||
                (keys.count("usb") && !Number(keys["usb"], 3, &usb)) || usb < 1)
                return fail("roothub needs ports=N (1-255) and takes usb=1, 2 or 3");
            // The release is in binary-coded decimal: usb=3 gives 0x0300, usb=1 gives 0x0110 for
            // USB 1.1, and without the key usb stays 2 and gives 0x0200.
            r.bcdUsb = usb == 3 ? 0x0300 : usb == 2 ? 0x0200 : 0x0110;
            layout->rootHubs.push_back(r);
        } else if (word == "hub") {
            TopologyLayout::Hub h;
            std::pair<std::string, int> at;
            if (!Keys(w, {"at", "ports"}, &keys) || !keys.count("at") || !Place(keys["at"], &at) ||
                !keys.count("ports") || !Number(keys["ports"], 255, &h.ports))
                return fail("hub needs at=HUB:PORT and ports=N");
            h.hub = at.first;
            h.port = at.second;
            layout->hubs.push_back(h);
        } else {
            std::pair<std::string, int> at;
            if (w.size() != 2 || !Place(w[1], &at)) return fail("at needs HUB:PORT");
            if (lastPort < 0) return fail("at before any port");
            if (layout->places.count(lastPort)) return fail("the port above already has a place");
            layout->places[lastPort] = at;
        }
    }
    return true;
}

std::unique_ptr<SimTopology> BuildTopology(Station& station, const TopologyLayout& layout,
                                           std::string* error) {
    auto topo = std::make_unique<SimTopology>();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    // Without a layout, one root hub with a port for every bridge.
    int bridges = 0;
    for (int i = 0; i < station.PortCount(); ++i) bridges += station.Port(i).Kind() == PortKind::UsbBridge;
    if (layout.rootHubs.empty()) {
        // A station with SATA ports only gets no root hub at all.
        if (bridges > 0) topo->AddRootHub(std::min(bridges, 255));
    } else {
        for (const auto& r : layout.rootHubs) topo->AddRootHub(r.ports, r.bcdUsb);
    }
    // Hubs are added after the root hubs and in the order of their lines, so a hub that others
    // hang on can be there before them.
    for (const auto& h : layout.hubs)
        if (topo->AddHub(h.hub, h.port, h.ports).empty())
            return fail("no free port " + h.hub + ":" + std::to_string(h.port) + " for a hub");

    int nextAuto = 1;
    for (int i = 0; i < station.PortCount(); ++i) {
        SimPort& port = station.Port(i);
        const std::string path = station.DevicePath(i);
        if (port.Kind() == PortKind::Sata) {
            topo->AddSataDrive(path);
            continue;
        }
        std::pair<std::string, int> at;
        // The counter moves on only for bridges without an at line, and SATA ports do not reach
        // it: ports sata, usb, usb without a layout make a root hub of 2 ports, with the bridges
        // at usb1:1 and usb1:2.
        if (auto it = layout.places.find(i); it != layout.places.end())
            at = it->second;
        else
            at = {"usb1", nextAuto++};
        // The bridge answers INQUIRY with its own token; the same token is what the topology
        // reports, so a probe and a test agree.
        if (topo->AddBridge(at.first, at.second, path, port.Bridge().chipToken).empty())
            return fail("station port " + std::to_string(i) + " has no free USB port at " + at.first + ":" +
                        std::to_string(at.second));
    }
    // Looks the port up anew at each call, so a drive put on or taken off later is noticed. The
    // station is captured by reference and must outlive any call. A path that belongs to no port
    // counts as having no drive.
    topo->SetDrivePresence([&station](const std::string& path) {
        for (int i = 0; i < station.PortCount(); ++i)
            if (station.DevicePath(i) == path)
                return station.Port(i).Drive() != nullptr && station.Port(i).Present();
        return false;
    });
    return topo;
}

std::unique_ptr<SimulatedStation> SimulatedStation::FromDescription(std::string_view text, std::string* error,
                                                                    std::string prefix,
                                                                    const std::filesystem::path& base) {
    std::string withoutState, stateFolder, stationText;
    TopologyLayout layout;
    // The state line goes first because neither later reader knows it. Nothing is installed as
    // device tree or event source until station and topology both exist, so a bad description
    // leaves those two as they were.
    if (!SplitStateStatement(text, &withoutState, &stateFolder, error)) return nullptr;
    if (!SplitTopology(withoutState, &stationText, &layout, error)) return nullptr;
    std::unique_ptr<SimulatedStation> s(new SimulatedStation);
    s->station_ = Station::FromDescription(stationText, error, std::move(prefix));
    if (!s->station_) return nullptr;
    s->topology_ = BuildTopology(*s->station_, layout, error);
    if (!s->topology_) return nullptr;
    platform::SetDeviceTree(s->topology_.get());
    s->events_ = std::make_unique<platform::RaisedDeviceEvents>();
    // Set after the description is parsed, so the drives it names raise no arrival events. The
    // function holds a plain pointer to the event source, so it must be cleared before that source
    // is freed.
    s->station_->SetPlugListener([events = s->events_.get()](bool arrival) {
        events->Raise(arrival ? platform::DeviceEventKind::Arrival : platform::DeviceEventKind::Removal);
    });
    platform::SetDeviceEvents(s->events_.get());
    if (!stateFolder.empty()) {
        s->stateFolder_ = base / stateFolder;  // an absolute folder stays as it is
        s->stateNotes_ = LoadStationState(*s->station_, s->stateFolder_);
    }
    return s;
}

bool SimulatedStation::SaveState(std::string* error) {
    // Without a state folder there is nothing to save, and that counts as success. The destructor
    // does not save, so the owner must call this while the station still exists.
    return stateFolder_.empty() || SaveStationState(*station_, stateFolder_, error);
}

std::unique_ptr<SimulatedStation> SimulatedStation::Load(const std::filesystem::path& file,
                                                         std::string* error, std::string prefix) {
    std::string text;
    if (!Station::ReadDescription(file, &text, error)) return nullptr;
    // For a bare file name parent_path is empty, and a relative state folder is then taken from
    // the working directory.
    return FromDescription(text, error, std::move(prefix), file.parent_path());
}

// Also runs when FromDescription gives up halfway, hence the null checks. Tree and events are
// withdrawn only if they are still this station's own, so those installed later by another stay in
// place. This has to happen before the members are freed, or the platform would keep dangling
// pointers.
SimulatedStation::~SimulatedStation() {
    if (station_) station_->SetPlugListener({});
    if (events_ && platform::InstalledDeviceEvents() == events_.get()) platform::SetDeviceEvents(nullptr);
    if (topology_ && &platform::deviceTree() == topology_.get()) platform::SetDeviceTree(nullptr);
}

}  // namespace drivesim
