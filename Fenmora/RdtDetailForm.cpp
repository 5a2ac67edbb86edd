/*
 * Shows one port's test results in a tabbed dialog with a map of dies, reading them on a worker
 * thread. The pages are built once and register their widgets by name; Refresh copies the model's
 * texts, colours, lines and rows into them by those names. ShowFor resets the model, opens the
 * window and starts the read; RunOnWorker sets busy_, and the queued WorkEnded joins the worker,
 * clears busy_ and runs the follow-up. While busy_ is set the worker may be writing model_, so the
 * tabs are disabled and a close waits.
 */
#include "Fenmora/RdtDetailForm.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Fenmora/EccInfoPage.h"
#include "Fenmora/RdtDieCell.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/results/RdtDetailTools.h"
#include "KQLib/results/RdtPageSource.h"
#include "platform/Paths.h"

TRDTDetailForm::TRDTDetailForm(QWidget* parent) : QDialog(parent) {
    setObjectName("RDTDetailForm");
    setWindowTitle("Manual Setting");
    setModal(true);
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    resize(1190, 743);
    model_.programFolder = platform::ProgramFolder();
    BuildPages();
}

TRDTDetailForm::~TRDTDetailForm() = default;  // the worker ends first (it is the last member)

// The name is both the object name and the key Refresh looks up in the model's texts. It must be
// unique among the edits: a second edit of the same name would take the first one's place in
// edits_, and the first would never be filled again. The edit has no parent until a layout adopts
// it.
QLineEdit* TRDTDetailForm::Edit(const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setReadOnly(true);
    edits_[name] = e;
    return e;
}

QPlainTextEdit* TRDTDetailForm::Memo(const char* name) {
    auto* m = new QPlainTextEdit;
    m->setObjectName(name);
    m->setReadOnly(true);
    // Without wrapping, one line of the model stays one row on the screen, so columns lined up
    // with spaces keep their places.
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    memos_[name] = m;
    return m;
}

QTreeWidget* TRDTDetailForm::List(const char* name, const std::vector<const char*>& columns) {
    auto* l = new QTreeWidget;
    l->setObjectName(name);
    l->setRootIsDecorated(false);
    // Uniform heights let Qt measure one row instead of all of them, which matters for long block
    // lists. It holds only while every row is a single line of the same font.
    l->setUniformRowHeights(true);
    QStringList headers;
    for (const char* c : columns) headers << c;
    l->setHeaderLabels(headers);
    // A starting width only: Refresh fits the columns to their contents whenever the model has
    // rows for the list.
    l->header()->setDefaultSectionSize(62);
    lists_[name] = l;
    return l;
}

RdtLamp* TRDTDetailForm::Lamp(const char* name) {
    auto* l = new RdtLamp(nullptr);
    l->setObjectName(name);
    l->setFixedSize(24, 24);
    shapes_[name] = l;
    return l;
}

// Uses find rather than the index operator, which would add an empty entry for an unknown name and
// leave Refresh with a null lamp to colour. Unknown names give null.
RdtLamp* TRDTDetailForm::Shape(const std::string& name) const {
    const auto it = shapes_.find(name);
    return it == shapes_.end() ? nullptr : it->second;
}

namespace {

QGroupBox* Group(const char* name, const QString& caption) {
    auto* g = new QGroupBox(caption);
    g->setObjectName(name);
    return g;
}

}  // namespace

