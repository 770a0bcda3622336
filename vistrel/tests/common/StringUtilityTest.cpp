// StringUtility: splitting, URL decoding, query maps, resolutions, counting and number texts.
#include <syslog.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "TestLogger.h"
#include "common/StringUtility.h"

using namespace Corvane;
using Corvane::Testing::SyslogCapture;
using Strings = std::vector<std::string>;

namespace {

struct SplitCase {
    std::string text;
    Strings delimiters;
    Strings expected;
};

TEST(StringUtilitySplit, PiecesBetweenDelimitersWithoutEmptyOnes) {
    // Empty pieces are dropped and several delimiters may be given. With "--" listed before "-",
    // the text "a--b-c" gives a, b, c; with no delimiter the text stays whole.
    const SplitCase cases[] = {
        {"a,,b,", {","}, {"a", "b"}},
        {"", {","}, {}},
        {",a", {","}, {"a"}},
        {"a", {","}, {"a"}},
        {"12::00:00", {":"}, {"12", "00", "00"}},
        {"key=value&k2=v2", {"=", "&"}, {"key", "value", "k2", "v2"}},
        {"a--b-c", {"--", "-"}, {"a", "b", "c"}},
        {"1920x1080", {"x"}, {"1920", "1080"}},
        {"a<>b<>", {"<>"}, {"a", "b"}},
        {"abc", {}, {"abc"}},
        {"a,b", {"", ","}, {"a", "b"}},  // an empty delimiter is ignored
        {"ab", {""}, {"ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(c.expected, StringUtility::split(c.text, c.delimiters));
    }
}

TEST(StringUtilitySplit, SecondFormAppendsToTheCallersPieces) {
    Strings pieces{"kept"};
    // This form adds to the vector it is given instead of replacing its contents.
    StringUtility::split("x;y", {";"}, pieces);
    EXPECT_EQ((Strings{"kept", "x", "y"}), pieces);
}

TEST(StringUtilityUrldecode, DecodesEscapesAndLeavesPlusAlone) {
    // '+' is kept rather than turned into a space. "%00" yields an embedded NUL, so that expected
    // text is built with length 2. In "%4g" only the leading hex digit 4 is read, giving byte
    // 0x04.
    const std::pair<std::string, std::string> cases[] = {
        {"a%41", "aA"},  {"a+b", "a+b"},     {"%2F%2f", "//"}, {"%00x", std::string("\0x", 2)},
        {"%FF", "\xFF"}, {"100%25", "100%"}, {"%4g", "\x04"},  // leading hex digits count
        {"", ""},        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, StringUtility::urldecode(c.first));
    }
}

TEST(StringUtilityUrldecode, TruncatedEscapeIsMalformed) {
    // An escape needs two characters after '%'; fewer throw std::invalid_argument with the message
    // "malformed urlencode string".
    for (const std::string text : {"a%4", "%", "abc%"}) {
        SCOPED_TRACE(text);
        try {
            StringUtility::urldecode(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("malformed urlencode string", e.what());
        }
    }
}

TEST(StringUtilityUrldecode, EscapeWithoutHexDigitIsAConversionError) {
    // Two characters follow '%' but they start with no hex digit, so the std::stoi error passes
    // through; in "%%41" the first escape reads "%4".
    for (const std::string text : {"%zz", "a%g1", "%%41"}) {
        SCOPED_TRACE(text);
        try {
            StringUtility::urldecode(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("stoi", e.what());
        }
    }
}

TEST(StringUtilityQueryMap, FirstKeyWinsAndUnderscoreIsSkipped) {
    const std::map<std::string, std::string> expected{{"a", "1"}};
    // Pieces pair up as a key and then a value. A repeated key keeps its first value "1", and a
    // key "_" is skipped together with its value, while a value "_" is kept.
    EXPECT_EQ(expected, StringUtility::createQueryMap({"a", "1", "_", "2", "a", "3"}));
    EXPECT_EQ((std::map<std::string, std::string>{{"x", ""}, {"y", "_"}}),
              StringUtility::createQueryMap({"x", "", "y", "_"}));
    EXPECT_TRUE(StringUtility::createQueryMap({}).empty());
}

TEST(StringUtilityQueryMap, OddCountIsRefused) {
    try {
        // Three pieces leave a key without a value, which is refused.
        StringUtility::createQueryMap({"a", "1", "b"});
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Input strings are not paired", e.what());
    }
}

TEST(StringUtilityResolution, TwoPiecesGiveWidthAndHeight) {
    // The text splits on 'x' with empty pieces dropped. Only exactly two pieces give a result,
    // each read from its leading digits with its sign. So "640x480p" gives 640 by 480, while
    // "x480" (one piece), "1x2x3" (three pieces) and "axb" all give 0, 0.
    const std::pair<std::string, std::pair<int32_t, int32_t>> cases[] = {
        {"1920x1080", {1920, 1080}}, {"1920", {0, 0}}, {"1x2x3", {0, 0}}, {"axb", {0, 0}},
        {"640x480p", {640, 480}},    {"x480", {0, 0}}, {"-4x7", {-4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.second, StringUtility::getResolution(c.first));
    }
}

TEST(StringUtilityResolution, MapFormReadsTheResolutionEntry) {
    EXPECT_EQ(std::make_pair(320, 240),
              StringUtility::getResolution(
                  std::map<std::string, std::string>{{"resolution", "320x240"}, {"fps", "3"}}));
    // A map without a "resolution" entry throws std::out_of_range.
    EXPECT_THROW(StringUtility::getResolution(std::map<std::string, std::string>{{"fps", "3"}}),
                 std::out_of_range);
}

TEST(StringUtilityPolygon, PiecesAreReadPairwise) {
    // The comma-split pieces are taken two at a time, and an odd last piece is dropped. In "-5,,x"
    // the empty piece vanishes, leaving "-5" and "x", which read as (-5, 0).
    EXPECT_EQ((Polygon{{1, 2}, {3, 4}}), StringUtility::getPolygon("1,2,3,4"));
    EXPECT_EQ((Polygon{{1, 2}}), StringUtility::getPolygon("1,2,3"));
    EXPECT_EQ((Polygon{{-5, 0}}), StringUtility::getPolygon("-5,,x"));
    EXPECT_TRUE(StringUtility::getPolygon("").empty());
}

TEST(StringUtilityCounting, LeadByteGivesTheSequenceLength) {
    // Continuation bytes 0x80–0xBF, 0xC0, 0xC1, 0xFE and 0xFF count as one byte; 0xF8–0xFD claim
    // five and six bytes.
    const std::pair<std::pair<int, int>, int> ranges[] = {
        {{0x00, 0x7F}, 1}, {{0x80, 0xC1}, 1}, {{0xC2, 0xDF}, 2}, {{0xE0, 0xEF}, 3},
        {{0xF0, 0xF7}, 4}, {{0xF8, 0xFB}, 5}, {{0xFC, 0xFD}, 6}, {{0xFE, 0xFF}, 1},
    };
    for (const auto& range : ranges) {
        for (int byte = range.first.first; byte <= range.first.second; ++byte) {
            EXPECT_EQ(range.second, StringUtility::cntByte(static_cast<unsigned char>(byte)))
                << "byte " << byte;
        }
    }
}

TEST(StringUtilityCounting, CharactersOfAZeroTerminatedText) {
    // "ab" plus one three-byte sequence is 3 characters; a two-byte sequence and a four-byte
    // sequence make 2.
    EXPECT_EQ(3, StringUtility::cntStr("ab\xE3\x81\x82"));
    EXPECT_EQ(0, StringUtility::cntStr(""));
    EXPECT_EQ(2, StringUtility::cntStr("\xC3\xA9\xF0\x9F\x98\x80"));
}

TEST(StringUtilityCounting, TruncatedSequenceStopsAtTheTerminator) {
    // The lead byte claims six bytes but the text ends after two: nothing past the end is read.
    const char text[] = {'a', '\xFC', 'b', '\0', 'c', 'd', 'e', 'f', '\0'};
    // 'a' is one character, and 0xFC takes the 'b' after it as a second; counting ends at the
    // first zero, so "cdef" is never reached.
    EXPECT_EQ(2, StringUtility::cntStr(text));
}

TEST(StringUtilityCounting, OccurrencesDoNotOverlap) {
    // Matches do not overlap. In "aaaa" from 0 they sit at 0 and 2; from 1 only at 1, since the
    // next search starts at 3. A start past the end counts 0.
    EXPECT_EQ(2, StringUtility::cntString("aaaa", 0, "aa"));
    EXPECT_EQ(1, StringUtility::cntString("aaaa", 1, "aa"));
    EXPECT_EQ(2, StringUtility::cntString("a.b.c", 0, "."));
    EXPECT_EQ(0, StringUtility::cntString("abc", 0, "x"));
    EXPECT_EQ(0, StringUtility::cntString("abc", 10, "a"));
}

TEST(StringUtilityCounting, EmptyNeedleCountsNothing) {
    // An empty needle returns 0 rather than matching at every position.
    EXPECT_EQ(0, StringUtility::cntString("abc", 0, ""));
    EXPECT_EQ(0, StringUtility::cntString("", 0, ""));
}

TEST(StringUtilityText, StartsWithAndReplaceAll) {
    EXPECT_TRUE(StringUtility::startsWith("/local/App/x", "/local/"));
    // Every text starts with the empty prefix, and a prefix longer than the text never matches.
    EXPECT_TRUE(StringUtility::startsWith("abc", ""));
    EXPECT_FALSE(StringUtility::startsWith("ab", "abc"));
    EXPECT_FALSE(StringUtility::startsWith("xabc", "abc"));

    // Each replacement skips past the inserted text, so "aaa" becomes six a's. An empty search
    // text leaves the text as it was.
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"a.b.c", ".", "::", "a::b::c"},
        {"aaa", "a", "aa", "aaaaaa"},  // the replacement is not searched again
        {"abc", "", "x", "abc"},
        {"abab", "ab", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = std::get<0>(c);
        StringUtility::replaceAll(text, std::get<1>(c), std::get<2>(c));
        EXPECT_EQ(std::get<3>(c), text) << std::get<0>(c);
    }
}

struct RoundCase {
    std::string text;
    int digits;
    std::string expected;
};

class StringUtilityNumbers : public ::testing::Test {
protected:
    void SetUp() override { Testing::installTestLogger(); }
};

TEST_F(StringUtilityNumbers, RoundFloatRoundsHalfAwayFromZero) {
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. -0.04 at one digit prints "0"
    // without a sign, and trailing zeros go, so 7.0001 at 3 digits prints "7". Negative digits
    // round left of the point: 1234 at -2 is 1200.
    const RoundCase cases[] = {
        {"1.26", 1, "1.3"},   {"3", 0, "3"},      {"1.24", 1, "1.2"},     {"-1.24", 1, "-1.2"},
        {"-1.26", 1, "-1.3"}, {"-2.5", 0, "-3"},  {"2.5", 0, "3"},        {"0.04", 1, "0"},
        {"-0.04", 1, "0"},    {"10", 0, "10"},    {"12.345", 2, "12.35"}, {"1234", -2, "1200"},
        {"0.5", 0, "1"},      {"7.0001", 3, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " to " + std::to_string(c.digits));
        EXPECT_EQ(c.expected, StringUtility::roundFloat(c.text, c.digits));
    }
    EXPECT_TRUE(SyslogCapture::messages().empty());
}

TEST_F(StringUtilityNumbers, RoundFloatOfANonNumberLogsAndUsesZero) {
    // A text that is not a number is logged once at LOG_ERR and rounded as 0.
    EXPECT_EQ("0", StringUtility::roundFloat("abc", 2));
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Invalid numberic value: abc [0]", messages[0].text);
    EXPECT_EQ(LOG_ERR, messages[0].priority);
}

TEST_F(StringUtilityNumbers, RoundFloatOutsideTheIntegerRangeIsOutOfRange) {
    // It throws when the value does not fit int32 after scaling: 2147483.648 × 10^3 = 2147483648,
    // one past the int32 maximum. Both limits themselves pass.
    const std::pair<std::string, int> cases[] = {
        {"1e400", 0},  // beyond double
        {"3e9", 0},    // beyond int32 after scaling
        {"-3e9", 0},  {"2147483.648", 3}, {"nan", 0}, {"inf", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_THROW(StringUtility::roundFloat(c.first, c.second), std::out_of_range);
    }
    EXPECT_EQ("2147483647", StringUtility::roundFloat("2147483647", 0));
    EXPECT_EQ("-2147483648", StringUtility::roundFloat("-2147483648", 0));
}

TEST(StringUtilityNumberString, PlainDecimalsOnly) {
    // Accepted: an optional '-', digits without a leading zero unless the integer part is 0, and
    // an optional '.' with at most six decimals ("10." counts). Refused: exponents, '+', spaces, a
    // leading '.' and a seventh decimal.
    const std::pair<std::string, bool> cases[] = {
        {"12.50", true},    {"-3", true},       {"10", true},     {"0", true},
        {"1.000000", true}, {"0.123456", true}, {"10.", true},    {"007", false},
        {"1e3", false},     {"abc", false},     {"", false},      {"0.1234567", false},
        {".5", false},      {" 1", false},      {"1.2.3", false}, {"+1", false},
        {"1e999", false},   {"12.5x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, StringUtility::isNumberString(c.first)) << "'" << c.first << "'";
    }
}

}  // namespace
