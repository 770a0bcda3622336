// The parsers of outside input: platform files, param.conf rules, package.conf, HTTP text, event
// JSON.
#include "EventTypes.h"
#include "HttpText.h"
#include "IniFile.h"
#include "ParamConf.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace embra;

TEST(IniFile, ReadsGroupsEntriesAndSkipsBadLines) {
    // Exercises CRLF endings, a repeated key, trimmed spaces, a line without '=', an invalid group
    // name whose entries are orphaned, a reopened group, and escapes.
    auto r = parseIni(
        "# comment\n"
        "[Brand]\n"
        "ProdNbr = EMB-C100\r\n"
        "ProdNbr = second ignored\n"
        "  Spaced =   a  b  \n"
        "bad line\n"
        "[Bad Group]\n"
        "Orphan = x\n"
        "[Image.I0.Appearance]\n"
        "Resolution=1920x1080\n"
        "[Brand]\n"
        "Extra = \\s lead\\\\ \n");
    // The reopened [Brand] adds to the first section instead of making a third.
    ASSERT_EQ(r.sections.size(), 2u);
    EXPECT_EQ(r.sections[0].name, "Brand");
    // ProdNbr, Spaced and Extra. The repeated ProdNbr is dropped without counting as a problem.
    ASSERT_EQ(r.sections[0].entries.size(), 3u);
    EXPECT_EQ(r.sections[0].entries[0].value, "EMB-C100");
    EXPECT_EQ(r.sections[0].entries[1].value, "a  b");
    EXPECT_EQ(r.sections[0].entries[2].value, "  lead\\");
    EXPECT_EQ(r.sections[1].entries[0].value, "1920x1080");
    EXPECT_EQ(r.problems.size(), 3u);  // "bad line", "[Bad Group]", "Orphan" outside a valid group
}

TEST(IniFile, EscapedValuesRoundTrip) {
    for (std::string v :
         {"", " ", "  both  ", "\tx\t", "a\\b", "\\s", "plain", "x = y # z", "[not a group]"}) {
        // Each value needs escaping for its leading or trailing whitespace, backslash, literal
        // "\s", '=', '#' or brackets to survive a write and a read.
        auto r = parseIni(formatIniSection("G", {{"k", v}}));
        ASSERT_EQ(r.sections.size(), 1u) << v;
        ASSERT_EQ(r.sections[0].entries.size(), 1u) << v;
        EXPECT_EQ(r.sections[0].entries[0].value, v);
    }
}

TEST(ParamConf, ReadsDeclarationsAndSkipsMalformedLines) {
    // Six problem lines: NoQuote, Open, BadType, Bad/Name, the repeated Sensitivity, and the
    // commented line.
    auto r = parseParamConf(
        "Sensitivity=\"50\" type=\"int:min=1;max=100\"\n"
        "  Change Ratio = \"40\"  type = \"int:min=0;max=100\"\r\n"
        "Name=\"camera\"\n"
        "# Comment=\"1\"\n"
        "NoQuote=5\n"
        "Open=\"unterminated\n"
        "BadType=\"1\" type=\"int:\n"
        "Bad/Name=\"1\"\n"
        "Sensitivity=\"70\"\n");
    ASSERT_EQ(r.declarations.size(), 3u);
    EXPECT_EQ(r.declarations[0].name, "Sensitivity");
    EXPECT_EQ(r.declarations[0].initial, "50");
    EXPECT_EQ(r.declarations[0].rule, "int:min=1;max=100");
    // Spaces inside a name are removed, so "Change Ratio" becomes "ChangeRatio".
    EXPECT_EQ(r.declarations[1].name, "ChangeRatio");
    EXPECT_EQ(r.declarations[1].initial, "40");
    // A declaration without type= has an empty rule.
    EXPECT_EQ(r.declarations[2].rule, "");
    // Five problems among the six skipped lines, so the commented line is skipped without
    // counting.
    EXPECT_EQ(r.problems.size(), 5u);
}

