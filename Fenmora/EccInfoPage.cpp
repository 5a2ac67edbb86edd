/*
 * Shows the error-bit results of a die as tabs: one sheet per ECC result with a block grid, a
 * histogram, a chart and level queries, and a last sheet that compares two tables cell by cell.
 * Show takes in a result state, keeps the histograms for the chart and the queries, writes the
 * texts with Fill and then colours them. Colouring is a separate pass that reads the numbers back
 * from the cell texts, so a new threshold or tolerance needs a repaint but no new data. The
 * threshold itself lives in AP_RDT_Param.ErrorBit_TH and is shared by the sheets.
 */
#include "Fenmora/EccInfoPage.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/EccViews.h"
#include "KQLib/results/RdtDetailTools.h"
#include "platform/Prompt.h"

namespace {

using results::CellLook;
using results::TextGrid;

// firstLabel: the widest label of the first column; widest: the widest value of a cell.
QTableWidget* MakeGrid(QWidget* parent, const QString& name, int rowHeight, int columnWidth, int firstWidth,
                       const char* firstLabel = "0xDDDDDD", const char* widest = "") {
    auto* g = new QTableWidget(parent);
    g->setObjectName(name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setVisible(false);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The design's width is a minimum that grows with the font. An empty widest text measures 0
    // and asks for 7 pixels, so columnWidth wins.
    g->horizontalHeader()->setDefaultSectionSize(
        std::max(columnWidth, g->fontMetrics().horizontalAdvance(widest) + 7));
    // One label column and sixteen value columns. Fill, PaintSheet and PaintCompare have the 17
    // written into their loops, so a change here must be made there too.
    g->setColumnCount(17);
    // The first column as wide as its widest label needs (the design's width cuts "0x0001D0").
    g->setColumnWidth(0, std::max(firstWidth, g->fontMetrics().horizontalAdvance(firstLabel) + 8));
    return g;
}

void Look(QTableWidgetItem* item, CellLook look) {
    switch (look) {
        case CellLook::Plain:
            // An empty value removes the background set earlier, so the cell falls back to the
            // table's own colour.
            item->setData(Qt::BackgroundRole, {});
            item->setForeground(Qt::black);
            break;
        case CellLook::Alarm:
            item->setBackground(Qt::red);
            item->setForeground(Qt::white);
            break;
        case CellLook::Filler:
            item->setBackground(Qt::yellow);
            item->setForeground(Qt::black);
            break;
        case CellLook::Muted:
            // Text and background share one grey, which hides the number while leaving it in the
            // cell, where the next repaint reads it again.
            item->setBackground(QColor(0xC0, 0xC0, 0xC0));
            item->setForeground(QColor(0xC0, 0xC0, 0xC0));
            break;
    }
}

// The texts into the grid; header row and first column grey like a fixed row.
void Fill(QTableWidget* g, const TextGrid& cells) {
    // The row count follows the data, so rows left from a longer table go away, and items that
    // exist are reused. Value cells keep the colours of the former data, which is why Show and
    // ShowCompare paint after filling.
    g->setRowCount(static_cast<int>(cells.size()));
    for (int r = 0; r < g->rowCount(); ++r)
        for (int c = 0; c < 17 && c < static_cast<int>(cells[r].size()); ++c) {
            QTableWidgetItem* item = g->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                g->setItem(r, c, item);
            }
            item->setText(QString::fromStdString(cells[r][c]));
            if (r == 0 || c == 0) item->setBackground(QColor(0xF0, 0xF0, 0xF0));
        }
}

// The width that shows every column of the grid and its vertical scroll bar.
int GridWidth(QTableWidget* g) {
    // Call this after the column widths are set, since it adds up the current ones. The scroll bar
    // counts even while it is hidden, so its appearance does not cover the last column.
    int w = 2 * g->frameWidth() + g->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < g->columnCount(); ++c) w += g->columnWidth(c);
    return w;
}

QLineEdit* LabelledEdit(QFormLayout* form, QWidget* parent, const QString& name, const QString& label) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    form->addRow(label, e);
    return e;
}

}  // namespace

