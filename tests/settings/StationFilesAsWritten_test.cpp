// Every file the tool reads from a station, as people write them: with a byte-order mark, a field
// out of range, a text too long, a refused list, or larger than its kind. One row per file and
// fault, run for both programs: the fault is named, nothing is cut or worked out from it and saved
// over a line, and what a run cannot go on without stops START (or the file is refused whole).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/AccessFile.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScriptedPromptScope;
using testsupport::WriteFile;

namespace {

// The UTF-8 mark is three bytes long, so in a file that begins with it the first section header
// stands at offset 3.
const std::string kBom = "\xEF\xBB\xBF";

void Prepend(const fs::path& file, const std::string& head) {
    // The old text is read in full before WriteFile is called, so reading and writing the same
    // path do not get in each other's way.
    WriteFile(file, head + ReadFile(file));
}
// Nothing is put between the old text and the tail, so a tail meant to be a line of its own has to
// bring its own line break.
void Append(const fs::path& file, const std::string& tail) {
    WriteFile(file, ReadFile(file) + tail);
}
// A remark line long enough to carry a file past 1 MB.
std::string OverOneMegabyte() {
    // The leading line break closes a last line that has none, so the remark cannot run on from a
    // value. The dashes alone fill the limit; with the five other characters the text passes it
    // whatever the file held before.
    return "\r\n;" + std::string(kMaxIniFileBytes, '-') + "\r\n";
}

// A failed ASSERT leaves only this helper, not the test; the loop looks at HasFatalFailure after
// make so that a row is not run on a file that was never changed.
void SetKey(const fs::path& file, const char* section, const char* key, const std::string& value) {
    ProfileIni ini(file.string());
    ASSERT_TRUE(ini.WriteString(section, key, value));
    ASSERT_TRUE(ini.Save());
}

// The first Micron record of the flash list with token n (0-based) replaced.
void SetFlashToken(const fs::path& file, size_t n, const std::string& token) {
    ProfileIni ini(file.string());
    std::istringstream in(ini.ReadString("Micron", "Name000", ""));
    std::vector<std::string> tokens;
    // Splitting at white space and joining with single blanks keeps the order and number of the
    // tokens, though not the original spacing.
    for (std::string t; in >> t;) tokens.push_back(t);
    // Guards the index below, and also catches a missing record: that reads as an empty string and
    // gives no tokens. Replacing token 20 needs at least 21 of them.
    ASSERT_GT(tokens.size(), n);
    tokens[n] = token;
    std::string line;
    for (const std::string& t : tokens) line += (line.empty() ? "" : " ") + t;
    ASSERT_TRUE(ini.WriteString("Micron", "Name000", line));
    ASSERT_TRUE(ini.Save());
}

// Filled in two steps: the folder is set before make runs, read and shown only after the start-up
// reading. A make function can therefore rely on the paths alone.
struct StationFilesAsWrittenStation {
    fs::path folder;
    // Starts at a value that is neither of the results the checks compare with, 0 and 1.
    int read = -1;  // what the start-up reading returned
    std::vector<std::string> shown;
    // Each message ends with a line break, so a check can look for text that runs from one line
    // into the next.
    std::string Shown() const {
        std::string all;
        for (const std::string& s : shown) all += s + "\n";
        return all;
    }
    fs::path Settings() const { return folder / "VARODE.ini"; }
    fs::path Para() const { return folder / "PARA" / "Para.ini"; }
};

// The two texts only label a failure. What a row does lies in make, which damages the fresh copy
// before the start-up reading, and check, which runs after that reading and after its prompt scope
// has closed.
struct StationFilesAsWrittenCase {
    const char* file;
    const char* fault;
    std::function<void(const StationFilesAsWrittenStation&)> make;
    std::function<void(StationFilesAsWrittenStation&)> check;
};

bool StationFilesAsWrittenHas(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The file's text as a desktop editor saves it in UTF-16 (little-endian, with its mark).
void ToUtf16(const fs::path& file) {
    std::string out = "\xFF\xFE";
    // Puts a zero byte after each byte, which is right for ASCII text only: "[S" becomes FF FE 5B
    // 00 53 00.
    for (char c : ReadFile(file)) out += std::string{c, '\0'};
    WriteFile(file, out);
}

// Each row gets its own copy of the station, so rows do not see each other's files. Program-wide
// values are another matter: a check that changes one not covered by the reset must put it back
// itself.
const StationFilesAsWrittenCase kStationFilesAsWrittenCases[] = {
    // VARODE.ini
    {"VARODE.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) {
         // The key is set before the mark goes in, so the edit works on the plain file. It lies in
         // the section right behind the mark, the one that would be lost if the mark were taken as
         // part of the header.
         SetKey(st.Settings(), "Setting", "ConnectDevNum", "5");
         Prepend(st.Settings(), kBom);
     },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(st.read, 1);
         EXPECT_FALSE(StationFilesAsWrittenHas(st.Shown(), "is missing")) << st.Shown();
         EXPECT_EQ(AP_INIState.ConnectDevNum, 5);
         ASSERT_TRUE(fn_SaveSettingINI(st.Settings().string()));
         const std::string saved = ReadFile(st.Settings());
         // Position 0 means the save kept the mark and left nothing between it and the first
         // header.
         EXPECT_EQ(saved.find(kBom + "[Setting]"), 0u);
         // The first header is at offset 3, so a search from 4 can only find a second one, as a
         // save would add if it had not recognised the first.
         EXPECT_EQ(saved.find("[Setting]", 4), std::string::npos);
     }},
    {"VARODE.ini", "UTF-16", [](const StationFilesAsWrittenStation& st) { ToUtf16(st.Settings()); },
     [](StationFilesAsWrittenStation& st) {
         const std::string before = ReadFile(st.Settings());
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(), "is UTF-16 text, which is not read")) << st.Shown();
         // ASCII text in UTF-16 is full of zero bytes; the message has to name the encoding, not
         // that side effect.
         EXPECT_FALSE(StationFilesAsWrittenHas(st.Shown(), "zero byte")) << st.Shown();
         const std::vector<std::string> refused = RefusalsStoppingStart();
         ASSERT_FALSE(refused.empty());
         EXPECT_TRUE(StationFilesAsWrittenHas(refused[0], "is UTF-16 text")) << refused[0];
         EXPECT_FALSE(fn_SaveSettingINI(st.Settings().string()));
         // A save that is turned down must leave the file byte for byte as it was, not emptied or
         // half written.
         EXPECT_EQ(ReadFile(st.Settings()), before);
     }},
    {"VARODE.ini", "no access for the user",
     [](const StationFilesAsWrittenStation& st) { fs::permissions(st.Settings(), fs::perms::none); },
     [](StationFilesAsWrittenStation& st) {
         if (::geteuid() == 0) return;  // root reads it all the same
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(), "exists but cannot be read")) << st.Shown();
         const std::vector<std::string> refused = RefusalsStoppingStart();
         ASSERT_FALSE(refused.empty());
         EXPECT_TRUE(StationFilesAsWrittenHas(refused[0], "cannot be read")) << refused[0];
         EXPECT_FALSE(fn_SaveSettingINI(st.Settings().string()));
         fs::permissions(st.Settings(), fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"VARODE.ini", "a remark after the lock version",
     [](const StationFilesAsWrittenStation& st) {
         SetKey(st.Settings(), "Setting", "MPVersion", "0 ; open");
         // The right to unlock is granted here, so a station that still starts locked does so
         // because of the refused version and not for want of the right.
         SetKey(st.folder / "Access.ini", "Rights", "SettingsFileMayUnlock", "1");
         // Starts from the opposite of the expected value, so the 0 found later must come from the
         // start-up reading.
         g_bSettingLock = 1;
     },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(g_bSettingLock, 0) << "a refused version starts the station locked";
         const std::vector<std::string> refused = RefusalsStoppingStart();
         ASSERT_EQ(refused.size(), 1u);
         EXPECT_TRUE(StationFilesAsWrittenHas(refused[0], "[Setting] MPVersion, line ")) << refused[0];
         ASSERT_TRUE(fn_SaveSettingINI(st.Settings().string()));
         // The line break in front and the one behind pin the whole line: the remark is still
         // there and nothing has been added.
         EXPECT_TRUE(StationFilesAsWrittenHas(ReadFile(st.Settings()), "\nMPVersion=0 ; open\r\n"));
         // Puts the program-wide flag back to 1 for the rows that follow.
         g_bSettingLock = 1;
     }},
    {"VARODE.ini", "field out of range",
     [](const StationFilesAsWrittenStation& st) { SetKey(st.Settings(), "RDT", "NANDTestLoops", "70000"); },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(),
                                              "[RDT] NANDTestLoops=70000 is above 65535; 2 is used instead."))
             << st.Shown();
         // Cut to 16 bits, 70000 would become 4464, which looks like a valid count. The fallback
         // of 2 shows the value was refused rather than wrapped.
         EXPECT_EQ(AP_RDT_Param.NANDTestLoops, 2);
         ASSERT_TRUE(fn_SaveSettingINI(st.Settings().string()));
         // The record holds 2 by now, yet the file must keep what the person wrote, so the fault
         // can still be found and corrected there.
         EXPECT_TRUE(StationFilesAsWrittenHas(ReadFile(st.Settings()), "\nNANDTestLoops=70000\r\n"));
     }},
    {"VARODE.ini", "text too long",
     [](const StationFilesAsWrittenStation& st) {
         SetKey(st.Settings(), "DeviceSetting", "FirmwareVer", std::string(30, 'V'));
     },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_TRUE(StationFilesAsWrittenHas(
             st.Shown(),
             "[DeviceSetting] FirmwareVer holds 30 characters, more than the 9 its field "
             "takes; \"12345678\" is used instead."))
             << st.Shown();
         const std::vector<std::string> refused = RefusalsStoppingStart();
         ASSERT_EQ(refused.size(), 1u);
         // Position 0 means the refusal opens with the section and key, followed by the line to
         // look at.
         EXPECT_EQ(refused[0].find("[DeviceSetting] FirmwareVer, line "), 0u);
         ASSERT_TRUE(fn_SaveSettingINI(st.Settings().string()));
         EXPECT_TRUE(StationFilesAsWrittenHas(ReadFile(st.Settings()),
                                              "\nFirmwareVer=" + std::string(30, 'V') + "\r\n"));
     }},
    {"VARODE.ini", "list refused",
     [](const StationFilesAsWrittenStation& st) {
         SetKey(st.Settings(), "FlashSetting", "DieReMap", "00,01,ZZ,11");
     },
     [](StationFilesAsWrittenStation& st) {
         // Values are counted from 1 in the message: in 00,01,ZZ,11 the bad one is value 3.
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(), "[FlashSetting] DieReMap holds \"ZZ\" (value 3)"))
             << st.Shown();
         ASSERT_EQ(RefusalsStoppingStart().size(), 1u);
         AP_FlashSet.ucBankNum = 1;  // as a map of one die leaves it
         ASSERT_TRUE(fn_SaveSettingINI(st.Settings().string()));
         const std::string saved = ReadFile(st.Settings());
         EXPECT_TRUE(StationFilesAsWrittenHas(saved, "\nDieReMap=00,01,ZZ,11\r\n"));
         // The record says 1 at this point. Since that number would stem from a refused list, the
         // save must leave the file's own 2 in place.
         EXPECT_TRUE(StationFilesAsWrittenHas(saved, "\nBank=2\r\n"));
     }},
    {"VARODE.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) { Append(st.Settings(), OverOneMegabyte()); },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(), "is larger than 1 MB; it is not read."))
             << st.Shown();
         // The size is taken after the start-up reading, so the comparison covers the save alone.
         const auto before = fs::file_size(st.Settings());
         EXPECT_FALSE(fn_SaveSettingINI(st.Settings().string()));
         EXPECT_EQ(fs::file_size(st.Settings()), before);
     }},
    // The flash list.
    {"Flash.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) { Prepend(st.folder / "Flash.ini", kBom); },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(st.read, 1);
         EXPECT_GE(FindFlashRecord("B37R06422"), 0);
     }},
    {"Flash.ini", "field out of range",
     [](const StationFilesAsWrittenStation& st) { SetFlashToken(st.folder / "Flash.ini", 20, "257"); },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(st.read, 0);
         EXPECT_TRUE(StationFilesAsWrittenHas(
             st.Shown(),
             "Please make sure the flash file Flash.ini format correct!\n[Micron] Name000: "
             "ucPlanes 257 is not a number of 0 to 255"))
             << st.Shown();
     }},
    {"Flash.ini", "text too long",
     [](const StationFilesAsWrittenStation& st) {
         SetFlashToken(st.folder / "Flash.ini", 1, std::string(40, 'P'));
     },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(st.read, 0);
         // The refusal quotes all 40 characters, so the text is not shortened to the 31 that fit
         // before it is reported.
         EXPECT_TRUE(StationFilesAsWrittenHas(
             st.Shown(),
             "[Micron] Name000: sPartNumber \"" + std::string(40, 'P') + "\" is longer than 31 characters"))
             << st.Shown();
     }},
    {"Flash.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) { Append(st.folder / "Flash.ini", OverOneMegabyte()); },
     [](StationFilesAsWrittenStation& st) {
         EXPECT_EQ(st.read, 0);
         EXPECT_TRUE(StationFilesAsWrittenHas(st.Shown(), "the file is larger than 1048576 bytes"))
             << st.Shown();
     }},
    // The access file: what it cannot read grants nothing.
    {"Access.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) { Prepend(st.folder / "Access.ini", kBom); },
     [](StationFilesAsWrittenStation& st) {
         // Opens the file anew instead of relying on what the start-up reading kept.
         const AccessFile access(st.folder / "Access.ini");
         EXPECT_TRUE(access.HasCode(AccessCode::Unlock));
         EXPECT_TRUE(access.rights().settingsFileMayUnlock);
     }},
    {"Access.ini", "field out of range",
     [](const StationFilesAsWrittenStation& st) {
         // In one byte 257 would wrap to 1 and grant the right; the check wants it withheld.
         SetKey(st.folder / "Access.ini", "Rights", "SettingsFileMayUnlock", "257");
     },
     [](StationFilesAsWrittenStation&) {
         // The program folder is this row's station folder, set by the test before make runs.
         EXPECT_FALSE(AccessFile(platform::ProgramFolder() / "Access.ini").rights().settingsFileMayUnlock);
     }},
    {"Access.ini", "text too long",
     [](const StationFilesAsWrittenStation& st) {
         // Opens like an Argon2id hash string and comes to 210 characters. A code of that length
         // must count as no code at all, not as a shortened one.
         SetKey(st.folder / "Access.ini", "Codes", "Unlock", "$argon2id$" + std::string(200, 'h'));
     },
     [](StationFilesAsWrittenStation&) {
         EXPECT_FALSE(AccessFile(platform::ProgramFolder() / "Access.ini").HasCode(AccessCode::Unlock));
     }},
    {"Access.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) { Append(st.folder / "Access.ini", OverOneMegabyte()); },
     [](StationFilesAsWrittenStation&) {
         const AccessFile access(platform::ProgramFolder() / "Access.ini");
         EXPECT_FALSE(access.HasCode(AccessCode::Unlock));
         EXPECT_FALSE(access.rights().settingsFileMayUnlock);
     }},
    {"Access.ini", "UTF-16",
     [](const StationFilesAsWrittenStation& st) { ToUtf16(st.folder / "Access.ini"); },
     [](StationFilesAsWrittenStation& st) {
         const fs::path file = st.folder / "Access.ini";
         const std::string before = ReadFile(file);
         EXPECT_TRUE(StationFilesAsWrittenHas(
             st.Shown(), "The access file " + file.string() + " is not read: it is UTF-16 text"))
             << st.Shown();
         EXPECT_FALSE(AccessFile(file).HasCode(AccessCode::Unlock));
         std::string error;
         // Setting a code writes to the file, so this path needs its own refusal; ASCII text added
         // to a UTF-16 file would leave it in two encodings.
         EXPECT_FALSE(SetAccessCode(file, AccessCode::Unlock, "code", &error));
         EXPECT_TRUE(StationFilesAsWrittenHas(error, "UTF-16")) << error;
         EXPECT_EQ(ReadFile(file), before) << "no ASCII section appended";
     }},
    // The parameter file.
    {"PARA/Para.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) {
         SetKey(st.Para(), "PARA_1", "VD_NUM", "9");  // the first section
         Prepend(st.Para(), kBom);
     },
     [](StationFilesAsWrittenStation& st) {
         // Set before the reading, and equal to the number in the section name: 1 goes with PARA_1
         // here, 8 with PARA_8 in the next rows.
         AP_INIState.LunNumCount = 1;
         EXPECT_EQ(ReadParaIni(st.Para().string()), 1);
         EXPECT_EQ(AP_INIState.VDNUM, 9);
         EXPECT_TRUE(RefusalsStoppingStart().empty());
     }},
    {"PARA/Para.ini", "field out of range",
     [](const StationFilesAsWrittenStation& st) { SetKey(st.Para(), "PARA_8", "CAPACITY", "70000"); },
     [](StationFilesAsWrittenStation& st) {
         // The start-up scope has closed by now, so this one collects only the messages of the
         // reading below; the count of one depends on that.
         ScriptedPromptScope prompt;
         AP_INIState.LunNumCount = 8;
         ReadParaIni(st.Para().string());
         ASSERT_EQ(prompt.texts().size(), 1u);
         EXPECT_TRUE(StationFilesAsWrittenHas(prompt.texts()[0], "[PARA_8] CAPACITY=70000 is above 65535"))
             << prompt.texts()[0];
         // Showing the fault is not enough: the same field must also appear among the refusals
         // that hold back START.
         const std::vector<std::string> refused = RefusalsStoppingStart();
         ASSERT_EQ(refused.size(), 1u);
         EXPECT_EQ(refused[0].find("[PARA_8] CAPACITY, line "), 0u);
     }},
    {"PARA/Para.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) { Append(st.Para(), OverOneMegabyte()); },
     [](StationFilesAsWrittenStation& st) {
         ScriptedPromptScope prompt;
         AP_INIState.LunNumCount = 8;
         EXPECT_EQ(ReadParaIni(st.Para().string()), 0);
         // The section is in the file, ahead of the filler, so its absence here shows that no part
         // of an oversized file is kept.
         EXPECT_FALSE(IniSectionExists("PARA_8", IniTextId::Para));  // START: "[PARA_8] is not exist!"
     }},
    // A timing file.
    {"TMC_*.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) {
         WriteFile(st.folder / "TMC_X.ini", kBom + "[TIMING_SETTING_TYPE_0003300]\r\nClock=33\r\n");
     },
     [](StationFilesAsWrittenStation& st) {
         AP_INIState.InitTMCInterface = 0;
         EXPECT_EQ(ReadInitTMCIni((st.folder / "TMC_X.ini").string()), 1);
         // An empty text means there is nothing to refuse.
         EXPECT_EQ(TimingFilesRefusal(), "");
     }},
    {"TMC_*.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) {
         // The section comes first and is the same as in the row before, so size is the only thing
         // that differs between success and failure.
         WriteFile(st.folder / "TMC_X.ini",
                   "[TIMING_SETTING_TYPE_0003300]\r\nClock=33\r\n" + OverOneMegabyte());
     },
     [](StationFilesAsWrittenStation& st) {
         ScriptedPromptScope prompt;
         AP_INIState.InitTMCInterface = 0;
         EXPECT_EQ(ReadInitTMCIni((st.folder / "TMC_X.ini").string()), 0);
         EXPECT_TRUE(StationFilesAsWrittenHas(TimingFilesRefusal(), "could not be read"))
             << TimingFilesRefusal();
     }},
    // The sorting settings file.
    {"DAT/mem.ini", "byte-order mark",
     [](const StationFilesAsWrittenStation& st) { Prepend(st.folder / "DAT" / "mem.ini", kBom); },
     [](StationFilesAsWrittenStation& st) {
         ASSERT_EQ(LoadMemIniText((st.folder / "DAT" / "mem.ini").string()), 1);
         EXPECT_TRUE(IniSectionExists("B37R_001_1", IniTextId::Mem));
     }},
    {"DAT/mem.ini", "larger than its kind",
     [](const StationFilesAsWrittenStation& st) { Append(st.folder / "DAT" / "mem.ini", OverOneMegabyte()); },
     [](StationFilesAsWrittenStation& st) {
         ScriptedPromptScope prompt;
         EXPECT_EQ(LoadMemIniText((st.folder / "DAT" / "mem.ini").string()), 0);
     }},
};

