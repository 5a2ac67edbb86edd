// A SORT run whose one sorting step is "Check RDT FW" or "Sorting SATA Link" ([RDT] RDTStop 0;
// RunSortingMode 0 or 1 picks the step), run on a port through the run's own path: the port's
// step frame and the SORT step list, with the procedures a test shapes.
#pragma once

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/SectionSetting.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptSortList.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/RunConfig.h"

namespace testsupport {

// item: kItemCheckRdtFw or kItemSortLink.
inline void RunSortStep(u8 port, int item, const MptProcedures& procs, PortStopRequest& stop) {
    RunConfig config;
    config.settings.ToolMode = kToolSort;
    config.settings.TestItemEnable[item] = 1;
    config.checkedItems.push_back(ErrorItemOf(item).stepName);
    config.rdt.RunSortingMode = item == kItemSortLink ? 1 : 0;
    config.rdt.RDTStop = 0;
    PortSteps steps(port, config, stop);
    RunPortSteps(steps, stop, [&](PortSteps& st) { RunMptSortList(st, procs); });
}

}  // namespace testsupport
