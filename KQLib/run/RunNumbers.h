// The check of every serial number and WWN a run will give, before any drive is touched. It works
// the run's hand-out out whole, as the run will do it (counters, masks, the end serial number, the
// reuse list, scanned values, inherit), on copies, and refuses the run when a number would leave
// its form, land on two drives, or come from a value that was refused or would have to be cut or
// padded. Each problem names the settings key or the ports it comes from.
//
// How Execute uses it: problems = CheckRunNumbers(RunNumbersInputFromRecords(connected, rewrite));
// a run with problems does not start, and the message (RunNumbersRefusal) lists them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/KQTypes.h"

// Room of a drive's serial-number field (IDENTIFY words 10-19) and digits of a WWN.
inline constexpr size_t kDriveSerialChars = 20;
inline constexpr size_t kDriveWwnDigits = 16;
inline constexpr size_t kOuiDigits = 6;
inline constexpr size_t kUidDigits = 9;

struct RunNumbersInput {
    SerialRunConfig config;
    SerialCounters counters;
    std::string oui;                   // [DeviceSetting] OUI
    std::vector<int> order;            // the run's 0-based ports in start order
    std::vector<PortBarcode> scanned;  // per 0-based port; may be shorter than the highest port
    SerialReuseList reuse;             // a copy: the check takes from it as the run would
    // The keys that stand refused, as "[Section] Key" (the settings read's refusals that stop START).
    std::vector<std::string> refusedKeys;
    // The keys the settings file has no line for and whose field still holds the built-in value,
    // as "[Section] Key": nobody wrote that value, and no number is made from it.
    std::vector<std::string> unwrittenKeys;
};

// The run's inputs as the records hold them, for the connected ports (0-based) in the run's order.
RunNumbersInput RunNumbersInputFromRecords(const std::vector<u8>& connectedPorts, bool rewrite);

// Every problem of the run's numbers, in the order of the keys and then the ports; empty when each
// drive the run numbers gets a number of its own in its form.
std::vector<std::string> CheckRunNumbers(const RunNumbersInput& in);

// The message that refuses START for these problems.
std::string RunNumbersRefusal(const std::vector<std::string>& problems);

// A serial number as the drive's field keeps it: printable ASCII, no blank at either end, at most
// 20 characters. Empty when it is; else why not.
std::string SerialFormProblem(std::string_view sn);
// A whole WWN: 16 hexadecimal digits. Empty when it is; else why not.
std::string WwnFormProblem(std::string_view wwn);

// Why a scanned WWN cannot go to a drive beside the station's UID counter, or empty. One that
// carries the station's OUI ("5" and the OUI) is in the counter's range when the counter has given
// it or will give it: with Auto Increase every UID of the counter's digits (above the counter it
// comes later), without it those up to the counter.
std::string ScannedWwnInCounterRange(std::string_view wwn, std::string_view oui, std::string_view uidCounter,
                                     bool uidDecimal, bool uidAutoInc);
