// "Device Info (Port: %d)" (the row's "?" for a port without an error, "CFT" in QC mode): the
// view of KQLib/forms/DeviceInfo.h. Leaving "Info" for another page reads the flash IDs (which
// loads the diagnostic program into the drive); leaving "Flash ID" empties them.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "KQLib/forms/DeviceInfo.h"

class LabeledEdit;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;

class DeviceInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit DeviceInfoForm(QWidget* parent);

    // Shows what an opening read (FormShow's part on the window's thread).
    void ShowView(const DeviceInfoView& v);
    void ShowFlashIds(const DeviceFlashIds& ids);
    void ClearFlashIds();

    // Runs drive work off the window's thread, then done on it; the window fills it in.
    std::function<void(std::function<void()> work)> runCommand;
    int port = 0;  // 0-based

    QTabWidget* DeviceInfoPageControl = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
    LabeledEdit* FWInfoLabeledEdit = nullptr;
    QLabel* Label1 = nullptr;
    QGroupBox* DeviceInformationGroupBox = nullptr;
    LabeledEdit *ModelNumLabeledEdit = nullptr, *FWVerLabeledEdit = nullptr, *SerialNumLabeledEdit = nullptr,
                *CapacityLabeledEdit = nullptr, *GPIOLabeledEdit = nullptr, *ChipVersionLabeledEdit = nullptr;
    QTreeWidget* FlashIDListView = nullptr;
    std::array<QPlainTextEdit*, 4> ChannelMemos{};
    QPlainTextEdit *SSDSettingMemo = nullptr, *FlashInfoMemo = nullptr, *FwInfoMemo = nullptr;

private:
    void PageChanged(int index);
    int lastPage_ = 0;
    bool qc_ = false;
};
