// The station's settings file with blank lines inside its sections, in each form of line end, run
// ten times in a row as a production run saves it (the counters at START, every key at the end):
// a section runs from its header to the next, so every save finds each key where the readers do,
// writes it there once, and the file keeps its lines, its blank lines and its line ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The lines of a text as the engine reads them.
std::vector<std::string> LinesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    const std::string lf = WithLfLineEnds(bytes);
    for (size_t pos = 0; pos < lf.size();) {
        const size_t end = lf.find('\n', pos);
        lines.push_back(lf.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& lineEnd) {
    std::string out;
    for (const std::string& l : lines) out += l + lineEnd;
    return out;
}

bool IsHeader(const std::string& line) {
    std::string_view name;
    return IniHeaderName(line, &name);
}

// The station's file with blanks put before the key lines that wants names (each key line when
// wants is empty).
std::vector<std::string> WithBlanks(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& blanks,
                                    const std::vector<std::string>& wants) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        std::string_view name;
        bool want = IniLineKeyName(l, &name) && !IsHeader(l);
        if (want && !wants.empty()) {
            want = false;
            for (const std::string& w : wants) want = want || name == w;
        }
        if (want) out.insert(out.end(), blanks.begin(), blanks.end());
        out.push_back(l);
    }
    return out;
}

// The lines with the value of every line of [DeviceSetting] key replaced.
void SetLine(std::vector<std::string>& lines, const char* key, const std::string& value) {
    bool in = false;
    for (std::string& l : lines) {
        if (IniLineEndsSection(l)) in = l == "[DeviceSetting]";
        std::string_view name;
        if (in && IniLineKeyName(l, &name) && name == key) l = std::string(key) + "=" + value;
    }
}

// The lines of after that are not in before, when after is before with lines put in (else a line
// that says where they part).
std::vector<std::string> Added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    std::vector<std::string> added;
    size_t i = 0;
    for (const std::string& l : after) {
        if (i < before.size() && l == before[i])
            ++i;
        else
            added.push_back(l);
    }
    if (i != before.size()) added.push_back("(line " + std::to_string(i + 1) + " of the file is gone)");
    return added;
}

// "[section] key" of each key line that stands twice in its section.
std::vector<std::string> KeysTwice(const std::vector<std::string>& lines) {
    std::vector<std::string> twice;
    std::set<std::string> seen;
    std::string section;
    for (const std::string& l : lines) {
        if (IniLineEndsSection(l)) section = l;
        std::string_view name;
        if (!IniLineEndsSection(l) && IniLineKeyName(l, &name) &&
            !seen.insert(section + " " + std::string(name)).second)
            twice.push_back(section + " " + std::string(name));
    }
    return twice;
}

// The one key the sample station's file lacks that the writers write.
const std::vector<std::string> kAddedByTheFirstSave = {"SNTime=2222222"};

class SectionBlankLinesTest : public testsupport::SettingsTest {};

