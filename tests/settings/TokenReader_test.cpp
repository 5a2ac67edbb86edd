// The token reader that splits flash-list record lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQLib/settings/FlashList.h"

namespace {

struct TokenCase {
    const char* name;
    std::string text;
    int result;
    const char* token;  // expected token, or the untouched buffer when result is 0
    int count;
};

// Test names show the case, not its bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenReaderTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenReaderTest, ReadsOneToken) {
    const TokenCase& c = GetParam();
    char out[kTokenBufferSize];
    std::memset(out, 0, sizeof out);
    std::strcpy(out, "OLD");
    i32 count = -7;
    EXPECT_EQ(fn_GetToken(c.text.c_str(), out, &count), c.result);
    EXPECT_STREQ(out, c.result ? c.token : "OLD");
    EXPECT_EQ(count, c.count);
}

const std::string k79(79, 'Z');

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenReaderTest,
    ::testing::Values(TokenCase{"Empty", "", 0, "", 0}, TokenCase{"ThreeBlanks", "   ", 0, "", 3},
                      TokenCase{"TabCrLf", "\t\r\n", 0, "", 3}, TokenCase{"VtFf", "\v\f", 0, "", 2},
                      TokenCase{"BlanksThenToken", "  AB12", 1, "AB12", 6},
                      TokenCase{"CommaEnds", "AB,CD", 1, "AB", 2}, TokenCase{"AtComma", ",CD", 0, "", 0},
                      TokenCase{"BlankTabBetween", "AB \tCD", 1, "AB", 2},
                      TokenCase{"FromSecondStart", " \tCD", 1, "CD", 4},
                      TokenCase{"Underscore", "A_B", 1, "A", 1}, TokenCase{"FullStop", "1.5", 1, "1", 1},
                      TokenCase{"Hyphen", "MT-29", 1, "MT", 2}, TokenCase{"Solidus", "a/b", 1, "a", 1},
                      TokenCase{"MinusFirst", "-12", 0, "", 0},
                      TokenCase{"HighByteEnds",
                                "AB\xC3"
                                "CD",
                                1, "AB", 2},
                      TokenCase{"HighByteFirst",
                                " \xA0"
                                "CD",
                                0, "", 1},
                      TokenCase{"HexPrefixIsOneToken", "0x2C rest", 1, "0x2C", 4},
                      TokenCase{"DollarNoToken", "$2C", 0, "", 0},
                      TokenCase{"Exactly79", " " + k79 + " tail", 1, k79.c_str(), 80},
                      // Longer than a token may be: no token, only the blank counts.
                      TokenCase{"Over79", " " + k79 + "Z", 0, "", 1}),
    [](const ::testing::TestParamInfo<TokenCase>& i) { return i.param.name; });

TEST(TokenReader, LeavesTheCallersPositionAndRepeats) {
    const char* text = "  AB12 CD";
    char a[kTokenBufferSize], b[kTokenBufferSize];
    i32 ca = 0, cb = 0;
    ASSERT_EQ(fn_GetToken(text, a, &ca), 1);
    ASSERT_EQ(fn_GetToken(text, b, &cb), 1);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(text[ca], ' ');  // the character that ended the token is not consumed
}

TEST(TokenReader, WalksALineByTheCount) {
    const char* line = "AB \tCD,EF";
    char tok[kTokenBufferSize];
    i32 count = 0;
    const char* pos = line;
    ASSERT_EQ(fn_GetToken(pos, tok, &count), 1);
    EXPECT_STREQ(tok, "AB");
    pos += count;
    ASSERT_EQ(fn_GetToken(pos, tok, &count), 1);
    EXPECT_STREQ(tok, "CD");
    EXPECT_EQ(count, 4);
    pos += count;
    EXPECT_EQ(fn_GetToken(pos, tok, &count), 0);  // starts at the comma
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(tok, "CD");
}

}  // namespace
