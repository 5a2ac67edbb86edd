/*
 * Carries one engineering command from the click to its end: take the run lock, lock the controls,
 * choose ports, turn down unsuitable drives, confirm, then call the command's action port by port.
 * The command supplies its own part as callbacks and flags in FrameCommand, while the host
 * supplies the lock, the port list and the controls. The vectors for refusals, programs and
 * confirmed drives run parallel to the chosen ports, so one index means the same drive in each.
 * Two scope guards undo the locking on every return. Text building and drive comparison are kept
 * in functions that send nothing to a drive.
 */
#include "KQLib/forms/EngineeringFrame.h"

#include <algorithm>
#include <array>
#include <span>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/QcMdiRules.h"
#include "KQLib/settings/StrToInt.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace {

// Holds the run lock from a successful take to the end of the scope.
class RunLockGuard {
public:
    // A failed take is remembered in held_, so the destructor never releases a lock that another
    // run, scan or command owns.
    explicit RunLockGuard(EngineeringHost& host) : host_(host), held_(host.TakeRunLock()) {}
    ~RunLockGuard() {
        if (held_) host_.ReleaseRunLock();
    }
    // A copy would release the same lock a second time.
    RunLockGuard(const RunLockGuard&) = delete;
    RunLockGuard& operator=(const RunLockGuard&) = delete;
    bool held() const { return held_; }

private:
    EngineeringHost& host_;
    bool held_;
};

// Locks the controls for its scope; on the way out, whatever the way, it waits the settle time,
// restores the controls and refreshes the port panels.
class ControlsGuard {
public:
    // Keeps a reference to the command, which must therefore outlive the guard; Run's parameter
    // does.
    ControlsGuard(EngineeringHost& host, const FrameCommand& command) : host_(host), command_(command) {
        host_.LockControls();
    }
    ~ControlsGuard() {
        // The wait comes before the controls return, so the operator can't start anything while
        // the drives settle. It also applies when the command was cancelled or declined.
        if (command_.settleMs) platform::clock().SleepMs(command_.settleMs);
        host_.RestoreControls();
        if (command_.refresh == FrameRefresh::Rescan) host_.RescanPorts();
        if (command_.refresh == FrameRefresh::Redraw) host_.RedrawPorts();
    }
    ControlsGuard(const ControlsGuard&) = delete;
    ControlsGuard& operator=(const ControlsGuard&) = delete;

private:
    EngineeringHost& host_;
    const FrameCommand& command_;
};

// Strips spaces and zero bytes at the end but only spaces at the front, so fixed-width identify
// text such as "  AB12 " becomes "AB12". Text of nothing but padding comes out empty, which the
// callers take as not given.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    size_t first = 0;
    while (first < text.size() && text[first] == ' ') ++first;
    return text.substr(first);
}

}  // namespace

// Run learns a drive's identity and program through the callables describeDrive and programOf,
// which start out as the functions that query the real drive.
EngineeringFrame::EngineeringFrame(EngineeringHost& host, platform::Prompt& prompt)
    : describeDrive(DescribeDriveByIdentify), programOf(VP_DriveProgram), host_(host), prompt_(prompt) {}

// Nullopt means the text is no number. " 3 " and "+3" pass the character check; "1 2" and "3a"
// fail it, and a sign is allowed only in front. The range isn't checked here: "-1" or "99" may
// parse and then match no port in ChosenPorts.
std::optional<int> EngineeringFrame::ParsePortText(const std::string& text) {
    const std::string t = Trimmed(text);
    if (t.empty()) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i)
        if (!(t[i] >= '0' && t[i] <= '9') && !(i == 0 && (t[i] == '-' || t[i] == '+'))) return std::nullopt;
    return StrToIntChecked(t);
}

// The selection counts from 1 and the result from 0: 3 gives port index 2, while 0 gives every
// connected port. A number that is negative, too high or that of an unconnected port gives an
// empty list.
std::vector<u8> EngineeringFrame::ChosenPorts(const FramePorts& ports, int selection) {
    std::vector<u8> out;
    const int total = std::min(ports.totalPorts, kMaxPorts);
    for (int p = 0; p < total; ++p)
        if ((selection == 0 || selection == p + 1) && ports.Connected(p)) out.push_back(static_cast<u8>(p));
    return out;
}

// A capacity of 0 counts as not reported. For a drive with neither model nor serial it is left out
// altogether, and otherwise it is spelled out as "capacity not reported".
std::string EngineeringFrame::ConfirmationText(const std::string& command,
                                               const std::vector<FrameDrive>& drives) {
    std::string text = command + " destroys data on these drives:\n";
    for (const FrameDrive& d : drives) {
        const bool told = d.program != DriveProgram::Unknown;
        const std::string capacity = d.capacityMB
                                         ? StrFormat("%llu MB", static_cast<unsigned long long>(d.capacityMB))
                                         : std::string("capacity not reported");
        if (d.model.empty() && d.serial.empty()) {
            // Nothing of the drive but where it is and what it runs: say so, not blanks.
            text += told
                        ? StrFormat("\nPort %d:  a drive in its %s, which reports no model or serial number",
                                    d.port + 1, DriveProgramName(d.program))
                        : StrFormat("\nPort %d:  a drive that reports no model or serial number", d.port + 1);
            if (d.capacityMB) text += ",  " + capacity;
            continue;
        }
        text += StrFormat("\nPort %d:  %s,  SN %s,  %s", d.port + 1,
                          d.model.empty() ? "(model not reported)" : d.model.c_str(),
                          d.serial.empty() ? "(not reported)" : d.serial.c_str(), capacity.c_str());
        if (told) text += StrFormat(",  in its %s", DriveProgramName(d.program));
    }
    text += "\n\nGo on?";
    return text;
}

