// The "Analysis Result " page's sorting-result analysis: the "Enable Sorting Result Analysis"
// switch with its two choices, the rule that lets "Save All Device Die Info" run, and what
// "Create RDT Analysis Fail" lists and names before it writes the workbook.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/AnalysisWorkbook.h"

struct AnalysisForm {
    u8 bEnAnalysisSort = 0;  // the switch; the die-information command runs only while it is on
    u8 ucMainBoardType = 0;  // "Main Board Tyoe": 0 "Sort Board", 1 "PCB "
    u8 ucDieInfoNameBy = 0;  // "Die Info File Name By": 0 "Assign Number", 1 "Serial Number", 2 "Both"
    // "File Path" (Path_View): "NO." and "File Path"; each workbook run appends its files, numbered
    // from 1.
    std::vector<std::array<std::string, 2>> pathRows;

    // The switch clicked (only once the window is ready): true when the page control is enabled.
    bool En_AnalysisSort_CBClick(bool checked, int boardIndex, int nameIndex, bool formReady);
    bool DieInfoAllowed(bool formReady) const { return formReady && bEnAnalysisSort != 0; }

    struct WorkbookPlan {
        std::vector<std::filesystem::path> files;
        results::WorkbookPath target;
    };
    // The folder of the chosen file listed (its rows appended to Path_View) and the workbook named.
    WorkbookPlan PlanWorkbook(const std::filesystem::path& chosenFile, const std::string& typedName,
                              const std::tm& t);
};
