// "Flash Auto Detect": identifies the NAND of the first connected drive and sets the flash
// settings from it. It loads the diagnostic program, reads the flash-module table (twice: the
// first read gives the GPIO strap that chooses the default timing the second load uses), looks the
// IDs up in the flash list, writes the die-map settings, lets the operator choose among the
// matching flash types, applies the choice and takes the timing clock and profile from the
// best-timing file.
//
// It sends drive commands and waits: it runs off the window's thread. What it needs of the window
// comes through AutoDetectHooks, its messages through the prompt. It holds the run lock of the
// engineering frame's host for its whole length, so no scan, run or engineering command meets it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/forms/FlashDetect.h"

class EngineeringHost;
namespace platform {
class Prompt;
}

// What the chooser window is given and what the operator left in it.
struct ChooserInput {
    std::vector<std::string> lines;  // one per candidate
    int preselected = 0;
    std::string vendor;                    // vendor name of the preselected candidate
    std::string channelBank;               // "4 / 2"
    std::string partNumber;                // the detected part-number text
    std::vector<std::string> vendorNames;  // by candidate: what a click shows as the vendor
};
struct ChooserAnswer {
    std::vector<bool> selected;
    int focused = -1;
};

struct AutoDetectHooks {
    // The window's controls into the settings (false: a control does not parse; nothing starts),
    // then the window set not ready and the Auto Detect button disabled.
    std::function<bool()> begin;
    // The timing files read with the current DefaultTiming and the GDP image prepared.
    std::function<void()> prepareGdp;
    // The die map, the channel and bank choice and the CE and channel maps shown from the records.
    std::function<void()> showDieMap;
    // The chooser, modal.
    std::function<ChooserAnswer(const ChooserInput&)> choose;
    // The flash type of record index applied (vendor, type, the flash records and their timing
    // files) and the records shown in the controls.
    std::function<void(int record)> applyFlash;
    // [Setting] ForceSelectFile: the timing-folder and parameter-file choices; else the parameter
    // file in use read again.
    std::function<void()> chooseFiles;
    // The 7-digit profile code of the best-timing file for the current LUN, channel and bank
    // counts ("" when the file cannot be read).
    std::function<std::string()> profileCode;
    // After the clock and profile changed: the records shown, the best-timing file read again.
    std::function<void()> showTiming;
    // The checks after a flash type is applied (command images, firmware files, capacity ratio).
    std::function<void()> checkFiles;
    // Always, at the end: the window ready again, the button enabled, the GDP image prepared for
    // the current settings and the port panels redrawn.
    std::function<void()> end;
};

// How a detection ended, for the caller and the tests.
enum class AutoDetectEnd {
    NoDrive,
    Busy,
    SettingsRefused,
    Partition,       // a drive in its own firmware with an NTFS partition
    ModeUnknown,     // the drive's program could not be told: nothing is done on it
    LoadFailed,      // a diagnostic-program load failed
    ModuleFailed,    // the table could not be read or is not usable
    NotFound,        // no flash-list record matches
    ChooserRefused,  // the chooser was closed with nothing to apply
    Applied,
};

struct AutoDetectResult {
    AutoDetectEnd end = AutoDetectEnd::NoDrive;
    int port = -1;
    std::optional<FlashModuleTable> table;
    FlashDetection detection;
    int applied = -1;  // record index applied
};

class FlashAutoDetect {
public:
    FlashAutoDetect(EngineeringHost& host, platform::Prompt& prompt);

    AutoDetectHooks hooks;
    AutoDetectResult FlashAutoDetectButtonClick();

private:
    AutoDetectEnd Detect(AutoDetectResult& r);
    void ChosenType(AutoDetectResult& r, std::optional<u8> gpio);
    void Show(const std::string& text);

    EngineeringHost& host_;
    platform::Prompt& prompt_;
};

inline constexpr const char* kNoDetectDriveMessage = "No connected device for detecting!!";
inline constexpr const char* kNotFoundMessage = "Not found, please check your flash list!";
inline constexpr const char* kNoTmcValueMessage = "No corresponding TMC value!";