EccInfoPage::EccInfoPage(QWidget* parent) : QTabWidget(parent) {
    setObjectName("PageControl1");
    // The ECC sheets are added before the compare sheet so that a sheet's number is also its tab
    // index. setTabVisible, setTabText and isTabVisible are called with the sheet number and
    // depend on this.
    for (int s = 0; s < results::kEccSheets; ++s) BuildSheet(s);
    BuildCompareSheet();
    // Kept as a replaceable function so that a path can be supplied without the file dialog. A
    // cancelled dialog gives an empty string, which LoadCompare takes as no choice.
    chooseCompareFile = [this] {
        return QFileDialog::getOpenFileName(this, "Load compare table",
                                            QCoreApplication::applicationDirPath(), "RAW file(*.raw)")
            .toStdString();
    };
}

void EccInfoPage::BuildSheet(int s) {
    Sheet& sh = sheets[s];
    const QString n = QString::number(s + 1);
    sh.page = new QWidget(this);
    sh.page->setObjectName("ECC_TabSheet" + n);
    auto* layout = new QHBoxLayout(sh.page);
    // The two grids fill the window's width: no margin is spent around them.
    layout->setContentsMargins(2, 2, 2, 2);
    sh.grid = MakeGrid(sh.page, "ECCGrid" + n, 18, 27, 63);  // "255" fits
    Fill(sh.grid, results::BlockGrid({}, results::kEccFiller));
    // Must follow Fill, which sets the row count itself. Rows added here have no items yet, so the
    // paint passes test each item for null.
    sh.grid->setRowCount(100);
    // With the grid fixed at its full width, extra window width goes to the right-hand side, which
    // has the stretch.
    sh.grid->setFixedWidth(GridWidth(sh.grid));
    layout->addWidget(sh.grid);

    auto* right = new QVBoxLayout;
    // A count cell holds up to a die's 8,192 blocks (the first one, blocks without an error bit,
    // most often); the rows are labelled "00" to "F0".
    sh.total = MakeGrid(sh.page, "TotalECC_Grid" + n, 24, 31, 31, "(h)", "8192");
    std::array<u16, 256> none{};
    Fill(sh.total, results::HistogramGrid(none));
    sh.total->setMinimumWidth(GridWidth(sh.total));
    right->addWidget(sh.total, 3);
    sh.chart = new QChartView(sh.page);
    sh.chart->setObjectName("ECC_Chart" + n);
    sh.chart->setMinimumHeight(170);
    sh.chart->setRenderHint(QPainter::Antialiasing, false);
    right->addWidget(sh.chart, 2);

    auto* box = new QGroupBox(s == 0 ? "" : "ECC error bit info ", sh.page);
    auto* boxLayout = new QGridLayout(box);
    auto* figures = new QFormLayout;
    sh.maxEB = LabelledEdit(figures, box, "MaxEB_edit" + n, "Max Error Bit ");
    sh.maxEBC = LabelledEdit(figures, box, "MaxEBC_edit" + n, "Max Error Bit Count ");
    sh.maxEB->setReadOnly(true);
    sh.maxEBC->setReadOnly(true);
    sh.greater = LabelledEdit(figures, box, "EB_greater_Edit" + n, "Error Bit Greater then (>) ");
    sh.less = LabelledEdit(figures, box, "EB_less_Edit" + n, "Error Bit Less then (<) ");
    sh.equal = LabelledEdit(figures, box, "EB_equal_Edit" + n, "Error Bit Equal to (=) ");
    boxLayout->addLayout(figures, 0, 0, 3, 1);
    static const char* const kCaptions[] = {"Set(>)", "Set(<)", "Set(=)"};
    static const char* const kFirstNames[] = {"EB_greater_btn1", "EB_less_btn1", "EB_equal_btn1"};
    for (int k = 0; k < 3; ++k) {
        auto* b = new QPushButton(kCaptions[k], box);
        // The first sheet has names of its own, the later ones count on in threes: s = 1 gives
        // Button4 to Button6, s = 2 gives Button7 to Button9.
        b->setObjectName(s == 0 ? QString(kFirstNames[k]) : "Button" + QString::number(3 * (s + 1) - 2 + k));
        // k is the kind that LevelClicked uses to pick the edit: 0 for >, 1 for <, 2 for =. The
        // order of kCaptions and kFirstNames must stay in step with it.
        connect(b, &QPushButton::clicked, this, [this, s, k] { LevelClicked(s, k); });
        boxLayout->addWidget(b, 2 + k, 1);
        sh.buttons[k] = b;
    }
    // The ">" level edit sits beside its button, as do the other two.
    if (s == 0) {
        auto* th = new QFormLayout;
        // Built once, on the first sheet, although the threshold entered here recolours each
        // visible sheet.
        ErrorBitTh_Edit1 = LabelledEdit(th, box, "ErrorBitTh_Edit1", "ErrorBit Th ");
        ECC_Reflash_btn1 = new QPushButton("Reflash", box);
        ECC_Reflash_btn1->setObjectName("ECC_Reflash_btn1");
        connect(ECC_Reflash_btn1, &QPushButton::clicked, this, &EccInfoPage::ReflashClicked);
        boxLayout->addLayout(th, 5, 0);
        boxLayout->addWidget(ECC_Reflash_btn1, 5, 1);
    }
    sh.memo = new QPlainTextEdit(box);
    sh.memo->setObjectName("ECC_Memo" + n);
    sh.memo->setReadOnly(true);
    boxLayout->addWidget(sh.memo, 6, 0, 1, 2);
    right->addWidget(box, 3);
    layout->addLayout(right, 1);
    addTab(sh.page, "ECC " + n);
    // Hidden until Show finds a result for this sheet; hiding keeps the tab index, where removing
    // the tab would shift the later ones.
    setTabVisible(s, false);
}

