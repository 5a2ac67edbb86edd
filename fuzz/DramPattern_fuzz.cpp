// Fuzzes the DRAM test's pattern choice ("Test Sequence Setting"): a pattern folder of files of any
// names, the boxes checked and unchecked in any order, the minutes and cycles typed, a mode, and
// Done; then the dialog shown again over what Done stored. Nothing may crash or write outside the
// settings record's fields; Done stores the whole choice or nothing, what it stores reads back as
// the choice made, and no name sits in two slots.
//
// Input: file names one per line up to an empty line (at most 24), then commands of a byte each
// with their operands.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "KQLib/forms/DramTestForm.h"
#include "KQLib/records/AP_INIState.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;

namespace {

bool SameChoice(const DramChoice& a, const DramChoice& b) {
    return a.folder == b.folder && a.patterns == b.patterns && a.mode == b.mode;
}

void NoNameTwice(const PatternSlotTexts& slots) {
    std::set<std::string> seen;
    for (const std::string& s : slots)
        if (!s.empty() && !seen.insert(s).second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::ScriptedPrompt prompt;
    static const std::string folder = fuzzsupport::TempFolder() + "/pat";
    platform::SetPrompt(&prompt);
    prompt.clear();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::memset(AP_INIState.DramPatFolder, 0, sizeof AP_INIState.DramPatFolder);
    std::memset(AP_INIState.DramPatFile, 0, sizeof AP_INIState.DramPatFile);

    FuzzedDataProvider in(data, size);
    for (int n = 0; n < 24 && in.remaining_bytes() > 0; ++n) {
        std::string name = in.ConsumeRandomLengthString(40);
        if (name.empty()) break;
        if (name.find_first_of(std::string("/\0", 2)) != std::string::npos || name == "." || name == "..")
            continue;
        fuzzsupport::WriteTempFile(("pat/" + name).c_str(), nullptr, 0);
    }

    DramTestFormModel form(folder);
    form.SetFolder(folder);
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
            case 0:
                if (!form.boxes().empty())
                    form.SetBoxChecked(in.ConsumeIntegralInRange<size_t>(0, form.boxes().size() - 1),
                                       in.ConsumeBool());
                break;
            case 1:
                form.model().SetText(in.ConsumeBool() ? "SetMinEdit" : "SetCirdeEdit",
                                     in.ConsumeRandomLengthString(16));
                break;
            case 2: {
                static const char* const kModes[] = {"NormalBtn", "SetMinBtn", "SetCirdeBtn"};
                form.model().SetChecked(kModes[in.ConsumeIntegralInRange(0, 2)], in.ConsumeBool());
                break;
            }
            case 3: {
                const DramChoice before = StoredDramChoice();
                const PatternSlotTexts chosen = form.patternSlots().chosen();
                if (form.DreamTestDonebtnClick()) {
                    const DramChoice stored = StoredDramChoice();
                    if (stored.folder != folder || stored.patterns != chosen) __builtin_trap();
                } else if (!SameChoice(before, StoredDramChoice())) {
                    __builtin_trap();  // a refused Done stores nothing
                }
                break;
            }
            default:
                form.FormShow();
                break;
        }
        NoNameTwice(form.patternSlots().chosen());
    }
    prompt.clear();  // the messages shown go with the input
    return 0;
}
