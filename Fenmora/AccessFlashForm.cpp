/*
 * Turns the entries of a tabbed dialog into raw flash commands for one port and shows what comes
 * back. A click handler reads the widgets on the window's thread, copies them into a request and
 * hands the drive work to Run, which disables the buttons and passes the work to runCommand. The
 * work touches no widgets; it posts its result back to the dialog, where grids, lamps and memos
 * are filled. Grids 0 to 3 belong to the read channels, 4 to the write tab and 5 to the erase tab.
 * The port must be set before FormShow, which puts it in the caption.
 */
#include "Fenmora/AccessFlashForm.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include "Fenmora/Controls.h"
#include "Fenmora/HexGridModel.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "platform/Paths.h"

namespace {

// Adds the buttons in the order of the items, and RadioIndex later counts them in that same order.
// The handlers give the positions a meaning, so reordering a list changes what is sent to the
// drive.
QGroupBox* RadioGroup(QWidget* parent, const char* name, const char* caption,
                      const std::vector<const char*>& items, int checked) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    auto* l = new QVBoxLayout(box);
    for (size_t i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], box);
        b->setChecked(static_cast<int>(i) == checked);
        l->addWidget(b);
    }
    return box;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption, bool checked) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setChecked(checked);
    return c;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

LabeledEdit* Edit(QWidget* parent, const char* name, const char* caption, const char* text = "") {
    auto* e = new LabeledEdit(parent, caption, 80, LabeledEdit::LabelPosition::Above);
    e->setObjectName(name);
    e->setText(text);
    e->setFixedWidth(110);
    return e;
}

// Edits with their labels above them need room: each sits in a box of its own height.
QWidget* EditRow(QWidget* parent, const std::vector<LabeledEdit*>& edits) {
    // Edits and labels both move into the row, so that they share its coordinates. The edits start
    // at y 20, which leaves the space above for the labels, and end at 42 of the 46 pixels. The
    // step of 124 is the width of 110 plus a gap of 14: four edits ask for 496 pixels.
    auto* row = new QWidget(parent);
    row->setFixedHeight(46);
    int x = 0;
    for (LabeledEdit* e : edits) {
        e->setParent(row);
        e->label()->setParent(row);
        e->setGeometry(x, 20, 110, 22);
        x += 124;
    }
    row->setMinimumWidth(x);
    return row;
}

QLabel* LampLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFixedSize(18, 18);
    return l;
}

// Index 0 to 3 names a channel grid, 4 the write grid and anything else the erase grid. The view
// does not own its model; the dialog does.
QTableView* GridView(QWidget* parent, HexGridModel* model, int index) {
    auto* v = new QTableView(parent);
    v->setObjectName(index < 4 ? QString("CH%1_StringGrid").arg(index)
                               : QString(index == 4 ? "Write_StringGrid" : "Erase_StringGrid"));
    // Set before the columns are sized, because resizeSection has no column 0 to act on until a
    // model is there.
    v->setModel(model);
    v->verticalHeader()->hide();
    // The style's own minimum width may be larger than 22 pixels, so it is lowered before the
    // narrow default is set.
    v->horizontalHeader()->setMinimumSectionSize(10);
    v->horizontalHeader()->setDefaultSectionSize(22);
    v->horizontalHeader()->resizeSection(0, 80);
    v->verticalHeader()->setDefaultSectionSize(18);
    QFont f = v->font();
    f.setPixelSize(11);
    v->setFont(f);
    return v;
}

}  // namespace

// Relies on findChildren returning the buttons in the order they were created. Callers that need
// an index wrap the result in std::max(0, ...), so a group with nothing checked counts as its
// first item.
int RadioIndex(QGroupBox* group) {
    const auto buttons = group->findChildren<QRadioButton*>();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) return i;
    return -1;
}

