// Fuzzes the checks of the system firmware file and the sorting program as the main window, the
// rewrite program and its recovery window make them before a download or a rewrite: the file's tag,
// header form, code map, versions, customer identifier and code-bank table, then the plan of its code
// parts in a loader block, and the rewrite's check of the whole file before it erases. The input
// is the firmware file (and, by a flag, also "SORT/SORT.bin").
// Nothing may crash, read out of bounds or leave a refused file as the run's image; what is kept
// stays within its tables, and a plan never places a part outside the block.
//
// Input: a flags byte (1 EnRSABin, 2 EnCodeBank, 4 EnSwThrAuto, 8 the input is also SORT.bin,
// 16/32 the tool mode: MPT, SORT, QC, MDI), then the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/LoaderCopyCheck.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/LibUtil.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;

namespace {

// A TLC flash of 16 KB pages, as the sample station's.
void SetFlash() {
    AP_FlashSet = {};
    AP_Flash = {};
    AP_FlashSet.ucVendor = 0;
    AP_FlashSet.ucCellType = 2;
    AP_FlashSet.wBlocks = 2048;
    AP_FlashSet.wPages = 2304;
    AP_FlashSet.wPageSizeKB = 16;
    AP_FlashSet.ucLunNum = 2;
    AP_FlashSet.ucPlanes = 2;
    AP_FlashSet.ucEccMode = 2;
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 4;
    AP_Flash.ucFlashIF = 8;
    AP_Flash.dwEndurance = 3000;
    AP_Flash.bOPCmdType = 1;
    AP_Flash.ucSectorPerPage = 32;
    std::memcpy(AP_INIState.FlashBINType, "B37R", 4);
    AP_INIState.Clock = 200;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::ScriptedPrompt prompt;
    static const std::string name = [] {
        platform::SetProgramFolder(fuzzsupport::TempFolder());
        std::error_code ec;
        fs::create_directories(fs::path(fuzzsupport::TempFolder()) / "SYS", ec);
        fs::create_directories(fs::path(fuzzsupport::TempFolder()) / "SORT", ec);
        SetFlash();
        char n[] = "########.bin";
        MakeFwBinFileName(n);
        return std::string(n);
    }();
    if (size < 1) return 0;
    platform::SetPrompt(&prompt);
    prompt.clear();
    const u8 flags = data[0];
    ++data;
    --size;

    SetFlash();
    _AP_INIState& s = AP_INIState;
    s.EnRSABin = flags & 1;
    s.EnCodeBank = (flags >> 1) & 1;
    s.EnSwThrAuto = (flags >> 2) & 1;
    s.ToolMode = static_cast<u8>((flags >> 4) & 3);
    s.PECycle = 1500;
    AP_FwSet = {};
    AP_Param.sRunFwBin[0] = '\0';
    g_FwFileInfo = {};
    fuzzsupport::WriteTempFile(("SYS/" + name).c_str(), data, size);
    const fs::path sort = fs::path(fuzzsupport::TempFolder()) / "SORT" / "SORT.bin";
    if (flags & 8) {
        fuzzsupport::WriteTempFile("SORT/SORT.bin", data, size);
    } else {
        std::error_code ec;
        fs::remove(sort, ec);
    }

    BinFileChk();
    const _FwFileInfo& k = g_FwFileInfo;
    const bool sortMode = s.ToolMode == kToolSort;
    const bool tagged = size >= kSysFwTagLength && std::memcmp(data, kSysFwTag, kSysFwTagLength) == 0;
    if (k.bSysFwAccepted && !tagged) __builtin_trap();
    if (!sortMode && !k.bSysFwAccepted && (AP_Param.sRunFwBin[0] || AP_FwSet.bCodeCount)) __builtin_trap();
    if (sortMode && !k.bSortAccepted && AP_Param.sRunFwBin[0]) __builtin_trap();
    if (AP_FwSet.bCodeCount > kMaxCodeParts || k.ucCodeBankCount > kMaxCodeBanks) __builtin_trap();

    CodePartPlan plan;
    if (PlanCodeParts(sortMode ? CodeImage::Sorting : CodeImage::System, LoaderPageBytes(), plan)) {
        u32 next = LoaderBlockLayout::kFirstCodePage;
        for (u8 i = 0; i < plan.count; ++i) {
            if (plan.first[i] != next || plan.pages[i] == 0) __builtin_trap();
            next += plan.pages[i];
        }
        if (next > LoaderBlockLayout::kPages) __builtin_trap();
    }
    // The whole-file check every download of the system firmware runs before its first erase: a
    // page it hands on is one page, the file it hands on is the input, and a file it refuses always
    // says why.
    if (AP_Param.sRunFwBin[0]) {
        std::string why;
        const std::optional<CodeBlockFirmware> fw = CheckCodeBlockFirmware(why);
        if (fw ? fw->paramPage.size() != LoaderPageBytes() || fw->file.size() != size : why.empty())
            __builtin_trap();
    }
    prompt.clear();  // the messages shown go with the input
    return 0;
}
