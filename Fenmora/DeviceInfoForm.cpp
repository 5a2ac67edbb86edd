/*
 * Builds a fixed-size dialog that shows what was read from one drive and fetches its flash IDs on
 * demand. The constructor makes the pages once; ShowView then fills them from a DeviceInfoView and
 * returns the dialog to its first page. From there PageChanged is in control: it looks at the page
 * being left, kept in lastPage_, and either starts ReadDeviceFlashIds through runCommand or
 * empties the flash lists. The result comes back through invokeMethod to ShowFlashIds on the
 * dialog's own thread. The port must be set before the first page is left, because the read takes
 * it at that moment.
 */
#include "Fenmora/DeviceInfoForm.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>

#include "Fenmora/Controls.h"
#include "KQLib/records/KQTypes.h"

namespace {

// The edits share one column: the 90 pixel label fits in the 110 left of the edit, and the edit
// ends at 110 + 380 = 490, inside the 500 wide group box. Only the top differs from row to row.
LabeledEdit* ReadOnlyEdit(QWidget* parent, const char* name, const char* caption, int top) {
    auto* e = new LabeledEdit(parent, caption, 90);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setGeometry(110, top, 380, 22);
    return e;
}

QPlainTextEdit* Memo(QWidget* parent, const char* name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(true);
    return m;
}

// Appending can leave the view scrolled to the end, so the cursor goes back to the start and the
// memo opens at its first line. An empty list leaves an empty memo.
void Fill(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
    memo->clear();
    for (const std::string& l : lines) memo->appendPlainText(QString::fromStdString(l));
    memo->moveCursor(QTextCursor::Start);
}

}  // namespace

