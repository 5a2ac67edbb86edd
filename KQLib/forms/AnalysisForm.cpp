/*
 * Keeps the state of the sorting-analysis switch and prepares, without writing it, the workbook
 * for a folder of results.
 */
#include "KQLib/forms/AnalysisForm.h"

#include "KQLib/log/DebugLog.h"

bool AnalysisForm::En_AnalysisSort_CBClick(bool checked, int boardIndex, int nameIndex, bool formReady) {
    // Clicks before the window is ready change nothing and report the stored state.
    if (!formReady) return bEnAnalysisSort != 0;
    bEnAnalysisSort = checked ? 1 : 0;
    // A negative index, meaning no selection, falls back to choice 0.
    ucMainBoardType = static_cast<u8>(boardIndex < 0 ? 0 : boardIndex);
    ucDieInfoNameBy = static_cast<u8>(nameIndex < 0 ? 0 : nameIndex);
    return checked;
}

AnalysisForm::WorkbookPlan AnalysisForm::PlanWorkbook(const std::filesystem::path& chosenFile,
                                                      const std::string& typedName, const std::tm& t) {
    WorkbookPlan plan;
    DebugLogPrint("######### - asBinFileName is %s\n", chosenFile.c_str());
    // The chosen file serves only to name its folder.
    const std::filesystem::path folder = chosenFile.parent_path();
    DebugLogPrint("######### - asRawFilePath is %s/\n", folder.c_str());
    plan.files = results::LoadAnalysisFile(folder).files;
    for (size_t i = 0; i < plan.files.size(); ++i)
        pathRows.push_back({std::to_string(i + 1), plan.files[i].string()});
    plan.target = results::AnalysisWorkbookPath(folder, typedName, t);
    return plan;
}