QWidget* TRDTDetailForm::BuildRdtBadPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* info = new QFormLayout;
    const std::pair<const char*, const char*> fields[] = {
        {"RDT_Result_View", "Result"},     {"SN_View", "SN"},
        {"Total_Time_View", "Total Time"}, {"SsdErrorCode", "Error Code"},
        {"RDTFW_Version_View", "RDT FW"},  {"ResultFilter_LE", "Result Filter"},
    };
    for (const auto& [name, caption] : fields) info->addRow(caption, Edit(name));
    // The drive's verdict: the worst colour of its dies (silver: a die without a result).
    info->addRow("RDT Bad", Lamp("RDT_Bad_Shape"));
    grid->addLayout(info, 0, 0);
    auto* setting = Group("RDTSetting_GB", "RDT Setting ");
    (new QVBoxLayout(setting))->addWidget(Memo("RDTSetting_Memo"));
    grid->addWidget(setting, 1, 0, 2, 1);
    auto* counts = Group("Error_Type_cnt_GB", "Error Type Count");
    auto* countForm = new QFormLayout(counts);
    const std::pair<const char*, const char*> counters[] = {
        {"ECC_Fail_Thd_View", "ECC Fail Thd"},
        {"ECC_Fail_View", "ECC Fail"},
        {"Pg_Fail_View", "Pg Fail"},
        {"Erase_Fail_View", "Erase Fail"},
        {"Empty_Page_Fail_View", "Empty Page Fail"},
        {"Not_Empty_Fail_View", "Not Empty Fail"},
        {"Data_Path_Fail_View", "Data Path Fail"},
        {"Pg_DMA_Timeout_View", "Pg DMA Timeout"},
        {"Read_NAND_Timeout_View", "Read NAND Timeout"},
        {"Read_DMA_Timeout_View", "Read DMA Timeout"},
        {"TtPro_Fail_View", "tProg Fail"},
        {"Total_Fail_View", "Total Fail"},
    };
    // The counts are short numbers: their edits leave the page's room to the lists.
    for (const auto& [name, caption] : counters) {
        QLineEdit* e = Edit(name);
        e->setMaximumWidth(90);
        countForm->addRow(caption, e);
    }
    grid->addWidget(counts, 0, 1, 2, 1);
    auto* drive = Group("BBperDrive_GB", "BB per Drive");
    auto* driveForm = new QFormLayout(drive);
    for (const auto& [name, caption] :
         {std::pair{"Drive_BB_LabE", "Bad Block"}, std::pair{"Drive_Program_LabE", "Program Fail"},
          std::pair{"Drive_Erase_LabE", "Erase Fail"}, std::pair{"RDT_BadCount_LE", "RDT Bad Count"}}) {
        QLineEdit* e = Edit(name);
        e->setMaximumWidth(120);
        driveForm->addRow(caption, e);
    }
    grid->addWidget(drive, 2, 1);
    auto* bb = Group("BBinfo_GB", "Bad Block Count");
    auto* bbLayout = new QVBoxLayout(bb);
    auto* kinds = new QHBoxLayout;
    auto* all = new QRadioButton("All Bad block Count");
    all->setObjectName("BBinfo_RG_0");
    all->setChecked(true);
    auto* factory = new QRadioButton("Factory Bad Count ");
    factory->setObjectName("BBinfo_RG_1");
    kinds->addWidget(all);
    kinds->addWidget(factory);
    bbLayout->addLayout(kinds);
    // "ALL Lun" and Lun0 .. Lun7 in two rows, so that each reads whole beside the table.
    auto* luns = new QGridLayout;
    auto* allLun = new QRadioButton("ALL Lun");
    allLun->setObjectName("BBinfo_AllLun_RB");
    allLun->setChecked(true);
    luns->addWidget(allLun, 0, 0);
    for (int lun = 0; lun < 8; ++lun) {
        auto* r = new QRadioButton(QString("Lun%1").arg(lun));
        r->setObjectName(QString("BBinfo_Lun%1_RB").arg(lun));
        // Lun0 to Lun3 fill row 0 and Lun4 to Lun7 row 1, from column 1 on, as column 0 holds "ALL
        // Lun". Lun5 lands in row 1, column 2.
        luns->addWidget(r, lun / 4, 1 + lun % 4);
    }
    bbLayout->addLayout(luns);
    bbLayout->addWidget(
        List("BB_infoView", {"CH/CE", "CE0", "CE1", "CE2", "CE3", "CE4", "CE5", "CE6", "CE7"}));
    grid->addWidget(bb, 0, 2, 2, 1);
    grid->addWidget(
        List("RDT_View", {"NO.", "BK", "CH", "LUN", "BLK Unit", "BLK(P0)", "BLK(P1)", "BLK(P2)", "BLK(P3)",
                          "Page", "Max ECC", "Error Type", "Action", "Time", "Loop", "R-Loop", "Thermal"}),
        3, 0, 1, 3);
    grid->setRowStretch(3, 2);
    return page;
}

