// Serial-number and WWN rules: stepping, the SN mask, composing, the date code and the WWN mask.
#include "KQLib/procedures/SerialRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using StepFn = void (*)(char*);

// A row holds a step function and the text before and after it. Both texts have the same length
// because a step rewrites characters in place and never lengthens the string, so a carry out of
// the left end is lost: "999" becomes "000".
struct StepCase {
    const char* name;
    StepFn step;
    const char* before;
    const char* after;
};

TEST(SerialRules, SteppingInPlace) {
    const StepCase cases[] = {
        {"inc dec carry", IncreaseDecString, "0999", "1000"},
        {"inc dec wraps", IncreaseDecString, "999", "000"},
        {"inc dec letter kept left", IncreaseDecString, "12a4", "12a5"},
        {"inc dec letter becomes 0", IncreaseDecString, "12a9", "1200"},
        {"dec dec borrow", DecreaseDecString, "1000", "0999"},
        {"dec dec wraps", DecreaseDecString, "000", "999"},
        {"inc hex lower case stays lower", IncreaseHexString, "00af", "00b0"},
        {"inc hex lower case 9 to a", IncreaseHexString, "0f9", "0fa"},
        {"inc hex upper case letter", IncreaseHexString, "00AF", "00B0"},
        {"dec hex lower case", DecreaseHexString, "0b0", "0af"},
        {"inc hex 9 to A", IncreaseHexString, "0019", "001A"},
        {"inc hex wraps", IncreaseHexString, "fFF", "000"},
        {"dec hex borrow", DecreaseHexString, "0A0", "09F"},
        {"dec hex digit", DecreaseHexString, "19", "18"},
        {"dec hex carry", DecreaseHexString, "100", "0FF"},
        {"dec hex wraps", DecreaseHexString, "000", "FFF"},
        {"dec hex other char", DecreaseHexString, "1G", "10"},
        {"empty", IncreaseDecString, "", ""},
        {"ends at newline", IncreaseDecString, "19\n9", "20\n9"},
    };
    for (const auto& c : cases) {
        // The step functions write through their pointer, so each row works on its own copy;
        // writing into the table's string literal would be undefined behaviour.
        std::string text = c.before;
        c.step(text.data());
        // Compares the whole string, including what the step should leave alone: in "19\n9" the 9
        // after the newline stays while "19" becomes "20".
        EXPECT_EQ(text, c.after) << c.name;
    }
    IncreaseDecString(nullptr);  // no text, nothing to do
}

// The second argument selects decimal digits and the third stepping down. The answer concerns the
// step still to come: "999" would wrap going up, and "000" would wrap going down in either base.
TEST(SerialRules, WrapIsSeenBeforeTheStep) {
    EXPECT_TRUE(StepWrapsAround("999", true, false));
    EXPECT_FALSE(StepWrapsAround("998", true, false));
    EXPECT_TRUE(StepWrapsAround("fF", false, false));
    // "99" is the highest decimal value of its width but not the highest hexadecimal one, where
    // the next step gives "9A".
    EXPECT_FALSE(StepWrapsAround("99", false, false));
    EXPECT_TRUE(StepWrapsAround("000", true, true));
    EXPECT_TRUE(StepWrapsAround("000", false, true));
    // An empty string has no digit to wrap, so the answer is false rather than true by default.
    EXPECT_FALSE(StepWrapsAround("", true, false));
}

TEST(SerialRules, ComposeAndDateCode) {
    EXPECT_EQ(ComposeSerialNumber("QV_##########%%%%%%%", "0123456789", "ABCDEFG"), "QV_0123456789ABCDEFG");
    // '#' places draw from the second argument and '%' places from the third, each with its own
    // position; other characters are copied. Here 1 comes from "12", '-' is copied, X fills '%',
    // and the last '#' continues with 2.
    EXPECT_EQ(ComposeSerialNumber("#-%#", "12", "X"), "1-X2");
    // A place whose source has run out ends the result there, as a terminator would.
    EXPECT_EQ(ComposeSerialNumber("A###B", "12", ""), "A12");
    // The expected code is month, day, hour, minute and second packed into 4, 5, 5, 6 and 6 bits
    // and printed in hexadecimal: 12<<22 | 31<<17 | 23<<12 | 59<<6 | 59 is 0x33F7EFB.
    EXPECT_EQ(MakeSnDateCode(12, 31, 23, 59, 59), "33F7EFB");
    // 1<<22 | 2<<17 | 3<<12 | 4<<6 | 5 is 0x443105, so a leading zero keeps the code at seven
    // digits.
    EXPECT_EQ(MakeSnDateCode(1, 2, 3, 4, 5), "0443105");
}

struct SnCase {
    const char* name;
    const char* mask;
    const char* start;
    // The end record is checked only when this is set; the same over-long "12345" passes with it
    // off.
    bool enEnd;
    const char* endRecord;
    // The expected messages in the order they are reported; an empty list means the check must
    // pass.
    std::vector<std::string> messages;
    bool rewrite = false;
};

