/*
 * Forwards each step that the headless flash choice asks for to the window or to the view that
 * owns it, and keeps no settings of its own. The window's settings pages must exist first, because
 * the choice works directly on their form's model.
 */
#include "Fenmora/FlashChoiceView.h"

#include "Fenmora/CapacitySetting.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsPages.h"

FlashChoiceView::FlashChoiceView(Main& window)
    : QObject(&window),
      w_(window),
      choice_(std::make_unique<FlashChoice>(window.settingsPages->form().model(), window.settings, *this)) {
    choice_->Attach();
}

FlashChoiceView::~FlashChoiceView() = default;

bool FlashChoiceView::UpdateUI2Struct() {
    return w_.UpdateUI2Struct();
}

void FlashChoiceView::UpdateStruct2UI() {
    w_.UpdateStruct2UI();
}

void FlashChoiceView::FunCheckListBoxClickCheck() {
    w_.settingsEditing->editing().toolMode.FunCheckListBoxClickCheck();
}

void FlashChoiceView::BinFileChkClick() {
    w_.formHooks().BinFileChkClick();
}

void FlashChoiceView::RestoreDefaultRatioButtonClick() {
    // Without a capacity view there is no ratio to restore, and the step does nothing.
    if (w_.capacitySetting) w_.capacitySetting->RestoreDefaultRatioButtonClick();
}

void FlashChoiceView::CheckBeforeExecute() {
    // Built before the run engine; a chain before then has no ports to check.
    if (w_.hasRun()) w_.run().CheckBeforeExecuteQuietly();
}