// Builds the pages first, without a parent, then adds them as tabs, adapts the form to the program
// variant and connects the buttons last.
AccessFlashForm::AccessFlashForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AccessFlashForm");
    setWindowTitle("Read/Write/Erase Flash");
    setFixedSize(894, 849);
    AccessFlash_PageControl = new QTabWidget(this);
    AccessFlash_PageControl->setObjectName("AccessFlash_PageControl");
    auto* top = new QVBoxLayout(this);
    top->addWidget(AccessFlash_PageControl);
    // The models are children of the dialog and live as long as it does. Grids 1 to 3 are built
    // with 8, the grids 0, 4 and 5 with 6.
    for (int i = 0; i < 6; ++i)
        grids[static_cast<size_t>(i)] = new HexGridModel(i >= 1 && i <= 3 ? 8 : 6, this);

    // "Read page"
    auto* read = new QWidget;
    ReadBank_LabEdit = Edit(read, "ReadBank_LabEdit", "Bank");
    ReadBlock_LabEdit = Edit(read, "ReadBlock_LabEdit", "Block");
    ReadPage_LabEdit = Edit(read, "ReadPage_LabEdit", "Page");
    RetryIndex_LE = Edit(read, "RetryIndex_LE", "Retry Index", "0x0");
    // "ALL" must stay at position 4: Read_BtnClick turns exactly that index into channel -1. The
    // other positions are the channel numbers themselves.
    Channel_RG = RadioGroup(read, "Channel_RG", "Channel", {"CH0", "CH1", "CH2", "CH3", "ALL"}, 4);
    Read_RG = RadioGroup(read, "Read_RG", "LDPC rate", {"Code rate", "Data rate", "FW rate"}, 0);
    Read_FlashType_RG = RadioGroup(read, "Read_FlashType_RG", "Flash Type", {"SLC", "TLC"}, 0);
    ReadScramble_CBox = Check(read, "ReadScramble_CBox", "  Enable Scramble", true);
    ReadADCom_CBox = Check(read, "ReadADCom_CBox", "  Advanced Command", false);
    ReadAllPage_CBox = Check(read, "ReadAllPage_CBox", "  All page", false);
    ReadErrBit_CBox = Check(read, "ReadErrBit_CBox", "  Err bit", false);
    Readretry_CBox = Check(read, "Readretry_CBox", "  Retry ", false);
    Shape1 = LampLabel(read, "Shape1");
    Memo1 = new QPlainTextEdit(read);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFixedHeight(70);
    Read_Btn = Button(read, "Read_Btn", "Read Page");
    ReadSRAM_Btn = Button(read, "ReadSRAM_Btn", "Read SRAM");
    ClearReaddata_btn = Button(read, "ClearReaddata_btn", "Clear Read data");
    Read_PageControl = new QTabWidget(read);
    Read_PageControl->setObjectName("Read_PageControl");
    // Tab c shows grid c, which lets the result handlers open a channel's tab by its number.
    for (int c = 0; c < 4; ++c) {
        gridViews[static_cast<size_t>(c)] = GridView(read, grids[static_cast<size_t>(c)], c);
        Read_PageControl->addTab(gridViews[static_cast<size_t>(c)], QString("Channel %1").arg(c));
    }
    {
        auto* l = new QVBoxLayout(read);
        auto* row = new QHBoxLayout;
        row->addWidget(EditRow(read, {ReadBank_LabEdit, ReadBlock_LabEdit, ReadPage_LabEdit, RetryIndex_LE}));
        row->addStretch(1);
        row->addWidget(Shape1);
        l->addLayout(row);
        auto* opts = new QHBoxLayout;
        opts->addWidget(Channel_RG);
        opts->addWidget(Read_RG);
        opts->addWidget(Read_FlashType_RG);
        auto* boxes = new QVBoxLayout;
        for (QCheckBox* c :
             {ReadScramble_CBox, ReadADCom_CBox, ReadAllPage_CBox, ReadErrBit_CBox, Readretry_CBox})
            boxes->addWidget(c);
        opts->addLayout(boxes);
        auto* buttons = new QVBoxLayout;
        for (QPushButton* b : {Read_Btn, ReadSRAM_Btn, ClearReaddata_btn}) buttons->addWidget(b);
        buttons->addStretch(1);
        opts->addLayout(buttons);
        l->addLayout(opts);
        l->addWidget(Memo1);
        l->addWidget(Read_PageControl, 1);
    }

    // "Write page"
    auto* write = new QWidget;
    WriteChannel_LabEdit = Edit(write, "WriteChannel_LabEdit", "Channel");
    WriteBank_LabEdit = Edit(write, "WriteBank_LabEdit", "Bank");
    WriteBlock_LabEdit = Edit(write, "WriteBlock_LabEdit", "Block");
    WritePage_LabEdit = Edit(write, "WritePage_LabEdit", "Page");
    Writepattern_LabEdit = Edit(write, "Writepattern_LabEdit", "Write pattern", "0x55");
    // Independent of the read tab's group and with another start value: index 1 here, 0 there.
    Write_RG = RadioGroup(write, "Write_RG", "LDPC rate", {"Code rate", "Data rate", "FW rate"}, 1);
    Write_FlashType_ = RadioGroup(write, "Write_FlashType_", "Flash Type", {"SLC", "TLC"}, 0);
    WriteScramble_CBox = Check(write, "WriteScramble_CBox", "  Enable Scramble", true);
    WriteADCom_CBox = Check(write, "WriteADCom_CBox", "  Advanced Command", false);
    WriteAllPage_CBox = Check(write, "WriteAllPage_CBox", "  All page", false);
    Shape2 = LampLabel(write, "Shape2");
    Write_Btn = Button(write, "Write_Btn", "Write Page");
    ClearWritedata_btn = Button(write, "ClearWritedata_btn", "Clear Write data");
    gridViews[4] = GridView(write, grids[4], 4);
    {
        auto* l = new QVBoxLayout(write);
        auto* row = new QHBoxLayout;
        row->addWidget(EditRow(write, {WriteChannel_LabEdit, WriteBank_LabEdit, WriteBlock_LabEdit,
                                       WritePage_LabEdit, Writepattern_LabEdit}));
        row->addStretch(1);
        row->addWidget(Shape2);
        l->addLayout(row);
        auto* opts = new QHBoxLayout;
        opts->addWidget(Write_RG);
        opts->addWidget(Write_FlashType_);
        auto* boxes = new QVBoxLayout;
        for (QCheckBox* c : {WriteScramble_CBox, WriteADCom_CBox, WriteAllPage_CBox}) boxes->addWidget(c);
        opts->addLayout(boxes);
        auto* buttons = new QVBoxLayout;
        for (QPushButton* b : {Write_Btn, ClearWritedata_btn}) buttons->addWidget(b);
        buttons->addStretch(1);
        opts->addLayout(buttons);
        l->addLayout(opts);
        l->addWidget(gridViews[4], 1);
    }

    // "Erase Block"
    auto* erase = new QWidget;
    EraseChannel_LabEdit = Edit(erase, "EraseChannel_LabEdit", "Channel");
    EraseBank_LabEdit = Edit(erase, "EraseBank_LabEdit", "Bank");
    EraseBlock_LabEdit = Edit(erase, "EraseBlock_LabEdit", "Block");
    EraseADCom_CBox = Check(erase, "EraseADCom_CBox", "  Advanced Command", false);
    Erase_Btn = Button(erase, "Erase_Btn", "Erase Block");
    EraseAll_Btn = Button(erase, "EraseAll_Btn", "Erase All Block");
    ClearErasedata_btn = Button(erase, "ClearErasedata_btn", "Clear Erase data");
    EraseMessage = new QLabel(erase);
    EraseMessage->setObjectName("EraseMessage");
    gridViews[5] = GridView(erase, grids[5], 5);
    {
        auto* l = new QVBoxLayout(erase);
        auto* row = new QHBoxLayout;
        row->addWidget(EditRow(erase, {EraseChannel_LabEdit, EraseBank_LabEdit, EraseBlock_LabEdit}));
        row->addWidget(EraseADCom_CBox);
        row->addStretch(1);
        for (QPushButton* b : {Erase_Btn, EraseAll_Btn, ClearErasedata_btn}) row->addWidget(b);
        l->addLayout(row);
        l->addWidget(EraseMessage);
        l->addWidget(gridViews[5], 1);
    }

    // "Flash ID"
    auto* id = new QWidget;
    GetID_btn = Button(id, "GetID_btn", "Get ID");
    FlashID_View = new QTreeWidget(id);
    FlashID_View->setObjectName("FlashID_View");
    FlashID_View->setRootIsDecorated(false);
    FlashID_View->setHeaderLabels({"No.", "Bank", "Channel", "Mark Code", "Device Code", "ID 2nd", "ID 3rd",
                                   "ID 4th", "ID 5th", "ID 6th"});
    // One width for each header label above; the loop counts to 10, so a new column needs a new
    // label, a new width and a new limit.
    const int widths[] = {40, 40, 60, 70, 75, 60, 60, 60, 60, 60};
    for (int i = 0; i < 10; ++i) FlashID_View->setColumnWidth(i, widths[i]);
    {
        auto* l = new QVBoxLayout(id);
        l->addWidget(GetID_btn, 0, Qt::AlignLeft);
        l->addWidget(FlashID_View, 1);
    }

    // "Nand Sweep": the flash interface test.
    auto* sweep = new QWidget;
    Sweep_blk_LE = Edit(sweep, "Sweep_blk_LE", "Block : ", "0x");
    Sweep_pg_LE = Edit(sweep, "Sweep_pg_LE", "Page : ", "0x");
    Sweep_Loop_LE = Edit(sweep, "Sweep_Loop_LE", "Loop : ");
    Sweep_RG = RadioGroup(sweep, "Sweep_RG", "Mode", {"Read", "Write", "Read / Write"}, 0);
    Sweep_loadpattern_Btn = Button(sweep, "Sweep_loadpattern_Btn", "Load Pattern");
    Sweep_start_Btn = Button(sweep, "Sweep_start_Btn", "Start");
    Memo2 = new QPlainTextEdit(sweep);
    Memo2->setObjectName("Memo2");
    Memo2->setReadOnly(true);
    Memo3 = new QPlainTextEdit(sweep);
    Memo3->setObjectName("Memo3");
    Memo3->setReadOnly(true);
    {
        auto* l = new QVBoxLayout(sweep);
        auto* row = new QHBoxLayout;
        row->addWidget(EditRow(sweep, {Sweep_blk_LE, Sweep_pg_LE, Sweep_Loop_LE}));
        row->addWidget(Sweep_RG);
        row->addWidget(Sweep_loadpattern_Btn);
        row->addWidget(Sweep_start_Btn);
        row->addStretch(1);
        l->addLayout(row);
        auto* memos = new QHBoxLayout;
        memos->addWidget(Memo2, 3);
        memos->addWidget(Memo3, 1);
        l->addLayout(memos, 1);
    }

    auto* command = new QWidget;
    Load_Retry_table_btn = Button(command, "Load_Retry_table_btn", "Load Retry table ");
    CommandMessage = new QLabel(command);
    CommandMessage->setObjectName("CommandMessage");
    {
        auto* l = new QVBoxLayout(command);
        l->addWidget(Load_Retry_table_btn, 0, Qt::AlignLeft);
        l->addWidget(CommandMessage);
        l->addStretch(1);
    }

    // Adding a page gives it its parent, so from here on the tab widget owns it and what it holds.
    AccessFlash_PageControl->addTab(read, "Read page");
    AccessFlash_PageControl->addTab(write, "Write page");
    AccessFlash_PageControl->addTab(erase, "Erase Block");
    AccessFlash_PageControl->addTab(id, "Flash ID");
    AccessFlash_PageControl->addTab(sweep, "Nand Sweep");
    AccessFlash_PageControl->addTab(new QWidget, "FW Recovery");
    AccessFlash_PageControl->addTab(command, "Command");
    AccessFlash_PageControl->setCurrentWidget(command);
    if (CurrentProgramVariant() == ProgramVariant::Rewrite) {
        // The rewrite program's form: scrambling alone as the option, no retry, no commands tab.
        for (QWidget* w : std::initializer_list<QWidget*>{ReadADCom_CBox, ReadAllPage_CBox, ReadErrBit_CBox,
                                                          Readretry_CBox, WriteADCom_CBox, WriteAllPage_CBox,
                                                          EraseADCom_CBox})
            w->setVisible(false);
        RetryIndex_LE->setVisible(false);
        // Removing a tab does not delete its page, so Load_Retry_table_btn and CommandMessage stay
        // valid for the connections below. The page was the current one, hence the switch to the
        // read tab.
        AccessFlash_PageControl->removeTab(AccessFlash_PageControl->indexOf(command));
        AccessFlash_PageControl->setCurrentWidget(read);
    }

    connect(Read_Btn, &QPushButton::clicked, this, &AccessFlashForm::Read_BtnClick);
    connect(ReadSRAM_Btn, &QPushButton::clicked, this, &AccessFlashForm::ReadSRAM_Btn_Click);
    connect(ClearReaddata_btn, &QPushButton::clicked, this, [this] { ClearData(0); });
    connect(Write_Btn, &QPushButton::clicked, this, &AccessFlashForm::Write_BtnClick);
    connect(ClearWritedata_btn, &QPushButton::clicked, this, [this] { ClearData(1); });
    connect(Erase_Btn, &QPushButton::clicked, this, &AccessFlashForm::Erase_BtnClick);
    connect(EraseAll_Btn, &QPushButton::clicked, this, &AccessFlashForm::EraseAll_BtnClick);
    connect(ClearErasedata_btn, &QPushButton::clicked, this, [this] { ClearData(2); });
    connect(GetID_btn, &QPushButton::clicked, this, &AccessFlashForm::GetID_btnClick);
    connect(Sweep_start_Btn, &QPushButton::clicked, this, &AccessFlashForm::Sweep_start_BtnClick);
    connect(Load_Retry_table_btn, &QPushButton::clicked, this, &AccessFlashForm::Load_Retry_table_btnClick);
    // Only the path is remembered; the file is not opened here. Cancelling gives an empty name and
    // keeps the earlier choice.
    connect(Sweep_loadpattern_Btn, &QPushButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(
            this, QString(), QString::fromStdString(platform::ProgramFolder().string()),
            "BIN file(*.bin) (*.bin *.BIN)");
        if (name.isEmpty()) return;
        patternFile = name.toStdString();
        DebugLogPrint("#########sCachePattern Bin - Find %s file\n", patternFile.c_str());
    });
    // A default that runs the work at once on the caller's thread, so Run has something to call
    // before the window puts its own runner in. The posted results then run directly, without a
    // queue.
    runCommand = [](std::function<void()> work) { work(); };
}