QWidget* TRDTDetailForm::BuildBadBlockPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    // BLK(P0) to BLK(P3) have indexes 5 to 8 here and in RDT_View. Refresh colours these by index,
    // so a column put in before them must be followed there.
    const std::vector<const char*> columns = {"NO.",     "BK",      "CH",      "LUN",    "BLK Unit",
                                              "BLK(P0)", "BLK(P1)", "BLK(P2)", "BLK(P3)"};
    auto* factory = Group("Factory_GB", "Factory Bad Block");
    (new QVBoxLayout(factory))->addWidget(List("Factory_View", columns));
    auto* allBad = Group("ALLBB_GB", "All Bad Block");
    (new QVBoxLayout(allBad))->addWidget(List("ALLBB_View", columns));
    layout->addWidget(factory, 0, 0);
    layout->addWidget(allBad, 0, 1);
    auto* result = Group("TestResult_GB", "Test Result");
    (new QVBoxLayout(result))->addWidget(Memo("TestResult_Memo"));
    layout->addWidget(result, 1, 0, 1, 2);
    layout->setRowStretch(0, 3);
    layout->setRowStretch(1, 1);
    return page;
}

QWidget* TRDTDetailForm::BuildSortingResultPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    auto* lunGroup = Group("Multi_LUN_GB", "Multi LUN");
    auto* lunRow = new QHBoxLayout(lunGroup);
    for (int lun = 0; lun < 8; ++lun) {
        // Captions and object names count from 1, the model and lunPanels_ from 0: a click on
        // "LUN3", named Die3_Panel, hands 2 to DiePanelClick.
        auto* p = new RdtLunPanel(QString("LUN%1").arg(lun + 1), lunGroup, [this, lun] {
            if (busy_) return;
            model_.dieMap.DiePanelClick(lun);
            RefreshDieMap();
        });
        p->setObjectName(QString("Die%1_Panel").arg(lun + 1));
        lunPanels_[static_cast<size_t>(lun)] = p;
        // Widgets entered in shown_ are shown or hidden by Refresh, which asks the model about
        // each under this name.
        shown_[p->objectName().toStdString()] = p;
        lunRow->addWidget(p);
    }
    shown_["Multi_LUN_GB"] = lunGroup;
    layout->addWidget(lunGroup, 0, 0);
    auto* total = Group("SR_Total_GB", "Total Status");
    auto* totalRow = new QHBoxLayout(total);
    totalRow->addWidget(Lamp("SR_Total_Shape"));
    auto* totalView = new QLabel;
    totalView->setObjectName("SR_Total_View");
    totalRow->addWidget(totalView);
    labels_["SR_Total_View"] = totalView;
    layout->addWidget(total, 0, 1);
    auto* note = Group("SR_Note_GB", "Log Description");
    auto* noteRow = new QHBoxLayout(note);
    auto* noteText = new QLabel(
        "TBB: total bad blocks  EF: erase fails  PF: program fails  ECC: read fails  "
        "FBB: factory bad  P0-P3: bad blocks per plane");
    noteText->setObjectName("SR_Note_Label");
    noteRow->addWidget(noteText);
    layout->addWidget(note, 0, 2);
    layout->setColumnStretch(2, 1);

    // The map: cells at fixed places on a canvas (their places are what the swap tests).
    auto* mapArea = new QScrollArea;
    mapArea->setObjectName("All_ScrollBox");
    DieMapCanvas = new QWidget;
    DieMapCanvas->setObjectName("SR_DieMap_Canvas");
    // The canvas has no layout, so its children give it no size of its own. This minimum, eight
    // cell pitches across and four down plus a margin, is what makes the scroll area offer scroll
    // bars when the window is smaller.
    DieMapCanvas->setMinimumSize(10 + 8 * forms::kCellPitchX, 6 + 4 * forms::kCellPitchY);
    mapArea->setWidget(DieMapCanvas);
    mapArea->setWidgetResizable(true);
    layout->addWidget(mapArea, 1, 0, 1, 3);
    layout->setRowStretch(1, 1);
    SR_Title_Panel = new QLabel(DieMapCanvas);
    SR_Title_Panel->setObjectName("SR_Title_Panel");
    SR_Title_Panel->setFrameShape(QFrame::Panel);
    SR_Title_Panel->setGeometry(3, 85, 1147, 24);
    rdtview::SetBackground(SR_Title_Panel, 0xE1FFFF);
    shown_["SR_Title_Panel"] = SR_Title_Panel;
    labels_["SR_Title_Panel"] = SR_Title_Panel;
    // Gets no geometry here: Refresh places it from the model's detailMemoBounds each time.
    SR_Detail_Memo = new QPlainTextEdit(DieMapCanvas);
    SR_Detail_Memo->setObjectName("SR_Detail_Memo");
    SR_Detail_Memo->setReadOnly(true);
    SR_Detail_Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memos_["SR_Detail_Memo"] = SR_Detail_Memo;
    shown_["SR_Detail_Memo"] = SR_Detail_Memo;
    SR_Return_Btn = new QPushButton("Return ", DieMapCanvas);
    SR_Return_Btn->setObjectName("SR_Return_Btn");
    // Lies on the right end of the title strip: both end at x = 1150 (3 + 1147 and 1070 + 80) and
    // share the same top and height. It must therefore stay above the strip in the stacking order,
    // which RebuildCells sees to.
    SR_Return_Btn->setGeometry(1070, 85, 80, 24);
    connect(SR_Return_Btn, &QPushButton::clicked, this, [this] {
        model_.SR_Return_BtnClick();
        Refresh();
    });
    return page;
}

