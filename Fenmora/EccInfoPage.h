// The "ECC Info." page of the sorting-result detail window: sixteen ECC sheets (one per channel and
// chip-enable pair a reader filled: the block grid, the histogram as a grid and as a chart, the two
// largest figures and the level buttons) and the "CompareTable" sheet (two block tables loaded from
// ECC-info files, pairs that differ by more than the tolerance in red). It shows what the result
// readers left in the window's state; the texts and looks come from KQLib/results/EccViews.
#pragma once

#include <QTabWidget>
#include <array>
#include <functional>
#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"

class QChartView;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class EccInfoPage : public QTabWidget {
    Q_OBJECT
public:
    explicit EccInfoPage(QWidget* parent = nullptr);

    // Shows the sheets the readers filled (the others hidden) and the compare tables, for a die of
    // dieBlocks blocks; clears the memos and the level edits.
    void Show(const results::RdtDetailState& s, u32 dieBlocks);
    // Shows one compare table (0 or 1).
    void ShowCompare(int table, std::span<const u8> values);
    // Asks for a compare file; "" when the operator cancels. The window sets a file dialog; tests
    // set a path.
    std::function<std::string()> chooseCompareFile;

    struct Sheet {
        QWidget* page = nullptr;
        QTableWidget* grid = nullptr;
        QTableWidget* total = nullptr;
        QChartView* chart = nullptr;
        QLineEdit* maxEB = nullptr;
        QLineEdit* maxEBC = nullptr;
        QPlainTextEdit* memo = nullptr;
        QLineEdit* greater = nullptr;
        QLineEdit* less = nullptr;
        QLineEdit* equal = nullptr;
        std::array<QPushButton*, 3> buttons{};  // Set(>), Set(<), Set(=)
    };
    std::array<Sheet, results::kEccSheets> sheets;
    QLineEdit* ErrorBitTh_Edit1 = nullptr;
    QPushButton* ECC_Reflash_btn1 = nullptr;
    QWidget* compareSheet = nullptr;
    std::array<QTableWidget*, 2> compareTables{};
    std::array<QPushButton*, 2> loadButtons{};
    std::array<QLineEdit*, 2> fileNames{};
    QLineEdit* DiffVR_LE = nullptr;
    QPushButton* ReflashTable_btn = nullptr;

private:
    void BuildSheet(int s);
    void BuildCompareSheet();
    void LevelClicked(int s, int kind);
    void ReflashClicked();
    void LoadCompare(int table);
    void PaintSheet(int s);
    void PaintCompare();
    void ShowChart(int s);

    std::array<std::array<u16, 256>, results::kEccSheets> histograms_{};
    std::array<std::vector<u8>, results::kEccSheets> values_;
    std::array<std::vector<u8>, 2> compare_;
    u32 dieBlocks_ = 0;
};
