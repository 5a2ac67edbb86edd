/*
 * Two constant lists tied together only by section name: one maps a name to the function that
 * yields its keys, the other gives the names for a program and tool mode. Every name in the second
 * list also occurs in the first, and nothing at compile time checks this, so a renamed section
 * must change in both.
 */
#pragma once
// The settings file's sections as the tests walk them: each section's key table, and the sections
// each run reads (per tool mode of the production tool, and the rewrite's).

#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace testsupport {

struct SectionKeyTable {
    const char* section;
    // A pointer to the function, not its result: the key vector is made when a caller calls it,
    // not when the table is built.
    std::vector<IniKeyDef> (*keys)();
};
inline const std::vector<SectionKeyTable>& SettingsSectionTables() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<SectionKeyTable> tables = {
        {"Setting", SettingSectionKeys},
        {"TestItems", TestItemsSectionKeys},
        {"DeviceSetting", DeviceSettingSectionKeys},
        {"FlashSetting", FlashSettingSectionKeys},
        {"FwSetting", FwSettingSectionKeys},
        {"RDT", RDTSectionKeys},
        {"CheckItems", CheckItemsSectionKeys},
        {"RDSetting", RDSettingSectionKeys},
    };
    return tables;
}

struct SectionRunCase {
    // Program and mode together identify a row; kToolMpt alone matches two, one with seven
    // sections and one with four.
    ProgramVariant program;
    u8 mode;
    std::vector<std::string> sections;
};
inline const std::vector<SectionRunCase>& SectionRunCases() {
    // RDT is listed only for kToolSort, RDSetting only for Fenmora's kToolMpt, and CheckItems for
    // Fenmora's kToolMpt and kToolQc.
    static const std::vector<SectionRunCase> runs = {
        {ProgramVariant::Fenmora,
         kToolMpt,
         {"Setting", "TestItems", "DeviceSetting", "FlashSetting", "FwSetting", "CheckItems", "RDSetting"}},
        {ProgramVariant::Fenmora,
         kToolSort,
         {"Setting", "TestItems", "DeviceSetting", "FlashSetting", "FwSetting", "RDT"}},
        {ProgramVariant::Fenmora,
         kToolQc,
         {"Setting", "TestItems", "DeviceSetting", "FlashSetting", "FwSetting", "CheckItems"}},
        {ProgramVariant::Fenmora,
         kToolMdi,
         {"Setting", "TestItems", "DeviceSetting", "FlashSetting", "FwSetting"}},
        {ProgramVariant::Fenmora,
         kToolUpdater,
         {"Setting", "TestItems", "DeviceSetting", "FlashSetting", "FwSetting"}},
        {ProgramVariant::Rewrite, kToolMpt, {"Setting", "DeviceSetting", "FlashSetting", "FwSetting"}},
    };
    return runs;
}

}  // namespace testsupport