// An empty result means the drive may be taken for the confirmed one. Run also passes the same
// drive twice, before the question is asked, to get the wording for a missing serial number.
std::string EngineeringFrame::SameDriveRefusal(const std::string& command, const FrameDrive& confirmed,
                                               const FrameDrive& now) {
    // Must come before the comparison below: two empty serial numbers are equal and would pass for
    // the same drive.
    if (confirmed.serial.empty() || now.serial.empty())
        return StrFormat(
            "Port(%d)'s drive reports no serial number, so it cannot be told from another drive; %s was not "
            "sent to it",
            now.port + 1, command.c_str());
    if (confirmed.serial != now.serial)
        return StrFormat(
            "Port(%d) now holds another drive (SN %s, not the confirmed SN %s); %s was not sent to it",
            now.port + 1, now.serial.c_str(), confirmed.serial.c_str(), command.c_str());
    if (confirmed.model != now.model)
        return StrFormat("Port(%d) now holds another drive (%s, not the confirmed %s); %s was not sent to it",
                         now.port + 1, now.model.c_str(), confirmed.model.c_str(), command.c_str());
    // The same serial number and model in another program: another drive named alike, or the
    // confirmed one restarted; either way the command may mean something else to it now.
    if (confirmed.program != now.program && now.program == DriveProgram::Unknown)
        return StrFormat("Port(%d)'s drive no longer tells which program it runs; %s was not sent to it",
                         now.port + 1, command.c_str());
    if (confirmed.program != now.program)
        return StrFormat("Port(%d)'s drive now runs its %s, not the confirmed %s; %s was not sent to it",
                         now.port + 1, DriveProgramName(now.program), DriveProgramName(confirmed.program),
                         command.c_str());
    return {};
}

// Nullopt ends the command, with the reason in out->end. With one connected drive, or when askPort
// is off, no question is asked and the result is 0, meaning all.
std::optional<int> EngineeringFrame::ChoosePort(const FrameCommand& command, const FramePorts& ports,
                                                FrameOutcome* out) {
    int selection = 0;
    if (ports.connectedCount > 1 && command.askPort) {
        const std::optional<std::string> text = prompt_.Input(command.caption, command.prompt, "0");
        if (!text) {
            DebugLogPrint("######### - %s: port choice cancelled\n", command.name.c_str());
            out->end = FrameOutcome::End::Cancelled;
            return std::nullopt;
        }
        const std::optional<int> value = ParsePortText(*text);
        if (!value) {
            DebugLogPrint("######### - %s: '%s' is not a port number\n", command.name.c_str(), text->c_str());
            prompt_.Message(StrFormat("'%s' is not a valid integer value", text->c_str()), command.caption,
                            platform::PromptButtons::Ok, platform::PromptIcon::Error);
            out->end = FrameOutcome::End::BadPortText;
            return std::nullopt;
        }
        selection = *value;
        DebugLogPrint("######### - %d\n", selection);
    } else if (ports.connectedCount == 0) {
        // The result is still 0 here, so Run goes on with an empty port list and the command's
        // finish is still called.
        Show(kNoDriveMessage);
    }
    return selection;
}

void EngineeringFrame::Show(const std::string& text) {
    prompt_.Message(text, "", platform::PromptButtons::Ok, platform::PromptIcon::None);
}

// For commands whose action does its own waiting: no settle time and no panel refresh. The caller
// may still change either, as Del Partition does to get its rescan.
FrameCommand EngineeringFrame::LoopOnly(const char* name, const char* prompt) {
    FrameCommand c;
    c.name = name;
    c.prompt = prompt;
    c.settleMs = 0;
    c.refresh = FrameRefresh::None;
    return c;
}

