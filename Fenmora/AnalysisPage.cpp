/*
 * Builds the analysis page's controls in code and passes their clicks to the AnalysisForm model
 * and the results library. The constructor creates and wires everything; the check box then
 * decides whether the tabs can be used, and the tabs' two buttons write die-information files and
 * a workbook. The click handlers do nothing until g_bFormReady is set. Jobs that get past their
 * first check report their end through dieInfoEnded or workbookEnded, failures included, so a
 * listener need not watch the controls.
 */
#include "Fenmora/AnalysisPage.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Fenmora/Controls.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/PatternForm.h"
#include "Fenmora/PortPanels.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// Gives the index of the first checked button, or -1 when none is. Callers below cast the result
// to u8, where -1 would turn into 255, so the constructor checks item 0 of each group.
int Checked(QRadioButton* const* items, int n) {
    for (int i = 0; i < n; ++i)
        if (items[i]->isChecked()) return i;
    return -1;
}

QTreeWidget* ListView(QWidget* parent, const char* name) {
    auto* v = new QTreeWidget(parent);
    v->setObjectName(name);
    v->setRootIsDecorated(false);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return v;
}

}  // namespace

// Reads w_.ui.pages[8], w_.ui.pages[9] and w_.dieMapPage directly, so the window must have made
// them before it constructs this object. The widgets belong to their Qt parents; the ui pointers
// only refer to them.
AnalysisPage::AnalysisPage(Main& window) : QObject(&window), w_(window) {
    // The sort-result cells fill the page's height: the page scrolls to the analysis controls below
    // them.
    auto* scroll = new QScrollArea(w_.ui.pages[8]);
    scroll->setObjectName("AnalysisScrollBox");
    // The page keeps its own size of 968 x 708 and the area scrolls over it. Its children sit at
    // fixed coordinates, the lowest being the tab control, which ends at 548 + 156 = 704; a
    // control placed lower needs a taller page.
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    page->setObjectName("AnalysisScrollArea");
    page->resize(968, 708);
    // The group box made elsewhere moves into the scrolled page, which owns it from here on.
    if (w_.ui.SortResult_GB) w_.ui.SortResult_GB->setParent(page);
    // The scroll area takes ownership of the page, which was made without a parent.
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(w_.ui.pages[8]);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    ui.En_AnalysisSort_CB = new QCheckBox("Enable Sorting Result Analysis", page);
    ui.En_AnalysisSort_CB->setObjectName("En_AnalysisSort_CB");
    ui.En_AnalysisSort_CB->setGeometry(8, 512, 260, 20);
    ui.DieGroup_GB = new QGroupBox("Die Group", page);
    ui.DieGroup_GB->setObjectName("DieGroup_GB");
    ui.DieGroup_GB->setGeometry(276, 496, 110, 48);
    ui.DieGroupSave_Btn = new QPushButton("Save", ui.DieGroup_GB);
    ui.DieGroupSave_Btn->setObjectName("DieGroupSave_Btn");
    ui.DieGroupSave_Btn->setGeometry(8, 18, 94, 24);
    ui.Analysis_PageControl = new QTabWidget(page);
    ui.Analysis_PageControl->setObjectName("Analysis_PageControl");
    ui.Analysis_PageControl->setGeometry(4, 548, 960, 156);
    // Stays disabled until En_AnalysisSort_CBClick gets a yes from the model.
    ui.Analysis_PageControl->setEnabled(false);

    auto* dieInfo = new QWidget;
    ui.Analysis_PageControl->addTab(dieInfo, "Get Die info");
    ui.MainBoardType__RG = new QGroupBox("Main Board Tyoe", dieInfo);
    ui.MainBoardType__RG->setObjectName("MainBoardType__RG");
    ui.MainBoardType__RG->setGeometry(8, 4, 150, 90);
    const char* boards[] = {"Sort Board", "PCB "};
    for (int i = 0; i < 2; ++i) {
        ui.mainBoardItems[i] = new QRadioButton(boards[i], ui.MainBoardType__RG);
        ui.mainBoardItems[i]->setGeometry(10, 22 + 24 * i, 130, 20);
    }
    // setChecked does not emit clicked, so this default reaches the button only; the model gets it
    // when the check box handler passes the checked index.
    ui.mainBoardItems[0]->setChecked(true);
    ui.DieInfoName__RG = new QGroupBox("Die Info File Name By", dieInfo);
    ui.DieInfoName__RG->setObjectName("DieInfoName__RG");
    ui.DieInfoName__RG->setGeometry(166, 4, 170, 90);
    const char* names[] = {"Assign Number", "Serial Number", "Both"};
    for (int i = 0; i < 3; ++i) {
        ui.dieInfoNameItems[i] = new QRadioButton(names[i], ui.DieInfoName__RG);
        ui.dieInfoNameItems[i]->setGeometry(10, 20 + 22 * i, 150, 20);
    }
    ui.dieInfoNameItems[0]->setChecked(true);
    ui.Get_SaveAllDieInfo_Btn = new QPushButton("Save All Device Die Info", dieInfo);
    ui.Get_SaveAllDieInfo_Btn->setObjectName("Get_SaveAllDieInfo_Btn");
    ui.Get_SaveAllDieInfo_Btn->setGeometry(348, 10, 190, 28);
    ui.ExcelFileName_LE = new LabeledEdit(dieInfo, "Excel File Name ", 100);
    ui.ExcelFileName_LE->setObjectName("ExcelFileName_LE");
    ui.ExcelFileName_LE->setGeometry(658, 12, 190, 24);
    ui.CreateAnalysisFile_Btn = new QPushButton("Create RDT Analysis Fail", dieInfo);
    ui.CreateAnalysisFile_Btn->setObjectName("CreateAnalysisFile_Btn");
    ui.CreateAnalysisFile_Btn->setGeometry(558, 48, 290, 28);
    ui.Get_easySR_CGauge = new QProgressBar(dieInfo);
    ui.Get_easySR_CGauge->setObjectName("Get_easySR_CGauge");
    ui.Get_easySR_CGauge->setGeometry(348, 96, 500, 18);
    ui.Get_easySR_CGauge->setRange(0, 100);
    ui.Get_easySR_CGauge->setValue(0);

    auto* data = new QWidget;
    ui.Analysis_PageControl->addTab(data, "Analysis Data");
    ui.Die_View = ListView(data, "Die_View");
    (new QVBoxLayout(data))->addWidget(ui.Die_View);
    auto* paths = new QWidget;
    ui.Analysis_PageControl->addTab(paths, "File Path");
    ui.Path_View = ListView(paths, "Path_View");
    ui.Path_View->setHeaderLabels({"NO.", "File Path"});
    ui.Path_View->setColumnWidth(0, 35);
    ui.Path_View->setColumnWidth(1, 900);
    (new QVBoxLayout(paths))->addWidget(ui.Path_View);
    ui.Analysis_PageControl->addTab(new QWidget, "TabSheet27");

    ui.RDTPatternBn = new QPushButton("Die Remap", w_.ui.pages[9]);
    ui.RDTPatternBn->setObjectName("RDTPatternBn");
    ui.RDTPatternBn->setGeometry(8, 8, 100, 26);
    // The dialog is a child of the main window, and it is also the context of the connection
    // below, which therefore ends with it.
    patternForm = new PatternForm(&w_);
    // The dialog's answer is read from the NAND index texts afterwards.
    connect(ui.RDTPatternBn, &QPushButton::clicked, patternForm, [this] { patternForm->open(); });

    // Bound to clicked, not toggled: code that sets the box does not run the handler, only a
    // user's click (or click()) does.
    connect(ui.En_AnalysisSort_CB, &QCheckBox::clicked, this, &AnalysisPage::En_AnalysisSort_CBClick);
    // The same Save as the die map's; the rewrite program leaves it unbound.
    if (CurrentProgramVariant() != ProgramVariant::Rewrite)
        connect(ui.DieGroupSave_Btn, &QPushButton::clicked, w_.dieMapPage,
                &DieMapPage::DieRemap_Save_BtnClick);
    // Within one group box the radio buttons exclude each other, and the new one is already
    // checked when clicked arrives. A click on "PCB " thus stores 1.
    for (QRadioButton* b : ui.mainBoardItems)
        connect(b, &QRadioButton::clicked, this, [this] {
            if (g_bFormReady) model_.ucMainBoardType = static_cast<u8>(Checked(ui.mainBoardItems, 2));
        });
    for (QRadioButton* b : ui.dieInfoNameItems)
        connect(b, &QRadioButton::clicked, this, [this] {
            if (g_bFormReady) model_.ucDieInfoNameBy = static_cast<u8>(Checked(ui.dieInfoNameItems, 3));
        });
    connect(ui.Get_SaveAllDieInfo_Btn, &QPushButton::clicked, this,
            &AnalysisPage::Get_SaveAllDieInfo_BtnClick);
    connect(ui.CreateAnalysisFile_Btn, &QPushButton::clicked, this,
            &AnalysisPage::CreateAnalysisFile_BtnClick);
    // A cancelled dialog returns an empty string, which CreateAnalysisFile_BtnClick takes as
    // giving up. The dialog starts in the program's folder.
    chooseBinFile = [this] {
        return QFileDialog::getOpenFileName(
            &w_, QString(), QString::fromStdString(platform::ProgramFolder().string()), "BIN file(*.bin)");
    };
}

