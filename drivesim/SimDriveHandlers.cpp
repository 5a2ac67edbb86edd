// The command families every simulated drive answers. A new family lives in its own file and adds
// one line here.
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"
#include "drivesim/SimDrive.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPreformat.h"
#include "drivesim/SimSysReadBack.h"
#include "drivesim/SimUserData.h"

namespace drivesim {

void InstallDefaultHandlers(SimDrive& drive) {
    InstallStandardAtaCommands(drive);
    InstallVendorFrame(drive);
    InstallStatusCommands(drive);
    InstallModeCommands(drive);
    InstallDiagnosticCommands(drive);
    InstallModuleCommands(drive);
    InstallPreformatCommands(drive);
    InstallSystemFirmwareCommands(drive);
    InstallNandCommands(drive);
    InstallSystemReadBackCommands(drive);
    InstallToolBootCommands(drive);
    InstallUserDataCommands(drive);
}

}  // namespace drivesim
