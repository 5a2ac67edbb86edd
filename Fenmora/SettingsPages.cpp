#include "Fenmora/SettingsPages.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
#include <map>
#include <vector>

#include "Fenmora/Controls.h"
#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/NamedWidgets.h"
#include "Fenmora/PortPanels.h"
#include "KQLib/log/Messages.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/Paths.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Group boxes spread over a few columns, each new one into the shortest column; a wide box goes
// below the columns, across the page.
class Columns {
public:
    Columns(QWidget* content, int count) {
        auto* page = new QVBoxLayout(content);
        page->setContentsMargins(4, 4, 4, 4);
        auto* row = new QHBoxLayout;
        page->addLayout(row);
        for (int i = 0; i < count; ++i) {
            auto* col = new QVBoxLayout;
            row->addLayout(col, 1);
            cols_.push_back({col, 0});
        }
        for (auto& c : cols_) c.layout->addStretch(1);
        wide_ = new QVBoxLayout;
        page->addLayout(wide_);
        page->addStretch(1);
    }
    void Add(QWidget* w, int weight) {
        auto it = std::min_element(cols_.begin(), cols_.end(),
                                   [](const Col& a, const Col& b) { return a.weight < b.weight; });
        it->layout->insertWidget(it->layout->count() - 1, w);
        it->weight += weight;
    }
    void AddWide(QWidget* w) { wide_->addWidget(w, 0, Qt::AlignLeft); }

private:
    struct Col {
        QVBoxLayout* layout;
        int weight;
    };
    std::vector<Col> cols_;
    QVBoxLayout* wide_ = nullptr;
};

// A page's scrolling content with its columns.
struct PageContent {
    std::shared_ptr<Columns> columns;  // only while the pages are built
    std::vector<QWidget*> groups;      // top-level groups, placed at the end
    std::vector<QWidget*> wide;        // placed below the columns
    QWidget* general = nullptr;        // the controls outside any group, first of all
    QFormLayout* loose = nullptr;      // its rows
    QWidget* content = nullptr;
};

// A check list as tall as its items (at least 150 pixels), so that the longest list (QC's) shows
// every item while its column has room; the page scrolls when the column has not.
class FittingList : public QListWidget {
public:
    explicit FittingList(QWidget* parent) : QListWidget(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { updateGeometry(); });
        connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { updateGeometry(); });
        connect(model(), &QAbstractItemModel::modelReset, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override { return {QListWidget::sizeHint().width(), FittingHeight()}; }
    QSize minimumSizeHint() const override {
        return {QListWidget::minimumSizeHint().width(), FittingHeight()};
    }

private:
    int FittingHeight() const {
        const int row = count() ? sizeHintForRow(0) : fontMetrics().height();
        return std::max(150, row * count() + 2 * frameWidth());
    }
};

QWidget* MakeWidget(const ControlState& c, QWidget* parent) {
    QWidget* w = nullptr;
    switch (c.kind) {
        case ControlKind::CheckBox:
            w = new QCheckBox(Q(c.caption), parent);
            break;
        case ControlKind::RadioButton:
            w = new QRadioButton(Q(c.caption), parent);
            break;
        case ControlKind::Edit:
            w = new QLineEdit(parent);
            break;
        case ControlKind::ComboBox:
            w = new QComboBox(parent);
            break;
        case ControlKind::RadioGroup: {
            auto* box = new QGroupBox(Q(c.caption), parent);
            FormBinder::FillRadioGroup(box, c);
            w = box;
            break;
        }
        case ControlKind::CheckListBox:
            w = new FittingList(parent);
            break;
        case ControlKind::Label:
            w = new QLabel(Q(c.caption), parent);
            break;
        case ControlKind::Group:
            w = new QGroupBox(Q(c.caption), parent);
            break;
        case ControlKind::Button:
            w = new QPushButton(Q(c.caption), parent);
            break;
    }
    w->setObjectName(Q(c.name));
    return w;
}

