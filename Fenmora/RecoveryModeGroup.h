// The rewrite program's "Recovery Mode" group on the "Info" page: the switches of the code-block
// rewrite and the Load button that chooses the index file of an earlier backup to restore. The
// switches are not stored in the settings file; Execute copies them into each run's job.
#pragma once

#include <QGroupBox>
#include <QString>
#include <functional>

#include "KQLib/run/CodeBlockWorker.h"

class QCheckBox;
class QLabel;
class QPushButton;
class LabeledEdit;

class RecoveryModeGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RecoveryModeGroup(QWidget* parent);

    // The switches as a run's job takes them.
    CodeBlockJobSettings Job() const;
    // The file chooser of the Load button (a file dialog; tests put their own).
    std::function<QString(const QString& initialFolder)> chooseFile;

    QCheckBox* KeepFWBinDPD_CB = nullptr;
    QCheckBox* BackupCBInfo_CB = nullptr;
    QCheckBox* LoadFWPath_CB = nullptr;
    LabeledEdit* FWPath_LE = nullptr;
    QPushButton* LoadFW_btn = nullptr;
    QLabel* Label1 = nullptr;

    void LoadFW_btnClick();

private:
    QString initialFolder_;
    std::string indexFile_;
};