struct RuleCase {
    const char* rule;
    const char* value;
    bool accepted;
};

class ParamRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ParamRule, DecidesLikeTheDeclaredType) {
    const auto& c = GetParam();
    std::string reason;
    EXPECT_EQ(checkParamValue(c.rule, c.value, &reason), c.accepted)
        << c.rule << " / \"" << c.value << "\"";
    if (!c.accepted) {
        // Every refusal also has to explain itself through reason.
        EXPECT_FALSE(reason.empty());
    }
}

// "int:" with no bounds accepts up to 2147483647 but refuses -5. bool defaults to on/off unless a
// pair is named. A float needs digits on both sides of the dot. maxlen counts characters, not
// bytes. An empty rule refuses a line break.
INSTANTIATE_TEST_SUITE_P(
    Rules, ParamRule,
    ::testing::Values(
        RuleCase{"int:min=0;max=100", "0", true}, RuleCase{"int:min=0;max=100", "100", true},
        RuleCase{"int:min=0;max=100", "101", false}, RuleCase{"int:min=0;max=100", "-1", false},
        RuleCase{"int:min=0;max=100", "", false}, RuleCase{"int:min=0;max=100", "1.5", false},
        RuleCase{"int:min=0;max=100", " 5", false}, RuleCase{"int:min=1;max=100", "0", false},
        RuleCase{"int:", "2147483647", true}, RuleCase{"int:", "2147483648", false},
        RuleCase{"int:", "-5", false}, RuleCase{"int:min=-10;max=10", "-10", true},
        RuleCase{"int:min=-10;max=10", "-11", false}, RuleCase{"int:max=5", "6", false},
        RuleCase{"bool:", "on", true}, RuleCase{"bool:", "off", true},
        RuleCase{"bool:", "yes", false}, RuleCase{"bool:no,yes", "yes", true},
        RuleCase{"bool:no,yes", "on", false}, RuleCase{"enum:low,medium,high", "medium", true},
        RuleCase{"enum:low,medium,high", "med", false}, RuleCase{"enum:low,,high:", "", false},
        RuleCase{"enum:a,b:maxlen=3", "b", true}, RuleCase{"float:min=0;max=1.5", "1.25", true},
        RuleCase{"float:min=0;max=1.5", "1.6", false}, RuleCase{"float:", ".5", false},
        RuleCase{"float:", "5.", false}, RuleCase{"float:", "1.5.2", false},
        RuleCase{"float:", "12", true}, RuleCase{"float:min=-1;max=1", "-0.5", true},
        RuleCase{"string:maxlen=3", "abc", true}, RuleCase{"string:maxlen=3", "abcd", false},
        RuleCase{"string:maxlen=3", "\xc3\xa9\xc3\xa9\xc3\xa9",
                 true},  // three characters, six bytes
        RuleCase{"", "any text, even = and &", true}, RuleCase{"", "tab\there", true},
        RuleCase{"", "line\nbreak", false}, RuleCase{"", "\xff\xfe", false}));

TEST(PackageConf, ReadsQuotedAndPlainValues) {
    // Quotes are stripped and the first APPNAME wins. Lines without '=' or with an empty key are
    // dropped, leaving 2 keys.
    auto keys = parsePackageConf("APPNAME=\"Vistrel\"\nAPPID = 12\nAPPNAME=Other\nnoequals\n=x\n");
    EXPECT_EQ(keys["APPNAME"], "Vistrel");
    EXPECT_EQ(keys["APPID"], "12");
    EXPECT_EQ(keys.size(), 2u);
    // CRLF line ends: the carriage return belongs to no value.
    keys = parsePackageConf("APPNAME=\"Vistrel\"\r\nAPPID=12\r\n");
    EXPECT_EQ(keys["APPNAME"], "Vistrel");
    EXPECT_EQ(keys["APPID"], "12");
}

