// Fuzzes the readers of the station's data files with any file content: the sorting settings
// (scrambled retry tables), the parameter file and the timing files. Nothing may crash, write
// outside the records or loop; the retry table must stay within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::ScriptedPrompt prompt;
    fuzzsupport::SaveWithoutSync();
    platform::SetPrompt(&prompt);
    prompt.clear();
    // The first byte chooses the records' state the readers work from.
    const u8 mode = size ? data[0] : 0;
    AP_INIState = {};
    AP_FlashSet = {};
    AP_Flash = {};
    std::strcpy(AP_INIState.FlashUniName, mode & 1 ? "BIC3T4512" : "B37R06422");
    AP_Flash.bOPCmdType = 1;
    AP_RDT_Param.Retrytype = mode & 2 ? 3 : 1;
    AP_RDT_Param.RTbySize = mode & 4;
    AP_FlashSet.ucCellType = (mode >> 3) & 3;
    AP_FlashSet.ucLunNum = (mode >> 5) & 1;
    AP_FlashSet.wPages = 1024;
    AP_FlashSet.wPageSizeKB = 16;
    AP_Flash.wTotalBlock = 2048;
    AP_INIState.LunNumCount = 1;
    AP_INIState.InitTMCInterface = (mode >> 6) & 3;

    ReadSORTIni(fuzzsupport::WriteTempFile("mem.ini", data, size));
    ReadParaIni(fuzzsupport::WriteTempFile("Para.ini", data, size));
    const std::string tmc = fuzzsupport::WriteTempFile("TMC_LGC.ini", data, size);
    ReadInitTMCIni(tmc);
    ReadBestTMCIni(tmc);
    char code[10] = {};
    ReadBestTMCProfileIni(tmc, code);
    if (std::strlen(code) > 9) __builtin_trap();
    fuzzsupport::ForgetIniTexts();
    prompt.clear();  // the messages shown go with the input, as its texts do
    return 0;
}
