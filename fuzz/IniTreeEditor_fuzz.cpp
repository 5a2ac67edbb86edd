// Fuzzes the INI tree editor ("INI Setting") with any file and any typed names and values: the tree
// built from the file, then selections, Apply, Add and Delete in any order. Nothing may crash or
// read out of bounds, and a command may change only its own key: every other key keeps its value,
// no section comes or goes, Apply leaves the key holding the typed value, Add a new empty key and
// Delete no line of the key.
//
// Input: the file (a length-prefixed string), then commands of a byte each with their operands.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/forms/IniTreeEditor.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/Prompt.h"

namespace {

class Host : public IniEditorHost {
public:
    void ReReadSettings(const std::string&) override {}
};

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every value the file answers, by section and key as the reader matches them (without case).
using Values = std::map<std::pair<std::string, std::string>, std::string>;
Values ReadAll(const ProfileIni& ini, std::vector<std::string>* sections) {
    Values v;
    *sections = ini.ReadSections();
    for (const std::string& s : *sections)
        for (const std::string& k : ini.ReadSection(s)) v[{Lower(s), Lower(k)}] = ini.ReadString(s, k, "");
    return v;
}

// What the reader answers for a key line holding value.
std::string AsRead(const std::string& value) {
    ProfileIni one;
    one.SetText("[s]\nk=" + value);
    return one.ReadString("s", "k", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    static platform::ScriptedPrompt prompt;
    fuzzsupport::SaveWithoutSync();
    platform::SetPrompt(&prompt);
    prompt.clear();
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(4096);
    const std::string path =
        fuzzsupport::WriteTempFile("Tree.ini", reinterpret_cast<const uint8_t*>(text.data()), text.size());

    IniTreeEditor editor(host);
    editor.LoadINIToTreeView(path);
    for (int step = 0; step < 8 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 3);
        if (op == 0) {
            const int sections = static_cast<int>(editor.sections().size());
            const int s = in.ConsumeIntegralInRange(-1, sections);
            const int k = in.ConsumeIntegralInRange(-2, 16);
            editor.Select(IniTreeSelection{s, k});
            continue;
        }
        const auto selected = editor.selection();
        const bool keySelected = selected && selected->key >= 0;
        const std::string section = keySelected ? editor.sections()[selected->section].name : "";
        const std::string key = keySelected ? editor.sections()[selected->section].keys[selected->key] : "";
        std::vector<std::string> sectionsBefore, sectionsAfter;
        const Values before = ReadAll(ProfileIni(path), &sectionsBefore);
        std::string typed = in.ConsumeRandomLengthString(64);
        std::string changedKey = key;
        bool done = false;
        if (op == 1) {
            editor.model().SetText("INIValueLabeledEdit", typed);
            done = editor.ApplyButtonClick();
        } else if (op == 2) {
            prompt.QueueInput(typed);
            done = editor.INISettingAddClick();
            prompt.clear();  // a name not asked for must not answer the next Add
            const size_t first = typed.find_first_not_of(" \t");
            changedKey = first == std::string::npos
                             ? ""
                             : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
        } else {
            done = editor.INISettingDeleteClick();
        }
        const ProfileIni after(path);
        const Values now = ReadAll(after, &sectionsAfter);
        if (!done) {
            if (now != before) __builtin_trap();  // a refused command writes nothing
            continue;
        }
        if (sectionsAfter != sectionsBefore) __builtin_trap();
        const std::pair<std::string, std::string> mine{Lower(section), Lower(changedKey)};
        for (const auto& [where, value] : before)
            if (where != mine && (!now.count(where) || now.at(where) != value)) __builtin_trap();
        for (const auto& [where, value] : now)
            if (where != mine && !before.count(where)) __builtin_trap();
        if (op == 1 && (!now.count(mine) || now.at(mine) != AsRead(typed))) __builtin_trap();
        if (op == 2 && (before.count(mine) || !now.count(mine) || !now.at(mine).empty())) __builtin_trap();
        if (op == 3 && now.count(mine)) __builtin_trap();
    }
    prompt.clear();  // the messages shown go with the input
    return 0;
}
