// The settings file as engineers edit it: the sample station's file with random structural edits
// (a section emptied, written again, renamed one letter off, moved, a key moved into another
// section, blank-looking lines and remarks put in, other line ends, the last line without its end),
// on the program's start path: the read at start, START's checks, and the save the program makes
// when it closes. Each file either runs as the plain file runs (every key the run reads as
// written), or START is refused naming the line or section, and the file is then byte for byte what
// it was when the program has ended.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_Proc.h"
#include "SettingsSectionRuns.h"
#include "StartCheck.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const std::filesystem::path kEditsStation = FENMORA_STATION_DIR;

using EditRun = testsupport::SectionRunCase;
// The runs of each kind (the updater reads what MDI reads).
const std::vector<EditRun>& EditRuns() {
    static const std::vector<EditRun> runs = [] {
        std::vector<EditRun> r;
        for (const EditRun& run : testsupport::SectionRunCases())
            if (run.mode != kToolUpdater) r.push_back(run);
        return r;
    }();
    return runs;
}

// Every key of the sections the run reads, as the records hold it after the read.
std::string ValuesRead(const EditRun& run) {
    std::string out;
    for (const testsupport::SectionKeyTable& table : testsupport::SettingsSectionTables()) {
        const std::string section = table.section;
        if (std::find(run.sections.begin(), run.sections.end(), section) == run.sections.end()) continue;
        for (const IniKeyDef& k : table.keys())
            out += section + " " + k.key + "=" + IniKeyValueText(k) + "\n";
    }
    return out;
}

// The first line of a that b lacks or holds otherwise, or "" when they are the same.
std::string FirstChangedLine(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() && i == b.size()) return "";
    const size_t from = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t start = from == std::string::npos || i == 0 ? 0 : from + 1;
    return a.substr(start, a.find('\n', i) - start) + " | " + b.substr(start, b.find('\n', i) - start);
}

// The file as lines, each section a block that starts at its header.
struct Block {
    std::vector<std::string> lines;  // the header first, for every block but the one above them
};
struct EditedFile {
    std::vector<Block> blocks;
    std::string lineEnd = "\r\n";
    bool lastLineEnded = true;

    std::string Text() const {
        std::string text;
        for (const Block& b : blocks)
            for (const std::string& l : b.lines) text += l + lineEnd;
        if (!lastLineEnded && text.ends_with(lineEnd)) text.resize(text.size() - lineEnd.size());
        return text;
    }
};

EditedFile StationFile(u8 mode) {
    EditedFile f;
    const std::string text = ReadFile(kEditsStation / "VARODE.ini");
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 2;
        if (line.starts_with("ToolMode=")) line = "ToolMode=" + std::to_string(mode);
        if (line.starts_with("[") || f.blocks.empty()) f.blocks.emplace_back();
        f.blocks.back().lines.push_back(std::move(line));
    }
    return f;
}

bool KeyLine(const std::string& line) {
    return line.find('=') != std::string::npos && !line.starts_with("[") && !line.starts_with(";");
}

// One structural edit, its kind and where, from numbers the generator picks.
enum class Edit { Empty, Duplicate, Rename, Move, MoveKey, Blank, LineEnds, LastLineOpen, kCount };

void Apply(EditedFile& f, Edit e, size_t a, size_t b, size_t c) {
    std::vector<Block>& blocks = f.blocks;
    Block& one = blocks[a % blocks.size()];
    switch (e) {
        case Edit::Empty:
            one.lines.erase(std::remove_if(one.lines.begin() + 1, one.lines.end(), KeyLine), one.lines.end());
            break;
        case Edit::Duplicate:
            blocks.push_back(one);
            break;
        case Edit::Rename: {
            std::string& header = one.lines[0];
            const size_t close = header.find(']');
            if (close == std::string::npos || close < 3) break;
            const size_t at = 1 + b % (close - 1);
            if (c % 3 == 0)
                header.erase(at, 1);
            else if (c % 3 == 1)
                header.insert(at, 1, 'x');
            else
                header[at] = header[at] == 'q' ? 'z' : 'q';
            break;
        }
        case Edit::Move: {
            Block moved = std::move(one);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(a % blocks.size()));
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(b % (blocks.size() + 1)),
                          std::move(moved));
            break;
        }
        case Edit::MoveKey: {
            std::vector<size_t> keys;
            for (size_t i = 1; i < one.lines.size(); ++i)
                if (KeyLine(one.lines[i])) keys.push_back(i);
            Block& into = blocks[b % blocks.size()];
            if (keys.empty() || &into == &one) break;
            const std::string line = one.lines[keys[c % keys.size()]];
            one.lines.erase(one.lines.begin() + static_cast<std::ptrdiff_t>(keys[c % keys.size()]));
            into.lines.insert(into.lines.begin() + static_cast<std::ptrdiff_t>(1 + c % into.lines.size()),
                              line);
            break;
        }
        case Edit::Blank: {
            static const char* const kBlank[] = {
                "", " \t", "\f", "\v", "\xC2\xA0", "; a remark", "  ; indented remark"};
            one.lines.insert(one.lines.begin() + static_cast<std::ptrdiff_t>(1 + b % one.lines.size()),
                             kBlank[c % std::size(kBlank)]);
            break;
        }
        case Edit::LineEnds: {
            static const char* const kEnds[] = {"\r\n", "\n", "\r", "\n\r"};
            f.lineEnd = kEnds[b % std::size(kEnds)];
            break;
        }
        case Edit::LastLineOpen:
            f.lastLineEnded = false;
            break;
        case Edit::kCount:
            break;
    }
}

