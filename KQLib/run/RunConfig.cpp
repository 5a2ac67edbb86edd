#include "KQLib/run/RunConfig.h"

#include <algorithm>

#include "KQLib/run/ErrorItems.h"

bool RunConfig::ItemEnabled(int item) const {
    return item >= kFirstTestItem && item <= kLastTestItem && settings.TestItemEnable[item] != 0;
}

u8 RunConfig::StepCount() const {
    // The bus and flash interface tests ride on the module test only where the mode's list holds
    // it: a QC or MDI run with [TestItems] EnFlashModule set runs no module test.
    const std::string module = ErrorItemOf(kItemModuleTest).stepName;
    const bool moduleChecked =
        std::find(checkedItems.begin(), checkedItems.end(), module) != checkedItems.end();
    size_t n = checkedItems.size() + (ItemEnabled(kItemModuleTest) && moduleChecked ? 2 : 0);
    if (n == 0) return 1;
    return static_cast<u8>(n > 255 ? 255 : n);
}

std::shared_ptr<const RunConfig> MakeRunConfig(const _AP_INIState& settings, const _AP_RDT_Param& rdt,
                                               std::vector<std::string> checkedItems,
                                               const std::array<PortIdentity, kMaxPorts>& ports) {
    auto config = std::make_shared<RunConfig>();
    config->settings = settings;
    config->rdt = rdt;
    config->checkedItems = std::move(checkedItems);
    config->ports = ports;
    config->expectedLbaCount = u64{settings.CapacitySectorHigh} << 32 | settings.CapacitySectorLow;
    config->written =
        RunWritesNumbers(SerialRunConfigOf(settings, CurrentProgramVariant() == ProgramVariant::Rewrite));
    return config;
}