// Resets lamps and memos but leaves grids and entries as they were. The port is counted from 0 and
// shown from 1, so port 0 reads "Port: 1".
void AccessFlashForm::FormShow() {
    DebugLogPrint("Access Flash bInstanceAccessFlash = %d \n", bInstanceAccessFlash);
    setWindowTitle(QString("Access Flash (Port: %1)").arg(bInstanceAccessFlash + 1));
    for (QLabel* l : {Shape1, Shape2}) SetLamp(l, Lamp::Silver);
    for (QPlainTextEdit* m : {Memo1, Memo2, Memo3}) m->clear();
}

void AccessFlashForm::SetLamp(QLabel* lamp, Lamp l) {
    const char* colour = l == Lamp::Green ? "#008000" : l == Lamp::Red ? "#FF0000" : "#C0C0C0";
    // The radius of 9 is half the label's 18 pixels, which makes the square a circle.
    lamp->setStyleSheet(QString("background:%1; border:1px solid #606060; border-radius:9px;").arg(colour));
    // Keeps the state as a number too, so it can be read back without parsing the style sheet.
    lamp->setProperty("lamp", static_cast<int>(l));
}

// The limit is inclusive, and the message shows it in decimal: 0xFFFF appears as "0 to 65535". It
// may open a message box, so it must be called on the window's thread, before Run.
std::optional<u32> AccessFlashForm::Entry(LabeledEdit* e, u32 max) {
    const auto v = ParseNandEntry(e->text().toStdString(), max);
    if (!v)
        QMessageBox::warning(this, windowTitle(),
                             QString("'%1' is not a valid value for \"%2\" (0 to %3).")
                                 .arg(e->text(), e->label()->text().trimmed(), QString::number(max)));
    return v;
}

