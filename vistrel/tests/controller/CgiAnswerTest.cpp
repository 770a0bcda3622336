// CgiAnswer: header lines in the order given, the length of the body wherever it is asked for,
// and a write in one piece that reports a refusing stream instead of failing silently.
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "common/application/CgiAnswer.h"

using Corvane::HttpUtility;
using Corvane::Embra::CgiAnswer;

namespace {

// Header lines appear in the order of the calls. contentLength() counts whatever body is set last,
// whenever it is called. For example, "OK" gives 2, no body gives 0, and "long body" replaced by
// "abc" gives 3.
TEST(CgiAnswer, WritesTheLinesInTheirOrderThenTheBlankLineAndTheBody) {
    const struct {
        const char* what;
        CgiAnswer answer;
        const char* text;
    } cases[] = {
        {"json", CgiAnswer().contentType(HttpUtility::ApplicationJson).status(200).body("{}"),
         "Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n{}"},
        {"status first",
         CgiAnswer().status(500).contentType(HttpUtility::ApplicationJson).body("x"),
         "Status: 500 Internal Server Error\r\nContent-Type: application/json\r\n\r\nx"},
        {"length before the body is given",
         CgiAnswer().header(CgiAnswer::PLAIN_TEXT).status(200).contentLength().body("OK"),
         "Content-Type: text/plain\r\nStatus: 200 OK\r\nContent-Length: 2\r\n\r\nOK"},
        {"attachment",
         CgiAnswer()
             .status(200)
             .contentType(HttpUtility::TextPlain)
             .header(CgiAnswer::SETTINGS_ATTACHMENT)
             .contentLength()
             .body("a=1\r\n"),
         "Status: 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: "
         "attachment; filename=\"settings.txt\"\r\nContent-Length: 5\r\n\r\na=1\r\n"},
        {"empty body counted", CgiAnswer().status(200).contentLength(),
         "Status: 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"the last body counts", CgiAnswer().contentLength().body("long body").body("abc"),
         "Content-Length: 3\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.text(), c.text) << c.what;
    }
    // status(201) is rejected with invalid_argument, unlike the 200, 400 and 500 used in these
    // cases.
    EXPECT_THROW(CgiAnswer().status(201), std::invalid_argument);
}

// The data stream writes into a resizable memory stream. Closing it before reading makes sure
// every byte has reached the memory stream, and those bytes must equal text() exactly.
TEST(CgiAnswer, WritesTheWholeTextOrReportsTheStreamsRefusal) {
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GDataOutputStream* output = g_data_output_stream_new(memory);
    const CgiAnswer answer = CgiAnswer().status(400).body("{\"errors\":[]}");
    std::string failure;
    ASSERT_TRUE(answer.write(output, failure));
    ASSERT_TRUE(g_output_stream_close(G_OUTPUT_STREAM(output), nullptr, nullptr));
    const auto* bytes =
        static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
    const std::string written(bytes,
                              g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
    EXPECT_EQ(written, answer.text());
    EXPECT_TRUE(failure.empty());

    // A closed stream refuses: the writer says so and gives the stream's message.
    EXPECT_FALSE(answer.write(output, failure));
    // The write on the now-closed stream returns false and fills failure with the stream's
    // message.
    EXPECT_FALSE(failure.empty());
    // Both streams were created in this test, so each gets one unref.
    g_object_unref(output);
    g_object_unref(memory);
}

}  // namespace
