// Serial-number and WWN allocation of a run: takes the port order, the settings and the counters,
// gives each port its serial number and WWN and returns the counters after the run. The counters
// are saved to the settings file before any port starts, so that a crash or kill never hands a
// number out again after a restart.
#pragma once

#include <array>
#include <string>
#include <vector>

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
    bool enCountDec = false;      // [Setting] EnCountDec
    bool customerChecks = false;  // [RDSetting] MptCusFunBitMap bit 0
    bool enSnBarcode = false, enWwnBarcode = false;
    u8 toolMode = 0;  // [Setting] ToolMode (kToolMpt ... kToolUpdater)
    bool enDownload = false, enModifySn = false, enModifyWwn = false, enModifyDeviceInfo = false;
    bool snErrReuse = false;
};

// The config of the records as they stand.
SerialRunConfig SerialRunConfigFromSettings();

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

struct PortSerial {
    int port = 0;  // 0-based
    std::string sn;
    std::string wwn;            // the UID text (or the barcode WWN)
    bool endSnReached = false;  // the port fails at once (state 6)
    std::string message;        // shown for a port that fails here
};

struct SerialAllocation {
    std::vector<PortSerial> ports;  // in start order
    SerialCounters after;
};

// Gives each port of order (0-based ports, start order) its serial number and WWN, stepping the
// counters after each port as the tool mode and settings say. barcodes may be shorter than the
// highest port. Entries of reuse are taken as the allocation goes.
SerialAllocation AllocateRunSerials(const std::vector<int>& order, const SerialRunConfig& config,
                                    const SerialCounters& counters, SerialReuseList& reuse,
                                    const std::vector<PortBarcode>& barcodes = {});

// Writes the counters into the records and into the settings file at path (atomically, through the
// settings text). False when the file could not be written: the run must then not start.
bool SaveSerialCounters(const std::string& path, const SerialCounters& counters);

// The counters held in the records.
SerialCounters SerialCountersFromSettings();