QWidget* TRDTDetailForm::BuildEccPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    eccPage_ = new EccInfoPage(page);
    layout->addWidget(eccPage_);
    return page;
}

QWidget* TRDTDetailForm::BuildFlashIdPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    layout->addWidget(List("FlashID_View", {"No.", "CH", "Bank(Lun)", "Mark Code", "Device Code", "ID 2nd",
                                            "ID 3rd", "ID 4th", "ID 5th", "ID 6th"}),
                      0, 0, 2, 1);
    auto* rrt = Memo("RRT_Memo");
    shown_["RRT_Memo"] = rrt;
    layout->addWidget(rrt, 0, 1);
    auto* uart = Group("GetUartLog_GP", "Get Uart Log");
    auto* uartRow = new QHBoxLayout(uart);
    for (const auto& [name, caption] :
         {std::pair{"UartLog_CH", "CH"}, std::pair{"UartLog_BK", "BK"}, std::pair{"UartLog_BLK", "BLK"}}) {
        uartRow->addWidget(new QLabel(caption));
        QLineEdit* e = Edit(name);
        // Edit makes its fields read-only; these three are typed in by the operator and read back
        // by GetUartLogClick.
        e->setReadOnly(false);
        uartRow->addWidget(e);
    }
    auto* get = new QPushButton("Get");
    get->setObjectName("GetUartLog_btn");
    connect(get, &QPushButton::clicked, this, &TRDTDetailForm::GetUartLogClick);
    uartRow->addWidget(get);
    shown_["GetUartLog_GP"] = uart;
    layout->addWidget(uart, 1, 1);
    auto* dieInfo = Group("DieInfo_GB", "Die Info");
    (new QVBoxLayout(dieInfo))->addWidget(Memo("Die_info_Memo"));
    layout->addWidget(dieInfo, 2, 0, 1, 2);
    layout->setColumnStretch(0, 3);
    layout->setColumnStretch(1, 2);
    return page;
}

