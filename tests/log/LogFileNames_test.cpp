// The log folder's name shapes, matched by hand, against the regular expressions they stand for:
// every name either accepts, the same number taken from a report's name.
#include "KQLib/log/LogFileNames.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Builds its pattern on the first call and hands out the same object after that, since compiling a
// regular expression costs far more than matching a short name and the property below asks for it
// with each name it makes. The patterns carry no anchors because std::regex_match must consume the
// whole name, which is why "….ms0.tmp-ABC123" fails.
const std::regex& LogFileNamesDumpRegex() {
    // The adjacent literals join into one pattern; the first two end in "|", so losing one would
    // fuse two alternatives into a sequence. Each alternative ties its prefixes to one extension:
    // TMC with .log is refused. The serial number may hold '_', so the matcher backs off to the
    // last underscore: in TMC_1_SN_1_01020304.ms0 the serial number is "SN_1".
    static const std::regex kDump(R"(((FWDPD|TMC|DDLY)_[0-9]{1,3}_[A-Za-z0-9._-]*_[0-9]{8}\.ms0)|)"
                                  R"(((ERA|RDT|L2E|FAC|PFT)_[0-9]{1,3}_[A-Za-z0-9._-]*_[0-9]{8}\.log)|)"
                                  R"((TBLBAK_[0-9]{1,3}_[A-Za-z0-9._-]*_[0-9]{8}\.bin))");
    return kDump;
}
const std::regex& LogFileNamesReportRegex() {
    // Asks for no trailing number: the serial number's class also takes digits, '_' and '-', so a
    // report with a malformed number, or none, is still a report.
    static const std::regex kReport(R"(Error_[0-9]{12}_[0-9]{2,3}_[A-Za-z0-9._-]*\.txt)");
    return kReport;
}
const std::regex& LogFileNamesNumberedRegex() {
    // Group 1 is the number, group 2 an optional "-4" kept out of it. The underscore before group
    // 1 pins where the digits start, so an eleven-digit run fails instead of giving up its last
    // ten. With A_111111_222222 the serial number takes "A_111111" and the number is 222222.
    static const std::regex kNumbered(
        R"(Error_[0-9]{12}_[0-9]{2,3}_[A-Za-z0-9._-]*_([0-9]{6,10})(-[0-9]+)?\.txt)");
    return kNumbered;
}
const std::regex& LogFileNamesLogRegex() {
    static const std::regex kLog(R"((MPT|SORT)_[0-9]{8}_[0-9]{3}\.txt)");
    return kLog;
}

// Returns a copy of group 1 alone, so 000123-4 gives "000123" with its leading zeros. A present
// value has at least six digits, so an empty string can't be confused with no number.
std::optional<std::string> LogFileNamesRegexNumber(const std::string& name) {
    std::smatch m;
    if (!std::regex_match(name, m, LogFileNamesNumberedRegex())) return std::nullopt;
    return m[1].str();
}

// Every shape's answer for name, by hand and by the regular expression.
void ExpectLogFileNamesAgree(const std::string& name) {
    // Puts the name into each failure message; the checks are EXPECTs, so one disagreement doesn't
    // hide the others.
    SCOPED_TRACE(name);
    EXPECT_EQ(IsDumpFileName(name), std::regex_match(name, LogFileNamesDumpRegex()));
    EXPECT_EQ(IsErrorReportFileName(name), std::regex_match(name, LogFileNamesReportRegex()));
    EXPECT_EQ(IsExecutionLogFileName(name), std::regex_match(name, LogFileNamesLogRegex()));
    const std::optional<std::string_view> number = ErrorReportNumberText(name);
    // The view is copied into a string so both sides are the same optional type, and "no number"
    // compares as a value of its own.
    EXPECT_EQ(number ? std::optional<std::string>(std::string(*number)) : std::nullopt,
              LogFileNamesRegexNumber(name));
}

struct LogFileNamesCase {
    const char* name;
    // The expected answers, written out apart from the regular expressions. At most one is true in
    // a row, as no name in the table fits two shapes.
    bool dump, report, log;
    const char* number;  // nullptr: none
};