class StationFilesTest : public testsupport::SettingsTest {
protected:
    void TearDown() override {
        // The test ends on the other program, and the variant and folder are program-wide, so both
        // are put back before the base class cleans up; later tests would otherwise inherit them.
        SetProgramVariant(ProgramVariant::Fenmora);
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
};

TEST_F(StationFilesTest, EveryFileAsPeopleWriteIt) {
    for (const ProgramVariant program : {ProgramVariant::Fenmora, ProgramVariant::Rewrite}) {
        for (const StationFilesAsWrittenCase& c : kStationFilesAsWrittenCases) {
            // All rows share one test, so this label is what tells which program, file and fault a
            // failure belongs to.
            SCOPED_TRACE(std::string(program == ProgramVariant::Rewrite ? "rewrite: " : "Fenmora: ") +
                         c.file + ", " + c.fault);
            // Clears what the previous row left in the program-wide records, so a value found by a
            // check comes from this row's files.
            testsupport::ResetSettingsRecords();
            SetProgramVariant(program);
            StationFilesAsWrittenStation st;
            st.folder = dir_->path() / "station";
            // Removes the previous row's damaged copy; on the first pass there is nothing to
            // remove, which is no error. The copy below needs this, because without an overwrite
            // option it throws on a file that already exists.
            fs::remove_all(st.folder);
            fs::copy(FENMORA_STATION_DIR, st.folder, fs::copy_options::recursive);
            fs::create_directories(st.folder / "log");
            // Must come before StartupRead, which is given no path, and before the checks that ask
            // for the program folder.
            platform::SetProgramFolder(st.folder);
            c.make(st);
            // Looks at the whole test so far, so a fatal failure in an earlier row's check ends
            // the run here too.
            if (HasFatalFailure()) return;
            {
                // Declared first, so it outlives the settings object and catches every prompt of
                // the reading. The texts are copied out before the block ends, and the block ends
                // before check so that a check can open a scope of its own.
                ScriptedPromptScope prompt;
                MainFormHooks hooks;
                MainSettings settings(hooks);
                st.read = settings.StartupRead();
                st.shown = prompt.texts();
            }
            c.check(st);
        }
    }
}

}  // namespace