TEST(PercentDecode, DecodesAndRejectsMalformedEscapes) {
    // '+' becomes a space only when the second argument is true.
    EXPECT_EQ(percentDecode("a%20b+c", true).value(), "a b c");
    EXPECT_EQ(percentDecode("a%20b+c", false).value(), "a b+c");
    EXPECT_EQ(percentDecode("%C3%A9", false).value(), "\xc3\xa9");
    // An escape must have two hex digits, and %00 is refused even when well formed.
    for (const char* bad : {"%", "%4", "%zz", "a%g0", "%00", "x%"})
        EXPECT_FALSE(percentDecode(bad, true)) << bad;
}

struct FramingCase {
    const char* what;
    std::string stream;  // what a connection sends, possibly several requests
    RequestFraming::Verdict verdict;
    bool stillWatching;
};

std::vector<FramingCase> framingCases() {
    using V = RequestFraming::Verdict;
    const std::string get = "GET /a HTTP/1.1\r\nHost: t\r\n\r\n";
    const std::string big(100 * 1024, 'x');
    // "GET " (4) + "/" (1) + " HTTP/1.1" (9) = 14, so the line without CRLF is exactly
    // REQUEST_LINE_LIMIT bytes.
    const std::string target = "/" + std::string(REQUEST_LINE_LIMIT - 14, 'q');  // a full line
    std::string manyHeaders;
    // Seventy header lines of over 1000 bytes each, so the head grows too large before any single
    // line does.
    for (int i = 0; i < 70; ++i)
        manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
    const std::string sized =
        "POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
    char chunk[32];
    // Chunk size in hex: 102400 bytes is written as 19000.
    std::snprintf(chunk, sizeof chunk, "%zX", big.size());
    // The header name is lowercase and the value padded and mixed case, yet it must still be taken
    // as chunked.
    const std::string chunked = "POST /a HTTP/1.1\r\ntransfer-encoding:  Chunked \r\n\r\n" +
                                std::string(chunk) + ";ext=1\r\n" + big + "\r\n0\r\nT: 1\r\n\r\n";
    // The eight cases ending in false give up watching once the body's end cannot be found, and
    // keep the last verdict, Fits.
    return {
        {"a small request", get, V::Fits, true},
        {"a request line at the limit", "GET " + target + " HTTP/1.1\r\n\r\n", V::Fits, true},
        {"a request line at the limit, its end not yet read", "GET " + target + " HTTP/1.1\r",
         V::Fits, true},
        {"one byte over the line limit", "GET " + target + "q HTTP/1.1\r\n\r\n", V::LineTooLong,
         true},
        {"a 100 KiB query", "GET /a?" + big + " HTTP/1.1\r\n\r\n", V::LineTooLong, true},
        {"a 100 KiB query in a later request", get + get + "GET /a?" + big, V::LineTooLong, true},
        {"a 100 KiB header", get + "GET /a HTTP/1.1\r\nX: " + big, V::HeadTooLarge, true},
        {"many headers", "GET /a HTTP/1.1\r\n" + manyHeaders + "\r\n", V::HeadTooLarge, true},
        {"bare line ends", "GET /a HTTP/1.1\nX: " + big + "\n\n", V::HeadTooLarge, true},
        {"empty lines before a request", "\r\n\r\n" + get, V::Fits, true},
        {"a sized body is not a head", sized + get, V::Fits, true},
        {"after a sized body", sized + "GET /a?" + big, V::LineTooLong, true},
        {"a chunked body with extension and trailer is not a head", chunked + get, V::Fits, true},
        {"after a chunked body", chunked + "GET /a HTTP/1.1\r\nX: " + big, V::HeadTooLarge, true},
        {"another transfer coding", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + big,
         V::Fits, false},
        {"a bad length", "POST /a HTTP/1.1\r\nContent-Length: 12x\r\n\r\n" + big, V::Fits, false},
        {"two lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
         V::Fits, false},
        {"length and chunked",
         "POST /a HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", V::Fits,
         false},
        {"a bad chunk size", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + big,
         V::Fits, false},
        {"a body that waits for 100 Continue",
         "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n", V::Fits, false},
        {"an upgrade", "GET /a HTTP/1.1\r\nUpgrade: websocket\r\n\r\n" + big, V::Fits, false},
        {"a folded header line", "GET /a HTTP/1.1\r\nX: a\r\n b\r\n\r\n" + big, V::Fits, false},
    };
}