DeviceInfoForm::DeviceInfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DeviceInfoForm");
    setWindowTitle("Device Info");
    setFixedSize(534, 655);
    QFont f("Arial");
    f.setPixelSize(11);
    setFont(f);
    DeviceInfoPageControl = new QTabWidget(this);
    DeviceInfoPageControl->setObjectName("DeviceInfoPageControl");
    (new QVBoxLayout(this))->addWidget(DeviceInfoPageControl);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName("TabSheet1");
    FWInfoLabeledEdit = ReadOnlyEdit(TabSheet1, "FWInfoLabeledEdit", "F/W Info.", 16);
    Label1 = new QLabel("Device is in Loader/GDP/RDT Mode!", TabSheet1);
    Label1->setObjectName("Label1");
    QFont warn("Arial");
    warn.setPixelSize(15);
    warn.setBold(true);
    Label1->setFont(warn);
    Label1->setStyleSheet("color: red;");
    // Lies over the place of FWInfoLabeledEdit (top 16), so only one of the two may be visible at
    // a time; ShowView chooses which.
    Label1->setGeometry(20, 14, 470, 24);
    Label1->hide();
    DeviceInformationGroupBox = new QGroupBox("Device Information(SATA)", TabSheet1);
    DeviceInformationGroupBox->setObjectName("DeviceInformationGroupBox");
    DeviceInformationGroupBox->setGeometry(8, 52, 500, 210);
    ModelNumLabeledEdit = ReadOnlyEdit(DeviceInformationGroupBox, "ModelNumLabeledEdit", "Model Num.", 26);
    FWVerLabeledEdit = ReadOnlyEdit(DeviceInformationGroupBox, "FWVerLabeledEdit", "F/W Ver.", 56);
    SerialNumLabeledEdit = ReadOnlyEdit(DeviceInformationGroupBox, "SerialNumLabeledEdit", "Serial Num.", 86);
    CapacityLabeledEdit = ReadOnlyEdit(DeviceInformationGroupBox, "CapacityLabeledEdit", "Capacity", 116);
    GPIOLabeledEdit = ReadOnlyEdit(DeviceInformationGroupBox, "GPIOLabeledEdit", "GPIO ", 146);
    ChipVersionLabeledEdit =
        ReadOnlyEdit(DeviceInformationGroupBox, "ChipVersionLabeledEdit", "Version ", 176);
    // The rewrite program neither reads nor shows the chip version.
    ChipVersionLabeledEdit->setVisible(CurrentProgramVariant() != ProgramVariant::Rewrite);

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName("TabSheet2");
    FlashIDListView = new QTreeWidget(TabSheet2);
    FlashIDListView->setObjectName("FlashIDListView");
    FlashIDListView->setRootIsDecorated(false);
    QStringList heads{"No.", "Status", "Channel", "Bank"};
    for (const char* n : {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th"}) heads << QString("ID %1").arg(n);
    FlashIDListView->setHeaderLabels(heads);
    // One width per heading: four fixed columns and seven ID columns make the 11 that the loop
    // counts to. A new heading needs a width here and a higher loop bound.
    const int widths[] = {35, 45, 55, 40, 45, 45, 45, 45, 45, 45, 45};
    for (int i = 0; i < 11; ++i) FlashIDListView->setColumnWidth(i, widths[i]);
    auto* ids = new QVBoxLayout(TabSheet2);
    ids->addWidget(FlashIDListView, 2);
    auto* memos = new QGridLayout;
    for (int c = 0; c < 4; ++c) {
        // The temporary byte array lives until the end of this statement, and setObjectName makes
        // its own QString of the name, so passing constData() is enough.
        ChannelMemos[static_cast<size_t>(c)] =
            Memo(TabSheet2, QString("CH%1_Memo").arg(c).toLatin1().constData());
        // Two channels per row pair, the caption above its memo: channel 3 gets its caption in row
        // 2, column 1 and its memo in row 3, column 1.
        memos->addWidget(new QLabel(QString("CH%1").arg(c), TabSheet2), (c / 2) * 2, c % 2);
        memos->addWidget(ChannelMemos[static_cast<size_t>(c)], (c / 2) * 2 + 1, c % 2);
    }
    ids->addLayout(memos, 1);

    // Pages 3 and 4 are not among the dialog's tabs: hidden children of the dialog.
    TabSheet3 = new QWidget(this);
    TabSheet3->setObjectName("TabSheet3");
    TabSheet3->hide();
    SSDSettingMemo = Memo(TabSheet3, "SSDSettingMemo");
    FlashInfoMemo = Memo(TabSheet3, "FlashInfoMemo");
    auto* detail = new QVBoxLayout(TabSheet3);
    for (auto [title, memo] :
         {std::pair{"SSD Setting", SSDSettingMemo}, std::pair{"Flash Info", FlashInfoMemo}}) {
        // Adding the memo to the group's layout moves it from the page to the group box, which
        // owns it from then on.
        auto* g = new QGroupBox(title, TabSheet3);
        (new QVBoxLayout(g))->addWidget(memo);
        detail->addWidget(g);
    }
    TabSheet4 = new QWidget(this);
    TabSheet4->setObjectName("TabSheet4");
    TabSheet4->hide();
    FwInfoMemo = Memo(TabSheet4, "FwInfoMemo");
    auto* g = new QGroupBox("FW Info", TabSheet4);
    (new QVBoxLayout(g))->addWidget(FwInfoMemo);
    (new QVBoxLayout(TabSheet4))->addWidget(g);

    DeviceInfoPageControl->addTab(TabSheet1, "Info");
    DeviceInfoPageControl->addTab(TabSheet2, "Flash ID");
    // Connected only after the tabs are in: the first addTab makes its page current and emits
    // currentChanged(0), which PageChanged, with lastPage_ still 0, would take for leaving "Info"
    // and answer with a flash ID read.
    connect(DeviceInfoPageControl, &QTabWidget::currentChanged, this, &DeviceInfoForm::PageChanged);
    // The default runs the work at once on the calling thread, so the dialog also works when
    // nobody replaces the hook; the window's thread then waits for the drive.
    runCommand = [](std::function<void()> work) { work(); };
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect r = s->availableGeometry();
        move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
    }
}

