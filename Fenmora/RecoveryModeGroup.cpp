/*
 * Builds the group of code-block rewrite switches and turns their state into job settings on
 * request. The Load button's handler keeps the chosen index file in indexFile_ and shows it in
 * FWPath_LE; Job() reads the check boxes at the moment of the call and adds that path.
 */
#include "Fenmora/RecoveryModeGroup.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "Fenmora/Controls.h"
#include "KQLib/log/DebugLog.h"
#include "platform/Paths.h"

RecoveryModeGroup::RecoveryModeGroup(QWidget* parent) : QGroupBox("Recovery Mode", parent) {
    setObjectName("GroupBox13");
    QFont f("Arial");
    f.setPixelSize(12);
    setFont(f);
    auto* grid = new QGridLayout(this);
    auto check = [this](const char* name, const char* caption) {
        auto* c = new QCheckBox(caption, this);
        c->setObjectName(name);
        return c;
    };
    KeepFWBinDPD_CB = check("KeepFWBinDPD_CB", " Keep FW bin DPD (Erase Build)");
    BackupCBInfo_CB = check("BackupCBInfo_CB", " Backup Code Block Info");
    LoadFWPath_CB = check("LoadFWPath_CB", " Load FW From ");
    FWPath_LE = new LabeledEdit(this, QString(), 0);
    FWPath_LE->setObjectName("FWPath_LE");
    FWPath_LE->setReadOnly(true);
    // Read-only and disabled, so the shown path changes only through the Load button and stays in
    // step with indexFile_.
    FWPath_LE->setEnabled(false);
    FWPath_LE->setMinimumWidth(420);
    LoadFW_btn = new QPushButton("Load", this);
    LoadFW_btn->setObjectName("LoadFW_btn");
    Label1 = new QLabel("Please Select CB_IndexP**.bin", this);
    Label1->setObjectName("Label1");
    grid->addWidget(KeepFWBinDPD_CB, 0, 0);
    grid->addWidget(BackupCBInfo_CB, 0, 1);
    grid->addWidget(LoadFWPath_CB, 1, 0);
    grid->addWidget(FWPath_LE, 1, 1);
    grid->addWidget(LoadFW_btn, 1, 2);
    grid->addWidget(Label1, 1, 3);
    grid->setColumnStretch(4, 1);
    // A replaceable function: an empty string returned from it means that the user cancelled.
    chooseFile = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QString(), folder, "BIN file(*.Bin) (*.Bin *.bin *.BIN)");
    };
    connect(LoadFW_btn, &QPushButton::clicked, this, &RecoveryModeGroup::LoadFW_btnClick);
}

CodeBlockJobSettings RecoveryModeGroup::Job() const {
    CodeBlockJobSettings job;
    job.keepFwBinDpd = KeepFWBinDPD_CB->isChecked();
    job.backupOnly = BackupCBInfo_CB->isChecked();
    job.loadFwFromFolder = LoadFWPath_CB->isChecked();
    // Copied even when loadFwFromFolder is false, and empty until a file has been chosen.
    job.indexFile = indexFile_;
    return job;
}

void RecoveryModeGroup::LoadFW_btnClick() {
    // Set on the first click only; later choices don't move it, so the chooser is given the
    // Raw_Data folder each time.
    if (initialFolder_.isEmpty())
        initialFolder_ = QString::fromStdString((platform::ProgramFolder() / "Raw_Data").string());
    const QString file = chooseFile(initialFolder_);
    // Cancelling keeps the earlier file and its displayed path.
    if (file.isEmpty()) return;
    // Used for the log line only: /a/b/x.bin gives /a/b/.
    const QString folder = QFileInfo(file).absolutePath() + "/";
    DebugLogPrint("ParaIniFileRoot = %s \n ", initialFolder_.toStdString().c_str());
    DebugLogPrint("ParaIniFileName = %s \n ", file.toStdString().c_str());
    DebugLogPrint("ParaIniFileFolder = %s \n ", folder.toStdString().c_str());
    indexFile_ = file.toStdString();
    FWPath_LE->setText(file);
}