// Busy, a cancelled choice and a declined confirmation return before any action, and without
// calling finish.
FrameOutcome EngineeringFrame::Run(const FrameCommand& command) {
    FrameOutcome out;
    RunLockGuard runLock(host_);
    if (!runLock.held()) {
        DebugLogPrint("######### - %s: a run, a device scan or another command is on\n",
                      command.name.c_str());
        Show(kBusyMessage);
        out.end = FrameOutcome::End::Busy;
        return out;
    }
    const FramePorts ports = host_.Ports();
    // Declared after runLock and so destroyed before it: the settle wait, the restored controls
    // and the panel refresh all happen while the run lock is still held.
    ControlsGuard controls(host_, command);
    if (command.prepare && !command.prepare()) {
        out.end = FrameOutcome::End::Cancelled;
        return out;
    }
    const std::optional<int> selection = ChoosePort(command, ports, &out);
    if (!selection) return out;
    const std::vector<u8> chosen = ChosenPorts(ports, *selection);
    // A command that changes the drive acts only on a drive that tells which program it runs, and
    // runs one the command is made for; the others are left alone with the reason.
    std::vector<std::string> leftAlone(chosen.size());
    std::vector<DriveProgram> programs(chosen.size(), DriveProgram::Unknown);
    // For a command that doesn't change the drive, programs stays Unknown throughout and no drive
    // is turned down for its program.
    if (command.changesDrive)
        for (size_t i = 0; i < chosen.size(); ++i) {
            const u8 port = chosen[i];
            const DriveProgram program = programOf(port);
            programs[i] = program;
            if (program == DriveProgram::Unknown) {
                DebugLogPrint("######### - %s: Port(%d)'s mode is unknown; it is left alone\n",
                              command.name.c_str(), port + 1);
                leftAlone[i] = ModeUnknownReason(port);
            } else if (!command.madeFor.empty() && std::find(command.madeFor.begin(), command.madeFor.end(),
                                                             program) == command.madeFor.end()) {
                // Erase All Data, for example, names only the system firmware, so a drive in its
                // loader gets this reason instead of the command.
                leftAlone[i] = StrFormat("Port(%d) runs its %s: %s is not for it; it is left alone", port + 1,
                                         DriveProgramName(program), command.name.c_str());
                DebugLogPrint("######### - %s\n", leftAlone[i].c_str());
            }
        }
    std::vector<FrameDrive> drives;
    std::vector<std::optional<FrameDrive>> confirmed(chosen.size());
    if (command.destructive)
        for (size_t i = 0; i < chosen.size(); ++i)
            if (leftAlone[i].empty() && (!command.affects || command.affects(chosen[i]))) {
                FrameDrive d = describeDrive(chosen[i]);
                d.program = programs[i];
                if (command.sameDrive && d.serial.empty()) {
                    // Refused before the question, so the operator isn't asked to confirm a drive
                    // that could not be recognized again afterwards.
                    leftAlone[i] = SameDriveRefusal(command.name, d, d);
                    DebugLogPrint("######### - %s\n", leftAlone[i].c_str());
                    continue;
                }
                confirmed[i] = d;
                drives.push_back(d);
            }
    // With no drive to name there is nothing to confirm; the loop below then still shows the
    // reasons for those left alone.
    if (!drives.empty()) {
        platform::PromptQuestion q;
        q.caption = "Confirm " + command.name;
        q.text = ConfirmationText(command.name, drives);
        q.buttons = platform::PromptButtons::YesNo;
        q.icon = platform::PromptIcon::Warning;
        q.defaultAnswer = platform::PromptAnswer::No;
        if (prompt_.Ask(q) != platform::PromptAnswer::Yes) {
            DebugLogPrint("######### - %s: not confirmed, no drive touched\n", command.name.c_str());
            out.end = FrameOutcome::End::NotConfirmed;
            return out;
        }
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        const u8 port = chosen[i];
        if (!leftAlone[i].empty()) {
            Show(leftAlone[i]);
            continue;
        }
        // The drive confirmed must be the one the action reaches: it is asked again just before.
        if (command.sameDrive && confirmed[i]) {
            FrameDrive now = describeDrive(port);
            // Without changesDrive the program was never asked, so the confirmed value is copied
            // to keep the comparison from failing on it.
            now.program = command.changesDrive ? programOf(port) : confirmed[i]->program;
            const std::string refusal = SameDriveRefusal(command.name, *confirmed[i], now);
            if (!refusal.empty()) {
                DebugLogPrint("######### - %s\n", refusal.c_str());
                Show(refusal);
                continue;
            }
        }
        // Recorded before the action runs, so the list holds the ports tried, including one whose
        // action failed or stopped the loop. Ports left alone or refused aren't in it.
        out.ports.push_back(port);
        if (command.action && command.action(port) == PortStep::StopLoop) {
            out.end = FrameOutcome::End::Stopped;
            break;
        }
    }
    // Runs after a stopped loop too, and when no port was acted on, so a command can report its
    // result or say that nothing was done.
    if (command.finish) command.finish();
    return out;
}

// The program field is left to the caller, which asks for it separately.
FrameDrive DescribeDriveByIdentify(u8 port) {
    FrameDrive d;
    d.port = port;
    std::array<u8, 512> identify{};
    if (VA_ReadDriveIdentify(port, identify.data())) {
        const DriveIdentity id = IdentityFromIdentify(std::span<const u8, 512>(identify));
        d.model = Trimmed(id.model);
        d.serial = Trimmed(id.serial);
        d.capacityMB = VP_GetCapacityMB(port);
    } else {
        // A drive that answers neither IDENTIFY nor, behind a bridge, its device information: what
        // the device scan found.
        d.capacityMB = static_cast<u64>(std::max(0, PortRecordSnapshot(port).nCapacityMB));
    }
    return d;
}
