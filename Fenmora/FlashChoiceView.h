// The flash vendor and type choice of the "Information" page: the window's side of the headless
// flash choice (KQLib/forms/FlashChoice.h). The lists' widgets are the settings form's; this class
// hangs the choice's handlers on them and gives the choice chain the window's steps.
#pragma once

#include <QObject>
#include <memory>

#include "KQLib/forms/FlashChoice.h"

class Main;

class FlashChoiceView : public QObject, public FlashChoiceHost {
    Q_OBJECT
public:
    explicit FlashChoiceView(Main& window);
    ~FlashChoiceView() override;

    FlashChoice& choice() { return *choice_; }

    // FlashChoiceHost
    bool UpdateUI2Struct() override;
    void UpdateStruct2UI() override;
    void FunCheckListBoxClickCheck() override;
    void BinFileChkClick() override;
    void RestoreDefaultRatioButtonClick() override;
    void CheckBeforeExecute() override;

private:
    Main& w_;
    std::unique_ptr<FlashChoice> choice_;
};