void AccessFlashForm::Busy(bool busy) {
    // The search goes through the pages of the other tabs as well, so while one command runs none
    // can be started from another tab.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setEnabled(!busy);
}

// The buttons go off before the work is handed over. The work posts its own result before the call
// that enables them is posted, and Qt keeps that order, so the result is on screen first. The work
// must return normally, or the buttons stay off, and the dialog must outlive it, since both
// lambdas hold its pointer.
void AccessFlashForm::Run(std::function<void()> work) {
    Busy(true);
    runCommand([this, work = std::move(work)] {
        work();
        QMetaObject::invokeMethod(this, [this] { Busy(false); });
    });
}

// Lamp and memo are reset before the entries are checked, so a refused entry does not leave the
// last read's outcome on screen.
void AccessFlashForm::Read_BtnClick() {
    DebugLogPrint("Read Click");
    SetLamp(Shape1, Lamp::Silver);
    Memo1->clear();
    ReadPageRequest r;
    r.ldpcIndex = std::max(0, RadioIndex(Read_RG));
    r.tlc = RadioIndex(Read_FlashType_RG) == 1;
    // Filled by position: scramble, advanced command, all page, error bit, retry. The order must
    // match the members of the options type.
    r.options = {ReadScramble_CBox->isChecked(), ReadADCom_CBox->isChecked(), ReadAllPage_CBox->isChecked(),
                 ReadErrBit_CBox->isChecked(), Readretry_CBox->isChecked()};
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    // The other four boxes are hidden in this variant, so their state is ignored and sent as off.
    if (rewrite) r.options = {ReadScramble_CBox->isChecked(), false, false, false, false};
    // The rewrite program's read carries the page's sector count where the retry index goes.
    const auto retry = rewrite ? std::optional<u32>(AP_Flash.ucSectorPerPage) : Entry(RetryIndex_LE, 0xFF);
    // Each entry is parsed only if the one before it was good, so the user gets one message at a
    // time. A bad block, for example, leaves page empty too, and the single test of page covers
    // the whole chain.
    const auto bank = retry ? Entry(ReadBank_LabEdit, 0xFF) : std::nullopt;
    const auto block = bank ? Entry(ReadBlock_LabEdit, 0xFFFF) : std::nullopt;
    const auto page = block ? Entry(ReadPage_LabEdit, 0xFFFF) : std::nullopt;
    if (!page) return;
    const int ch = RadioIndex(Channel_RG);
    // CH2 gives 2 and "ALL" gives -1. A group with nothing checked also gives -1, the same as
    // "ALL".
    r.address = {ch == 4 ? -1 : ch, int(*bank), int(*block), int(*page)};
    r.retryIndex = static_cast<u8>(*retry);
    // Geometry and port are copied here, on the window's thread, so a later change to either does
    // not reach a command already under way.
    const NandAccessGeometry g = CurrentNandAccessGeometry();
    const u8 port = bInstanceAccessFlash;
    Run([this, port, g, r] {
        const NandCommandResult res = ReadPage(port, g, r);
        QMetaObject::invokeMethod(this, [this, res] {
            // A refusal ends in the message box alone: the memo stays empty, the grids keep their
            // data and the lamp stays silver.
            if (!res.refusal.empty()) {
                QMessageBox::warning(this, windowTitle(), QString::fromStdString(res.refusal));
                return;
            }
            for (const std::string& m : res.memo) Memo1->appendPlainText(QString::fromStdString(m).trimmed());
            // There are four channel grids, so a page with a channel outside 0 to 3 is not shown.
            for (const ChannelPage& p : res.pages)
                if (p.channel >= 0 && p.channel < 4) grids[static_cast<size_t>(p.channel)]->ShowData(p.page);
            // Opens the tab of the last page returned: a result ending with channel 3 leaves
            // "Channel 3" in front. The clamp keeps the index on an existing tab.
            if (!res.pages.empty())
                Read_PageControl->setCurrentIndex(std::clamp(res.pages.back().channel, 0, 3));
            SetLamp(Shape1, res.lamp);
        });
    });
}