// Every case fed at once, in single bytes and in odd pieces, as reads of a socket would split it.
TEST(RequestFraming, JudgesEveryHeadOfAConnection) {
    for (const auto& c : framingCases()) {
        // The same stream is fed whole, byte by byte, and in 1000-byte pieces. A limit crossed
        // inside any split must give the same verdict.
        for (size_t piece : {c.stream.size(), size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            RequestFraming framing;
            RequestFraming::Verdict verdict = RequestFraming::Verdict::Fits;
            // Only the last feed's verdict is kept. std::min trims the final piece when the length
            // is not a multiple.
            for (size_t at = 0; at < c.stream.size(); at += piece)
                verdict = framing.feed(c.stream.data() + at, std::min(piece, c.stream.size() - at));
            EXPECT_EQ(verdict, c.verdict);
            EXPECT_EQ(framing.watching(), c.stillWatching);
        }
    }
}

TEST(Form, ParsesPairsAndRejectsBadEscapes) {
    // The empty segment between "&&" is dropped. "c" without '=' gets an empty value. %3D is
    // decoded after splitting, so it stays in the value: 4 pairs.
    auto f = parseForm("a=1&&b=&c&d=x%3Dy");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 4u);
    EXPECT_EQ((*f)[1], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ((*f)[2], (std::pair<std::string, std::string>{"c", ""}));
    EXPECT_EQ((*f)[3].second, "x=y");
    EXPECT_FALSE(parseForm("a=%zz"));
    // Empty input is an engaged, empty result, not a failure.
    EXPECT_TRUE(parseForm("")->empty());
}

struct CgiCase {
    const char* text;
    bool valid;
    int status;
    const char* contentType;
    const char* body;
};

class CgiAnswerParse : public ::testing::TestWithParam<CgiCase> {};

TEST_P(CgiAnswerParse, TranslatesHeaders) {
    const auto& c = GetParam();
    std::string why;
    // why is printed only when validity differs from what is expected.
    auto a = parseCgiAnswer(c.text, &why);
    ASSERT_EQ(a.has_value(), c.valid) << c.text << " " << why;
    if (!a)
        return;
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->contentType, c.contentType);
    EXPECT_EQ(a->body, c.body);
}

// Without Status the answer is 200, or 302 when only Location is given. The body is everything
// after the first blank line, whatever Content-Length says. Bad headers, bad or missing blank
// lines and statuses outside three digits are refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, CgiAnswerParse,
    ::testing::Values(
        CgiCase{"Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n{}", true, 200,
                "application/json", "{}"},
        CgiCase{"Status: 400 Bad Request\nContent-Type: text/plain\n\nno", true, 400, "text/plain",
                "no"},
        CgiCase{"Content-Type: text/plain\r\n\r\n", true, 200, "text/plain", ""},
        CgiCase{"Location: /x\r\n\r\n", true, 302, "", ""},
        CgiCase{"Status: 500\r\n\r\nbody\r\n\r\nmore", true, 500, "", "body\r\n\r\nmore"},
        CgiCase{"Content-Length: 99\r\nStatus: 201 Created\r\n\r\nab", true, 201, "", "ab"},
        CgiCase{"", false, 0, "", ""}, CgiCase{"just a body", false, 0, "", ""},
        CgiCase{"Status: 200 OK\r\n", false, 0, "", ""},
        CgiCase{"Status: abc\r\n\r\n", false, 0, "", ""},
        CgiCase{"Status: 999 Huh\r\n\r\n", false, 0, "", ""},
        CgiCase{"Status: 2000\r\n\r\n", false, 0, "", ""},
        CgiCase{"Bad Header: x\r\n\r\n", false, 0, "", ""},
        CgiCase{"X-Evil: a\rb\r\n\r\n", false, 0, "", ""}));

