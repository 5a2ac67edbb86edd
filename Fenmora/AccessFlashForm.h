// "Read/Write/Erase Flash" (the row's "CFT" button outside QC mode): the raw flash of one drive
// that runs the diagnostic program. Each command reads its tab's entries, refuses what lies outside
// the flash geometry, and runs on the engineering commands' thread; its result comes back to the
// tab's grid, lamp and memo. The commands are KQLib/forms/NandAccess.h.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "KQLib/forms/NandAccess.h"

class HexGridModel;
class LabeledEdit;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QTreeWidget;

class AccessFlashForm : public QDialog {
    Q_OBJECT
public:
    explicit AccessFlashForm(QWidget* parent);

    // The port (0-based); set before the dialog is shown.
    u8 bInstanceAccessFlash = 0;
    // Runs a command's drive work off the window's thread and then done on it; the window fills it
    // in (tests may run the work at once).
    std::function<void(std::function<void()> work)> runCommand;
    // Asks Yes/No before every block is erased (called on the command's thread); the window fills
    // in a box naming the drive. Unset: no block is erased.
    std::function<bool(u8 port)> confirmEraseAll;
    // The sorting settings file the retry table is read from.
    std::string sortSettingsFile;

    void FormShow();
    void Read_BtnClick();
    void Write_BtnClick();
    void Erase_BtnClick();
    void EraseAll_BtnClick();
    void ReadSRAM_Btn_Click();
    void GetID_btnClick();
    void Sweep_start_BtnClick();
    void Load_Retry_table_btnClick();
    void ClearData(int grids);  // 0 read, 1 write, 2 erase
    // The buttons disabled while a command runs, enabled again at its end.
    void Busy(bool busy);

    QTabWidget* AccessFlash_PageControl = nullptr;
    // "Read page"
    LabeledEdit *ReadBank_LabEdit = nullptr, *ReadBlock_LabEdit = nullptr, *ReadPage_LabEdit = nullptr;
    QGroupBox* Channel_RG = nullptr;
    QGroupBox* Read_RG = nullptr;
    QGroupBox* Read_FlashType_RG = nullptr;
    QCheckBox *ReadScramble_CBox = nullptr, *ReadADCom_CBox = nullptr, *ReadAllPage_CBox = nullptr,
              *ReadErrBit_CBox = nullptr, *Readretry_CBox = nullptr;
    LabeledEdit* RetryIndex_LE = nullptr;
    QLabel* Shape1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton *Read_Btn = nullptr, *ReadSRAM_Btn = nullptr, *ClearReaddata_btn = nullptr;
    QTabWidget* Read_PageControl = nullptr;
    // "Write page"
    LabeledEdit *WriteChannel_LabEdit = nullptr, *WriteBank_LabEdit = nullptr, *WriteBlock_LabEdit = nullptr,
                *WritePage_LabEdit = nullptr, *Writepattern_LabEdit = nullptr;
    QGroupBox* Write_RG = nullptr;
    QGroupBox* Write_FlashType_ = nullptr;
    QCheckBox *WriteScramble_CBox = nullptr, *WriteADCom_CBox = nullptr, *WriteAllPage_CBox = nullptr;
    QLabel* Shape2 = nullptr;
    QPushButton *Write_Btn = nullptr, *ClearWritedata_btn = nullptr;
    // "Erase Block"
    LabeledEdit *EraseChannel_LabEdit = nullptr, *EraseBank_LabEdit = nullptr, *EraseBlock_LabEdit = nullptr;
    QCheckBox* EraseADCom_CBox = nullptr;
    QLabel* EraseMessage = nullptr;  // what the erase did
    QPushButton *Erase_Btn = nullptr, *EraseAll_Btn = nullptr, *ClearErasedata_btn = nullptr;
    // "Flash ID"
    QPushButton* GetID_btn = nullptr;
    QTreeWidget* FlashID_View = nullptr;
    // "Nand Sweep"
    LabeledEdit *Sweep_blk_LE = nullptr, *Sweep_pg_LE = nullptr, *Sweep_Loop_LE = nullptr;
    QGroupBox* Sweep_RG = nullptr;
    QPushButton *Sweep_loadpattern_Btn = nullptr, *Sweep_start_Btn = nullptr;
    QPlainTextEdit *Memo2 = nullptr, *Memo3 = nullptr;
    // "Command"
    QPushButton* Load_Retry_table_btn = nullptr;
    QLabel* CommandMessage = nullptr;

    // The six grids: channels 0-3 of "Read page", "Write page", "Erase Block".
    std::array<HexGridModel*, 6> grids{};
    std::array<QTableView*, 6> gridViews{};
    std::string patternFile;  // chosen with "Load Pattern"; empty: DAT/Pattern.bin

private:
    // An entry's value, or a message naming the entry (and nothing is sent).
    std::optional<u32> Entry(LabeledEdit* e, u32 max);
    void SetLamp(QLabel* lamp, Lamp l);
    void Run(std::function<void()> work);
};

// The checked button of a radio group built by the dialog (-1: none).
int RadioIndex(QGroupBox* group);