// Works like Read_BtnClick, but the channel is typed in, not picked, so a write names one channel
// and has no "ALL".
void AccessFlashForm::Write_BtnClick() {
    DebugLogPrint("Write Click");
    SetLamp(Shape2, Lamp::Silver);
    WritePageRequest r;
    r.ldpcIndex = std::max(0, RadioIndex(Write_RG));
    r.tlc = RadioIndex(Write_FlashType_) == 1;
    r.scramble = WriteScramble_CBox->isChecked();
    r.advanced = WriteADCom_CBox->isChecked();
    r.allPage = WriteAllPage_CBox->isChecked();
    const auto ch = Entry(WriteChannel_LabEdit, 0xFF);
    const auto bank = ch ? Entry(WriteBank_LabEdit, 0xFF) : std::nullopt;
    const auto block = bank ? Entry(WriteBlock_LabEdit, 0xFFFF) : std::nullopt;
    const auto page = block ? Entry(WritePage_LabEdit, 0xFFFF) : std::nullopt;
    // The limit of 0xFF makes the pattern a single byte, so the cast below loses nothing. As the
    // last link of the chain, pattern is empty if any of the five entries was bad.
    const auto pattern = page ? Entry(Writepattern_LabEdit, 0xFF) : std::nullopt;
    if (!pattern) return;
    r.address = {int(*ch), int(*bank), int(*block), int(*page)};
    r.pattern = static_cast<u8>(*pattern);
    const NandAccessGeometry g = CurrentNandAccessGeometry();
    const u8 port = bInstanceAccessFlash;
    Run([this, port, g, r] {
        const NandCommandResult res = WritePage(port, g, r);
        QMetaObject::invokeMethod(this, [this, res] {
            if (!res.refusal.empty()) {
                QMessageBox::warning(this, windowTitle(), QString::fromStdString(res.refusal));
                return;
            }
            // The write tab has one grid, so the first returned page is shown and further ones are
            // not.
            if (!res.pages.empty()) grids[4]->ShowData(res.pages[0].page);
            SetLamp(Shape2, res.lamp);
        });
    });
}

