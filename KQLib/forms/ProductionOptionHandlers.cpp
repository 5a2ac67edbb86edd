#include "KQLib/forms/ProductionOptionHandlers.h"

ProductionOptionHandlers::ProductionOptionHandlers(FormModel& model, bool rewrite,
                                                   SettingsEditingWindow& window)
    : m_(model), rewrite_(rewrite), w_(window) {}
