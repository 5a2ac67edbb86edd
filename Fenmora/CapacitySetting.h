// "IDEMA Capacity Setting" of the "SYS Setting" page: Set, Restore and the MDI page's capacity
// list, around the capacity arithmetic of the library. Set is also what Execute runs before a
// run: its result decides whether the run may start.
#pragma once

#include <QObject>
#include <string>

#include "KQLib/forms/CapacityRatio.h"

class Main;

class CapacitySetting : public QObject {
    Q_OBJECT
public:
    explicit CapacitySetting(Main& window);

    // Set: false when it stopped; the records are then as they were, and the reason is in
    // lastMessage (shown unless a run is in progress).
    bool CalcIDEMAtoRatioButtonClick();
    // Restore: the parameter section's default capacity into the edit, then Set.
    bool RestoreDefaultRatioButtonClick();
    void Capacity_ComboBoxChange();

    std::string lastMessage;

private:
    Main& w_;
    bool comboUpdating_ = false;  // g_bCapacityComboUpdating: Set is choosing the item
};