void DeviceInfoForm::ShowView(const DeviceInfoView& v) {
    setWindowTitle(QString::fromStdString(v.caption));
    qc_ = v.qc;
    {
        // Removing tabs and setting the index can change the current page. Without the blocker
        // PageChanged would see that as the operator leaving a page and could start a read.
        // removeTab does not delete the page, so both detail pages can be added again for a later
        // view.
        const QSignalBlocker quiet(DeviceInfoPageControl);
        while (DeviceInfoPageControl->count() > 2) DeviceInfoPageControl->removeTab(2);
        if (v.qc) {
            DeviceInfoPageControl->addTab(TabSheet3, "SSD Detail");
            DeviceInfoPageControl->addTab(TabSheet4, "FW info");
        }
        DeviceInfoPageControl->setCurrentIndex(0);
    }
    // Set by hand because the blocked signal could not bring lastPage_ in line with the new
    // current page.
    lastPage_ = 0;
    ClearFlashIds();
    auto q = [](const std::string& s) { return QString::fromLatin1(s.c_str()); };
    SerialNumLabeledEdit->setText(q(v.serial));
    FWVerLabeledEdit->setText(q(v.firmware));
    ModelNumLabeledEdit->setText(q(v.model));
    CapacityLabeledEdit->setText(q(v.capacity));
    GPIOLabeledEdit->setText(q(v.gpio));
    ChipVersionLabeledEdit->setText(q(v.version));
    FWInfoLabeledEdit->setText(q(v.fwInfo));
    Label1->setText(v.modeUnknown.empty() ? QStringLiteral("Device is in Loader/GDP/RDT Mode!")
                                          : QString::fromStdString(v.modeUnknown));
    // This condition is the exact opposite of the one for FWInfoLabeledEdit below, so one of the
    // two overlapping controls shows and never both. A text in modeUnknown is enough to show the
    // label, even without diagnosticMode.
    Label1->setVisible(v.diagnosticMode || !v.modeUnknown.empty());
    FWInfoLabeledEdit->setVisible(!v.diagnosticMode && v.modeUnknown.empty());
    Fill(SSDSettingMemo, v.ssdSetting);
    Fill(FlashInfoMemo, v.flashInfo);
    Fill(FwInfoMemo, v.fwInfoMemo);
    // Comes last because the message box waits for the operator; the view behind it is complete by
    // then.
    if (!v.fileError.empty()) QMessageBox::warning(this, windowTitle(), QString::fromStdString(v.fileError));
}

void DeviceInfoForm::ClearFlashIds() {
    FlashIDListView->clear();
    for (QPlainTextEdit* m : ChannelMemos) m->clear();
}

void DeviceInfoForm::ShowFlashIds(const DeviceFlashIds& ids) {
    ClearFlashIds();
    for (const DeviceFlashIdRow& r : ids.rows) {
        QStringList cells{QString::number(r.number)};
        if (r.pass) {
            cells << "Pass" << QString::number(r.channel) << QString::number(r.ce);
            // Two hex digits with leading zero: 10 becomes "0x0A". A failed row stops after its
            // status, so its channel, bank and ID columns stay blank.
            for (u8 b : r.id) cells << QString::asprintf("0x%02X", b);
        } else {
            cells << "Fail";
        }
        // The item adds itself to the list given as its parent, which also owns and deletes it.
        new QTreeWidgetItem(FlashIDListView, cells);
    }
    for (size_t c = 0; c < 4; ++c)
        for (const std::string& l : ids.channelLines[c])
            ChannelMemos[c]->appendPlainText(QString::fromStdString(l));
}

void DeviceInfoForm::PageChanged(int index) {
    // The signal carries only the new page, so the page being left has to come from lastPage_
    // before it is overwritten.
    const int left = lastPage_;
    lastPage_ = index;
    const QString caption = windowTitle();
    if (left == 0) {
        setWindowTitle(caption + " - Detecting...");
        // A read starts only when page 0 is left, so keeping the operator from going back there
        // prevents a second read while this one runs.
        DeviceInfoPageControl->setTabEnabled(0, false);
        ClearFlashIds();
        // Port and caption are copied, so the work uses the values from the moment the page was
        // left, and the title returns without the added "Detecting" text.
        const int p = port;
        runCommand([this, p, caption] {
            const DeviceFlashIds ids = ReadDeviceFlashIds(static_cast<u8>(p));
            // The call is queued to the dialog's thread when the work runs on another one, and
            // made directly when runCommand ran it here. Widgets are touched only inside this
            // inner function.
            QMetaObject::invokeMethod(this, [this, ids, caption] {
                ShowFlashIds(ids);
                setWindowTitle(caption);
                DeviceInfoPageControl->setTabEnabled(0, true);
            });
        });
    } else if (DeviceInfoPageControl->widget(left) == TabSheet2) {
        ClearFlashIds();
    }
}