TEST(CgiAnswerParse, KeepsOtherHeadersAndDropsFraming) {
    // Status and Content-Type go into their own fields, and Transfer-Encoding and Connection are
    // dropped, leaving one header.
    auto a = parseCgiAnswer(
        "Status: 200 OK\r\nContent-Disposition: attachment; "
        "filename=\"settings.txt\"\r\nTransfer-Encoding: "
        "chunked\r\nConnection: close\r\n\r\nx",
        nullptr);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->headers.size(), 1u);
    EXPECT_EQ(a->headers[0].first, "Content-Disposition");
    EXPECT_EQ(a->reason, "OK");
}

TEST(EventJsonBody, BuildsTypedSetsWithDefaultNamespaces) {
    std::string why;
    // topic0 and topic1 are found by default under tns1 and tnsquillon. The data key "s" is found
    // under "own" because the namespaces object names it. The other data keys use a null
    // namespace.
    std::unique_ptr<_QXEventKeyValueSet> set(eventSetFromJson(
        R"({"topics":{"topic0":"PTZController","topic1":"PTZPresets"},"data":{"PresetToken":3,"on_preset":true,"d":1.5,"s":"x"},"namespaces":{"s":"own"}})",
        &why));
    ASSERT_TRUE(set) << why;
    gint token = 0;
    gboolean on = FALSE;
    gdouble d = 0;
    gchar* s = nullptr;
    // Each JSON value keeps its type: 3 is read as integer, true as boolean, 1.5 as double, "x" as
    // string.
    EXPECT_TRUE(
        qx_event_key_value_set_get_integer(set.get(), "PresetToken", nullptr, &token, nullptr));
    EXPECT_TRUE(qx_event_key_value_set_get_boolean(set.get(), "on_preset", nullptr, &on, nullptr));
    EXPECT_TRUE(qx_event_key_value_set_get_double(set.get(), "d", nullptr, &d, nullptr));
    EXPECT_TRUE(qx_event_key_value_set_get_string(set.get(), "s", "own", &s, nullptr));
    EXPECT_EQ(token, 3);
    EXPECT_TRUE(on);
    EXPECT_EQ(d, 1.5);
    EXPECT_STREQ(s, "x");
    g_free(s);
    EXPECT_EQ(set->find("topic0", "tns1", false)->stringValue, "PTZController");
    EXPECT_EQ(set->find("topic1", "tnsquillon", false)->stringValue, "PTZPresets");
}

TEST(EventJsonBody, RefusesMalformedBodies) {
    // Refused: non-objects, missing or empty topics, a non-string topic, null or array values,
    // 4294967296 (2^32), unknown top-level keys, a non-string namespace, and 1e999, which
    // overflows a double.
    for (const char* bad :
         {"", "[]", "{", R"({"data":{"a":1}})", R"({"topics":{}})", R"({"topics":{"topic0":1}})",
          R"({"topics":{"topic0":"x"},"data":{"a":null}})",
          R"({"topics":{"topic0":"x"},"data":{"a":[1]}})",
          R"({"topics":{"topic0":"x"},"data":{"a":4294967296}})",
          R"({"topics":{"topic0":"x"},"other":1})",
          R"({"topics":{"topic0":"x"},"namespaces":{"topic0":5}})",
          R"({"topics":{"topic0":"x"},"data":{"huge":1e999}})"}) {
        std::string why;
        std::unique_ptr<_QXEventKeyValueSet> set(eventSetFromJson(bad, &why));
        EXPECT_FALSE(set) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}
