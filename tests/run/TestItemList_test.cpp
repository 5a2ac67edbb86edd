// The test-item list of each tool mode: its lines (the execution log's item columns outside MPT
// and SORT) and its checked lines (the run's progress steps). An item enabled in the settings but
// not offered by the mode's list is neither run nor shown.
#include "KQLib/run/TestItemList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/ExecutionLog.h"

namespace {

struct ListCase {
    const char* name;
    u8 toolMode;
    u8 sortingMode;
    u8 rdtStop;
    bool smartCheck;
    bool ppid;
    bool rewrite;
    std::vector<int> items;
};

TEST(TestItemList, EachModeOffersItsOwnItemsInListOrder) {
    const std::vector<int> qc = {22, 23, 26, 27, 44, 29, 30, 31, 32, 21, 35, 41, 42, 33, 43, 45};
    std::vector<int> qcPpid = qc;
    qcPpid.insert(qcPpid.begin() + 11, 36);
    const ListCase cases[] = {
        {"MPT", kToolMpt, 0, 0, false, false, false, {1, 9, 10, 12, 13}},
        {"MPT with the SMART check", kToolMpt, 0, 0, true, false, false, {1, 9, 10, 12, 13, 43}},
        {"SORT Classic", kToolSort, 0, 0, false, false, false, {1, 8, 10, 15}},
        {"SORT Connect without the stop switch", kToolSort, 1, 0, false, false, false, {1, 8, 10}},
        {"SORT Connect with the stop switch", kToolSort, 1, 1, false, false, false, {1, 8, 10, 15}},
        {"SORT SPI", kToolSort, 6, 0, false, false, false, {1, 10}},
        {"rewrite SORT Connect shows the link item", kToolSort, 1, 0, false, false, true, {1, 8, 10, 14}},
        {"QC", kToolQc, 0, 0, false, false, false, qc},
        {"QC with PPID", kToolQc, 0, 0, false, true, false, qcPpid},
        {"MDI", kToolMdi, 0, 0, false, false, false, {38, 39, 40}},
        {"Updater", kToolUpdater, 0, 0, false, false, false, {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        _AP_INIState s{};
        _AP_RDT_Param rdt{};
        s.ToolMode = c.toolMode;
        s.EnSMARTCheck = c.smartCheck;
        s.EnPPID = c.ppid;
        rdt.RunSortingMode = c.sortingMode;
        rdt.RDTStop = c.rdtStop;
        EXPECT_EQ(ModeTestItems(s, rdt, c.rewrite), c.items);
    }
}

// A QC station whose settings file also switches on the zero-value test ([CheckItems] EnRTestZero)
// and the MPT items ([TestItems]): the run counts, and the log shows, the QC list only.
TEST(TestItemList, ItemsOutsideTheModesListAreLeftOut) {
    _AP_INIState s{};
    s.ToolMode = kToolQc;
    for (int item : {1, 9, 10, 12, 13, 37, 22, 27}) s.TestItemEnable[item] = 1;
    const RunTestItems items = RunTestItemsOf(s, _AP_RDT_Param{});
    EXPECT_EQ(items.checked, (std::vector<std::string>{"Model Number", "Serial Number"}));
    EXPECT_EQ(items.lines.size(), 16u);

    // The log's columns: the lines of the list, in list order; no "Module" and no zero-value test.
    const ExecutionLogSettings log = ExecutionLogSettingsOf(s, items.lines);
    const std::string header = ExecutionLogHeader(log);
    EXPECT_EQ(header.find("Module"), std::string::npos) << header;
    EXPECT_EQ(header.find(ErrorItemOf(37).logColumn), std::string::npos) << header;
    const std::vector<int> columns = ExecutionLogItems(log);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), kItemModelNumber);
}

TEST(TestItemList, MdiColumnsAreTheMdiItems) {
    _AP_INIState s{};
    s.ToolMode = kToolMdi;
    for (int item : {1, 9, 10, 12, 13, 38, 39, 40}) s.TestItemEnable[item] = 1;
    const RunTestItems items = RunTestItemsOf(s, _AP_RDT_Param{});
    EXPECT_EQ(items.checked,
              (std::vector<std::string>{"Clear SMART Info", "Modify Device Info", "Check Device Info"}));
    const std::vector<int> columns = ExecutionLogItems(ExecutionLogSettingsOf(s, items.lines));
    for (int item : columns) EXPECT_TRUE(item == 38 || item == 39 || item == 40) << item;
    EXPECT_FALSE(columns.empty());
}

}  // namespace