class SettingsFileEditsTest : public testsupport::SettingsTest {
protected:
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
    std::filesystem::path Path() const { return dir_->path() / "VARODE.ini"; }

    // START on the file, then the program's end: the values the run reads, or the refusal.
    struct Outcome {
        std::optional<ExecuteRefusal> refusal;
        std::string refusals;  // the lines START names
        std::string values;
        bool SettingsRefused() const { return refusal && refusal->check == ExecuteCheckId::RefusedSetting; }
    };
    Outcome StartAndClose(const EditRun& run, const std::string& text) {
        testsupport::ResetSettingsRecords();
        WriteFile(Path(), text);
        Outcome o;
        o.refusal = testsupport::StartOnStationFile(Path());
        for (const std::string& l : RefusalsStoppingStart()) o.refusals += l + "\n";
        o.values = ValuesRead(run);
        // The save at closing (the rewrite saves nothing).
        if (run.program == ProgramVariant::Fenmora && SettingsLeftAtClose().empty()) {
            RC_ASSERT(WriteMPTIni(Path().string()));
        }
        return o;
    }
};

RC_GTEST_FIXTURE_PROP(SettingsFileEditsTest, EveryEditedFileRunsAsWrittenOrStopsNamingTheLine, ()) {
    const size_t which = *rc::gen::inRange<size_t>(0, EditRuns().size());
    const EditRun& run = EditRuns()[which];
    SetProgramVariant(run.program);
    const EditedFile plain = StationFile(run.mode);
    // The plain file's run, once for each run.
    static std::vector<std::optional<Outcome>> plainRuns(EditRuns().size());
    if (!plainRuns[which]) plainRuns[which] = StartAndClose(run, plain.Text());
    const Outcome& asPlain = *plainRuns[which];
    // The sample station has no drives here: START goes on past the settings to the checks of the
    // ports, which is the run as the plain file gives it.
    RC_ASSERT(!asPlain.SettingsRefused());

    EditedFile edited = plain;
    const auto edits = *rc::gen::container<std::vector<std::tuple<int, size_t, size_t, size_t>>>(
        *rc::gen::inRange(1, 4),
        rc::gen::tuple(rc::gen::inRange(0, static_cast<int>(Edit::kCount)), rc::gen::arbitrary<size_t>(),
                       rc::gen::arbitrary<size_t>(), rc::gen::arbitrary<size_t>()));
    for (const auto& [e, a, b, c] : edits) Apply(edited, static_cast<Edit>(e), a, b, c);
    RC_LOG() << "mode " << int(run.mode) << (run.program == ProgramVariant::Rewrite ? " rewrite" : "")
             << "\n";
    for (const auto& [e, a, b, c] : edits)
        RC_LOG() << "edit " << e << " " << a << " " << b << " " << c << "\n";
    const std::string text = edited.Text();
    const Outcome o = StartAndClose(run, text);
    const std::string after = ReadFile(Path());
    RC_TAG(o.SettingsRefused() ? "refused" : "ran");
    if (o.SettingsRefused()) {
        // Named: the line, or the section the file lacks.
        RC_ASSERT(o.refusals.find("line ") != std::string::npos ||
                  o.refusals.find("is missing from the file") != std::string::npos);
        RC_ASSERT(FirstChangedLine(after, text) == "");
    } else {
        RC_ASSERT(o.refusals.empty());
        RC_ASSERT(FirstChangedLine(o.values, asPlain.values) == "");
        RC_ASSERT(o.refusal.has_value() == asPlain.refusal.has_value());
        if (o.refusal) RC_ASSERT(o.refusal->check == asPlain.refusal->check);
    }
}

}  // namespace

