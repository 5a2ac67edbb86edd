// Fuzzes the settings file ("VARODE.ini") read whole with any content: every section reader into
// the records, then a save of what was read. Nothing may crash, write outside a record's field or
// loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KQLib/records/GlobalRecords.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::VirtualClock clock;
    static platform::ScriptedPrompt prompt;
    fuzzsupport::SaveWithoutSync();
    platform::SetClock(&clock);
    platform::SetPrompt(&prompt);
    prompt.clear();
    ClearSettingsRecords();

    ReadMPTIni(fuzzsupport::WriteTempFile("VARODE.ini", data, size));
    // Whether it saves depends on the input (a text read in part is never saved over): both are fine.
    (void)WriteMPTIni(fuzzsupport::TempFolder() + "/Saved.ini");
    fuzzsupport::ForgetIniTexts();
    // The lines kept and the refusals recorded go with the input too: left for the next read to
    // clear, they count as this input's leak, and libFuzzer runs the input again to look for one.
    ForgetKeptIniLines();
    prompt.clear();  // the messages shown go with the input, as its texts do
    return 0;
}
