// "Set Current Threshold": eight supply-current limits of the fixture (Stable Status on the left,
// Storting Status on the right, each in mA) and Set, which sends them to the fixture's current
// monitor. The edits keep their texts between openings while the program runs.
#pragma once

#include <QDialog>
#include <array>

#include "KQLib/forms/CurrentThreshold.h"

class QLineEdit;
class QPushButton;

class SetCurrentThresholdForm : public QDialog {
    Q_OBJECT
public:
    explicit SetCurrentThresholdForm(QWidget* parent = nullptr);

    std::array<QLineEdit*, kThresholdCount> edits{};
    QPushButton* SetButton = nullptr;

    // Set: the limits checked and sent; the outcome is told through the prompt.
    void SetButtonClick();
};