void TRDTDetailForm::BuildPages() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    SR_ScrollBox = new QScrollArea(this);
    SR_ScrollBox->setObjectName("SR_ScrollBox");
    SR_ScrollBox->setWidgetResizable(true);
    outer->addWidget(SR_ScrollBox);
    RDTResultPCtrl = new QTabWidget;
    RDTResultPCtrl->setObjectName("RDTResultPCtrl");
    SR_ScrollBox->setWidget(RDTResultPCtrl);
    // The order here must follow forms::kRdtPages, since the loop below names page i after entry i
    // and Refresh uses the same index to show or hide its tab.
    const std::pair<QWidget*, const char*> pages[] = {
        {BuildRdtBadPage(), "RDT Bad"},
        {BuildBadBlockPage(), "Bad Block Info"},
        {BuildSortingResultPage(), "Sorting Result"},
        {BuildEccPage(), "ECC Info."},
        {BuildFlashIdPage(), "Flash ID"},
        {new QWidget, "Unuse1"},
        {new QWidget, "Unuse2"},
        {new QWidget, "Unuse3"},
        {new QWidget, "Unuse4"},
    };
    for (size_t i = 0; i < std::size(pages); ++i) {
        pages[i].first->setObjectName(forms::kRdtPages[i]);
        pages_[forms::kRdtPages[i]] = pages[i].first;
        RDTResultPCtrl->addTab(pages[i].first, pages[i].second);
    }
    // "Unuse1" keeps the two temperatures the settings view writes.
    auto* unuse = new QFormLayout(pages_["RDTDetail_TabSheet"]);
    unuse->addRow("Thermal", Edit("Current_thermal"));
    unuse->addRow("TSAD", Edit("OpenCard_TSAD"));
    // Connected after the tabs are added, because the first addTab already changes the current tab
    // and would call the handler during building.
    connect(RDTResultPCtrl, &QTabWidget::currentChanged, this, &TRDTDetailForm::RDTResultPCtrlChange);
    // Queued, so that WorkEnded runs on the window's thread. Called directly from the worker, it
    // would make the thread join itself.
    connect(this, &TRDTDetailForm::workEnded, this, &TRDTDetailForm::WorkEnded, Qt::QueuedConnection);
}

// Builds the object name from the two numbers, such as SR_Die_GB_C1B0 for channel 1 and bank 0,
// and searches the cells for it. Gives null when no cell has that name, as after the window has
// closed and cells_ is empty.
RdtDieCellWidget* TRDTDetailForm::Cell(int channel, int bank) const {
    const QString name = QString("SR_Die_GB_C%1B%2").arg(channel).arg(bank);
    for (RdtDieCellWidget* c : cells_)
        if (c->objectName() == name) return c;
    return nullptr;
}

void TRDTDetailForm::FitTo(int screenWidth, int screenHeight, int mainLeft, int mainTop) {
    const forms::RdtWindowGeometry g = forms::FitToScreen(screenWidth, screenHeight, mainLeft, mainTop);
    resize(g.width, g.height);
    // A window that fits keeps its place and leaves the scroll area to the layout; only a shrunk
    // one is moved and gets a fixed scroll area.
    if (g.shrunk) {
        move(g.left, g.top);
        SR_ScrollBox->setFixedSize(g.scrollWidth, g.scrollHeight);
    }
}

