// The port rows at run time: the painter that writes every row (and the block view) from a copy of
// its port's record, the device-number sequence controls with their wizard, the barcode boxes a
// repaint asks for, and the per-port buttons. What a row shows is decided by the library
// (KQLib/run/PortPanelRender.h); this applies it to the widgets.
#pragma once

#include <QObject>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "KQLib/results/SortResultScan.h"
#include "KQLib/run/DeviceSequence.h"
#include "KQLib/run/PortPanelRender.h"

class Main;
class BarcodeInputBox;
class ErrorMessageForm;
class QGroupBox;
class QPushButton;
class QTimer;
class QToolButton;

struct SequenceControls {
    QToolButton* SeqSpeedButton = nullptr;  // "Seq."
    QGroupBox* DevicePortNumGroupBox = nullptr;
    QToolButton* PortMappingButton = nullptr;
    QPushButton* SaveSeq_Btn = nullptr;
    QPushButton* ResetSeq_Btn = nullptr;
    QPushButton* Seq_Wizard_btn = nullptr;
    QToolButton* ExclamationMarkSpeedButton = nullptr;
};

class PortPanels : public QObject {
    Q_OBJECT
public:
    // Builds the sequence controls on the panel page (the 16 edits become w.m_DevicePortNumEdit)
    // and binds the rows' buttons.
    explicit PortPanels(Main& w);
    ~PortPanels() override;

    // Repaints every port row from its port's record.
    void UpdateDrawPanel();
    // The same, once, within one frame: what asks for it while ports run (each port's end) would
    // otherwise repaint all rows each time, so ends that come together share one repaint. A
    // repaint before then takes its place.
    void UpdateDrawPanelSoon();
    // The repaint UpdateDrawPanelSoon asked for, now, if it has not come yet: the run's end takes
    // it before it writes its files, as painting a row may hand its port on (a SORT-Link port to
    // its sorting program), and the log must say what the rows say.
    void UpdateDrawPanelIfDue();
    static constexpr int kRepaintSoonMs = 40;
    // The sort-result scan's verdict of a port (caption, colour, status lines): every repaint shows
    // it as the scan left it, never a verdict recomputed from an older run, until the next scan or
    // run drops it, or the port's drive goes.
    void HoldScanVerdict(int port, const results::SortVerdictView& verdict);
    void DropScanVerdicts();
    // Asks for the barcodes a port still lacks (per-port mode).
    void SetDeviceBarCode(int port);
    // Places the mapped rows in socket order; asks to reset when they do not cover the rows placed.
    // Places the rows the device sequence names in their slots; the ports it placed.
    ConnectedPorts DevicePanelOrder(int rowCount);
    // A device scan has ended: the wizard, when it runs, takes its result.
    void ScanFinished();
    // While ports run: the rows' buttons are disabled and their edits read-only.
    void LockRowControls(bool locked);

    void SeqSpeedButton1Click();
    void SaveSeq_BtnClick();
    void ResetSeq_BtnClick();
    void PortMappingButtonClick();
    void Seq_Wizard_btnClick();
    void ExclamationMarkSpeedButtonClick();
    void StyleBitBtnClick(int port);
    void StyleCFTBtnClick(int port);
    void StyleRECBtnClick(int port);
    // Double-click on a device row's SN or WWN edit: the slot's barcode.
    void StyleSNLEditDblClick(int slot);
    void StyleWWNLEditDblClick(int slot);
    // The device slot whose values a port's row shows when the barcodes are taken per slot: with
    // the port mapping the slot that names the port, else the port's row of the last repaint (the
    // first 16 rows have one); -1 when none.
    int SlotOfPort(int port) const;
    // A double-click on a port row's SN or WWN edit: per slot, the slot the row shows; per port,
    // the port's value asked again (a refused or wrong scan is scanned anew).
    void PortSerialEditDblClick(int type, int port);

    bool wizardRunning() const { return wizard_.running(); }
    int sequencePanelFlag = 0;  // 1 while "Seq." is down
    // "Enable Sorting Result Analysis" (the settings editing owns the check box).
    bool analysisSortChecked = false;
    // The warnings of the checks before a run, shown by the exclamation-mark button.
    QStringList checkErrList;

    SequenceControls seq;
    BarcodeInputBox* barcodeBox() const { return barcodeBox_; }
    // What a repaint reads of a port; tests and the screenshot feed their own.
    std::function<PortSnapshot(u8 port, int row)> snapshotSource;
    // Starts a device scan whose end calls ScanFinished (the device scan connects it).
    std::function<void()> requestDeviceScan;
    // The port rows' buttons and edits, once the window has made the rows.
    void BindPortRows();

signals:
    // The per-port dialogs of the engineering tools: device information (1-based port), NAND
    // access (0-based) and the bin-class viewer (0-based).
    void deviceInfoWanted(int port);
    void nandAccessWanted(int port);
    void binClassWanted(int port);

private:
    void BuildSequenceControls();
    void BindRowButtons();
    // keepTexts: the row's status lines belong to its port's running work and stay as they are.
    void ApplyView(int port, const PortPanelView& v, bool keepTexts = false);
    // The rows' area as tall as the lowest row or block shown.
    void FitRowArea();
    // Returns the ports the blocks show.
    ConnectedPorts FillBlockRows(const std::array<PortPanelView, kMaxPorts>& views);
    // The shown rows of ports that neither a block nor a device slot holds go below those, in port
    // order, so that each can be scrolled to (the block grid would cover them).
    void PlaceOtherRows(const ConnectedPorts& covered, bool blocks);
    // Shows a sequence in the 16 edits, through the settings form that owns them.
    void ShowSequence(const DeviceSequenceEntries& e);
    void ShowSequenceTexts(const std::array<std::string, kDeviceSlots>& texts);
    // What the 16 edits show.
    std::array<std::string, kDeviceSlots> SequenceTexts() const;
    void HandleWizard(SequenceWizard::Next next);
    void SetMappingControlsEnabled(bool on);
    void AskSlotBarcode(int type, int slot);
    ConnectedPorts Connected() const;
    bool RunGoing() const;

    Main& w_;
    BarcodeInputBox* barcodeBox_ = nullptr;
    ErrorMessageForm* errorForm_ = nullptr;
    SequenceWizard wizard_;
    QTimer* wizardTimer_ = nullptr;
    QTimer* repaintSoon_ = nullptr;
    bool painting_ = false;
    std::optional<ConnectedPorts> paintConnected_;
    std::array<int, kMaxPorts> paintedRow_ = [] {
        std::array<int, kMaxPorts> rows;
        rows.fill(-1);
        return rows;
    }();
    bool paintAgain_ = false;
    std::array<std::optional<results::SortVerdictView>, kMaxPorts> scanVerdicts_;
};
