// The RDT detail window (TRDTDetailForm): one drive's sorting or RDT result, page by page, over
// its headless model (KQLib/forms/RdtDetailModel). Created once with the main window and opened
// per port after the port's result was read; window-modal, so the main window waits while it is
// open without a nested event loop.
//
// The drive is read on a worker: the show handler's reads and the Flash ID page's ID reads run
// there while the window shows what it had and takes no input; the window draws the model again
// when the worker has ended, and refuses to close before.
#pragma once

#include <QDialog>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQLib/forms/RdtDetailModel.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTreeWidget;
class QWidget;
class RdtDieCellWidget;
class RdtLamp;
class RdtLunPanel;

class EccInfoPage;

class TRDTDetailForm : public QDialog {
    Q_OBJECT
public:
    explicit TRDTDetailForm(QWidget* parent = nullptr);
    ~TRDTDetailForm() override;

    forms::RdtDetailModel& model() { return model_; }
    // The per-port sort-result buttons: shows the window for the 0-based port and reads it.
    void ShowFor(u8 port);
    // Places and sizes the window for a screen (the shrink rule on a small one).
    void FitTo(int screenWidth, int screenHeight, int mainLeft, int mainTop);
    bool Busy() const { return busy_; }
    // Escape and the window's close: put off while the drive is read, then the close handler.
    void reject() override;

    // The controls a test or a screenshot reaches directly.
    QTabWidget* RDTResultPCtrl = nullptr;
    QScrollArea* SR_ScrollBox = nullptr;
    QWidget* DieMapCanvas = nullptr;
    QPushButton* SR_Return_Btn = nullptr;
    QPlainTextEdit* SR_Detail_Memo = nullptr;
    RdtDieCellWidget* Cell(int channel, int bank) const;
    RdtLunPanel* LunPanel(int lun) const { return lunPanels_[static_cast<size_t>(lun)]; }
    // The drive's total verdict: "RDT_Bad_Shape" on "RDT Bad", "SR_Total_Shape" in "Total Status".
    RdtLamp* Shape(const std::string& name) const;

signals:
    // The show handler's reads have ended and the window shows their result.
    void showEnded();
    // The Flash ID page's reads have ended.
    void flashIdsEnded();
    // The worker's end, sent from the worker (queued to the window's thread).
    void workEnded();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildPages();
    QWidget* BuildRdtBadPage();
    QWidget* BuildBadBlockPage();
    QWidget* BuildSortingResultPage();
    QWidget* BuildEccPage();
    // "Get" of "Get Uart Log": the typed block's UART log pages, read on the worker.
    void GetUartLogClick();
    QWidget* BuildFlashIdPage();
    QLineEdit* Edit(const char* name);
    QPlainTextEdit* Memo(const char* name);
    QTreeWidget* List(const char* name, const std::vector<const char*>& columns);
    RdtLamp* Lamp(const char* name);

    // Runs work on the worker, then `done` on the window's thread.
    void RunOnWorker(std::function<void()> work, std::function<void()> done);
    void WorkEnded();
    void ShowEnded();
    void RDTResultPCtrlChange(int index);
    void FlashIdsEnded();
    void RebuildCells();
    void Refresh();
    void RefreshDieMap();
    void ShowMessages();
    void CellAction(const std::string& controlName);

    forms::RdtDetailModel model_;
    bool busy_ = false;
    EccInfoPage* eccPage_ = nullptr;
    bool closeRequested_ = false;
    std::string savedCaption_;
    std::function<void()> pendingDone_;  // what follows the worker's end, on the window's thread
    std::jthread worker_;
    std::map<std::string, QWidget*> pages_;
    std::map<std::string, QLineEdit*> edits_;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QPlainTextEdit*> memos_;
    std::map<std::string, QTreeWidget*> lists_;
    std::map<std::string, RdtLamp*> shapes_;  // shapes whose brush the readers set
    std::map<std::string, QWidget*> shown_;   // controls whose visibility the model sets
    std::vector<RdtDieCellWidget*> cells_;
    std::array<RdtLunPanel*, 8> lunPanels_{};
    QLabel* SR_Title_Panel = nullptr;
};