// The title of a row in its group's form: an edit's or a list's caption, a summary label's name.
QString RowTitle(const ControlState& c) {
    if (c.kind == ControlKind::Edit || c.kind == ControlKind::ComboBox) return Q(c.caption);
    if (c.kind == ControlKind::Label && c.name.rfind("CurrentSetting_", 0) == 0)
        return Q(c.name.substr(15)) + ":";
    if (c.name == "OrderNum_Lab") return "Order No.:";
    return {};
}

// What belongs beside the control before it: a count ("(10)"), a unit ("(1/1000)"), the NAND
// test loops' total beside "Set NAND Test Loops:".
bool IsBesideLabel(const std::string& name) {
    return name.find("_count_lab") != std::string::npos || name.find("Unit_Lab") != std::string::npos ||
           name == "Download_OBJ_NANDTestLoopTEdit";
}

}  // namespace

SettingsPages::SettingsPages(Main& window)
    : QObject(&window),
      w_(window),
      form_(std::make_unique<SettingsForm>(CurrentProgramVariant() == ProgramVariant::Rewrite)) {
    NamedWidgets named(&w_);
    Build(named);
    binder_ = new FormBinder(form_->model(), named, this);
}

SettingsPages::~SettingsPages() {
    delete binder_;  // before the form it observes
}

QWidget* SettingsPages::PageWidget(const std::string& page) {
    const bool rewrite = form_->rewrite();
    auto& pages = w_.ui.pages;
    if (page == "Device List") return pages[rewrite ? 1 : 0];
    if (page == "Information") return pages[rewrite ? 0 : 1];
    if (page.rfind("Device Set/Test", 0) == 0) {
        if (!TestPageControl) {
            // The tool mode and the test items on the left, whatever test page the mode shows;
            // the test pages take the rest of the window's width.
            auto* row = new QHBoxLayout(pages[2]);
            row->setContentsMargins(0, 0, 0, 0);
            testItemsColumn_ = new QWidget(pages[2]);
            testItemsColumn_->setObjectName("TestItemsColumn");
            testItemsColumn_->setFixedWidth(250);
            row->addWidget(testItemsColumn_);
            TestPageControl = new QTabWidget(pages[2]);
            TestPageControl->setObjectName("TestPageControl");
            row->addWidget(TestPageControl, 1);
        }
        if (page == "Device Set/Test") return testItemsColumn_;
        const QString sub = Q(page.substr(16));
        for (int i = 0; i < TestPageControl->count(); ++i)
            if (TestPageControl->tabText(i) == sub) return TestPageControl->widget(i);
        auto* tab = new QWidget;
        tab->setObjectName("TestPage_" + QString(sub).replace('/', '_'));
        TestPageControl->addTab(tab, sub);
        return tab;
    }
    if (page == "SYS Setting") return pages[3];
    if (page == "SORT Setting") return pages[4];
    if (page == "RD Setting") return pages[6];
    if (page == "Disable") return pages[7];
    return pages[9];  // "Unused UI"
}

