/*
 * Shows one drive's DQS sweep as text, four coloured captions and a bar chart in a fixed-size
 * dialog. The constructor lays out the widgets and an empty chart; SetResult then fills all three
 * parts from one report, ending with DrawChart, which rebuilds the chart from nothing. The same
 * window can therefore be filled again for another port. The report's window order ties captions,
 * labels and chart rows together.
 */
#include "Fenmora/NandSweepResultForm.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QScatterSeries>
#include <QScreen>
#include <QValueAxis>
#include <algorithm>

namespace {

// The two heights add up to the fixed window height, 221 + 190 = 411, and kTextHeight is also the
// chart's top edge.
constexpr int kTextHeight = 221;  // the result text and the labels
constexpr int kChartHeight = 190;
const QColor kPass(0, 128, 0);
const QColor kFail(255, 0, 0);

}  // namespace

NandSweepResultForm::NandSweepResultForm(QWidget* parent) : QDialog(parent) {
    setObjectName("NandSweepResultForm");
    setWindowTitle("Nand Sweep Result");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(403, kTextHeight + kChartHeight);
    DQSIOLabel = new QLabel("DQSIO", this);
    DQSIOLabel->setObjectName("DQSIOLabel");
    DQSIOLabel->setGeometry(8, 6, 80, 16);
    DQSIOMemo = new QPlainTextEdit(this);
    DQSIOMemo->setObjectName("DQSIOMemo");
    DQSIOMemo->setReadOnly(true);
    DQSIOMemo->setGeometry(8, 24, 232, 189);
    const char* names[4] = {"DQSI0RangeLabel", "DQSI1RangeLabel", "DQSO0RangeLabel", "DQSO1RangeLabel"};
    const char* captions[4] = {"DQSI[0] Range!", "DQSI[1] Range!", "DQSO[0] Range!", "DQSO[1] Range!"};
    for (int i = 0; i < 4; ++i) {
        auto* l = new QLabel(captions[i], this);
        l->setObjectName(names[i]);
        l->setGeometry(248, 40 + 40 * i, 152, 20);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        RangeLabels[static_cast<size_t>(i)] = l;
    }
    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setMargins(QMargins(2, 2, 2, 2));
    chart_->setTitle("Safe delay windows");
    // The view takes ownership of the chart, which was made without a parent; chart_ stays valid
    // as long as the view does.
    DQSWindowChart = new QChartView(chart_, this);
    DQSWindowChart->setObjectName("DQSWindowChart");
    DQSWindowChart->setRenderHint(QPainter::Antialiasing);
    DQSWindowChart->setGeometry(0, kTextHeight, 403, kChartHeight);
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->availableGeometry();
        move(g.left() + (g.width() - width()) / 2, g.top() + (g.height() - height()) / 2);
    }
}

void NandSweepResultForm::ResetSweepResult() {
    DQSIOMemo->clear();
}

// The port is 0-based and shown from 1, so port 0 reads "Port: 1". The pass colour comes from each
// window's own flag; minRange only reaches the axis title.
void NandSweepResultForm::SetResult(u8 port, const SweepReport& report, int minRange) {
    setWindowTitle(QString("Nand Sweep Result (Port: %1)").arg(port + 1));
    DQSIOMemo->clear();
    // The text's line ends are CR LF; the memo wants one line end each.
    DQSIOMemo->setPlainText(QString::fromStdString(report.text).replace("\r\n", "\n"));
    for (size_t i = 0; i < 4; ++i) {
        const SweepWindow& w = report.windows[i];
        RangeLabels[i]->setText(QString::fromStdString(w.Caption()));
        QPalette p = RangeLabels[i]->palette();
        p.setColor(QPalette::WindowText, w.pass ? kPass : kFail);
        RangeLabels[i]->setPalette(p);
    }
    DrawChart(report, minRange);
}

void NandSweepResultForm::DrawChart(const SweepReport& report, int minRange) {
    chart_->removeAllSeries();
    // Removing the series does not remove the axes, so a second report would otherwise add another
    // pair. removeAxis hands the axis back to the caller, hence the delete.
    for (QAbstractAxis* a : chart_->axes()) {
        chart_->removeAxis(a);
        delete a;
    }
    auto* x = new QValueAxis;
    // The axis covers at least 32 delays, so small windows are not stretched over the whole chart.
    int top = 0x20;
    for (const SweepWindow& w : report.windows) top = std::max({top, int(w.first), int(w.last), int(w.best)});
    // Always ends above the largest delay: 32 gives 40, 39 gives 40 and 40 gives 48. A top of 40
    // then gets 40 / 8 + 1 = 6 ticks, one every 8 delays.
    top = (top + 8) / 8 * 8;  // whole steps of 8 delays
    x->setRange(0, top);
    x->setTickCount(top / 8 + 1);
    x->setLabelFormat("%d");
    x->setTitleText(QString("delay step (a window passes from %1 steps)").arg(minRange));
    auto* y = new QCategoryAxis;
    // Rows sit at 0 to 3; the extra half row at each end keeps the outer bars off the chart's
    // edge.
    y->setRange(-0.5, 3.5);
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // The categories go in ascending order: DQSO[1] at the bottom, DQSI[0] on top.
    for (int i = 3; i >= 0; --i) y->append(report.windows[static_cast<size_t>(i)].name, 3 - i);
    chart_->addAxis(x, Qt::AlignBottom);
    chart_->addAxis(y, Qt::AlignLeft);
    auto* best = new QScatterSeries;
    best->setMarkerSize(9);
    best->setColor(Qt::black);
    for (int i = 0; i < 4; ++i) {
        const SweepWindow& w = report.windows[static_cast<size_t>(i)];
        const double row = 3 - i;  // DQSI[0] on top
        auto* bar = new QLineSeries;
        QPen pen(w.pass ? kPass : kFail);
        pen.setWidth(10);
        bar->setPen(pen);
        // A window whose last delay is below its first is drawn as its best delay alone.
        const double from = w.size > 0 ? w.first : w.best, to = w.size > 0 ? w.last : w.best;
        // The 0.4 on each side gives a single delay a visible length: a best delay of 12 alone is
        // drawn from 11.6 to 12.4.
        bar->append(from - 0.4, row);
        bar->append(to + 0.4, row);
        chart_->addSeries(bar);
        // A series can only be attached to an axis once both belong to the chart, so this follows
        // addSeries.
        bar->attachAxis(x);
        bar->attachAxis(y);
        best->append(w.best, row);
    }
    // Added after the bars so that the black markers lie on top of them.
    chart_->addSeries(best);
    best->attachAxis(x);
    best->attachAxis(y);
}