void EccInfoPage::BuildCompareSheet() {
    compareSheet = new QWidget(this);
    compareSheet->setObjectName("TabSheet1");
    auto* layout = new QGridLayout(compareSheet);
    for (int t = 0; t < 2; ++t) {
        const QString n = QString::number(t + 1);
        compareTables[t] = MakeGrid(compareSheet, "Compare_table" + n + "_SG", 18, 30, 63);
        Fill(compareTables[t], results::BlockGrid({}, 0));
        compareTables[t]->setRowCount(100);
        loadButtons[t] = new QPushButton("Load comapre table " + n, compareSheet);
        loadButtons[t]->setObjectName("LoadTable" + n + "_btn");
        connect(loadButtons[t], &QPushButton::clicked, this, [this, t] { LoadCompare(t); });
        fileNames[t] = new QLineEdit(compareSheet);
        fileNames[t]->setObjectName("filename" + n + "_LE");
        fileNames[t]->setEnabled(false);
        // Each table takes two layout columns, button and file name side by side with the grid
        // across both: table 0 uses columns 0 and 1, table 1 uses 2 and 3.
        layout->addWidget(loadButtons[t], 0, 2 * t);
        layout->addWidget(fileNames[t], 0, 2 * t + 1);
        layout->addWidget(compareTables[t], 1, 2 * t, 1, 2);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Diff value range", compareSheet));
    DiffVR_LE = new QLineEdit("3", compareSheet);
    DiffVR_LE->setObjectName("DiffVR_LE");
    DiffVR_LE->setMaximumWidth(60);
    row->addWidget(DiffVR_LE);
    ReflashTable_btn = new QPushButton("Reflash", compareSheet);
    ReflashTable_btn->setObjectName("ReflashTable_btn");
    connect(ReflashTable_btn, &QPushButton::clicked, this, &EccInfoPage::PaintCompare);
    row->addWidget(ReflashTable_btn);
    row->addStretch(1);
    layout->addLayout(row, 2, 0, 1, 4);
    addTab(compareSheet, "CompareTable");
}

// Puts a new result state on the page. The memo and the edits of each sheet are cleared even when
// the sheet ends up hidden, so level queries from the former result do not linger, and the
// tolerance goes back to 3.
void EccInfoPage::Show(const results::RdtDetailState& s, u32 dieBlocks) {
    dieBlocks_ = dieBlocks;
    DiffVR_LE->setText("3");
    ErrorBitTh_Edit1->setText(QString::number(AP_RDT_Param.ErrorBit_TH));
    for (int i = 0; i < results::kEccSheets; ++i) {
        const results::EccSheet& e = s.eccSheets[i];
        Sheet& sh = sheets[i];
        sh.memo->clear();
        for (QLineEdit* edit : {sh.maxEB, sh.maxEBC, sh.greater, sh.less, sh.equal}) edit->clear();
        setTabVisible(i, e.visible);
        if (!e.visible) continue;
        setTabText(i, QString::fromStdString(e.caption));
        // The histogram is copied before the drawing calls because ShowChart and later level
        // queries read histograms_, not the state passed in.
        histograms_[i] = s.wErrorBitBlkCnt[i];
        values_[i] = e.values;
        Fill(sh.grid, results::BlockGrid(e.values, results::kEccFiller));
        Fill(sh.total, results::HistogramGrid(histograms_[i]));
        // %02X pads to two digits but does not cut: 10 shows as 0x0A and 300 as 0x12C.
        sh.maxEB->setText(QString::asprintf("0x%02X", e.maxErrorBit));
        sh.maxEBC->setText(QString::asprintf("0x%02X", e.maxErrorBitCount));
        // appendPlainText starts a new paragraph itself, so a line end left in the text would add
        // a blank line.
        for (const std::string& l : e.memo) sh.memo->appendPlainText(QString::fromStdString(l).trimmed());
        PaintSheet(i);
        ShowChart(i);
    }
    // A table in the state replaces the shown one. An empty table in the state is drawn just when
    // nothing is held yet, so a table the operator loaded from a file survives the next Show.
    for (int t = 0; t < 2; ++t)
        if (!s.compareTables[t].empty() || compare_[t].empty()) ShowCompare(t, s.compareTables[t]);
}

// Keeps a copy of the values, so the caller's buffer may go away afterwards. Both tables are
// repainted, as a change in one can alter the marks in the other.
void EccInfoPage::ShowCompare(int table, std::span<const u8> values) {
    if (table < 0 || table > 1) return;
    compare_[table].assign(values.begin(), values.end());
    Fill(compareTables[table], results::BlockGrid(values, 0));
    PaintCompare();
}

// Colours from the texts in the cells, so Fill must have run for this sheet. Row 0 and column 0
// hold labels and are skipped, and a text that is no number counts as 0.
void EccInfoPage::PaintSheet(int s) {
    QTableWidget* g = sheets[s].grid;
    const u8 th = AP_RDT_Param.ErrorBit_TH;
    for (int r = 1; r < g->rowCount(); ++r)
        for (int c = 1; c < 17; ++c)
            if (QTableWidgetItem* item = g->item(r, c))
                Look(item, results::EccCellLook(static_cast<u8>(item->text().toUInt()), th));
    QTableWidget* t = sheets[s].total;
    for (int r = 1; r < t->rowCount(); ++r)
        for (int c = 1; c < 17; ++c)
            if (QTableWidgetItem* item = t->item(r, c))
                Look(item, results::HistogramCellLook(item->text().toUInt()));
}

void EccInfoPage::PaintCompare() {
    // Read afresh on each repaint. When the text cannot be parsed there is no tolerance, and the
    // cells turn plain instead of keeping old marks.
    const std::optional<u8> tolerance = results::ParseLevel(DiffVR_LE->text().toStdString());
    QTableWidget* a = compareTables[0];
    QTableWidget* b = compareTables[1];
    // The tables may differ in length. Past the end of the shorter one item() gives null, its ok
    // flag stays false and the other table's cell is left plain.
    const int rows = std::max(a->rowCount(), b->rowCount());
    for (int r = 1; r < rows; ++r)
        for (int c = 1; c < 17; ++c) {
            QTableWidgetItem* x = a->item(r, c);
            QTableWidgetItem* y = b->item(r, c);
            bool ok1 = false, ok2 = false;
            const uint va = x ? x->text().toUInt(&ok1) : 0, vb = y ? y->text().toUInt(&ok2) : 0;
            // A cell without a number (a table not loaded yet, an unreadable tolerance) stays plain.
            const bool red = tolerance && ok1 && ok2 && va < 256 && vb < 256 &&
                             results::CompareDiffers(static_cast<u8>(va), static_cast<u8>(vb), *tolerance);
            // Both cells are set in either case, so a mark from an earlier, narrower tolerance is
            // taken off again.
            for (QTableWidgetItem* item : {x, y})
                if (item) Look(item, red ? CellLook::Alarm : CellLook::Plain);
        }
}

void EccInfoPage::ShowChart(int s) {
    // A step outline of the histogram, filled down to zero: one column per error-bit count.
    // The area series does not own its line series: the line is its child.
    auto* area = new QAreaSeries;
    auto* upper = new QLineSeries(area);
    u32 most = 0;
    // Two points per value make a flat step one unit wide. Counts of 5 at v = 0 and 2 at v = 1
    // give (0,5), (1,5), (1,2), (2,2), so the drop at 1 is vertical; the last point lies at x =
    // 256.
    for (int v = 0; v < 256; ++v) {
        const u16 n = histograms_[s][v];
        upper->append(v, n);
        upper->append(v + 1, n);
        most = std::max<u32>(most, n);
    }
    area->setUpperSeries(upper);
    area->setColor(QColor(0x30, 0x60, 0xB0));
    area->setBorderColor(QColor(0x30, 0x60, 0xB0));
    auto* chart = new QChart;
    chart->addSeries(area);
    chart->setTitle("Blocks per error-bit count");
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    auto* x = new QValueAxis;
    x->setRange(0, 256);
    // Nine ticks over 0 to 256 put a label at each multiple of 32.
    x->setTickCount(9);
    x->setLabelFormat("%d");
    x->setTitleText("error bits");
    // The series and the axis must both belong to the chart before attachAxis can join them, so
    // the order of these calls matters.
    chart->addAxis(x, Qt::AlignBottom);
    area->attachAxis(x);
    auto* y = new QValueAxis;
    // A histogram of zeros would give the range 0 to 0; the lower limit of 1 keeps the axis
    // usable.
    y->setRange(0, std::max<u32>(most, 1));
    y->setLabelFormat("%d");
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(y);
    // The view takes ownership of the new chart and hands the old one back to the caller. The old
    // one is deleted after the swap, so the view never holds a deleted chart, and repeated Show
    // calls do not pile charts up.
    QChart* old = sheets[s].chart->chart();
    sheets[s].chart->setChart(chart);
    delete old;
}

// Answers one level query with a line in the sheet's memo. It counts from the stored histogram,
// not from the cells, and earlier answers stay above the new one until Show clears them.
void EccInfoPage::LevelClicked(int s, int kind) {
    Sheet& sh = sheets[s];
    QLineEdit* edit = kind == 0 ? sh.greater : kind == 1 ? sh.less : sh.equal;
    const std::optional<u8> t = results::ParseLevel(edit->text().toStdString());
    if (!t) {
        platform::prompt().Message("'" + edit->text().toStdString() + "' is not a level from 0 to 255",
                                   "ECC Info.");
        return;
    }
    // The cast needs LevelKind to number its values in the order of the buttons: greater, less,
    // equal.
    const std::string line =
        results::LevelLine(static_cast<results::LevelKind>(kind), *t, histograms_[s], dieBlocks_);
    sh.memo->appendPlainText(QString::fromStdString(line).trimmed());
}

void EccInfoPage::ReflashClicked() {
    const std::optional<u8> th = results::ParseLevel(ErrorBitTh_Edit1->text().toStdString());
    if (!th) {
        platform::prompt().Message(
            "'" + ErrorBitTh_Edit1->text().toStdString() + "' is not a level from 0 to 255", "ECC Info.");
        return;
    }
    // Stored in the shared parameters, so the next Show puts the same value into the edit and
    // paints with it. Sheets hidden now are not repainted here; Show paints them when they become
    // visible.
    AP_RDT_Param.ErrorBit_TH = *th;
    for (int s = 0; s < results::kEccSheets; ++s)
        if (isTabVisible(s)) PaintSheet(s);
}

void EccInfoPage::LoadCompare(int table) {
    if (!chooseCompareFile) return;
    const std::string path = chooseCompareFile();
    if (path.empty()) return;
    DebugLogPrint(table == 0 ? "sCompareTable1 = %s \n " : "sCompareTable2 = %s \n ", path.c_str());
    fileNames[table]->setText(QFileInfo(QString::fromStdString(path)).fileName());
    const std::optional<std::vector<u8>> bytes =
        results::LoadCompareTable(path, results::CompareBlockCount());
    // Without bytes the grid and the stored values stay as they were; with them ShowCompare fills
    // this table and marks both anew.
    if (bytes) ShowCompare(table, *bytes);
}
