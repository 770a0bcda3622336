// Type checks of values that a restore upload brings in, with the line each rejection logs.
#include <gtest/gtest.h>

#include <syslog.h>

#include "ServicesTestSupport.h"
#include "common/application/ParameterTypeChecker.h"

using Corvane::Embra::ParameterTypeChecker;
using namespace Corvane::Testing;

namespace {

// One check row: the parameter name, the declared type text, the value, the expected result, and
// the single error line expected.
struct CheckCase {
    const char* label;
    std::string name;
    std::string type;
    std::string value;
    bool valid;
    std::string logged;  // the one ERROR line expected ("" for none)
};

// googletest prints a parameter row through this operator, so a failure names the row by its
// label.
std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.label; }

class TypeCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
    }
};

// Each row expects at most one error line. An empty logged field means no error line at all.
TEST_P(TypeCheck, AcceptsOrRejectsWithItsLogLine) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(ParameterTypeChecker::check(c.name, c.type, c.value), c.valid);
    std::vector<std::string> expected;
    if (!c.logged.empty()) {
        expected.push_back(c.logged);
    }
    EXPECT_EQ(loggedAt(LOG_ERR), expected);
}

// An int range from 0 to 100 with inclusive bounds, closed by the trailing ":".
const std::string RANGE = "int:min=0;max=100:";

// " 5" is in range but rejected, so the value's characters are checked before the range. An empty
// value reaches std::stoi, which fails, and the log line ends in "stoi". Without min, any value
// that fits in int passes. 2147483648 is INT_MAX + 1, so its conversion fails.
INSTANTIATE_TEST_SUITE_P(
    Integer, TypeCheck,
    ::testing::Values(
        CheckCase{"upper bound", "Level", RANGE, "100", true, ""},
        CheckCase{"lower bound", "Level", RANGE, "0", true, ""},
        CheckCase{"above", "Level", RANGE, "101", false, "Illegal parameters: Level, value: 101"},
        CheckCase{"sign", "Level", RANGE, "-1", false, "Illegal parameters: Level, value: -1"},
        CheckCase{"blank", "Level", RANGE, " 5", false, "Illegal parameters: Level, value:  5"},
        CheckCase{"empty fails the conversion", "Level", RANGE, "", false,
                  "Error name: Level, value:  stoi"},
        CheckCase{"no min: any 32-bit number", "Level", "int:", "2147483647", true, ""},
        CheckCase{"no min: too large to convert", "Level", "int:", "2147483648", false,
                  "Error name: Level, value: 2147483648 stoi"},
        CheckCase{"restore rule of Sensitivity", "Sensitivity", "int:min=1;max=100:", "0", false,
                  "Illegal parameters: Sensitivity, value: 0"}));

// A rejection by "min" without ";" logs the bound first, then the conversion error: checked apart.
TEST(TypeCheckLog, MinWithoutSemicolonLogsBoundAndConversion) {
    // Each standalone test sets up logging and empties the capture itself.
    ensureLogger();
    SyslogCapture::clear();
    // With "," in place of ";", the min value cannot be read. The value 50 then fails with a
    // conversion error, and both lines are logged in that order.
    EXPECT_FALSE(ParameterTypeChecker::check("Level", "int:min=0,max=100:", "50"));
    EXPECT_EQ(loggedAt(LOG_ERR), (std::vector<std::string>{"Read min value from param.conf.",
                                                           "Error name: Level, value: 50 stoi"}));
}

// A bool accepts exactly on and off. An enum value must equal an item exactly, so the prefix mi
// fails. An empty item between two commas does not make an empty value valid.
INSTANTIATE_TEST_SUITE_P(
    BooleanAndEnumeration, TypeCheck,
    ::testing::Values(
        CheckCase{"on", "Enabled", "bool:", "on", true, ""},
        CheckCase{"off", "Enabled", "bool:", "off", true, ""},
        CheckCase{"true is no boolean", "Enabled", "bool:", "true", false,
                  "Illegal parameters: Enabled, value: true"},
        CheckCase{"enum item", "Mode", "enum:low,mid,high:", "mid", true, ""},
        CheckCase{"enum prefix", "Mode", "enum:low,mid,high:", "mi", false,
                  "Illegal parameters: Mode, value: mi"},
        CheckCase{"enum empty value", "Mode", "enum:low,,high:", "", false,
                  "Illegal parameters: Mode, value: "}));

TEST(TypeCheckLog, EnumWithoutClosingColonHasNoItems) {
    ensureLogger();
    SyslogCapture::clear();
    // Without the closing ":" no enum items are read, so even low, the first item, is rejected
    // after the read error is logged.
    EXPECT_FALSE(ParameterTypeChecker::check("Mode", "enum:low,mid", "low"));
    EXPECT_EQ(loggedAt(LOG_ERR), (std::vector<std::string>{"Read enum value from param.conf.",
                                                           "Illegal parameters: Mode, value: low"}));
}

// A decimal range from 0.5 to 10 with inclusive bounds.
const std::string DECIMAL = "float:min=0.5;max=10:";