// Runs work on the worker and done later on the window's thread. Callers check busy_ first, as
// there is one worker and one pendingDone_. The work must not touch widgets; what it writes may be
// read in done.
void TRDTDetailForm::RunOnWorker(std::function<void()> work, std::function<void()> done) {
    // Set before the thread starts, so no handler can reach the model between the start of the
    // work and its end.
    busy_ = true;
    RDTResultPCtrl->setEnabled(false);
    if (worker_.joinable()) worker_.join();
    pendingDone_ = std::move(done);
    // The worker ends with a signal, queued to the window's thread: the window then joins it, and
    // only after that reads what it wrote.
    worker_ = std::jthread([this, work = std::move(work)] {
        work();
        emit workEnded();
    });
}

void TRDTDetailForm::WorkEnded() {
    // The signal is sent from inside the thread, which may still be finishing; the join makes its
    // writes visible here and leaves worker_ free for the next run.
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    RDTResultPCtrl->setEnabled(true);
    // Moved out before the call, so that a follow-up which starts new work can set pendingDone_
    // without destroying the function that is running.
    std::function<void()> done = std::move(pendingDone_);
    pendingDone_ = nullptr;
    if (done) done();
    // A close asked for during the work is carried out now, after the follow-up. busy_ is already
    // false, so this time closeEvent lets it through.
    if (closeRequested_) {
        closeRequested_ = false;
        close();
    }
}

void TRDTDetailForm::ShowFor(u8 port) {
    if (busy_) return;
    {
        // With the signals on, going back to the model's page could enter RDTResultPCtrlChange
        // while busy_ is still false and start a flash ID read before the drive read.
        const QSignalBlocker block(RDTResultPCtrl);
        model_.Reset(port);
        // Must follow Reset, which settles the model's cells, and come before Refresh, which pairs
        // widgets and model cells by index.
        RebuildCells();
        Refresh();
        RDTResultPCtrl->setCurrentIndex(model_.currentPage);
    }
    // Unlike exec, open returns at once, so the window stands with its reset values while the read
    // below runs.
    open();
    RunOnWorker(
        [this, port] {
            // The source is made, used and destroyed on the worker, so the window never waits for
            // the drive.
            auto src = results::DrivePageSource(port);
            model_.ReadDrive(*src);
        },
        [this] { ShowEnded(); });
}

void TRDTDetailForm::ShowEnded() {
    Refresh();
    // The ECC page is not in the name maps, so Refresh does not reach it and it is handed the
    // state itself.
    eccPage_->Show(model_.state, results::CompareBlockCount());
    ShowMessages();
    emit showEnded();
}

// Reacts only to the Flash ID page, whose data ShowFor does not ask for. Each switch to that tab
// starts the read again. The busy_ test comes first, since a tab change during a run must not
// start a second one.
void TRDTDetailForm::RDTResultPCtrlChange(int index) {
    if (busy_ || index < 0 || RDTResultPCtrl->widget(index) != pages_["FlashID_TabSheet"]) return;
    savedCaption_ = model_.caption;
    setWindowTitle("Waiting...!");
    // Tabs 0 to 3 are the pages ahead of Flash ID. They are hidden for the time of the read, and
    // the Refresh in FlashIdsEnded shows again those the model allows.
    for (int i = 0; i < 4; ++i) RDTResultPCtrl->setTabVisible(i, false);
    const u8 port = static_cast<u8>(model_.state.port);
    RunOnWorker(
        [this, port] {
            auto src = results::DrivePageSource(port);
            model_.ReadFlashIds(*src);
        },
        [this] { FlashIdsEnded(); });
}

void TRDTDetailForm::FlashIdsEnded() {
    // Whatever the read left as caption gives way to the one from before it, and Refresh then
    // writes that over "Waiting...!".
    model_.caption = savedCaption_;
    Refresh();
    emit flashIdsEnded();
}

