// The device-number sequence: which port (1-based, 0 none) each of the 16 sockets of a station
// holds, so that the port rows show in socket order and a run starts the ports in that order. Its
// editing rules (Save, Reset, the ordering check) and the sequence wizard, which learns the
// sequence while the operator plugs the drives in one at a time. The wizard is a state machine: it
// asks and tells through the prompt interface and is driven by the results of the device scans it
// asks for and by the end of its waits, which the window runs as a timer.
#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

inline constexpr int kDeviceSlots = 16;
using DeviceSequenceEntries = std::array<u8, kDeviceSlots>;
using ConnectedPorts = std::bitset<kMaxPorts>;

// The 16 edits' texts as port numbers. An entry that is not a whole number from 0 to the number of
// ports names no port: the message says which, and nothing is taken.
std::optional<DeviceSequenceEntries> ParseSequenceEdits(const std::array<std::string, kDeviceSlots>& edits,
                                                        std::string* message);
// Two slots that name the same port (empty slots aside).
bool HasDuplicateSlots(const DeviceSequenceEntries& entries);
// The connected ports in port order give slots 1, 2, ... (at most 16).
DeviceSequenceEntries ResetSequence(const ConnectedPorts& connected);

struct SlotPlacement {
    int slot;  // 0-based; the row's top is slot x row height
    int port;  // 0-based
};
struct PanelOrder {
    std::vector<SlotPlacement> placed;  // the mapped, connected ports
    bool mismatch = false;              // the sequence leaves a slot unused that a connected row could take
};
// The ordering check: which rows the sequence places, and whether it covers the connected rows. The
// 16 slots hold at most 16 drives: with more rows than that, a sequence whose every slot names a
// connected drive covers all it can, and the drives beyond it are no mismatch.
PanelOrder OrderPanels(const DeviceSequenceEntries& entries, const ConnectedPorts& connected, int rowCount);

class SequenceWizard {
public:
    // What the window does next.
    enum class Next {
        Scan,      // start a device scan and call ScanDone with its result
        Wait,      // start a timer of waitMs() and call WaitOver when it expires
        Finished,  // store sequence() into the settings, show it in the edits, and Save
        Ended,     // the wizard ended early: the stored sequence stays as it was
    };

    // Starts the wizard with the ports connected now.
    Next Start(const ConnectedPorts& connected);
    // A device scan ended (the wizard's own or a hot-plug scan); its result is kept whatever the
    // wizard is doing, and moves the wizard on when it was waiting for a scan.
    Next ScanDone(const ConnectedPorts& connected);
    Next WaitOver();

    bool running() const { return state_ != State::Idle; }
    int waitMs() const { return waitMs_; }
    const DeviceSequenceEntries& sequence() const { return sequence_; }

private:
    enum class State { Idle, Busy, AwaitScan, AwaitWait };
    Next End();
    Next AfterScan();
    Next CountCheck();
    Next AskDevice();
    int Connected() const { return static_cast<int>(connected_.count()); }
    void LogSequence() const;

    State state_ = State::Idle;
    ConnectedPorts connected_;
    DeviceSequenceEntries sequence_{};
    int total_ = 0;    // devices to learn
    int device_ = 0;   // the device being learnt; -1 before the first
    int attempt_ = 0;  // waits for the expected count so far
    int waitMs_ = 0;
};
