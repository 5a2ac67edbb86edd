// The checks that may refuse a run before any port starts, as pure functions of the run's inputs:
// the settings records, the tool mode, the facts the window gathered (test-item list, file checks,
// the connected ports' mode checks and partitions, the operator's answers). Nothing here changes a
// record or touches a drive, so a refused run leaves the settings as they were.
//
// How the window's Execute uses it (every refusal ends in the closing sequence):
//   1. preformat = ResolvePreformat(settings): shown in the preformat group; its flags are applied
//      to the settings only once the run really starts.
//   2. ask ExecuteQuestions(settings, rdt, preformat) in order through the prompt, stopping at the
//      first "No"; put the answers into the inputs (eraseSearchConfirmed, fastSortConfirmed).
//   3. FillExecuteInputsFromRecords(inputs, connectedPorts) after the firmware-file check (BinFileChk)
//      has run; serialFormatError from ExecuteSerialFormatChecks (below), once the controls are
//      copied into the settings; the window adds what only it knows (test-item list, die-remap flag,
//      CmdOpBin, the sorting files, each connected port's mode check and partition).
//   4. refusal = CheckExecute(settings, rdt, preformat, inputs): none -> the run starts; else show
//      refusal->message in a message box when it is not empty (the SN/WWN format check and the
//      sorting files end with log lines only), log refusal->logLine, and for the pre-run check
//      refresh the "Check Errors" list with refusal->checkErrors.
//   A port whose mode check did not answer (2) is no refusal: it gets state 5 and fails at once.
//   The settings pages' quiet check (show 0) is CheckBeforeExecute(settings, preRun, false): its
//   errors are the "Check Errors" list, and the exclamation-mark button shows while it is not empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/run/DeviceSequence.h"
#include "platform/Prompt.h"

// The preformat mode Execute runs with (MPT mode): [Setting] EnKeepPFormatSetting 1-6 picks one of
// the six modes, any other non-zero value picks "Inherit FW BB"; a download without a preformat
// picks "Inherit FW BB" too. A picked mode's flag is set and the five others cleared.
struct PreformatChoice {
    // EnFactoryBad, EnInheritFW, EnEraseSearch, EnInheritRDT, EnInheritSORTING, EnAutoInherit.
    u8 flags[6] = {};
    int modeIndex = 1;  // of the preformat group: 0 "Factory Defect BB" ... 5 "Auto Inherit"
    std::vector<std::string> logLines;
};
PreformatChoice ResolvePreformat(const _AP_INIState& s);
// Writes the choice's flags into the settings (when the run starts).
void ApplyPreformat(_AP_INIState& s, const PreformatChoice& choice);

// The questions Execute asks the operator before its checks, in order: the two Erase Search
// confirmations (MPT, [Setting] EnESDoubleCheck, Erase Search chosen) and the fast-sort question
// (SORT, [RDT] FastRDTSort). Their default answer is No: an unattended run does not start a
// destructive preformat nobody confirmed.
std::vector<platform::PromptQuestion> ExecuteQuestions(const _AP_INIState& s, const _AP_RDT_Param& rdt,
                                                       const PreformatChoice& preformat);

// Execute's serial-number step: the SN mask check (skipped when scanned SNs are used and the
// customer bit is clear) and, with [RDSetting] MptCusFunBitMap bit 0, the WWN mask check (only
// while the window is ready and [DeviceSetting] EnCheckWWN is set). The window shows the messages
// in order, sets SNLength to snLength when it is set (the hand-out cuts each SN to it) and keeps
// error as g_bSNFormatErr; error is ExecuteCheckInputs::serialFormatError.
struct SerialFormatVerdict {
    bool error = false;  // either check failed
    std::vector<std::string> messages;
    std::optional<int> snLength;  // the mask's length, when the SN check ran
    std::string targetSn;
};
SerialFormatVerdict ExecuteSerialFormatChecks(const _AP_INIState& s, bool formReady);

// The sorting program image as Execute loads it (SORT mode).
struct RdtImageFacts {
    std::string path;
    bool opened = true;
    std::uint64_t size = 0;
    bool tagged = true;  // "RDT_" at byte 768 once composed
};
inline constexpr std::uint64_t kRdtImageMax = 0x40000;

// A connected port's drive as the preparation before the run found it.
struct ExecutePortFacts {
    u8 port = 0;         // 0-based
    int systemMode = 0;  // the mode check: 1 system firmware, 2 no answer (the port fails at once), 0 other
    bool ntfsPartition = false;  // an NTFS or basic-data partition on the drive
};

// What the pre-run check reads besides the settings.
struct PreRunInputs {
    bool rewrite = false;   // Fenmora-rewrite: the firmware file in every mode, nothing else
    std::string imagePath;  // program folder + "SYS/" + firmware name (MPT) or "SORT/" + sorting program
    bool imageExists = true;
    bool imageAccepted = true;  // the firmware-file check found its tag
    u16 defPercentage = 0;      // the defect ratio the capacity-ratio calculation keeps (0.1 %)
    u16 limitDefRatioRate = 0;  // [FwSetting] LimitDefRatioRate
    std::vector<std::pair<u8, std::string>> barcodeSns;  // each connected port's scanned SN (QC)
    std::string
        imageRefusal;  // the rewrite and an MPT download: why the system firmware cannot be written whole
    // A download that writes the settings page: why the settings file cannot fit it; empty when it can.
    std::string settingsPageRefusal;
};