// A point needs digits on both sides, a value has at most one point, and an empty value fails the
// format check. "1..2" passes this check and the range. A type without min or max accepts any
// well-formed value.
INSTANTIATE_TEST_SUITE_P(
    Decimal, TypeCheck,
    ::testing::Values(
        CheckCase{"in range", "Gain", DECIMAL, "2.25", true, ""},
        CheckCase{"lower bound", "Gain", DECIMAL, "0.5", true, ""},
        CheckCase{"leading point", "Gain", DECIMAL, ".5", false,
                  "Illegal decimal point format: Gain, value: .5"},
        CheckCase{"trailing point", "Gain", DECIMAL, "5.", false,
                  "Illegal decimal point format: Gain, value: 5."},
        CheckCase{"empty", "Gain", DECIMAL, "", false, "Illegal decimal point format: Gain, value: "},
        CheckCase{"two points", "Gain", DECIMAL, "1.5.2", false,
                  "Illegal decimal point format: Gain, value: 1.5.2"},
        CheckCase{"double point reads as 1", "Gain", DECIMAL, "1..2", true, ""},
        CheckCase{"negative", "Gain", DECIMAL, "-1", false, "Illegal parameters: Gain, value: -1"},
        CheckCase{"above", "Gain", DECIMAL, "10.5", false, "Illegal parameters: Gain, value: 10.5"},
        CheckCase{"no range", "Gain", "float:", "12345.678", true, ""}));

// These rows use an empty type. Bytes 0x00 to 0x19 other than tab are rejected. A lead byte of a
// multibyte sequence must not hide the byte after it. & = ` and "," are rejected, except that a
// DetectionRegion value is comma-separated numbers needing at least six (three points). maxlen
// counts characters, so three two-byte sequences pass maxlen=3.
INSTANTIATE_TEST_SUITE_P(
    Text, TypeCheck,
    ::testing::Values(
        CheckCase{"plain", "Title", "", "Entrance 2", true, ""},
        CheckCase{"tab allowed", "Title", "", "a\tb", true, ""},
        CheckCase{"0x1F allowed", "Title", "", "a\x1f", true, ""},
        CheckCase{"newline", "Title", "", "a\nb", false,
                  "Prohibited characters 0x00~0x19: Title, value: a\nb"},
        CheckCase{"NUL", "Title", "", std::string("a\0b", 3), false,
                  // The system log ends the line at the NUL.
                  "Prohibited characters 0x00~0x19: Title, value: a"},
        // A two-byte lead followed by a newline: the newline sits where a continuation byte
        // belongs and must still be seen.
        CheckCase{"newline after lead byte", "Title", "", "x\xc3\n", false,
                  "Prohibited characters 0x00~0x19: Title, value: x\xc3\n"},
        CheckCase{"quote after lead byte", "Title", "", "\xe3\"a", false,
                  "Prohibited characters: Title, value: \xe3\"a"},
        CheckCase{"UTF-8 text", "Title", "", "caf\xc3\xa9", true, ""},
        CheckCase{"ampersand", "Title", "", "a&b", false, "Prohibited characters: Title, value: a&b"},
        CheckCase{"equals", "Title", "", "a=b", false, "Prohibited characters: Title, value: a=b"},
        CheckCase{"backquote", "Title", "", "`", false, "Prohibited characters: Title, value: `"},
        CheckCase{"comma outside a region", "Title", "", "a,b", false,
                  "Prohibited characters: Title, value: a,b"},
        CheckCase{"region of three points", "DetectionRegion", "", "0,0,10,0,10,10", true, ""},
        CheckCase{"region of five numbers", "DetectionRegion", "", "0,0,10,0,10", false,
                  "Region do not have enough points: DetectionRegion, value: 0,0,10,0,10"},
        CheckCase{"empty region", "DetectionRegion", "", "", true, ""},
        CheckCase{"maxlen counts characters", "Title", "maxlen=3:", "\xc3\xa9\xc3\xa9\xc3\xa9",
                  true, ""},
        CheckCase{"maxlen exceeded", "Title", "maxlen=3:", "abcd", false,
                  "Illegal parameters: Title, value: abcd"}));

// For these names the text is checked as HH:MM:SS with two-digit pieces and an hour no higher than
// 23. An empty value passes. An empty piece between colons is dropped, so "12::00:00" still counts
// as three pieces, while two pieces or non-digits fail.
INSTANTIATE_TEST_SUITE_P(
    Time, TypeCheck,
    ::testing::Values(
        CheckCase{"last second", "StartTime", "", "23:59:59", true, ""},
        CheckCase{"empty", "EndTime", "", "", true, ""},
        CheckCase{"hour out of range", "StartTime", "", "24:00:00", false,
                  "Illegal time format out of range: StartTime, value: 24:00:00"},
        CheckCase{"one-digit hour", "StartTime", "", "1:00:00", false,
                  "Illegal time format digits: StartTime, value: 1:00:00"},
        CheckCase{"empty piece dropped", "StartTime", "", "12::00:00", true, ""},
        CheckCase{"two pieces", "EndTime", "", "12:00", false,
                  "Illegal time format: EndTime, value: 12:00"},
        CheckCase{"letters", "EndTime", "", "ab:00:00", false,
                  "Illegal time format numeric: EndTime, value: ab:00:00"}));

}  // namespace
