// The test-item list of a tool mode: the items the operator can check for a run, in the order the
// list shows them. A run's execution-log columns (outside MPT and SORT, whose columns are fixed)
// are the lines of this list, and its progress steps are the lines that are checked; an item
// whose enable byte is set but that the mode's list does not hold (a QC check of another mode, a
// check no list offers) is neither run, nor counted, nor given a column.
#pragma once

#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"

// The items of the mode's list ([Setting] ToolMode), in list order:
//   MPT      module test, preformat, download, R/W test, check tables, and "Clear/Set SMART" with
//            [TestItems] EnSMARTCheck;
//   SORT     module test, erase all blocks, download, then "Check RDT FW" unless the sorting mode
//            is Connect without [RDT] RDTStop (Fenmora-rewrite shows "Sorting SATA Link" there);
//            in the SPI sorting mode only the module test and the download;
//   QC       the seventeen checks ("Check PPID" only with [Setting] EnPPID);
//   MDI      "Clear SMART Info", "Modify Device Info", "Check Device Info";
//   Updater  none.
std::vector<int> ModeTestItems(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite = false);

// Whether a checked item of the mode's list runs a step of its own: "Check Device Info" reads back
// only what "Modify Device Info" wrote, and "Check PPID" has no step. A run whose checked items run
// no step (Updater, whose list is empty, among them) would test nothing.
bool ItemRunsAStep(int item, const _AP_INIState& s);
bool RunRunsAStep(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite = false);

struct RunTestItems {
    std::vector<std::string> lines;    // every line of the mode's list (step names), in list order
    std::vector<std::string> checked;  // the lines whose enable byte is set, in list order
};
RunTestItems RunTestItemsOf(const _AP_INIState& s, const _AP_RDT_Param& rdt, bool rewrite = false);
