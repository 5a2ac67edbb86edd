// The frame every engineering command of the Tools and Test menus runs in: take the run lock,
// lock the window's controls, ask which port to work on, run the command's action on each chosen
// connected port in ascending order, wait, restore the controls and refresh the port panels.
//
// The contract: once Run has taken the run lock and locked the controls, the controls are
// restored and the run lock released on every way out (a finished loop, a stopped loop, a
// cancelled question, a port text that is not a number, an exception from an action). Cancel in
// the port question cancels the command; it never means "all ports". A destructive command shows
// one confirmation that names each chosen drive before any of them is touched.
//
// The frame sends drive commands and waits: it runs off the window's thread. The window fills in
// EngineeringHost and the process-wide prompt; tests fill both in with scripts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/KQTypes.h"

namespace platform {
class Prompt;
}

// The ports as the last device scan left them, taken when the command starts (the run lock keeps
// them so until it ends).
struct FramePorts {
    int totalPorts = 0;           // bound of the port loop
    int connectedCount = 0;       // decides whether the port question is shown
    std::vector<bool> connected;  // by port index (0-based); a missing entry is not connected
    bool Connected(int port) const {
        return port >= 0 && port < static_cast<int>(connected.size()) && connected[port];
    }
};

// What the frame asks of the window.
class EngineeringHost {
public:
    virtual ~EngineeringHost() = default;
    // The run lock: no run, device scan or other command is on, and none starts (hot-plug events
    // and scans wait) until ReleaseRunLock. False when something else holds it.
    virtual bool TakeRunLock() = 0;
    virtual void ReleaseRunLock() = 0;
    virtual FramePorts Ports() = 0;
    // Disables the menus, the setting pages but the first and the run controls; Stop stays enabled.
    virtual void LockControls() = 0;
    // Enables them again as far as the settings lock allows; Stop stays enabled.
    virtual void RestoreControls() = 0;
    // Re-enumerates the drives and redraws the port panels.
    virtual void RescanPorts() = 0;
    // Redraws the port panels from the port records.
    virtual void RedrawPorts() = 0;
    // An open-file choice of a .bin file; nothing when the operator cancelled.
    virtual std::optional<std::string> ChooseBinFile() = 0;
};

enum class FrameRefresh { Rescan, Redraw, None };

// What one chosen port's action tells the loop.
enum class PortStep { Next, StopLoop };

struct FrameCommand {
    std::string name;  // for the log
    std::string prompt;
    std::string caption = "Select device to test";
    // False: no port question; the command acts on every connected port.
    bool askPort = true;
    // The settle wait after the loop; 0: none (the commands that use only the port choice and the
    // loop have their own waits).
    u32 settleMs = 1000;
    FrameRefresh refresh = FrameRefresh::Rescan;
    // A destructive command: one confirmation naming each chosen drive comes before the loop, and
    // the command ends without touching a drive unless the operator agrees.
    bool destructive = false;
    // Of a destructive command: whether the action would change the drive of a chosen port (a
    // command that leaves some drives alone); the confirmation names only those, and none is
    // asked when there is none. Unset: every chosen port.
    std::function<bool(u8 port)> affects;
    // The command changes the drive: it writes or erases it, or jumps it into another program.
    // Such a command first asks each chosen drive which program it runs; a drive that does not
    // tell (it refuses IDENTIFY, or behind ZB10 the bridge refuses INQUIRY) is left alone, named
    // in its turn with the reason, and never listed in the confirmation: nothing but the question
    // is sent to it.
    bool changesDrive = false;
    // Of a command that changes the drive: the programs it is made for (its opcode means another
    // thing, or nothing, to the others). A drive running another program is left alone, named in
    // its turn with the program it runs, and never listed in the confirmation. Empty: any program
    // the drive tells.
    std::vector<DriveProgram> madeFor;
    // Of a destructive command: the action goes only to the drive the confirmation named. A drive
    // that names no serial number cannot be told from another and is left alone before the
    // confirmation; just before the action each drive is described again, and one that now names
    // no serial number, or another model or serial number (a drive swapped on the port after the
    // confirmation), or that now runs another program than the one confirmed, is left alone, named
    // in its turn with the reason.
    bool sameDrive = false;
    // Runs after the controls are locked and before the port question; false ends the command
    // there (the frame still restores and refreshes).
    std::function<bool()> prepare;
    std::function<PortStep(u8 port)> action;
    // Runs after the loop, before the settle wait (a closing message, a rescan of the disks).
    std::function<void()> finish;
};

struct FrameOutcome {
    enum class End { Done, Busy, Cancelled, BadPortText, NotConfirmed, Stopped };
    End end = End::Done;
    std::vector<u8> ports;  // the ports the action ran on, in order
};

// What the destructive confirmation shows of a drive.
struct FrameDrive {
    u8 port = 0;
    std::string model;
    std::string serial;
    u64 capacityMB = 0;
    // The program the drive told it runs, when the command asked (FrameCommand::changesDrive).
    DriveProgram program = DriveProgram::Unknown;
};

// The messages of the frame.
inline constexpr const char* kNoDriveMessage = "Please Make sure the Connection devices Number!!";
inline constexpr const char* kBusyMessage =
    "A production run, a device scan or another command is on. Try again when it has ended.";

class EngineeringFrame {
public:
    EngineeringFrame(EngineeringHost& host, platform::Prompt& prompt);

    FrameOutcome Run(const FrameCommand& command);
    // A message box that waits for the operator.
    void Show(const std::string& text);

    // A command of the form that uses the port choice and the port loop alone: no settle wait and
    // no refresh after it (its own waits are part of its action).
    static FrameCommand LoopOnly(const char* name, const char* prompt);

    // A port text as the operator typed it: a whole number, blanks around it allowed.
    static std::optional<int> ParsePortText(const std::string& text);
    // The ports a selection takes: every connected one for 0, else the one shown as selection.
    static std::vector<u8> ChosenPorts(const FramePorts& ports, int selection);
    // The confirmation's text for the drives a destructive command is about to act on: each by its
    // port, model, serial number and capacity, and the program it runs when it told one. A drive
    // that reports no model or serial number in its program (behind a bridge that passes no
    // IDENTIFY) is named by its port and that program.
    static std::string ConfirmationText(const std::string& command, const std::vector<FrameDrive>& drives);
    // Why the drive described now is not the one confirmed (FrameCommand::sameDrive); empty when it
    // is: both name the same serial number, model and program, and the serial number is not empty.
    static std::string SameDriveRefusal(const std::string& command, const FrameDrive& confirmed,
                                        const FrameDrive& now);

    // How a drive is named in the confirmation; tests may replace it. By default: IDENTIFY's
    // model and serial number and the capacity it reports.
    std::function<FrameDrive(u8 port)> describeDrive;
    // The program the drive says it runs (Unknown when it does not tell), asked before a command
    // that changes it (FrameCommand::changesDrive). By default the drive's own answer
    // (VP_DriveProgram).
    std::function<DriveProgram(u8 port)> programOf;

    EngineeringHost& host() { return host_; }
    platform::Prompt& prompt() { return prompt_; }

private:
    // The port choice: the selection, or the outcome that ends the command.
    std::optional<int> ChoosePort(const FrameCommand& command, const FramePorts& ports, FrameOutcome* out);

    EngineeringHost& host_;
    platform::Prompt& prompt_;
};

// The drive's identity for the confirmation, from IDENTIFY (texts empty when it is not answered).
FrameDrive DescribeDriveByIdentify(u8 port);