void TRDTDetailForm::RebuildCells() {
    // The old widgets go first, so that cells_ holds exactly one widget for each cell of the
    // model, in the model's order, as RefreshDieMap needs.
    for (RdtDieCellWidget* c : cells_) delete c;
    cells_.clear();
    // The hooks pass each mouse step to the model and then redraw from it, so the model alone
    // decides where a drag leads. They redraw only the map, since a full Refresh would refill
    // every list at each mouse move.
    RdtDieCellWidget::MouseHooks hooks;
    hooks.down = [this](int tag, QPoint p) {
        if (busy_) return;
        model_.dieMap.MouseDown(tag, p.x(), p.y());
        RefreshDieMap();
    };
    hooks.move = [this](int tag, QPoint p) {
        if (busy_) return;
        model_.dieMap.MouseMove(tag, p.x(), p.y());
        RefreshDieMap();
    };
    hooks.up = [this](int tag) {
        if (busy_) return;
        model_.dieMap.MouseUp(tag);
        RefreshDieMap();
    };
    for (const forms::DieCell& c : model_.dieMap.Cells()) {
        auto* w = new RdtDieCellWidget(
            c, DieMapCanvas, [this](const std::string& name) { CellAction(name); }, hooks);
        // A child created under a parent that is already visible stays hidden until it is shown.
        w->show();
        cells_.push_back(w);
    }
    // New children are stacked on top, so the cells just made would cover the log. The order
    // counts: the button comes last because it lies on the title strip.
    SR_Detail_Memo->raise();
    SR_Title_Panel->raise();
    SR_Return_Btn->raise();
}

void TRDTDetailForm::CellAction(const std::string& controlName) {
    if (busy_) return;
    model_.CellClick(controlName);
    // A full Refresh, unlike the mouse hooks, because a click on a cell's control may also change
    // texts, the log and which widgets show.
    Refresh();
    ShowMessages();
}

void TRDTDetailForm::RefreshDieMap() {
    const auto& model = model_.dieMap.Cells();
    // Stops at the shorter of the two lists, so it does nothing for the cells once reject has
    // emptied cells_.
    for (size_t i = 0; i < model.size() && i < cells_.size(); ++i) cells_[i]->Show(model[i]);
    for (int lun = 0; lun < 8; ++lun)
        rdtview::SetBackground(lunPanels_[static_cast<size_t>(lun)], model_.dieMap.LunPanelColour(lun));
}

// Every widget is written, not only changed ones: a name the model has no entry for is blanked, so
// nothing from an earlier port stays on the screen. Runs on the window's thread and only when no
// worker is writing the model.
void TRDTDetailForm::Refresh() {
    const results::RdtDetailState& s = model_.state;
    setWindowTitle(rdtview::Q(model_.caption));
    for (auto& [name, e] : edits_) {
        const auto it = s.texts.find(name);
        e->setText(it == s.texts.end() ? QString() : rdtview::Q(it->second));
    }
    for (auto& [name, l] : labels_) {
        const auto it = s.texts.find(name);
        l->setText(it == s.texts.end() ? QString() : rdtview::Q(it->second));
    }
    // A shape no reader painted keeps the silver of the reset.
    for (auto& [name, shape] : shapes_) {
        const auto it = s.colours.find(name);
        shape->SetColour(it == s.colours.end() ? forms::clSilver : it->second);
    }
    for (auto& [name, m] : memos_) {
        const auto it = s.lines.find(name);
        QString text;
        if (it != s.lines.end())
            for (const std::string& line : it->second) {
                // Line ends and trailing blanks are cut before one newline is added, so "PASS
                // \r\n" shows as "PASS" without an extra empty row. A line that is empty stays as
                // an empty row.
                std::string shown = line;
                while (!shown.empty() &&
                       (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' '))
                    shown.pop_back();
                text += rdtview::Q(shown) + "\n";
            }
        m->setPlainText(text);
    }
    for (auto& [name, list] : lists_) {
        // Clears before looking for rows, so a list the model has none for ends up empty. The
        // clear also deletes the old items, which the list owns.
        list->clear();
        const auto it = s.rows.find(name);
        if (it == s.rows.end()) continue;
        QList<QTreeWidgetItem*> items;
        for (const auto& row : it->second) {
            QStringList cols;
            for (const std::string& c : row) cols << rdtview::Q(c);
            auto* item = new QTreeWidgetItem(cols);
            // The blocks of the planes stand out in the bad-block lists.
            if (name == "ALLBB_View" || name == "Factory_View" || name == "RDT_View")
                for (int col = 5; col <= 8; ++col) item->setForeground(col, Qt::red);
            items << item;
        }
        // Added in one call, which costs the view far less than inserting the rows one at a time.
        list->addTopLevelItems(items);
        // Every column as wide as its widest text ("PROGRAM ...", "CE7"), so none is cut.
        for (int col = 0; col < list->columnCount(); ++col) list->resizeColumnToContents(col);
    }
    for (auto& [name, w] : shown_) w->setVisible(model_.Visible(name));
    for (size_t i = 0; i < forms::kRdtPages.size(); ++i)
        RDTResultPCtrl->setTabVisible(static_cast<int>(i), model_.Visible(forms::kRdtPages[i]));
    // "Return " belongs to the sorting log: it stands with it.
    SR_Return_Btn->setVisible(model_.Visible("SR_Detail_Memo"));
    const auto& b = model_.detailMemoBounds;
    SR_Detail_Memo->setGeometry(b.left, b.top, b.width, b.height);
    RefreshDieMap();
}

