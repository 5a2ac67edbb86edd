// The window's side of the engineering frame, recorded: which ports the last scan found, the run
// lock, the control lock and restore, the refreshes and the file choice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KQLib/forms/EngineeringFrame.h"

class FakeEngineeringHost : public EngineeringHost {
public:
    // Ports 0..total-1, the listed ones connected.
    void SetPorts(int total, const std::vector<u8>& connected) {
        ports_ = {};
        ports_.totalPorts = total;
        ports_.connected.assign(static_cast<size_t>(total), false);
        for (u8 p : connected) ports_.connected[p] = true;
        ports_.connectedCount = static_cast<int>(connected.size());
    }

    bool TakeRunLock() override {
        if (busy || runLockHeld) return false;
        runLockHeld = true;
        return true;
    }
    void ReleaseRunLock() override { runLockHeld = false; }
    FramePorts Ports() override { return ports_; }
    void LockControls() override {
        ++locks;
        controlsLocked = true;
    }
    void RestoreControls() override {
        ++restores;
        controlsLocked = false;
    }
    void RescanPorts() override { ++rescans; }
    void RedrawPorts() override { ++redraws; }
    std::optional<std::string> ChooseBinFile() override { return chosenFile; }

    bool busy = false;  // a run or a scan holds the run lock
    bool runLockHeld = false;
    bool controlsLocked = false;
    int locks = 0, restores = 0, rescans = 0, redraws = 0;
    std::optional<std::string> chosenFile;

private:
    FramePorts ports_;
};