void AnalysisPage::En_AnalysisSort_CBClick() {
    if (!g_bFormReady) return;
    // The tabs and the port panels follow the model's answer rather than the box's own state, so
    // the model can refuse the switch.
    const bool on =
        model_.En_AnalysisSort_CBClick(ui.En_AnalysisSort_CB->isChecked(), Checked(ui.mainBoardItems, 2),
                                       Checked(ui.dieInfoNameItems, 3), true);
    ui.Analysis_PageControl->setEnabled(on);
    // Set before UpdateDrawPanel, so that a redraw already finds the new state. The port panels
    // may not exist.
    if (w_.portPanels) w_.portPanels->analysisSortChecked = on;
    if (on) w_.UpdateDrawPanel();
}

void AnalysisPage::Get_SaveAllDieInfo_BtnClick() {
    // A refusal here ends the press without any dieInfoEnded.
    if (!model_.DieInfoAllowed(g_bFormReady != 0)) return;
    ui.Get_easySR_CGauge->setValue(0);
    // The return value only tells whether the job started; its files are reported through the
    // callback.
    const bool started = w_.sortResult().SaveAllDieInfo([this](const results::DieInfoOutcome& out) {
        // Full only when files were written: a press that wrote none has said why.
        ui.Get_easySR_CGauge->setValue(out.files.empty() ? 0 : 100);
        DebugLogPrint("Save All Device Die Info: %zu files\n", out.files.size());
        emit dieInfoEnded(static_cast<int>(out.files.size()));
    });
    // -1 marks a job that never started, as distinct from 0, a job that ran and wrote no file.
    if (!started) emit dieInfoEnded(-1);
}