// Every widget made here is added to `named`, which then finds what a walk of the window would.
void SettingsPages::Build(NamedWidgets& named) {
    std::map<std::string, PageContent> contents;
    std::map<std::string, QFormLayout*> groupForms;
    std::map<QFormLayout*, QFormLayout*> overflow;  // a two-column group's second column
    constexpr int kRowsPerColumn = 7;
    auto contentOf = [&](const std::string& page) -> PageContent& {
        PageContent& pc = contents[page];
        if (pc.content) return pc;
        QWidget* host = PageWidget(page);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        pc.content = new QWidget;
        pc.content->setObjectName(Q("SettingsContent_" + page));
        const bool testPage = page.rfind("Device Set/Test/", 0) == 0;
        int columns = testPage ? 2 : 3;
        if (page == "Information") {
            // Below the port rows, as a strip.
            columns = 2;                  // the flash group and the current settings
            scroll->setFixedHeight(222);  // the flash group whole under the mode panel
            if (auto* box = qobject_cast<QBoxLayout*>(host->layout())) box->addWidget(scroll);
        } else if (page == "Device List") {
            scroll->setParent(host);
            scroll->setGeometry(345, 4, 320, 130);
            scroll->setObjectName("DeviceListSettingsBox");
            deviceListBox_ = scroll;
            columns = 1;
        } else {
            if (page == "Device Set/Test") columns = 1;
            auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
            // "Disable" and "Unused UI" keep a strip at the top for their command buttons.
            const int top = page == "Disable" || page == "Unused UI" ? 44 : 0;
            layout->setContentsMargins(0, top, 0, 0);
            layout->addWidget(scroll);
        }
        pc.columns = std::make_shared<Columns>(pc.content, columns);
        pc.general = new QWidget(pc.content);
        pc.loose = new QFormLayout(pc.general);
        pc.loose->setContentsMargins(0, 0, 0, 0);
        scroll->setWidget(pc.content);
        return pc;
    };

    // The flash group of "Information" holds the vendor and the type on one row across the group
    // (a type reads "name  /  part (nCE)", whole), then its other choices beside the geometry.
    std::map<std::string, QFormLayout*> ownForm;
    const auto& controls = form_->model().Controls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlState& c = controls[i];
        if (c.page.empty()) continue;
        // What the window built on the device page goes to its place among the settings; what it
        // built elsewhere stays where it is.
        QWidget* existing = named.Find(Q(c.name));
        if (existing && existing->parentWidget() != w_.ui.pages[2]) continue;
        if (c.name == "StatusBarPanel0") {
            auto* l = new QLabel(&w_);
            l->setObjectName(Q(c.name));
            w_.statusBar()->addWidget(l, 1);
            named.Add(l);
            continue;
        }
        PageContent& pc = contentOf(c.page);
        if (existing && c.kind == ControlKind::Group) {
            // A box whose controls the window places itself (the die map): across the page.
            existing->setParent(pc.content);
            pc.wide.push_back(existing);
            continue;
        }
        QFormLayout* form = c.group.empty() ? pc.loose : groupForms.at(c.group);
        if (auto own = ownForm.find(c.name); own != ownForm.end())
            form = own->second;
        else if (overflow.count(form) && form->rowCount() >= (c.group == "FlashInfo_GB" ? 3 : kRowsPerColumn))
            form = overflow[form];
        QWidget* w;
        if (existing) {
            w = existing;
        } else if (c.name == "ProdModalPanel") {
            auto* panel = new Panel(pc.content);
            panel->setObjectName(Q(c.name));
            panel->setMinimumSize(120, 28);
            QFont f = panel->font();
            f.setBold(true);
            f.setPixelSize(16);
            panel->setFont(f);
            w = panel;
        } else {
            w = MakeWidget(c, pc.content);
        }
        named.Add(w);
        if (c.name == "TargetSN_LabE") static_cast<QLineEdit*>(w)->setReadOnly(true);
        if (c.name == "FlashVendorComboBox" || c.name == "FlashTypeComboBox") {
            // A type's item is long ("name  /  part (nCE)"): the type box takes the row's width,
            // room for a name of 9 and a part number of 20 characters with the CE count.
            auto* box = static_cast<QComboBox*>(w);
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            const bool type = c.name == "FlashTypeComboBox";
            box->setMinimumContentsLength(type ? 38 : 8);
            box->setSizePolicy(type ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
            box->view()->setMinimumWidth(300);
        }
        if (c.kind == ControlKind::Group) {
            QFormLayout* inner;
            if (c.name == "CurrentSetting_GB" || c.name == "FlashInfo_GB") {
                // Short lines in two columns, so the strip under the rows stays low.
                auto* halves = new QHBoxLayout;
                if (c.name == "FlashInfo_GB") {
                    auto* rows = new QVBoxLayout(w);
                    auto* top = new QHBoxLayout;
                    rows->addLayout(top);
                    rows->addLayout(halves);
                    for (const char* name : {"FlashVendorComboBox", "FlashTypeComboBox"}) {
                        auto* one = new QFormLayout;
                        top->addLayout(one, name == std::string("FlashTypeComboBox") ? 1 : 0);
                        ownForm[name] = one;
                    }
                } else {
                    w->setLayout(halves);
                }
                inner = new QFormLayout;
                auto* second = new QFormLayout;
                halves->addLayout(inner);
                halves->addSpacing(16);
                halves->addLayout(second);
                overflow[inner] = second;
            } else {
                inner = new QFormLayout(w);
            }
            inner->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            groupForms[c.name] = inner;
            if (c.group.empty()) {
                pc.groups.push_back(w);
                continue;
            }
        }
        // A count, a unit or a total stands beside its field, never under it, where it would read
        // as the next field's value.
        QWidget* field = w;
        while (i + 1 < controls.size() && controls[i + 1].group == c.group &&
               IsBesideLabel(controls[i + 1].name) && c.kind != ControlKind::Group) {
            const ControlState& count = controls[++i];
            auto* pair = new QWidget(pc.content);
            auto* row = new QHBoxLayout(pair);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(w, 1);
            QWidget* beside = MakeWidget(count, pair);
            named.Add(beside);
            if (auto* total = qobject_cast<QLineEdit*>(beside)) total->setReadOnly(true);
            row->addWidget(beside);
            field = pair;
        }
        const QString title = RowTitle(c);
        if (title.isEmpty())
            form->addRow(field);
        else
            form->addRow(title, field);
    }
    // Groups go to the shortest column by their heights (nested groups, long lists and radio
    // groups included), in the order they were declared, after the controls outside any group.
    // On "Information" the mode panel and "Force Select File" head the flash group's column.
    for (auto& [page, pc] : contents) {
        pc.columns->Add(pc.general, page == "Information" ? 0 : pc.general->sizeHint().height());
        for (QWidget* box : pc.groups) pc.columns->Add(box, box->sizeHint().height());
        for (QWidget* box : pc.wide) pc.columns->AddWide(box);
    }
}

