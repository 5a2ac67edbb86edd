// The "ECC Info." page of the detail window: a sheet shown from the readers' state, its cell
// colours, the level buttons and "Reflash", and the compare tables loaded from files.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <fstream>

#include "Fenmora/EccInfoPage.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "windows/WindowTestSupport.h"

namespace {

// A die of 2050 blocks on sheet 2: values 0-249 in turn, a few over the threshold.
std::unique_ptr<results::RdtDetailState> State() {
    auto s = std::make_unique<results::RdtDetailState>();
    results::EccSheet& e = s->eccSheets[1];
    e.visible = true;
    e.caption = "C1/ B0(0)";
    e.values.resize(2050);
    for (size_t k = 0; k < e.values.size(); ++k) e.values[k] = static_cast<u8>(k % 250);
    for (u8 v : e.values) ++s->wErrorBitBlkCnt[1][v];
    e.maxErrorBit = 249;
    e.maxErrorBitCount = 0;
    return s;
}

QColor Background(QTableWidget* g, int row, int column) {
    return g->item(row, column)->background().color();
}

}  // namespace

class EccInfoTest : public QObject {
    Q_OBJECT
private slots:
    void ASheetShowsItsBlocksAndLooks() {
        TestStation station;
        AP_RDT_Param.ErrorBit_TH = 100;
        EccInfoPage page;
        page.Show(*State(), 2050);
        QVERIFY(!page.isTabVisible(0));
        QVERIFY(page.isTabVisible(1));
        QCOMPARE(page.tabText(1), QString("C1/ B0(0)"));
        QTableWidget* grid = page.sheets[1].grid;
        QCOMPARE(grid->objectName(), QString("ECCGrid2"));
        QCOMPARE(grid->rowCount(), 130);
        QCOMPARE(grid->item(129, 0)->text(), QString("0x000800"));
        QCOMPARE(grid->item(129, 2)->text(), QString("49"));  // block 2049
        QCOMPARE(grid->item(129, 3)->text(), QString("250"));
        QCOMPARE(Background(grid, 129, 3), QColor(Qt::yellow));
        QCOMPARE(Background(grid, 7, 6), QColor(Qt::red));              // block 101: above 100
        QVERIFY(grid->item(7, 5)->data(Qt::BackgroundRole).isNull());  // block 100: at the threshold
        QVERIFY(grid->item(7, 1)->data(Qt::BackgroundRole).isNull());  // block 96
        QCOMPARE(page.sheets[1].maxEB->text(), QString("0xF9"));
        QCOMPARE(page.sheets[1].total->item(16, 11)->text(), QString("0"));  // 0xFA: no block
        QCOMPARE(Background(page.sheets[1].total, 16, 11), QColor(0xC0, 0xC0, 0xC0));

        // Level buttons: sheet 2's are Button4-6.
        QCOMPARE(page.sheets[1].buttons[0]->objectName(), QString("Button4"));
        page.sheets[1].greater->setText("247");
        page.sheets[1].buttons[0]->click();  // 248 and 249: 8 + 8 blocks of 2050
        QCOMPARE(page.sheets[1].memo->toPlainText(),
                 QString("Greater then Error Bit(0xF7) have 16 block, 0.78049%"));
        page.sheets[1].less->setText("300");
        page.sheets[1].buttons[1]->click();
        QCOMPARE(page.sheets[1].memo->toPlainText().count('\n'), 0);  // refused: no line
        QVERIFY(!station.prompt.shown().empty());

        // Reflash with a higher threshold: block 101 no longer red.
        page.ErrorBitTh_Edit1->setText("200");
        page.ECC_Reflash_btn1->click();
        QCOMPARE(AP_RDT_Param.ErrorBit_TH, u8{200});
        QVERIFY(grid->item(7, 6)->data(Qt::BackgroundRole).isNull());
    }

    void CompareTablesMarkThePairsThatDiffer() {
        TestStation station;
        AP_Flash.wTotalBlock = 1000;
        AP_FlashSet.ucLunNum = 1;
        AP_Flash.wCEExtendBlock = 0;
        EccInfoPage page;
        page.Show(*State(), 2050);
        const auto write = [&](const char* name, std::vector<char> bytes) {
            std::ofstream(station.folder() / name, std::ios::binary).write(bytes.data(), bytes.size());
            return (station.folder() / name).string();
        };
        std::string next = write("a.raw", {10, 10, 10});
        page.chooseCompareFile = [&] { return next; };
        page.loadButtons[0]->click();
        next = write("b.raw", std::vector<char>(100, 14));
        page.loadButtons[1]->click();
        QCOMPARE(page.fileNames[1]->text(), QString("b.raw"));
        QTableWidget* a = page.compareTables[0];
        QTableWidget* b = page.compareTables[1];
        QCOMPARE(a->rowCount(), 1 + 1000 / 16 + 1);
        QCOMPARE(a->item(1, 4)->text(), QString("0"));   // past the short file: zeros
        QCOMPARE(Background(a, 1, 1), QColor(Qt::red));  // 10 and 14, tolerance 3
        QCOMPARE(Background(b, 1, 1), QColor(Qt::red));
        QCOMPARE(Background(a, 1, 4), QColor(Qt::red));  // 0 and 14
        page.DiffVR_LE->setText("4");
        page.ReflashTable_btn->click();
        QVERIFY(a->item(1, 1)->data(Qt::BackgroundRole).isNull());
        QCOMPARE(Background(a, 1, 4), QColor(Qt::red));
        // Cancelling the dialog changes nothing; an emptied tolerance paints nothing red.
        next.clear();
        page.loadButtons[0]->click();
        QCOMPARE(page.fileNames[0]->text(), QString("a.raw"));
        page.DiffVR_LE->clear();
        page.ReflashTable_btn->click();
        QVERIFY(a->item(1, 4)->data(Qt::BackgroundRole).isNull());
    }
};

QTEST_MAIN(EccInfoTest)
#include "ecc_info_qtest.moc"