void AnalysisPage::CreateAnalysisFile_BtnClick() {
    if (!g_bFormReady) return;
    // The window stays locked while the workbook is made, and is unlocked however it ends.
    w_.run().LockWindow(false);
    // The destructor unlocks on each return path below. It runs after the emit, so slots connected
    // directly to workbookEnded are called while the window is still locked.
    struct Unlock {
        Main& w;
        ~Unlock() { w.run().UnlockWindow(); }
    } unlock{w_};
    // An empty function counts as a cancelled choice; calling it would throw
    // std::bad_function_call.
    const QString chosen = chooseBinFile ? chooseBinFile() : QString();
    if (chosen.isEmpty()) {
        emit workbookEnded(false);
        return;
    }
    // Planning comes before any writing: it yields the input files and the target path, or an
    // error text when there is no usable target.
    const AnalysisForm::WorkbookPlan plan =
        model_.PlanWorkbook(chosen.toStdString(), ui.ExcelFileName_LE->text().trimmed().toStdString(),
                            platform::clock().LocalTime());
    // Done before the target is checked, so rows the model holds are listed even when the workbook
    // is then refused or the operator declines to replace a file.
    ShowPathRows();
    ui.Analysis_PageControl->setCurrentIndex(0);
    if (!plan.target.error.empty()) {
        ShowErrorBox(plan.target.error);
        emit workbookEnded(false);
        return;
    }
    const std::string path = plan.target.path.string();
    std::error_code ec;
    // The overload with ec does not throw; if the check itself fails it returns false and the
    // question is skipped. The prompt appears only for an existing file, and an answer other than
    // Yes leaves that file alone.
    if (std::filesystem::exists(plan.target.path, ec) &&
        platform::prompt().Message(path + " exists already. Replace it?", "Confirm",
                                   platform::PromptButtons::YesNo,
                                   platform::PromptIcon::Question) != platform::PromptAnswer::Yes) {
        emit workbookEnded(false);
        return;
    }
    // Runs on the window's thread and returns when done; an empty error text means success.
    const results::WorkbookOutcome out = results::ParsingAnalysisRawFile(plan.files, plan.target.path);
    if (!out.error.empty()) {
        ShowErrorBox(out.error);
        emit workbookEnded(false);
        return;
    }
    ShowMessage(results::WorkbookDoneMessage(plan.target.path, out));
    emit workbookEnded(true);
}

// Appends only the rows not yet in the view, which relies on the model adding rows at the end and
// leaving earlier ones unchanged. With 2 rows shown and 5 in the model, rows 2, 3 and 4 are added;
// with equal counts nothing happens.
void AnalysisPage::ShowPathRows() {
    for (int i = ui.Path_View->topLevelItemCount(); i < static_cast<int>(model_.pathRows.size()); ++i) {
        const auto& row = model_.pathRows[static_cast<size_t>(i)];
        // The constructor inserts the item into the tree, which then owns it.
        new QTreeWidgetItem(ui.Path_View, {QString::fromStdString(row[0]), QString::fromStdString(row[1])});
    }
}