TEST_F(SectionBlankLinesTest, TenRunsKeepEveryLineAndStepTheCountersInPlace) {
    const std::vector<std::string> station = LinesOf(ReadFile(fs::path(FENMORA_STATION_DIR) / "VARODE.ini"));
    ASSERT_GT(station.size(), 400u);
    const struct {
        const char* name;
        std::vector<std::string> blanks;
        std::vector<std::string> before;  // the keys the blanks go before; every key when empty
    } placements[] = {
        {"one blank line before every key", {""}, {}},
        {"several blank lines, one of blanks, before every key", {"", " \t", ""}, {}},
        {"one blank line before the counters", {""}, {"SerialNum", "UID"}},
        {"one blank line before EnRWTest", {""}, {"EnRWTest"}},
    };
    const struct {
        const char* name;
        const char* lineEnd;
    } lineEnds[] = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}, {"LF CR", "\n\r"}};
    const fs::path path = dir_->path() / "VARODE.ini";
    for (const auto& p : placements) {
        for (const auto& e : lineEnds) {
            const std::string what = std::string(p.name) + ", " + e.name;
            std::vector<std::string> expect = WithBlanks(station, p.blanks, p.before);
            WriteFile(path, Joined(expect, e.lineEnd));
            std::set<std::string> serials;
            std::string last;
            for (int run = 0; run < 10; ++run) {
                ReadMPTIni(path.string());
                // Each run starts on the numbers the last one left, and no number comes twice.
                const std::string serial = AP_INIState.SerialNum;
                EXPECT_TRUE(serials.insert(serial).second) << what << ", run " << run << ": " << serial;
                char next[16], uid[16];
                std::snprintf(next, sizeof next, "%010d", 123456789 + run + 1);
                std::snprintf(uid, sizeof uid, "%09X", run + 2);
                if (run > 0) EXPECT_EQ(serial, last) << what << ", run " << run;
                last = next;
                ASSERT_TRUE(SaveSerialCounters(path.string(), {next, uid})) << what;
                ASSERT_TRUE(WriteMPTIni(path.string())) << what;
                // The file is its lines with the counters stepped in their own: as many lines, each
                // key once, every blank line and line end where it was. The first save adds the keys
                // a section lacked, each once, after the section's last line that is not blank.
                SetLine(expect, "SerialNum", next);
                SetLine(expect, "UID", uid);
                const std::string saved = ReadFile(path);
                if (run == 0) {
                    const std::vector<std::string> added = Added(expect, LinesOf(saved));
                    EXPECT_EQ(added, kAddedByTheFirstSave) << what;
                    expect = LinesOf(saved);
                    EXPECT_EQ(KeysTwice(expect), std::vector<std::string>()) << what;
                }
                EXPECT_EQ(LinesOf(saved).size(), expect.size()) << what << ", run " << run;
                ASSERT_EQ(saved, Joined(expect, e.lineEnd)) << what << ", run " << run;
            }
            EXPECT_EQ(serials.size(), 10u) << what;
        }
    }
}

// A save adds no section to a file that holds sections: the keys of one it lacks keep no line, so
// the next start finds the section missing, as the engineer left it, not a section of defaults.
TEST_F(SectionBlankLinesTest, SavesAddNoSectionToAFileThatHasSections) {
    const fs::path path = dir_->path() / "VARODE.ini";
    const std::string text = "[Setting]\r\nTimeOut=3\r\n\r\n[DeviceSetting]\r\nSerialNum=0000000777\r\n";
    WriteFile(path, text);
    ReadMPTIni(path.string());
    ASSERT_TRUE(WriteMPTIni(path.string()));
    ASSERT_TRUE(SaveSerialCounters(path.string(), {"0000000778", "000000002"}));
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved.find("[TestItems]"), std::string::npos);
    EXPECT_EQ(saved.find("[RDT]"), std::string::npos);
    EXPECT_NE(saved.find("\r\nSerialNum=0000000778\r\n"), std::string::npos);
    // Keys its sections lack go in after each section's last line, before its blank lines.
    EXPECT_NE(saved.find("TimeOut=3\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\n\r\n[DeviceSetting]\r\n"), std::string::npos);
    EXPECT_EQ(IniSetString("TestItems", "EnRWTest", "1"), 0);
    // A file without any section (or no file) is written whole.
    const fs::path fresh = dir_->path() / "New.ini";
    ReadMPTIni(fresh.string());
    ASSERT_TRUE(WriteMPTIni(fresh.string()));
    for (const char* section : {"[Setting]", "[TestItems]", "[DeviceSetting]", "[RDT]", "[CheckItems]"})
        EXPECT_NE(ReadFile(fresh).find(section), std::string::npos) << section;
}

// A key written twice in one section with the same value, and again under a repeated header: a
// save sets every line, so no stale copy is left for the next read.
TEST_F(SectionBlankLinesTest, EveryCopyOfAKeyIsSet) {
    const fs::path path = dir_->path() / "VARODE.ini";
    WriteFile(path,
              "[DeviceSetting]\nSerialNum=0000000777\nUID=000000001\n\nSerialNum=0000000777\n"
              "[Setting]\nTimeOut=3\n[DeviceSetting]\nSerialNum=0000000777\n");
    ReadMPTIni(path.string());
    ASSERT_TRUE(SaveSerialCounters(path.string(), {"0000000778", "000000002"}));
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved.find("0000000777"), std::string::npos) << saved;
    size_t copies = 0;
    for (size_t at = saved.find("SerialNum=0000000778\n"); at != std::string::npos;
         at = saved.find("SerialNum=0000000778\n", at + 1))
        ++copies;
    EXPECT_EQ(copies, 3u) << saved;
    EXPECT_EQ(LinesOf(saved).size(), 9u) << saved;
}

}  // namespace
