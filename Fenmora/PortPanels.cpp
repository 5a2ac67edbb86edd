#include "Fenmora/PortPanels.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Fenmora/BarcodeInputBox.h"
#include "Fenmora/ErrorMessageForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/forms/FormModel.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Prompt.h"

namespace {

constexpr const char* kExecutePressed = "######### - Execute Button is pressed\n";
constexpr const char* kConnectCaption = "Please check device connect ststus";

// A held scan verdict over what the row would show of its port's record.
void ShowScanVerdict(PortPanelView& view, const results::SortVerdictView& v) {
    view.caption = v.caption;
    view.color = v.colour == results::VerdictColour::Lime     ? PanelColor::Lime
                 : v.colour == results::VerdictColour::Yellow ? PanelColor::Yellow
                                                              : PanelColor::Red;
    // A blank first line still counts as the row of a drive.
    view.label1 = v.line1.empty() ? " " : v.line1;
    view.label2 = v.line2;
    view.snVisible = view.wwnVisible = false;
}

QColor ToColor(PanelColor c) {
    switch (c) {
        case PanelColor::Yellow:
            return panels::clYellow;
        case PanelColor::Lime:
            return panels::clLime;
        case PanelColor::Red:
            return panels::clRed;
        case PanelColor::Silver:
            return panels::clSilver;
        case PanelColor::Aqua:
            return panels::clAqua;
        case PanelColor::BtnFace:
            break;
    }
    return QApplication::palette().color(QPalette::Button);
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int kMinLabelPixels = 8;

// The text in the template's font, or a smaller one (down to 8 px) when it is wider than the label:
// a failure line keeps its code and step name whole, "(E04) R/W Test (Percentage) Fail" too.
void FitLabelText(QLabel* label, const QString& text) {
    QFont font = label->font();
    int pixels = panels::kTemplates.labelFontPixels;
    font.setPixelSize(pixels);
    while (pixels > kMinLabelPixels &&
           QFontMetrics(font).horizontalAdvance(text) > label->contentsRect().width())
        font.setPixelSize(--pixels);
    if (font != label->font()) label->setFont(font);
    label->setText(text);
}

// Calls a function when the watched widget is double-clicked.
class DoubleClick : public QObject {
public:
    DoubleClick(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonDblClick) {
            f_();
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> f_;
};

}  // namespace

PortPanels::PortPanels(Main& w) : QObject(&w), w_(w) {
    snapshotSource = [](u8 port, int row) { return TakePortSnapshot(port, row); };
    requestDeviceScan = [this] { emit w_.deviceScanDue(); };
    barcodeBox_ = new BarcodeInputBox(&w);
    wizardTimer_ = new QTimer(this);
    wizardTimer_->setObjectName("SequenceWizardTimer");
    wizardTimer_->setSingleShot(true);
    connect(wizardTimer_, &QTimer::timeout, this, [this] { HandleWizard(wizard_.WaitOver()); });
    repaintSoon_ = new QTimer(this);
    repaintSoon_->setObjectName("RepaintSoonTimer");
    repaintSoon_->setSingleShot(true);
    repaintSoon_->setInterval(kRepaintSoonMs);
    connect(repaintSoon_, &QTimer::timeout, this, &PortPanels::UpdateDrawPanel);
    BuildSequenceControls();
    BindRowButtons();
}

PortPanels::~PortPanels() = default;

void PortPanels::BuildSequenceControls() {
    // The sequence lives on the device list page; the warnings button beside the yield.
    QWidget* panelPage = w_.ui.StyleScrollBox->parentWidget();
    QWidget* page = w_.ui.pages[CurrentProgramVariant() == ProgramVariant::Rewrite ? 1 : 0];
    seq.SeqSpeedButton = new QToolButton(page);
    seq.SeqSpeedButton->setObjectName("SeqSpeedButton");
    seq.SeqSpeedButton->setText("Seq.");
    seq.SeqSpeedButton->setToolTip("Device Seq.");
    seq.SeqSpeedButton->setCheckable(true);
    seq.SeqSpeedButton->setGeometry(8, 8, 48, 22);
    connect(seq.SeqSpeedButton, &QToolButton::clicked, this, &PortPanels::SeqSpeedButton1Click);

    seq.ExclamationMarkSpeedButton = new QToolButton(panelPage);
    seq.ExclamationMarkSpeedButton->setObjectName("ExclamationMarkSpeedButton");
    seq.ExclamationMarkSpeedButton->setText("!");
    seq.ExclamationMarkSpeedButton->setGeometry(0, 6, 18, 22);
    seq.ExclamationMarkSpeedButton->hide();
    connect(seq.ExclamationMarkSpeedButton, &QToolButton::clicked, this,
            &PortPanels::ExclamationMarkSpeedButtonClick);

    auto* box = new QGroupBox("Device Seq.", page);
    box->setObjectName("DevicePortNumGroupBox");
    box->setGeometry(8, 38, 330, 240);
    box->setAutoFillBackground(true);
    seq.DevicePortNumGroupBox = box;
    for (int i = 0; i < kDeviceSlots; ++i) {
        auto* e = new LabeledEdit(box, QString("   %1 ").arg(i + 1), 34);
        e->setObjectName(QString("Device%1PortNum").arg(i + 1, 2, 10, QChar('0')));
        e->setProperty("tag", i);
        e->setGeometry(44 + (i / 8) * 110, 22 + (i % 8) * 26, 60, 22);
        e->setText("0");
        w_.m_DevicePortNumEdit[i] = e;
    }
    seq.PortMappingButton = new QToolButton(box);
    seq.PortMappingButton->setObjectName("PortMappingButton");
    seq.PortMappingButton->setText("Map");
    seq.PortMappingButton->setToolTip("Enable/Disable Port mapping settings");
    seq.PortMappingButton->setCheckable(true);
    seq.PortMappingButton->setGeometry(240, 22, 80, 26);
    connect(seq.PortMappingButton, &QToolButton::clicked, this, &PortPanels::PortMappingButtonClick);
    auto button = [box](const char* name, const char* caption, int y) {
        auto* b = new QPushButton(caption, box);
        b->setObjectName(name);
        b->setGeometry(240, y, 80, 26);
        return b;
    };
    seq.SaveSeq_Btn = button("SaveSeq_Btn", "Save", 56);
    seq.ResetSeq_Btn = button("ResetSeq_Btn", "Reset", 88);
    seq.Seq_Wizard_btn = button("Seq_Wizard_btn", "Seq. Wizard", 120);
    connect(seq.SaveSeq_Btn, &QPushButton::clicked, this, &PortPanels::SaveSeq_BtnClick);
    connect(seq.ResetSeq_Btn, &QPushButton::clicked, this, &PortPanels::ResetSeq_BtnClick);
    connect(seq.Seq_Wizard_btn, &QPushButton::clicked, this, &PortPanels::Seq_Wizard_btnClick);
    SetMappingControlsEnabled(false);
    box->hide();
}

void PortPanels::BindPortRows() {
    for (int p = 0; p < kMaxPorts; ++p) {
        PortRow& r = w_.tbl_PortCtrl.port[p];
        connect(r.PortBitBtn, &QPushButton::clicked, this, [this, p] { StyleBitBtnClick(p); });
        connect(r.StyleCFTBtn, &QPushButton::clicked, this, [this, p] { StyleCFTBtnClick(p); });
        connect(r.StyleRECBtn, &QPushButton::clicked, this, [this, p] { StyleRECBtnClick(p); });
        // Texts of drives and scanners are shown as they are, never as markup.
        r.StyleLabel1->setTextFormat(Qt::PlainText);
        r.StyleLabel2->setTextFormat(Qt::PlainText);
    }
    // The port rows lie over the device rows: their SN and WWN edits ask for the port's value
    // again (a refused or wrong scan is scanned anew).
    for (int p = 0; p < kMaxPorts; ++p) {
        PortRow& r = w_.tbl_PortCtrl.port[p];
        r.PortLEdit->installEventFilter(
            new DoubleClick(r.PortLEdit, [this, p] { PortSerialEditDblClick(kBarcodeSN, p); }));
        r.PortLEditWWN->installEventFilter(
            new DoubleClick(r.PortLEditWWN, [this, p] { PortSerialEditDblClick(kBarcodeWWN, p); }));
    }
}

void PortPanels::BindRowButtons() {
    // The port rows are made after the window's first paint (or when first used): they are bound
    // then.
    if (w_.tbl_PortCtrl.port.made()) BindPortRows();
    // The block rows' buttons act for the port their row shows (their Tag).
    for (BlockRow& b : w_.tbl_PortCtrl.block) {
        connect(b.BlockBitBtn, &QPushButton::clicked, this,
                [this, btn = b.BlockBitBtn] { StyleBitBtnClick(btn->property("tag").toInt()); });
        connect(b.BlockCFTBtn, &QPushButton::clicked, this,
                [this, btn = b.BlockCFTBtn] { StyleCFTBtnClick(btn->property("tag").toInt()); });
        for (QLabel* l : b.BlockLabel) l->setTextFormat(Qt::PlainText);
    }
    for (int i = 0; i < kDeviceSlots; ++i) {
        DeviceRow& d = w_.tbl_PortCtrl.device[i];
        d.MyDeviceSN->installEventFilter(
            new DoubleClick(d.MyDeviceSN, [this, i] { StyleSNLEditDblClick(i); }));
        d.MyDeviceWWN->installEventFilter(
            new DoubleClick(d.MyDeviceWWN, [this, i] { StyleWWNLEditDblClick(i); }));
    }
    // The block rows lie over the device rows too: their SN and WWN edits ask for the slot of the
    // port they show, so that a connected drive's label can be scanned per slot.
    for (int j = 0; j < kBlockPanels; ++j) {
        BlockRow& b = w_.tbl_PortCtrl.block[j];
        // A block row shows a port only while it is enabled.
        const auto slotOfBlock = [this, j] {
            const BlockRow& shown = w_.tbl_PortCtrl.block[j];
            return shown.BlockPanel->isEnabled() ? SlotOfPort(AP_INIState.BlockDevice2PortNum[j]) : -1;
        };
        b.BlockSN->installEventFilter(
            new DoubleClick(b.BlockSN, [this, slotOfBlock] { StyleSNLEditDblClick(slotOfBlock()); }));
        b.BlockWWN->installEventFilter(
            new DoubleClick(b.BlockWWN, [this, slotOfBlock] { StyleWWNLEditDblClick(slotOfBlock()); }));
    }
}

ConnectedPorts PortPanels::Connected() const {
    if (paintConnected_) return *paintConnected_;
    ConnectedPorts c;
    for (int p = 0; p < kMaxPorts; ++p)
        c.set(p, snapshotSource(static_cast<u8>(p), -1).record.nPortChipConnect != 0);
    return c;
}

bool PortPanels::RunGoing() const {
    return w_.m_bRunning == 1;
}

void PortPanels::UpdateDrawPanelSoon() {
    if (!repaintSoon_->isActive()) repaintSoon_->start();
}

void PortPanels::UpdateDrawPanelIfDue() {
    if (repaintSoon_->isActive()) UpdateDrawPanel();
}

void PortPanels::UpdateDrawPanel() {
    repaintSoon_->stop();  // this repaint is the one it would make
    // A barcode box opened by this repaint lets other events in: a repaint they ask for follows
    // this one instead of running inside it.
    if (painting_) {
        paintAgain_ = true;
        return;
    }
    painting_ = true;
    // One look at which ports have a drive serves the whole repaint.
    paintConnected_.reset();
    paintConnected_ = Connected();
    DebugLogPrint("####################    Update DrawPanel\n");
    auto& s = AP_INIState;
    const bool logPorts = !(s.DisableMptLog & 0x40);
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    auto& ctl = w_.tbl_PortCtrl;

    int analysisSlot = 0;
    if (analysisSortChecked)
        for (SortResultCell& c : w_.sortResultCells) {
            c.box->setTitle("[Port]");
            c.box->setProperty("tag", 0);
            c.sn->clear();
        }

    std::array<PortPanelView, kMaxPorts> views;
    std::vector<int> askBarcodes;
    int rows = 0;
    bool unconnectedShown = false;  // a found drive that cannot be run has its row, below the others
    for (int p = 0; p < kMaxPorts; ++p) {
        PortRow& r = ctl.port[p];
        // ApplyView below gives the row its colour and its visibility in either case. A row is not
        // hidden first: each hide and show of a row asks the X server where the pointer is (a
        // round trip, 256 of them for 128 rows), and a row that stays costs nothing.
        const u8 port = static_cast<u8>(p);
        const PortSnapshot first = snapshotSource(port, rows);
        paintedRow_[p] = -1;
        if (!first.record.nPortChipConnect) {
            scanVerdicts_[p].reset();  // another drive on this port has no verdict yet
            views[p] = RenderPortPanel(first, PanelSettings{});
            ApplyView(p, views[p]);
            unconnectedShown = unconnectedShown || views[p].visible;
            continue;
        }
        const int row = rows++;
        paintedRow_[p] = row;
        r.PortPanel->move(r.PortPanel->x(), row * r.PortPanel->height());
        if (row < kBlockPanels) ctl.block[row].BlockPanel->setCaption(" ");
        const PortSnapshot snap = snapshotSource(port, row);
        // A port whose work still runs keeps the step its worker last wrote: a repaint that another
        // port's end asks for must not blank it.
        const bool working = snap.record.nExecuteStatus == STATUS_RUNNING;
        if (!working) {
            r.StyleLabel1->setText(" ");
            r.StyleLabel2->setText(" ");
            SetPortStatus(port, "");
            SetPortStatus2(port, "");
        }
        // The barcodes are asked once every row of this repaint shows.
        if (!s.EnAutoAlignmentByPortMapping && !RunGoing() && !AP_OtSet.IsAutoDetect)
            askBarcodes.push_back(p);

        if (logPorts)
            DebugLogPrint("Check STATUS_RUNNING???????      pPortDevInfo->nExecuteStatus =\t%d, Port(%d)\n",
                          snap.record.nExecuteStatus, p + 1);
        if (logPorts && snap.record.nExecuteStatus == kExecIdle && !RunGoing())
            DebugLogPrint("Check SSD mode :STATUS_NONE\n");
        views[p] = RenderPortPanel(snap, PanelSettingsFromRecords(RunGoing(), wizard_.running(), rewrite));
        if (scanVerdicts_[p] && !working) ShowScanVerdict(views[p], *scanVerdicts_[p]);
        ApplyView(p, views[p], working);
        if (row < kBlockPanels) ctl.block[row].BlockPanel->setCaption(Q(views[p].caption));

        if (views[p].sortAnalysis && analysisSortChecked && analysisSlot < kSortResultCells) {
            SortResultCell& c = w_.sortResultCells[analysisSlot++];
            c.box->setTitle(QString::asprintf("SORT-[Port:%02d]", p + 1));
            c.box->setProperty("tag", p);
            std::string sn = PrintableField(snap.record.sSN);
            if (!snap.idle.burnedSN.empty()) {
                WritePortRecord(port, [&](_PortDevInfo& rec) {
                    // The whole field: nothing of the serial number an earlier drive left stays.
                    std::memset(rec.sSN, 0, sizeof rec.sSN);
                    std::memcpy(rec.sSN, snap.idle.burnedSN.data(),
                                std::min(snap.idle.burnedSN.size(), sizeof rec.sSN - 1));
                    sn = PrintableField(rec.sSN);
                });
                DebugLogPrint("######### - [RDT]Port %d, BurnedSerialNum = %s \n", p + 1,
                              snap.idle.burnedSN.c_str());
            }
            c.sn->setText(Q(sn));
        }
    }

    w_.ShowYieldCount();
    const bool bySlots = s.EnAutoAlignmentByPortMapping && !wizard_.running();
    const bool blocks = s.EnPanelStyle == 1 && !rewrite;
    ConnectedPorts covered;
    if (bySlots) covered = DevicePanelOrder(rows);
    if (blocks) covered |= FillBlockRows(views);
    // In the plain list the connected rows stand in port order; the others go below them. With
    // the port mapping every other row (a connected drive the sequence does not name, a drive
    // that cannot be run) goes below the slots' rows: every drive keeps a row.
    if (!bySlots && !blocks) covered = *paintConnected_;
    if (bySlots || blocks || unconnectedShown) PlaceOtherRows(covered, blocks);
    FitRowArea();
    if (!askBarcodes.empty()) {
        for (int p : askBarcodes) SetDeviceBarCode(p);
        // The block rows show the serial numbers just scanned.
        if (s.EnPanelStyle == 1 && !rewrite) FillBlockRows(views);
    }

    for (int i = 0; i < kDeviceSlots; ++i) {
        DebugLogPrint("AP_INIState.DevicePortNum[%d] = %d \n", i, s.DevicePortNum[i]);
        DebugLogPrint("sDeviceSerialNum[%d]          = %s \n", i,
                      PrintableField(s.sDeviceSerialNum[i]).c_str());
    }
    DebugLogPrint("%s\n", std::string(71, '=').c_str());
    for (int i = 0; i < kDeviceSlots; ++i)
        DebugLogPrint("BlockDevice2PortNum[%d]\t\t  = %d \n", i, s.BlockDevice2PortNum[i]);
    painting_ = false;
    paintConnected_.reset();
    if (paintAgain_) {
        paintAgain_ = false;
        UpdateDrawPanel();
    }
}

void PortPanels::PlaceOtherRows(const ConnectedPorts& covered, bool blocks) {
    // Below the block grid and the rows in their device slots, whichever reaches lower.
    auto& ctl = w_.tbl_PortCtrl;
    int top = 0;
    if (blocks)
        for (const BlockRow& b : ctl.block) top = std::max(top, b.BlockPanel->geometry().bottom() + 1);
    for (int p = 0; p < kMaxPorts; ++p) {
        const Panel* row = ctl.port[p].PortPanel;
        if (covered[p] && !row->isHidden()) top = std::max(top, row->geometry().bottom() + 1);
    }
    for (int p = 0; p < kMaxPorts; ++p) {
        Panel* row = ctl.port[p].PortPanel;
        if (covered[p] || row->isHidden()) continue;
        row->move(row->x(), top);
        top += row->height();
    }
}

void PortPanels::HoldScanVerdict(int port, const results::SortVerdictView& verdict) {
    if (port >= 0 && port < kMaxPorts && verdict.shown) scanVerdicts_[static_cast<size_t>(port)] = verdict;
}

void PortPanels::DropScanVerdicts() {
    for (auto& v : scanVerdicts_) v.reset();
}

void PortPanels::FitRowArea() {
    // The scroll range covers every row and block shown, so that the last of 128 rows, or the
    // bottom of the block grid, can be scrolled to.
    QWidget* area = w_.ui.rowArea;
    int bottom = 0;
    for (QWidget* c : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!c->isHidden()) bottom = std::max(bottom, c->geometry().bottom() + 1);
    area->resize(area->width(), bottom);
}

void PortPanels::LockRowControls(bool locked) {
    // The rows' buttons and edits are locked; their texts, colours and gauges stay as legible as
    // outside a run, and the rows can still be scrolled.
    auto& ctl = w_.tbl_PortCtrl;
    for (PortRow& r : ctl.port) {
        for (QPushButton* b : {r.PortBitBtn, r.StyleCFTBtn, r.StyleRECBtn, r.StyletSortResultBtn})
            b->setEnabled(!locked);
        r.PortLEdit->setReadOnly(locked);
        r.PortLEditWWN->setReadOnly(locked);
    }
    for (BlockRow& b : ctl.block) {
        for (QPushButton* btn : {b.BlockBitBtn, b.BlockCFTBtn, b.BlockSortBtn}) btn->setEnabled(!locked);
        b.BlockSN->setReadOnly(locked);
        b.BlockWWN->setReadOnly(locked);
    }
    for (DeviceRow& d : ctl.device) {
        d.MyDeviceSN->setReadOnly(locked);
        d.MyDeviceWWN->setReadOnly(locked);
    }
}

void PortPanels::ApplyView(int p, const PortPanelView& v, bool keepTexts) {
    PortRow& r = w_.tbl_PortCtrl.port[p];
    r.PortPanel->setColor(ToColor(v.color));
    r.PortPanel->setVisible(v.visible);
    if (!v.caption.empty()) r.PortPanel->setCaption(Q(v.caption));
    if (v.sn) r.PortLEdit->setText(Q(*v.sn));
    if (v.wwn) r.PortLEditWWN->setText(Q(*v.wwn));
    const u8 port = static_cast<u8>(p);
    if (v.barcodeSN) PortBarcodes().sPortBarcodeSN[p] = *v.barcodeSN;
    if (v.barcodeWWN) PortBarcodes().sPortBarcodeWWN[p] = *v.barcodeWWN;
    if (v.newExecuteStatus)
        WritePortRecord(port, [&](_PortDevInfo& rec) { rec.nExecuteStatus = *v.newExecuteStatus; });
    if (v.label1.empty()) return;  // a port without a drive: no labels to write
    r.StyleCFTBtn->setVisible(v.cftVisible);
    r.PortLEdit->setVisible(v.snVisible);
    r.PortLEditWWN->setVisible(v.wwnVisible);
    if (v.resetGauge) r.PortCGuage->setValue(0);
    if (keepTexts) return;
    FitLabelText(r.StyleLabel1, Q(v.label1));
    FitLabelText(r.StyleLabel2, Q(v.label2));
    // A long RDT line is cut by its label: the whole text shows when the pointer rests on it.
    r.StyleLabel1->setToolTip(Q(v.label1));
    r.StyleLabel2->setToolTip(Q(v.label2));
    SetPortStatus(port, v.label1);
    SetPortStatus2(port, v.label2);
}

ConnectedPorts PortPanels::FillBlockRows(const std::array<PortPanelView, kMaxPorts>& views) {
    auto& s = AP_INIState;
    auto& ctl = w_.tbl_PortCtrl;
    std::fill(std::begin(s.BlockDevice2PortNum), std::end(s.BlockDevice2PortNum), u8{0});
    std::array<int, kBlockPanels> shown;
    shown.fill(-1);
    if (s.EnAutoAlignmentByPortMapping && !wizard_.running()) {
        for (int i = 0; i < kBlockPanels; ++i)
            if (s.DevicePortNum[i] != 0 && s.DevicePortNum[i] <= kMaxPorts) shown[i] = s.DevicePortNum[i] - 1;
    } else {
        const ConnectedPorts connected = Connected();
        int row = 0;
        for (int p = 0; p < kMaxPorts && row < kBlockPanels; ++p)
            if (connected[p]) shown[row++] = p;
    }
    ConnectedPorts inBlocks;
    for (int i = 0; i < kBlockPanels; ++i) {
        const int p = shown[i];
        if (p < 0) continue;
        inBlocks.set(p);
        BlockRow& b = ctl.block[i];
        const PortRow& r = ctl.port[p];
        s.BlockDevice2PortNum[i] = static_cast<u8>(p);
        b.BlockPanel->setEnabled(true);
        b.BlockPanel->setColor(r.PortPanel->color());
        b.BlockPanel->setCaption(r.PortPanel->caption());
        for (QObject* o : {static_cast<QObject*>(b.BlockPanel), static_cast<QObject*>(b.BlockSortBtn),
                           static_cast<QObject*>(b.BlockBitBtn), static_cast<QObject*>(b.BlockCFTBtn)})
            o->setProperty("tag", p);
        b.BlockCGuage->setValue(r.PortCGuage->value());
        b.BlockSN->setText(r.PortLEdit->text());
        b.BlockWWN->setText(r.PortLEditWWN->text());
        const PortDisplay d = PortDisplaySnapshot(static_cast<u8>(p));
        b.BlockLabel[0]->setText(Q(d.status));
        // An idle port has no summary: its lines are empty, not the labels' design captions.
        const bool idle = snapshotSource(static_cast<u8>(p), i).record.nExecuteStatus == kExecIdle;
        for (int k = 0; k < 3; ++k)
            b.BlockLabel[k + 1]->setText(idle ? QString() : Q(views[p].blockSummary[k]));
    }
    return inBlocks;
}

void PortPanels::SetDeviceBarCode(int port) {
    const auto& s = AP_INIState;
    const int connected = static_cast<int>(Connected().count());
    DebugLogPrint(
        "Set Port(%d) Device BarCode / BarCodeInputMaxCnt = %d / PortConnectedNum = %d / BarCodeInputMode = "
        "%d\n",
        port + 1, s.BarCodeInputMaxCnt, connected, s.BarCodeInputMode);
    if (port < 0 || port >= kMaxPorts || !BarcodesAskedPerPort(connected)) return;
    const u8 p = static_cast<u8>(port);
    PortRow& row = w_.tbl_PortCtrl.port[port];
    for (int type : {kBarcodeSN, kBarcodeWWN, kBarcodePPID, kBarcodePSID}) {
        if (!BarcodeNeeded(type, PortRecordSnapshot(p))) continue;
        barcodeBox_->number = port + 1;
        g_nBarcodeInputType = type;
        // While a box is open the device scan waits.
        i32* busy[] = {&gMainGlobal.bSNBarcodeBusy, &gMainGlobal.bWWNBarcodeBusy,
                       &gMainGlobal.bPPIDBarcodeBusy, &gMainGlobal.bPSIDBarcodeBusy};
        PortBarcodeBuffers& b = PortBarcodes();
        std::string* buffers[] = {&b.sPortBarcodeSN[port], &b.sPortBarcodeWWN[port],
                                  &b.sPortBarcodePPID[port], &b.sPortBarcodePSID[port]};
        *busy[type - 1] = 1;
        buffers[type - 1]->clear();
        barcodeBox_->exec();
        *busy[type - 1] = 0;
        const _PortDevInfo rec = PortRecordSnapshot(p);
        if (type == kBarcodeSN) row.PortLEdit->setText(Q(PrintableField(rec.sSN)));
        if (type == kBarcodeWWN)
            // Shown as the row shows it: a scanned 16-character WWN stays as it is.
            row.PortLEditWWN->setText(Q(ShownWWN(PrintableField(rec.sWWN), PrintableField(s.OUI))));
    }
}

ConnectedPorts PortPanels::DevicePanelOrder(int rowCount) {
    const DeviceSequenceEntries entries = std::to_array(AP_INIState.DevicePortNum);
    const PanelOrder order = OrderPanels(entries, Connected(), rowCount);
    ConnectedPorts placed;
    for (const SlotPlacement& at : order.placed) {
        PortRow& r = w_.tbl_PortCtrl.port[at.port];
        r.PortPanel->show();
        r.PortPanel->move(r.PortPanel->x(), at.slot * r.PortPanel->height());
        placed.set(at.port);
        SetDeviceBarCode(at.port);
    }
    // A slot naming a drive that was found but cannot be run shows that drive's row, which says
    // why, rather than stay blank while the row stands elsewhere.
    for (int slot = 0; slot < kDeviceSlots; ++slot) {
        const int e = entries[slot];
        if (e == 0 || e > kMaxPorts || placed[e - 1]) continue;
        PortRow& r = w_.tbl_PortCtrl.port[e - 1];
        if (r.PortPanel->isHidden()) continue;  // no drive there: the slot stays empty
        r.PortPanel->move(r.PortPanel->x(), slot * r.PortPanel->height());
        placed.set(e - 1);
    }
    if (!order.mismatch) return placed;
    // The sequence a run took stays until the run has ended: the rows its repaints place are those
    // the run started, and a reset would hand the next repaint (and the settings saved at the run's
    // end) a sequence nobody chose.
    if (w_.RunActive()) {
        DebugLogPrint("Device Seq. mismatch during a run: the sequence stays as it is\n");
        return placed;
    }
    auto& prompt = platform::prompt();
    const char* question = "Do you want to click reset Device Seq?";
    // Without anyone at the window the stored sequence stays: only an engineer's Yes replaces it.
    const platform::PromptAnswer answer =
        gMainGlobal.bUnattended ? prompt.Ask({question, kConnectCaption, platform::PromptButtons::YesNo,
                                              platform::PromptIcon::Information, platform::PromptAnswer::No})
                                : prompt.Message(question, kConnectCaption, platform::PromptButtons::YesNo,
                                                 platform::PromptIcon::Information);
    if (answer == platform::PromptAnswer::Yes) {
        DebugLogPrint("ResetSeq GO~ \n");
        // The reset repaints after this repaint; its sequence covers the rows, so that one does
        // not ask again.
        ResetSeq_BtnClick();
    } else {
        prompt.Message("Device panel number mismatch connect number !", kConnectCaption,
                       platform::PromptButtons::Ok, platform::PromptIcon::Error);
    }
    return placed;
}

void PortPanels::ShowSequence(const DeviceSequenceEntries& e) {
    std::array<std::string, kDeviceSlots> texts;
    for (int i = 0; i < kDeviceSlots; ++i) texts[i] = std::to_string(e[i]);
    ShowSequenceTexts(texts);
}

void PortPanels::ShowSequenceTexts(const std::array<std::string, kDeviceSlots>& texts) {
    // The edits are controls of the settings form: the sequence goes in through the form, whose
    // copy into the settings (START, Save INI, closing) then takes what the edits show.
    FormModel* form = w_.settingsPages ? &w_.settingsPages->form().model() : nullptr;
    for (int i = 0; i < kDeviceSlots; ++i) {
        LabeledEdit* edit = w_.m_DevicePortNumEdit[i];
        const std::string name = edit->objectName().toStdString();
        if (form && form->Has(name)) form->SetText(name, texts[i]);
        if (edit->text().toStdString() != texts[i]) edit->setText(Q(texts[i]));
    }
}

std::array<std::string, kDeviceSlots> PortPanels::SequenceTexts() const {
    std::array<std::string, kDeviceSlots> texts;
    for (int i = 0; i < kDeviceSlots; ++i) texts[i] = w_.m_DevicePortNumEdit[i]->text().toStdString();
    return texts;
}

void PortPanels::SeqSpeedButton1Click() {
    if (!g_bFormReady) return;
    if (RunGoing()) {
        DebugLogPrint("%s", kExecutePressed);
        seq.SeqSpeedButton->setChecked(sequencePanelFlag != 0);
        return;
    }
    DebugLogPrint(
        "======================================================================= SeqSpeedButton \n");
    const bool down = seq.SeqSpeedButton->isChecked();
    DebugLogPrint(down ? "1\n" : "2\n");
    sequencePanelFlag = down ? 1 : 0;
    seq.DevicePortNumGroupBox->setVisible(down);
    if (down) seq.DevicePortNumGroupBox->raise();
}

void PortPanels::SaveSeq_BtnClick() {
    if (!g_bFormReady) return;
    const std::array<std::string, kDeviceSlots> edits = SequenceTexts();
    // The settings form holds what the edits show, whatever Save decides.
    ShowSequenceTexts(edits);
    std::string message;
    const std::optional<DeviceSequenceEntries> entries = ParseSequenceEdits(edits, &message);
    if (!entries) {
        ShowErrorBox(message);
        return;
    }
    // A sequence with two slots on one port is refused whole: the settings keep the last one that
    // was whole, so no later save writes it into the settings file and no run takes it.
    if (CurrentProgramVariant() != ProgramVariant::Rewrite && HasDuplicateSlots(*entries)) {
        ShowMessage("Please Check duplicate value!");
        return;
    }
    std::copy(entries->begin(), entries->end(), AP_INIState.DevicePortNum);
    UpdateDrawPanel();
}

void PortPanels::ResetSeq_BtnClick() {
    if (!g_bFormReady) return;
    const DeviceSequenceEntries e = ResetSequence(Connected());
    std::copy(e.begin(), e.end(), AP_INIState.DevicePortNum);
    ShowSequence(e);
    UpdateDrawPanel();
}

void PortPanels::SetMappingControlsEnabled(bool on) {
    seq.ResetSeq_Btn->setEnabled(on);
    seq.SaveSeq_Btn->setEnabled(on);
    seq.Seq_Wizard_btn->setEnabled(on);
    for (LabeledEdit* e : w_.m_DevicePortNumEdit) e->setEnabled(on);
}

void PortPanels::PortMappingButtonClick() {
    if (!g_bFormReady) return;
    if (RunGoing()) {
        DebugLogPrint("%s", kExecutePressed);
        seq.PortMappingButton->setChecked(AP_INIState.EnAutoAlignmentByPortMapping != 0);
        return;
    }
    const bool down = seq.PortMappingButton->isChecked();
    AP_INIState.EnAutoAlignmentByPortMapping = down ? 1 : 0;
    SetMappingControlsEnabled(down);
    SaveSeq_BtnClick();
}

void PortPanels::Seq_Wizard_btnClick() {
    if (!g_bFormReady || wizard_.running()) return;
    HandleWizard(wizard_.Start(Connected()));
}

void PortPanels::ScanFinished() {
    if (wizard_.running()) HandleWizard(wizard_.ScanDone(Connected()));
}

void PortPanels::HandleWizard(SequenceWizard::Next next) {
    switch (next) {
        case SequenceWizard::Next::Scan:
            requestDeviceScan();
            break;
        case SequenceWizard::Next::Wait:
            if (!wizardTimer_->isActive()) wizardTimer_->start(wizard_.waitMs());
            break;
        case SequenceWizard::Next::Finished:
            // Save stores what the edits now show, unless two devices name one port.
            ShowSequence(wizard_.sequence());
            SaveSeq_BtnClick();
            break;
        case SequenceWizard::Next::Ended:
            // The rows go back to their order without the wizard.
            wizardTimer_->stop();
            UpdateDrawPanel();
            break;
    }
}

void PortPanels::ExclamationMarkSpeedButtonClick() {
    g_nErrMsgMode = 1;
    if (!errorForm_) errorForm_ = new ErrorMessageForm(&w_);
    errorForm_->ErrorMessageMemo->clear();
    for (const QString& line : checkErrList) errorForm_->ErrorMessageMemo->appendPlainText(line);
    errorForm_->exec();
}

void PortPanels::StyleBitBtnClick(int port) {
    if (port < 0 || port >= kMaxPorts) return;
    g_nSelectPort = port + 1;
    const ConnectedPorts connected = Connected();
    if (connected.none() || !connected[port]) return;
    if (PortRecordSnapshot(static_cast<u8>(port)).nErrorCode != 0) {
        g_nErrMsgMode = 2;
        if (!errorForm_) errorForm_ = new ErrorMessageForm(&w_);
        errorForm_->exec();
        return;
    }
    // The drive's mode as the last scan or probe found it: no command from the window's thread.
    if (PortIdleFactsOf(static_cast<u8>(port)).mode == IdleDriveMode::Loader) {
        ShowMessage("Loader don't get SSD Info !");
        return;
    }
    emit deviceInfoWanted(port + 1);
}

void PortPanels::StyleCFTBtnClick(int port) {
    if (port < 0 || port >= kMaxPorts) return;
    if (AP_INIState.ToolMode == kToolQc) {
        g_nSelectPort = port + 1;
        const ConnectedPorts connected = Connected();
        if (connected.any() && connected[port]) emit deviceInfoWanted(port + 1);
        return;
    }
    emit nandAccessWanted(port);
}

void PortPanels::StyleRECBtnClick(int port) {
    if (port < 0 || port >= kMaxPorts) return;
    // Fenmora-rewrite opens the bin classes whatever the switches say (after loading the
    // diagnostic program, which the NAND access tool does).
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    if (!rewrite && !(AP_RDT_Param.RDT_Bin && AP_INIState.EnBinClassUI)) return;
    g_nSelectPort = port;
    emit binClassWanted(port);
}

void PortPanels::StyleSNLEditDblClick(int slot) {
    AskSlotBarcode(kBarcodeSN, slot);
}

void PortPanels::StyleWWNLEditDblClick(int slot) {
    AskSlotBarcode(kBarcodeWWN, slot);
}

void PortPanels::PortSerialEditDblClick(int type, int port) {
    const auto& s = AP_INIState;
    if (s.BarCodeInputMode == 1) {
        AskSlotBarcode(type, SlotOfPort(port));
        return;
    }
    const bool on = type == kBarcodeSN ? s.EnSNBarCode : s.EnWWNBarCode;
    const bool rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    if (!g_bFormReady || RunGoing() || rewrite || s.BarCodeInputMode != 0 || !on || port < 0 ||
        port >= kMaxPorts || !Connected().test(static_cast<size_t>(port)))
        return;
    // The value the row shows goes, and the box asks for it as after a scan.
    CancelBarcode(type, port + 1);
    SetDeviceBarCode(port);
}

int PortPanels::SlotOfPort(int port) const {
    if (port < 0 || port >= kMaxPorts) return -1;
    const auto& s = AP_INIState;
    if (s.EnAutoAlignmentByPortMapping) {
        for (int i = 0; i < kDeviceSlots; ++i)
            if (s.DevicePortNum[i] == port + 1) return i;
        return -1;
    }
    const int row = paintedRow_[static_cast<size_t>(port)];
    return row < kDeviceSlots ? row : -1;
}

void PortPanels::AskSlotBarcode(int type, int slot) {
    const auto& s = AP_INIState;
    const bool on = type == kBarcodeSN ? s.EnSNBarCode : s.EnWWNBarCode;
    if (!g_bFormReady || RunGoing() || s.BarCodeInputMode != 1 || !on || slot < 0 || slot >= kDeviceSlots)
        return;
    g_nBarcodeInputType = type;
    barcodeBox_->number = slot + 1;
    barcodeBox_->exec();
    const DeviceRow& row = w_.tbl_PortCtrl.device[slot];
    if (type == kBarcodeSN)
        row.MyDeviceSN->setText(Q(PrintableField(s.sDeviceSerialNum[slot])));
    else
        row.MyDeviceWWN->setText(Q(PrintableField(s.sDeviceWWN[slot])));
    // The port the slot holds shows the value and takes it into its barcodes, as a repaint does.
    w_.UpdateDrawPanel();
}