bool SettingsPages::UpdateUI2Struct() {
    const SettingsCopyResult r = form_->UpdateUI2Struct();
    if (!r.ok) {
        ShowErrorBox(r.message);
        return false;
    }
    for (const std::string& w : r.warnings) ShowMessage(w);
    return true;
}

void SettingsPages::UpdateStruct2UI() {
    SettingsViewContext ctx;
    ctx.bestTmcFile = w_.settings.m_sBestTmcFile;
    ctx.deviceSequenceShown = w_.portPanels && w_.portPanels->sequencePanelFlag != 0;
    form_->UpdateStruct2UI(ctx);
    // The rewrite program's pages past "Device List" are the settings lock's to show (by the
    // rights of the access codes and the settings file), so a refresh leaves them as they are.
    if (form_->rewrite()) w_.commandBar.Get_EasySR_Btn->setVisible(false);
    ShowDeviceListBoxWhenItHoldsAControl();
}

// The box on "Device List" holds only settings controls; with all of them hidden (the rewrite
// program hides both of its) it goes too, rather than standing on the page as an empty frame.
void SettingsPages::ShowDeviceListBoxWhenItHoldsAControl() {
    if (!deviceListBox_) return;
    bool any = false;
    for (const ControlState& c : form_->model().Controls()) {
        QWidget* w = c.page == "Device List" && c.visible ? binder_->widget(c.name) : nullptr;
        any = any || (w && deviceListBox_->isAncestorOf(w));
    }
    deviceListBox_->setVisible(any);
}
