// Serial-number and WWN allocation of a run: takes the port order, the settings and the counters,
// gives each port its serial number and WWN and returns the counters after the run. The counters
// are saved to the settings file before any port starts, so that a crash or kill never hands a
// number out again after a restart.
//
// A number is spent only where it is written to a drive: RunWritesNumbers says, for the program,
// the tool mode and the switches, whether a run writes a serial number and a WWN at all, and a
// counter steps only for a port that its number was given to. Where a run writes no number the
// port's record is left empty for the drive's own (read during the run) or for nothing.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"

// The settings a run's allocation reads (copied from the records when the run starts).
struct SerialRunConfig {
    std::string mask;      // [DeviceSetting] SerialString
    std::string dateCode;  // [DeviceSetting] SNTime
    int snLength = 0;      // [DeviceSetting] SNLength
    bool enEndSn = false;
    std::string endSerialNum;
    bool snAutoInc = false, snDecimal = false, snInherit = false;
    bool uidAutoInc = false, uidDecimal = false, uidInherit = false;
    bool enWwn = true;
    std::string wwnMask;          // [DeviceSetting] WWWNMask
    bool enCheckWwnMask = false;  // [DeviceSetting] EnCheckWWN (with customerChecks)
    bool enCountDec = false;      // [Setting] EnCountDec
    bool customerChecks = false;  // [RDSetting] MptCusFunBitMap bit 0
    bool enSnBarcode = false, enWwnBarcode = false;
    u8 toolMode = 0;  // [Setting] ToolMode (kToolMpt ... kToolUpdater)
    bool enDownload = false, enModifySn = false, enModifyWwn = false, enModifyDeviceInfo = false;
    bool snErrReuse = false;
    bool rewrite = false;  // Fenmora-rewrite: every drive keeps its own identity
};

// The config of these settings, for a run of the production tool or of the rewrite program.
SerialRunConfig SerialRunConfigOf(const _AP_INIState& settings, bool rewrite);
// The config of the records as they stand, for the program that runs.
SerialRunConfig SerialRunConfigFromSettings();

// Whether a run writes a serial number and a WWN into its drives: MPT and SORT with the download
// (the WWN only with [DeviceSetting] EnWWN; without it the download writes zeros), MDI with "Modify
// Device Info" and " Modify SN" / " Modify WWN". QC checks the drive's own, Updater has no steps,
// and the rewrite program keeps each drive's own.
struct NumbersWritten {
    bool serial = false;
    bool wwn = false;
};
NumbersWritten RunWritesNumbers(const SerialRunConfig& config);

struct SerialCounters {
    std::string serialNum;  // [DeviceSetting] SerialNum: the characters of the mask's '#' places
    std::string uid;        // [DeviceSetting] UID
};

// Serial numbers of failed downloads that later drives get again: each whole SN once, at most
// kCapacity, given out oldest first.
class SerialReuseList {
public:
    static constexpr size_t kCapacity = 128;
    // Adds sn unless it is empty, already held or the list is full. False when not added.
    bool Add(const std::string& sn);
    // Takes the next entry; false (and the list emptied) when none is left.
    bool Take(std::string& sn);
    // After a run: the failed SNs collected in port order, then the entries this run did not use.
    void Update(const std::vector<std::string>& failedSns);
    size_t size() const { return entries_.size() - next_; }
    bool contains(const std::string& sn) const;

private:
    std::vector<std::string> entries_;
    size_t next_ = 0;
};

// Per-port barcode texts (0-based port index); an empty text is no barcode.
struct PortBarcode {
    std::string sn, wwn;
};

// Where a port's number comes from.
enum class NumberSource {
    Given,  // the text handed out here (counter, reuse list or barcode) goes to the drive
    Drive,  // none handed out: the drive's own, read during the run, or nothing
};

// Why a port gets no serial number.
enum class NoNumber {
    None,
    EndSerial,       // the counter reached (or passed) the end serial number
    TopOfRange,      // the serial-number or UID counter is at the top of its range
    NotScanned,      // scanned serial numbers on: none, or one another port of the run took, for this port
    OutsideWwnMask,  // the UID counter has left the WWN mask (customer checks with EnCheckWWN)
};

struct PortSerial {
    int port = 0;  // 0-based
    std::string sn;
    std::string wwn;  // the UID text (or the barcode WWN)
    NumberSource snSource = NumberSource::Drive;
    NumberSource wwnSource = NumberSource::Drive;
    bool snReused = false;  // sn is a failed download's, taken from the reuse list (SNErrReuse)
    // The port gets no serial number and fails at once (state 6): the counter has reached the end
    // serial number, a counter it takes from is at the top of its range, or scanned serial numbers
    // are on and none (or one another port of the run took) was scanned for it. Nothing steps for it.
    bool endSnReached = false;
    NoNumber why = NoNumber::None;
    std::string message;  // the line that names such a port
    std::string reason;   // why it got no number, in words, for its report and its result line
};

struct SerialAllocation {
    std::vector<PortSerial> ports;  // in start order
    SerialCounters after;
};

// Gives each port of order (0-based ports, start order) its serial number and WWN, stepping each
// counter after a port that its number was given to. barcodes may be shorter than the
// highest port. Entries of reuse are taken as the allocation goes.
//
// A counter at the top of its range (a step from it would carry out of its first character: all
// '9' or all 'F', all '0' counting down) stays there and hands out nothing more: its top value is
// the last place, as the end serial number is, and never goes to a drive. A port that would take
// from it fails as past the end serial number, in this run and every later one, until the
// engineer sets the counter anew; nothing starts over at numbers already given out.
SerialAllocation AllocateRunSerials(const std::vector<int>& order, const SerialRunConfig& config,
                                    const SerialCounters& counters, SerialReuseList& reuse,
                                    const std::vector<PortBarcode>& barcodes = {});

// Puts the counters into the records and into the settings text, without saving it.
void SetSerialCounters(const SerialCounters& counters);
// Writes the counters into the records and into the settings file at path (atomically, through the
// settings text). False when the file could not be written: the run must then not start.
[[nodiscard]] bool SaveSerialCounters(const std::string& path, const SerialCounters& counters);

// The counters held in the records.
SerialCounters SerialCountersFromSettings();