TEST(SerialRules, SnMaskCheck) {
    const SnCase cases[] = {
        {"default mask", "QV_##########%%%%%%%", "0123456789", false, "", {}},
        {"start too short",
         "QV_##########%%%%%%%",
         "012345678",
         false,
         "",
         {"SN length(9) != 10", "Format error"}},
        {"eight date places", "##%%%%%%%%", "12", false, "", {"Timestamp(8) > 7", "Format error"}},
        {"mask too long, every failure shown",
         "QV_##########%%%%%%%%X",
         "1",
         false,
         "",
         {"SN length(22) > 20", "Timestamp(8) > 7", "SN length(1) != 10", "Format error"}},
        {"end SN longer", "A###", "123", true, "12345", {"End SN length(5) > 3", "Format error"}},
        {"end SN not checked when off", "A###", "123", false, "12345", {}},
        {"a TAB in the mask",
         "QV\t###",
         "123",
         false,
         "",
         {"SN mask character 3 (0x09) is not printable", "Format error"}},
        {"a DEL in the mask",
         "QV_###\x7F",
         "123",
         false,
         "",
         {"SN mask character 7 (0x7F) is not printable", "Format error"}},
        {"a no-break space in the mask",
         "QV_###\xC2\xA0",
         "123",
         false,
         "",
         {"SN mask character 7 (0xC2) is not printable", "Format error"}},
        // The rewrite refuses only a start SN longer than the places.
        {"rewrite: a shorter start SN", "QV_####", "12", false, "", {}, true},
        {"rewrite: a longer start SN",
         "QV_####",
         "12345",
         false,
         "",
         {"SN length(5) > 4", "Format error"},
         true},
    };
    for (const auto& c : cases) {
        const auto r = CheckSnFormat(c.mask, c.start, "ABCDEFG", c.enEnd, c.endRecord, c.rewrite);
        // Comparing whole lists proves that checking goes on after the first failure and keeps its
        // order: the 22-character mask reports its length, the date places and the start SN before
        // "Format error".
        EXPECT_EQ(r.messages, c.messages) << c.name;
        EXPECT_EQ(r.error, !c.messages.empty()) << c.name;
        // The length is counted in bytes and is reported for refused masks too; the two-byte
        // no-break space makes its mask 8 long.
        EXPECT_EQ(r.maskLength, static_cast<int>(std::string(c.mask).size())) << c.name;
    }
    // The last argument is left out here, so this call also covers its default.
    const auto ok = CheckSnFormat("QV_##########%%%%%%%", "0123456789", "ABCDEFG", false, "");
    EXPECT_EQ(ok.target, "QV_0123456789ABCDEFG");
    EXPECT_EQ(ok.numberPlaces, 10);
    EXPECT_EQ(ok.datePlaces, 7);
}

// The mask is compared with the OUI followed by the UID, 15 places in all: 1-6 are the OUI, 7-8
// the factory code, and the rest belongs to the UID. A '#' in the mask leaves its place
// uncompared.
struct WwnCase {
    const char* name;
    const char* mask;
    const char* oui;
    const char* uid;
    // Set, the UID may hold decimal digits only; clear, letters A-F in either case pass as well.
    // The place in a message counts from 1 across OUI and UID, so the sixth UID character is place
    // 12.
    bool decimal;
    bool error;
    const char* message;
};

TEST(SerialRules, WwnMaskCheck) {
    const WwnCase cases[] = {
        {"factory code matches", "00000011#######", "000000", "110000123", false, false, ""},
        {"factory code differs", "00000011#######", "000000", "000000123", false, true,
         "Check WWN Factory / PCC code Fail!"},
        {"OUI differs", "ABCDEF11#######", "ABCDE0", "110000123", false, true, "Check WWN OUI Fail!"},
        {"UID differs", "0000001100#####", "000000", "110100123", false, true, "Check WWN UID Fail!"},
        {"short mask", "0000001#######", "000000", "110000123", false, true, "WWN Mask length(14) != 15"},
        {"hex letter", "00000011#######", "000000", "11000A1F3", false, false, ""},
        {"lower-case hex letter", "00000011#######", "000000", "11000a123", false, false, ""},
        {"lower-case mask and OUI", "0a2026aa#######", "0A2026", "AA000f123", false, false, ""},
        {"letter with decimal UID", "00000011#######", "000000", "11000A123", true, true,
         "Check WWN UID Fail! ('A' at place 12: the UID is decimal)"},
        {"no hexadecimal digit", "00000011#######", "000000", "11000G123", false, true,
         "Check WWN UID Fail! ('G' at place 12: no hexadecimal digit)"},
        {"'#' over OUI takes anything", "######11#######", "xyz-._", "110000123", true, false, ""},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        const auto r = CheckWwnFormat(c.mask, c.oui, c.uid, c.decimal);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    testsupport::LogCapture log;
    // The result was checked in the table above; this call is repeated for its log lines alone.
    CheckWwnFormat("00000011#######", "000000", "11000A123", true);
    EXPECT_TRUE(log.contains("format fail 3 \n"));
    // The mask's 15 characters have indexes 0-14, so index 15 is its terminator.
    EXPECT_TRUE(log.contains("WWN Mask_String Mask[15] = 0 \n"));
}

}  // namespace