// The pre-run inputs as the records hold them once the firmware-file check (BinFileChk) has run:
// the download image the check chose and whether it exists and was accepted, the defect ratio and
// its limit from the settings, and the scanned serial numbers of the connected ports.
PreRunInputs PreRunInputsFromRecords(const std::vector<u8>& connectedPorts, bool rewrite);

struct PreRunCheck {
    bool ok = true;
    std::vector<std::string> errors;  // the "Check Errors" list
    std::string message;  // the message box text (the first error with show; the QC SN check always)
};
// The pre-run check: with show it stops at the first error; without it collects them all.
PreRunCheck CheckBeforeExecute(const _AP_INIState& s, const PreRunInputs& in, bool show);

struct ExecuteCheckInputs {
    bool rewrite = false;  // Fenmora-rewrite's Execute
    // The settings file's refused values that the run cannot go on without, one line each
    // (RefusalsStoppingStart); empty when none.
    std::vector<std::string> refusedSettings;
    // Why the chosen flash type cannot run (not in the flash list, no timing files); empty when it can.
    std::string flashChoiceRefusal;
    int testItemLines = 0;  // lines of the test-item list
    int testItemsChecked = 0;
    bool serialFormatError = false;  // the SN (and with the customer bit the WWN) format check failed
    bool dieRemapDirty = false;      // a die-remap setting changed and was not saved
    // Why the capacity ratio worked out again before the run stopped; empty when it did not.
    std::string capacityRefusal;
    bool cmdOpBinFound = true;  // the command/op program check
    bool eraseSearchConfirmed = true;
    bool paraSectionExists = true;  // "PARA_<LunNumCount>" is a section of the parameter file
    std::string paraSectionRefusal;  // why not, named with its line (ParaSectionRefusal)
    std::string timingRefusal;  // why the timing files leave the run without its timing (TimingFilesRefusal)
    u8 cellType = 0;                // 0 SLC, 1 MLC, 2 TLC, 3 QLC
    double idemaCapacityGB = 0;     // as the capacity-ratio calculation left it
    bool fastSortConfirmed = true;
    bool sortSettingsRead = true;  // the sorting settings file was read
    RdtImageFacts rdtImage;
    std::vector<ExecutePortFacts> ports;  // the connected ports, in port order
    PreRunInputs preRun;
    int connectedCount = 0;
    ConnectedPorts connected;  // the connected ports: which of them the device sequence names
    // Fenmora-rewrite only.
    bool loadFwFromFolder = false;  // "Load FW From" checked
    std::string fwFolder;
    std::string tmcFolder;        // [Setting] TMCFolder
    std::string flashPartNumber;  // the part number of the selected flash type
    // What the SN (and WWN) format check said, in order, for the refusal's message.
    std::vector<std::string> serialFormatMessages;
    // Every problem of the numbers the run would give (CheckRunNumbers); empty when there is none.
    std::vector<std::string> numberProblems;
};

// Fills the inputs that the records hold: the settings file's refusals that stop START, the flash's cell type
// and part number, the IDEMA capacity, whether the parameter file read last has the section
// "PARA_<LunNumCount>", the timing folder, the pre-run inputs, the connected count and the problems of
// the numbers the run would give (CheckRunNumbers over the run's ports; SNLength as the SN mask check
// left it). The window fills the rest (list, flags, answers, ports).
void FillExecuteInputsFromRecords(ExecuteCheckInputs& in, const std::vector<u8>& connectedPorts);

enum class ExecuteCheckId {
    RefusedSetting,
    FlashChoice,
    TestItems,
    NoSteps,
    SerialFormat,
    RunNumbers,
    DieRemap,
    CmdOpBin,
    EraseSearch,
    SingleDriveForFolder,
    FwFolder,
    ParaSection,
    TimingFiles,
    CapacityRatio,
    TmcFolder,
    BadBlockThreshold,
    HspdThreshold,
    DcoOverHspd,
    FastSort,
    SortSettings,
    RdtImage,
    NtfsPartition,
    PreRun,
    ConnectedCount,
    DeviceSequence,
};

struct ExecuteRefusal {
    ExecuteCheckId check;
    std::string message;                   // the message box; empty when none is shown
    std::string logLine;                   // for the debug log; may be empty
    std::vector<std::string> checkErrors;  // PreRun: the "Check Errors" list
};

// The HSPD threshold of step "thresholds": the IDEMA capacity divided by 4 (QLC), 3 (TLC), 2 (MLC)
// or 1 (SLC, whose whole capacity may run in the fast mode), rounded up.
u16 HspdThreshold(double capacityGB, u8 cellType);

// The first check that refuses the run, in Execute's order; none when the run may start.
std::optional<ExecuteRefusal> CheckExecute(const _AP_INIState& s, const _AP_RDT_Param& rdt,
                                           const PreformatChoice& preformat, const ExecuteCheckInputs& in);