// Erases one block and shows the page that comes back with the result. This tab has no lamp;
// EraseMessage tells how it went.
void AccessFlashForm::Erase_BtnClick() {
    EraseBlockRequest r;
    // The erase tab has no rate or scramble setting of its own, so the read-back follows what is
    // chosen on the read tab. Changing those there changes what this grid shows after an erase.
    r.readLdpcIndex = std::max(0, RadioIndex(Read_RG));
    r.readScramble = ReadScramble_CBox->isChecked();
    r.advanced = EraseADCom_CBox->isChecked();
    const auto ch = Entry(EraseChannel_LabEdit, 0xFF);
    const auto bank = ch ? Entry(EraseBank_LabEdit, 0xFF) : std::nullopt;
    const auto block = bank ? Entry(EraseBlock_LabEdit, 0xFFFF) : std::nullopt;
    if (!block) return;
    r.address = {int(*ch), int(*bank), int(*block), 0};
    const NandAccessGeometry g = CurrentNandAccessGeometry();
    const u8 port = bInstanceAccessFlash;
    Run([this, port, g, r] {
        const NandCommandResult res = EraseBlock(port, g, r);
        // The request is captured again because the success message names its address: block 5,
        // channel 1 and bank 0 give "Block 5 of channel 1, bank 0 erased; page 0 read back."
        QMetaObject::invokeMethod(this, [this, res, r] {
            if (!res.refusal.empty()) {
                QMessageBox::warning(this, windowTitle(), QString::fromStdString(res.refusal));
                return;
            }
            if (!res.pages.empty()) grids[5]->ShowData(res.pages[0].page);
            // On failure the first memo line is shown, or an empty text if there is none.
            EraseMessage->setText(res.ok
                                      ? QString("Block %1 of channel %2, bank %3 erased; page 0 read back.")
                                            .arg(r.address.block)
                                            .arg(r.address.channel)
                                            .arg(r.address.bank)
                                      : QString::fromStdString(res.memo.empty() ? "" : res.memo[0]));
        });
    });
}

