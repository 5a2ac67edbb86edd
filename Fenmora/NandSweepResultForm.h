// "Nand Sweep Result": the DQS sweep's text for one drive, a pass or fail label per safe window,
// and a chart of the four windows (each a bar from its first to its last delay, the best delay
// marked), so a narrow or missing window shows at a glance.
#pragma once

#include <QDialog>
#include <array>

#include "KQLib/forms/NandSweep.h"

class QChart;
class QChartView;
class QLabel;
class QPlainTextEdit;

class NandSweepResultForm : public QDialog {
    Q_OBJECT
public:
    explicit NandSweepResultForm(QWidget* parent);

    // The window's state for one port's sweep (FormShow shows it).
    void SetResult(u8 port, const SweepReport& report, int minRange);
    // Empties the result text.
    void ResetSweepResult();

    QLabel* DQSIOLabel = nullptr;
    QPlainTextEdit* DQSIOMemo = nullptr;
    std::array<QLabel*, 4>
        RangeLabels{};  // DQSI0RangeLabel, DQSI1RangeLabel, DQSO0RangeLabel, DQSO1RangeLabel
    QChartView* DQSWindowChart = nullptr;

private:
    void DrawChart(const SweepReport& report, int minRange);
    QChart* chart_ = nullptr;
};
