// The hand-out a START of a station's first drives plans, as the window plans it: for the tests
// that run a station's hand-outs without a window.
#pragma once

#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/RunNumbers.h"

// Ports 1 to drives, with the config and counters of the records as they stand and the scanned
// labels of the boxes.
inline RunHandOut PlanFirstPorts(int drives, const SerialRunConfig& config, const SerialCounters& before) {
    SerialReuseList reuse;
    std::vector<int> order;
    for (int p = 0; p < drives; ++p) order.push_back(p);
    return HandOutRunPorts(order, config, before, reuse, PortBarcodes(), false, false);
}

// The check of the run's numbers that Execute makes before the hand-out (each in its form, none
// on two drives, a scanned WWN beside the counter), for ports 1 to drives; empty when it passes.
inline std::string FirstPortsNumbersRefusal(int drives) {
    std::vector<u8> ports;
    for (int p = 0; p < drives; ++p) ports.push_back(static_cast<u8>(p));
    const std::vector<std::string> problems = CheckRunNumbers(RunNumbersInputFromRecords(ports, false));
    return problems.empty() ? std::string() : RunNumbersRefusal(problems);
}