void TRDTDetailForm::ShowMessages() {
    // Both lists are taken out of the model before the first box, so a ShowMessages entered while
    // a box stands finds nothing to show twice.
    const std::vector<std::string> messages = std::move(model_.messages);
    const std::vector<std::string> notes = std::move(model_.notes);
    model_.messages.clear();
    model_.notes.clear();
    for (const std::string& m : messages) ShowErrorBox(m);
    // Advice on what was read, not an error of the tool.
    for (const std::string& n : notes) ShowNote(n);
}

void TRDTDetailForm::closeEvent(QCloseEvent* e) {
    // The drive is still being read: the window closes once that has ended. Otherwise the
    // dialog's close runs reject(), and with it the close handler, once.
    if (busy_) {
        closeRequested_ = true;
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Escape comes here without a closeEvent, so the busy_ test is needed in both. During a run it
// only notes the wish, and WorkEnded closes the window later.
void TRDTDetailForm::reject() {
    if (busy_) {
        closeRequested_ = true;
        return;
    }
    // Reached only with no worker running, so the model can be closed without a read still writing
    // to it.
    model_.FormClose();
    for (RdtDieCellWidget* c : cells_) delete c;
    cells_.clear();
    QDialog::reject();
}

// Reads the three typed numbers and fetches the log on the worker. All the work needs is copied
// beforehand, so it touches neither the widgets nor the model.
void TRDTDetailForm::GetUartLogClick() {
    if (busy_) return;
    const auto number = [this](const char* name) {
        bool ok = false;
        const long v = edits_.count(name) ? edits_[name]->text().trimmed().toLong(&ok) : 0;
        // Text that is not a whole decimal number becomes -1: " 12 " gives 12, while an empty
        // field or "0x10" gives -1. The request is sent on with that value.
        return ok ? v : -1;
    };
    const results::UartLogRequest at{number("UartLog_CH"), number("UartLog_BK"), number("UartLog_BLK")};
    const u8 port = static_cast<u8>(model_.state.port);
    const std::string base = model_.state.folders.uartLog;
    // Shared by both functions: the worker fills it, and the follow-up reads it after the join. It
    // lives until the last of the two is gone.
    auto outcome = std::make_shared<results::UartLogOutcome>();
    // No Refresh follows, because the three typed fields are in edits_ too and would be
    // overwritten from the model's texts.
    RunOnWorker([port, at, base, outcome] { *outcome = results::GetUartLog(port, at, base); },
                [outcome] {
                    if (!outcome->message.empty()) ShowMessage(outcome->message);
                });
}