// Takes no entries: apart from the question, the port alone decides what is erased.
void AccessFlashForm::EraseAll_BtnClick() {
    const u8 port = bInstanceAccessFlash;
    Run([this, port] {
        // The question is asked inside the work, after the buttons are disabled and on the thread
        // that runs the command. A callback that was not set counts as a No, so nothing is erased
        // without an explicit Yes.
        if (!confirmEraseAll || !confirmEraseAll(port)) {
            QMetaObject::invokeMethod(this, [this] { EraseMessage->setText("Nothing was erased."); });
            return;
        }
        const NandCommandResult res = EraseAllBlocks(port);
        QMetaObject::invokeMethod(
            this, [this, res] { EraseMessage->setText(QString::fromStdString(res.memo[0])); });
    });
}

// Needs no address. The data goes to the grid of channel 0, whatever Channel_RG says, and that tab
// is opened. A failure adds a line to Memo1 and leaves the grid and the lamp alone.
void AccessFlashForm::ReadSRAM_Btn_Click() {
    const u8 port = bInstanceAccessFlash;
    Run([this, port] {
        const NandCommandResult res = ReadSram(port);
        QMetaObject::invokeMethod(this, [this, res] {
            if (res.ok) {
                grids[0]->ShowData(res.pages[0].page);
                Read_PageControl->setCurrentIndex(0);
            } else {
                Memo1->appendPlainText("Read RAM Fail !");
            }
        });
    });
}

