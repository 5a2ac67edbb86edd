#pragma once
// START's checks on a station's settings file, as the program reads it at start: the records the
// read leaves and the checks in their order, for ports 0-4. No window, no drive.

#include <filesystem>
#include <optional>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

namespace testsupport {

inline std::optional<ExecuteRefusal> StartOnStationFile(const std::filesystem::path& file) {
    ScriptedPromptScope prompt;
    ReadMPTIni(file.string());
    ExecuteCheckInputs in;
    const SerialFormatVerdict format = ExecuteSerialFormatChecks(AP_INIState, true);
    if (format.snLength) AP_INIState.SNLength = static_cast<u8>(*format.snLength);
    in.serialFormatError = format.error;
    in.serialFormatMessages = format.messages;
    FillExecuteInputsFromRecords(in, {0, 1, 2, 3, 4});
    return CheckExecute(AP_INIState, AP_RDT_Param, ResolvePreformat(AP_INIState), in);
}

}  // namespace testsupport