// The shapes' edges: the digit counts, the serial number's characters (empty, holding '_', '-',
// digits, a byte outside ASCII), a report's step, the number's digits taken whole.
const LogFileNamesCase kLogFileNamesCases[] = {
    {"FWDPD_1_SN123_12311259.ms0", true, false, false, nullptr},
    {"TMC_128_A.b-c_d_01020304.ms0", true, false, false, nullptr},
    {"DDLY_12__01020304.ms0", true, false, false, nullptr},
    {"DDLY_1234_SN_01020304.ms0", false, false, false, nullptr},
    {"TMC__SN_01020304.ms0", false, false, false, nullptr},
    {"TMC_1_SN_0102030.ms0", false, false, false, nullptr},
    {"TMC_1_SN_101020304.ms0", false, false, false, nullptr},
    {"TMC_1_SN_1_01020304.ms0", true, false, false, nullptr},
    {"TMC_1_SN101020304.ms0", false, false, false, nullptr},
    {"TMC_1_01020304.ms0", false, false, false, nullptr},
    {"TMC_1_S\xc3\xa9_01020304.ms0", false, false, false, nullptr},
    {"TMC_1_S N_01020304.ms0", false, false, false, nullptr},
    {"TMC_1_SN_01020304.log", false, false, false, nullptr},
    {"RDT_3_SN_01020304.log", true, false, false, nullptr},
    {"PFT_3_SN_01020304.log", true, false, false, nullptr},
    {"TBLBAK_3_SN_01020304.bin", true, false, false, nullptr},
    {"TBLBAK_3_SN_01020304.ms0", false, false, false, nullptr},
    {"tmc_1_SN_01020304.ms0", false, false, false, nullptr},
    {"TMC_1_SN_01020304.ms0.tmp-ABC123", false, false, false, nullptr},
    {"Error_202612180101_01_SN_000123.txt", false, true, false, "000123"},
    {"Error_202612180101_001_SN_0001234567.txt", false, true, false, "0001234567"},
    {"Error_202612180101_001_SN_00012345678.txt", false, true, false, nullptr},
    {"Error_202612180101_001_SN_00012.txt", false, true, false, nullptr},
    {"Error_202612180101_01_SN_000123-4.txt", false, true, false, "000123"},
    {"Error_202612180101_01_SN_000123-4-5.txt", false, true, false, nullptr},
    {"Error_202612180101_01_SN_000123-.txt", false, true, false, nullptr},
    {"Error_202612180101_01_SN-000123.txt", false, true, false, nullptr},
    {"Error_202612180101_01__000123.txt", false, true, false, "000123"},
    {"Error_202612180101_01_000123.txt", false, true, false, nullptr},
    {"Error_202612180101_01_A_111111_222222.txt", false, true, false, "222222"},
    {"Error_202612180101_01_.txt", false, true, false, nullptr},
    {"Error_202612180101_1_SN_000123.txt", false, false, false, nullptr},
    {"Error_20261218010_01_SN_000123.txt", false, false, false, nullptr},
    {"Error_202612180101_01_SN_000123.TXT", false, false, false, nullptr},
    {"Error_202612180101_01_S/N_000123.txt", false, false, false, nullptr},
    {"MPT_20261218_001.txt", false, false, true, nullptr},
    {"SORT_20261218_999.txt", false, false, true, nullptr},
    {"SORT_20261218_0001.txt", false, false, false, nullptr},
    {"MPT_2026121_001.txt", false, false, false, nullptr},
    {"MPT_20261218_001.txt~", false, false, false, nullptr},
    {"MPTSORT_20261218_001.txt", false, false, false, nullptr},
    {"", false, false, false, nullptr},
};

TEST(LogFileNames, EachShapeAcceptsItsNamesOnly) {
    for (const LogFileNamesCase& c : kLogFileNamesCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDumpFileName(c.name), c.dump);
        EXPECT_EQ(IsErrorReportFileName(c.name), c.report);
        EXPECT_EQ(IsExecutionLogFileName(c.name), c.log);
        const std::optional<std::string_view> number = ErrorReportNumberText(c.name);
        // The null test has to come first: a std::string can't be built from a null pointer.
        EXPECT_EQ(number ? std::optional<std::string>(std::string(*number)) : std::nullopt,
                  c.number ? std::optional<std::string>(c.number) : std::nullopt);
        // The table has just checked the functions against fixed answers; this checks them against
        // the patterns too, so a mistake in a pattern shows up here as well.
        ExpectLogFileNamesAgree(c.name);
    }
}

// Names pieced together from the shapes' own parts: a prefix, then separators, serial number
// characters, characters none accepts and digit runs of every length around the counts asked for,
// then an extension.
RC_GTEST_PROP(LogFileNames, AgreeWithTheirRegularExpressions, ()) {
    static const std::vector<std::string> kPrefixes = {"",     "Error_", "MPT_",   "SORT_", "FWDPD_",
                                                       "TMC_", "DDLY_",  "ERA_",   "RDT_",  "L2E_",
                                                       "FAC_", "PFT_",   "TBLBAK_"};
    // The underscore is listed twice to be drawn twice as often, two times in ten, because the
    // shapes need several separators to match.
    static const std::vector<std::string> kMiddle = {"_", "_", "-", ".", "SN",
                                                     "a", "Z", " ", "/", "\xc3\xa9"};
    static const std::vector<std::string> kExtensions = {"", ".txt", ".ms0", ".log", ".bin", ".TXT"};
    // inRange leaves out its upper bound, so lengths run from 1 to 13, one past the longest count,
    // 12. The second generator draws the exact counts more often, so that more names come close to
    // matching.
    const auto digits = rc::gen::map(
        rc::gen::oneOf(rc::gen::inRange(1, 14), rc::gen::elementOf(std::vector<int>{2, 3, 6, 8, 10, 12})),
        [](int n) {
            std::string run;
            // The digits follow from the length alone: n = 3 gives 3, 0, 7. A run is thus fixed by
            // its length.
            for (int i = 0; i < n; ++i) run += static_cast<char>('0' + (i * 7 + n) % 10);
            return run;
        });
    const auto piece = rc::gen::oneOf(rc::gen::elementOf(kMiddle), digits);
    std::string name = *rc::gen::elementOf(kPrefixes);
    // The list may be empty, leaving prefix and extension alone, and neighbouring digit runs
    // merge: 8 digits followed by 3 make a run of 11.
    for (const std::string& p : *rc::gen::container<std::vector<std::string>>(piece)) name += p;
    name += *rc::gen::elementOf(kExtensions);

    // A failed RC_ASSERT ends this run, and RapidCheck then looks for a smaller name that still
    // fails.
    RC_ASSERT(IsDumpFileName(name) == std::regex_match(name, LogFileNamesDumpRegex()));
    RC_ASSERT(IsErrorReportFileName(name) == std::regex_match(name, LogFileNamesReportRegex()));
    RC_ASSERT(IsExecutionLogFileName(name) == std::regex_match(name, LogFileNamesLogRegex()));
    const std::optional<std::string_view> number = ErrorReportNumberText(name);
    RC_ASSERT((number ? std::optional<std::string>(std::string(*number)) : std::nullopt) ==
              LogFileNamesRegexNumber(name));
}

}  // namespace
