/*
 * Builds the threshold dialog from the kThresholdFields table and sends its texts to the fixture.
 * The index k ties everything together: it picks the table entry, the edit and the place in the
 * array that SetButtonClick passes on, so the table's order is also the order of sending.
 */
#include "Fenmora/SetCurrentThreshold.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/HidDevices.h"
#include "platform/Prompt.h"

SetCurrentThresholdForm::SetCurrentThresholdForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SetCurrentThresholdForm");
    setWindowTitle("Set Current Threshold");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    auto* outer = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout();
    outer->addLayout(groups);
    QGroupBox* stable = new QGroupBox("Stable Status", this);
    stable->setObjectName("StableStatusGroupBox");
    QGroupBox* sorting = new QGroupBox("Storting Status", this);
    sorting->setObjectName("SortingGroupBox");
    groups->addWidget(stable);
    groups->addWidget(sorting);
    auto* stableForm = new QFormLayout(stable);
    auto* sortingForm = new QFormLayout(sorting);
    // The first half of the table goes to the left group, the rest to the right: with eight
    // limits, k 0 to 3 are stable and 4 to 7 are sorting.
    for (size_t k = 0; k < kThresholdCount; ++k) {
        const ThresholdField& f = kThresholdFields[k];
        QGroupBox* box = k < kThresholdCount / 2 ? stable : sorting;
        // A form row takes one field widget, so the edit and its unit share this one.
        auto* row = new QWidget(box);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        edits[k] = new QLineEdit(f.initial, row);
        edits[k]->setObjectName(f.name);
        auto* unit = new QLabel("mA", row);
        unit->setObjectName(QString("mALabel%1").arg(k + 1));
        rowLayout->addWidget(edits[k]);
        rowLayout->addWidget(unit);
        (k < kThresholdCount / 2 ? stableForm : sortingForm)->addRow(f.caption, row);
    }
    SetButton = new QPushButton("Set", this);
    SetButton->setObjectName("SetButton");
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(SetButton);
    buttons->addStretch();
    outer->addLayout(buttons);
    connect(SetButton, &QPushButton::clicked, this, &SetCurrentThresholdForm::SetButtonClick);
    resize(544, 272);
}

// The texts go on as typed, with no parsing here; SendCurrentThresholds judges them and words the
// message for either outcome.
void SetCurrentThresholdForm::SetButtonClick() {
    std::array<std::string, kThresholdCount> texts;
    for (size_t k = 0; k < kThresholdCount; ++k) texts[k] = edits[k]->text().toStdString();
    // The fixture settings are read anew at each click, so a change to them counts without
    // reopening the dialog.
    const ThresholdSendResult r = SendCurrentThresholds(texts, ReadFixtureSettings(), platform::hidDevices());
    platform::prompt().Message(r.message, "Set Current Threshold", platform::PromptButtons::Ok,
                               r.sent ? platform::PromptIcon::Information : platform::PromptIcon::Warning);
}
