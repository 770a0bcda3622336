// Reading param.conf lines: names, quoted initial values, quoted type values and their quirks.
#include <gtest/gtest.h>

#include <syslog.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "ServicesTestSupport.h"
#include "common/application/ParamConfReader.h"

using Corvane::Embra::ParamConf;
using Corvane::Embra::ParamConfReader;
using namespace Corvane::Testing;

namespace {

// Reads text through ParamConfReader::read with a predicate that answers from known. Every name
// the reader asks about is recorded in asked, in order.
class ParamConfRead : public ::testing::Test {
protected:
    // Logger setup comes first and the captured system log is emptied, because loggedAt returns
    // everything captured so far.
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
    }

    // The lambda captures this, so a test can add to known before reading and inspect asked
    // afterwards.
    std::vector<ParamConf> read(const std::string& text) {
        std::istringstream input(text);
        return ParamConfReader::read(input, [this](const std::string& name) {
            asked.push_back(name);
            return known.count(name) != 0;
        });
    }

    std::set<std::string> known{"Sensitivity", "JudgementTime", "Title", "Mode", "Lens"};
    std::vector<std::string> asked;
};

// Spaces inside a name are dropped, so " Judgement Time " becomes "JudgementTime". Each quoted
// type value gets ":" appended, and two type values join as "bool:" + ":" + "readonly" + ":".
TEST_F(ParamConfRead, TakesNameInitialValueAndTypeOfEachKnownLine) {
    const auto entries = read(
        "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n"
        " Judgement Time = \"3\" type=\"int:min=1;max=10\"\n"
        "Lens=\"on\" type=\"bool:\" type=\"readonly\"\n"
        "Title=\"\" other=\"x\"\n");
    const std::vector<ParamConf> expected{
        {"Sensitivity", "50", "int:min=1;max=100:"},
        {"JudgementTime", "3", "int:min=1;max=10:"},
        {"Lens", "on", "bool::readonly:"},
        // No "type" after the initial value: no type text.
        {"Title", "", ""},
    };
    EXPECT_EQ(entries, expected);
    // None of these lines is malformed, so no error is logged.
    EXPECT_TRUE(loggedAt(LOG_ERR).empty());
}

// A line without a quote is skipped only after its name was looked up. A name missing from known
// is skipped too. Spaces are removed even in the comment line, giving "#comment".
TEST_F(ParamConfRead, SkipsLinesWithoutQuoteOrUnknownToThePlatform) {
    const auto entries = read(
        "# comment\n"
        "\n"
        "Sensitivity=50\n"
        "Unknown=\"1\" type=\"int:\"\n"
        "Mode=\"a\" type=\"enum:a,b\"\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Mode");
    // The platform is asked about every line, with or without quotes.
    EXPECT_EQ(asked, (std::vector<std::string>{"#comment", "", "Sensitivity", "Unknown", "Mode"}));
}

// A platform that fails while a line without quotes is read fails the whole reading.
TEST_F(ParamConfRead, PlatformErrorOnALineWithoutQuotesIsNotSwallowed) {
    // The Mode line is read successfully first, so the throw on the second line shows that an
    // exception escapes even after entries were collected.
    std::istringstream input("Mode=\"a\" type=\"enum:a,b\"\nSensitivity=50\n");
    const auto failOnSensitivity = [](const std::string& name) {
        if (name == "Sensitivity") {
            throw std::runtime_error("qx_parameter_get(): platform down");
        }
        return true;
    };
    EXPECT_THROW(ParamConfReader::read(input, failOnSensitivity), std::runtime_error);
}

// An unterminated initial value gives an empty value and an empty type. An unterminated type value
// keeps the initial value and leaves only the appended ":". Each case logs one error line, and the
// second one carries the initial value a.
TEST_F(ParamConfRead, MissingClosingQuotesGiveEmptyValuesAndOneLogLineEach) {
    const auto entries = read(
        "Title=\"abc\n"
        "Mode=\"a\" type=\"enum:a,b\n");
    const std::vector<ParamConf> expected{{"Title", "", ""}, {"Mode", "a", ":"}};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(loggedAt(LOG_ERR),
              (std::vector<std::string>{"Read init value from param.conf.",
                                        "Read type value from param.conf. : a"}));
}

// Entries are not merged by name: both Mode lines come back, in file order.
TEST_F(ParamConfRead, KeepsDuplicatesInFileOrder) {
    const auto entries = read(
        "Mode=\"a\" type=\"enum:a,b\"\n"
        "Mode=\"b\" type=\"enum:a,b\"\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].initValue, "a");
    EXPECT_EQ(entries[1].initValue, "b");
}

// Without "=", the whole line minus its spaces becomes the name, quotes included, while the quoted
// part still becomes the initial value.
TEST_F(ParamConfRead, NameIsWholeLineWithoutEquals) {
    known.insert("Lens\"on\"");
    const auto entries = read("Lens \"on\"\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Lens\"on\"");
    EXPECT_EQ(entries[0].initValue, "on");
}

}  // namespace