void AccessFlashForm::GetID_btnClick() {
    FlashID_View->clear();
    const u8 port = bInstanceAccessFlash;
    // Read here and passed by value, so the work does not look at the global settings from its own
    // thread.
    const bool sdml = AP_INIState.EnSDML != 0;
    Run([this, port, sdml] {
        const FlashIdResult res = GetFlashIds(port, sdml);
        QMetaObject::invokeMethod(this, [this, res] {
            // Rows are numbered from 1 in the order they arrive, and the count starts again with
            // each result.
            int n = 0;
            for (const FlashIdRow& r : res.rows) {
                QStringList cells{QString::number(++n), QString::number(r.bank), QString::number(r.channel)};
                // The ID bytes follow number, bank and channel, so the first lands under "Mark
                // Code". Two digits are always written: 10 becomes "0x0A". The header has room for
                // seven bytes.
                for (u8 b : r.id) cells << QString::asprintf("0x%02X", b);
                // The item attaches itself to the tree, which owns it from then on and deletes it
                // at the next clear().
                new QTreeWidgetItem(FlashID_View, cells);
            }
        });
    });
}

// Checks block, page and loop count in the same chained way as the page commands, then runs the
// whole test as one command.
void AccessFlashForm::Sweep_start_BtnClick() {
    Memo2->clear();
    Memo3->clear();
    const auto block = Entry(Sweep_blk_LE, 0xFFFF);
    const auto page = block ? Entry(Sweep_pg_LE, 0xFFFF) : std::nullopt;
    // The loop count may use the full 32 bits, while block and page are held to 16, which makes
    // their casts below exact.
    const auto loops = page ? Entry(Sweep_Loop_LE, 0xFFFFFFFF) : std::nullopt;
    if (!loops) return;
    InterfaceTestRequest r;
    r.block = static_cast<u16>(*block);
    r.page = static_cast<u16>(*page);
    r.loops = *loops;
    r.mode = static_cast<u8>(std::max(0, RadioIndex(Sweep_RG)));
    // Without a file chosen by "Load Pattern", the one in the program folder is used.
    r.pattern = patternFile.empty() ? platform::JoinUnder(platform::ProgramFolder(), "DAT/Pattern.bin")
                                    : std::filesystem::path(patternFile);
    const NandAccessGeometry g = CurrentNandAccessGeometry();
    const u8 port = bInstanceAccessFlash;
    Run([this, port, g, r] {
        const InterfaceTestResult res = RunInterfaceTest(port, g, r);
        QMetaObject::invokeMethod(this, [this, res] {
            // The lines are gathered in the result, so both memos fill only when the test has
            // ended. appendPlainText starts a new paragraph itself; a line break left at the end
            // would show as a blank line.
            for (const std::string& l : res.memo2)
                Memo2->appendPlainText(QString::fromStdString(l).trimmed());
            for (const std::string& l : res.memo3)
                Memo3->appendPlainText(QString::fromStdString(l).trimmed());
            // Comes after the test's own lines, so the reason for an early end is the last thing
            // in Memo2.
            if (!res.finished) Memo2->appendPlainText(QString::fromStdString(res.why));
        });
    });
}

void AccessFlashForm::Load_Retry_table_btnClick() {
    const u8 port = bInstanceAccessFlash;
    // The work gets its own copy of the path, so setting the member anew meanwhile does not
    // disturb it.
    const std::string file = sortSettingsFile;
    Run([this, port, file] {
        const bool ok = LoadRetryTable(port, file);
        QMetaObject::invokeMethod(this, [this, ok] {
            CommandMessage->setText(ok ? "The read-retry table was sent."
                                       : "The read-retry table was not sent.");
        });
    });
}

// Fills the grids on screen with zeros and sends nothing to the drive. The zero page is as long as
// the current geometry's page, so a cleared grid keeps the shape of a real one. Any value other
// than 0 or 1 clears the erase tab.
void AccessFlashForm::ClearData(int which) {
    const NandAccessGeometry g = CurrentNandAccessGeometry();
    const std::vector<u8> zeros(g.PageBytes(), 0);
    if (which == 0) {
        // Limited by the channels in use and by the four grids: with two channels, grids 0 and 1
        // are cleared and 2 and 3 are left as they are.
        for (int c = 0; c < std::min(g.channels, 4); ++c) grids[static_cast<size_t>(c)]->ShowData(zeros);
        SetLamp(Shape1, Lamp::Silver);
        Memo1->clear();
    } else if (which == 1) {
        grids[4]->ShowData(zeros);
        SetLamp(Shape2, Lamp::Silver);
        Memo1->clear();
    } else {
        grids[5]->ShowData(zeros);
        EraseMessage->clear();
    }
}