namespace {

// Files as engineers write, paste and merge them by hand, each a change of the sample's text.
struct HandEdit {
    const char* name;
    std::string (*edit)(std::string);
    const char* valueRead;       // a "Section Key=value" the run reads when it runs, or nullptr: as plain
    bool savedAsWritten = true;  // the save after a run writes the file as it was
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}
// The text of a section, header and lines up to the next header.
std::string SectionText(const std::string& text, const std::string& section) {
    const size_t at = text.find("[" + section + "]");
    const size_t end = text.find("\r\n[", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
}
std::string EmptiedTo(std::string text, const std::string& section, const std::string& lines) {
    const std::string s = SectionText(text, section);
    return Replace(text, s, "[" + section + "]\r\n" + lines);
}

// The text without the start's date stamp, which every save after a run writes.
std::string WithoutStamp(std::string text) {
    const size_t at = text.find("SNTime=");
    if (at == std::string::npos) return text;
    const size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) return text.erase(at);
    return text.erase(at, end - at + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
}

const HandEdit kHandEdits[] = {
    {"a section of remarks only",
     [](std::string t) { return EmptiedTo(t, "TestItems", "; old\r\n# older\r\n\r\n"); }, nullptr},
    {"a header with TAB and remark",
     [](std::string t) { return Replace(t, "[RDT]\r\n", "[RDT]\t; sort\r\n"); }, nullptr},
    {"a section repeated, same keys", [](std::string t) { return t + SectionText(t, "RDT"); }, nullptr},
    {"a key repeated in other case",
     [](std::string t) { return Replace(t, "EnRWTest=1\r\n", "EnRWTest=1\r\nenrwtest=0\r\n"); }, nullptr},
    {"a key repeated in other case, same value",
     [](std::string t) { return Replace(t, "EnRWTest=1\r\n", "EnRWTest=1\r\nENRWTEST=1\r\n"); }, nullptr},
    {"spaces around =",
     [](std::string t) {
         return Replace(Replace(t, "EnRWTest=1", "EnRWTest = 1"), "NANDTestLoops=2", "NANDTestLoops\t=  2");
     },
     nullptr},
    {"a value holding = and [",
     [](std::string t) { return Replace(t, "ModelNum=Zarvo 2203 SSD", "ModelNum=Zarvo=2203 [SSD]"); },
     "DeviceSetting ModelNum=Zarvo=2203 [SSD]"},
    {"a byte-order mark", [](std::string t) { return "\xEF\xBB\xBF" + t; }, nullptr},
    {"CR line ends", [](std::string t) { return ReplaceAll(t, "\r\n", "\r"); }, nullptr},
    {"LF line ends", [](std::string t) { return ReplaceAll(t, "\r\n", "\n"); }, nullptr},
    {"mixed line ends",
     [](std::string t) {
         const size_t half = t.find("[FlashSetting]");
         return t.substr(0, half) + ReplaceAll(t.substr(half), "\r\n", "\n");
     },
     nullptr, false},
    {"no bytes", [](std::string) { return std::string(); }, nullptr},
    {"a header alone", [](std::string) { return std::string("[Setting]\r\n"); }, nullptr},
    {"a header alone without its end", [](std::string) { return std::string("[Setting]"); }, nullptr},
    {"a huge section of remarks",
     [](std::string t) {
         std::string r;
         for (int i = 0; i < 20000; ++i) r += "; remark " + std::to_string(i) + "\r\n";
         return Replace(t, "[RDT]\r\n", "[RDT]\r\n" + r);
     },
     nullptr},
};

}  // namespace

// The same rule on files written by hand, in every mode of both programs; when the run goes, the
// save after it leaves every line whose value it holds as written.
TEST_F(SettingsFileEditsTest, HandWrittenFilesRunAsWrittenOrStopNamingTheLine) {
    for (const EditRun& run : EditRuns()) {
        SetProgramVariant(run.program);
        const std::string plainText = StationFile(run.mode).Text();
        const Outcome plain = StartAndClose(run, plainText);
        ASSERT_FALSE(plain.SettingsRefused());
        ASSERT_EQ(FirstChangedLine(WithoutStamp(ReadFile(Path())), plainText), "");
        for (const HandEdit& h : kHandEdits) {
            SCOPED_TRACE(std::string(h.name) + ", mode " + std::to_string(run.mode) +
                         (run.program == ProgramVariant::Rewrite ? " rewrite" : ""));
            const std::string text = h.edit(plainText);
            const Outcome o = StartAndClose(run, text);
            const std::string after = ReadFile(Path());
            if (o.SettingsRefused()) {
                EXPECT_TRUE(o.refusals.find("line ") != std::string::npos ||
                            o.refusals.find("is missing from the file") != std::string::npos)
                    << o.refusals;
                EXPECT_EQ(FirstChangedLine(after, text), "") << o.refusals;
                continue;
            }
            EXPECT_EQ(o.refusals, "");
            if (h.valueRead)
                EXPECT_NE(o.values.find(std::string(h.valueRead) + "\n"), std::string::npos);
            else
                EXPECT_EQ(FirstChangedLine(o.values, plain.values), "");
            // The save after a run on a file no key of which changed writes it as it was, but for
            // mixed line ends (the file is saved with its first one).
            if (h.savedAsWritten) EXPECT_EQ(FirstChangedLine(WithoutStamp(after), WithoutStamp(text)), "");
        }
    }
}
