// HttpUtility: the CGI header lines.
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/HttpUtility.h"

using Corvane::HttpUtility;

namespace {

// Only these four codes have status lines. Any other value, including 201, 404 and negatives,
// throws std::invalid_argument with a fixed message.
TEST(HttpUtility, StatusLines) {
    const std::pair<int, const char*> cases[] = {
        {200, "Status: 200 OK\r\n"},
        {400, "Status: 400 Bad Request\r\n"},
        {500, "Status: 500 Internal Server Error\r\n"},
        {503, "Status: 503 Service Unavailable\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, HttpUtility::getStatusString(c.first));
    }
    for (int code : {0, 201, 404, -400}) {
        try {
            HttpUtility::getStatusString(code);
            // ADD_FAILURE instead of FAIL keeps the loop going, so every refused code is checked.
            ADD_FAILURE() << code << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("Unsupported http status code.", e.what());
        }
    }
}

TEST(HttpUtility, ContentTypeLines) {
    // Each content type gives one CRLF-ended line; only text/plain carries a charset.
    const std::pair<HttpUtility::ContentType, const char*> cases[] = {
        {HttpUtility::TextPlain, "Content-Type: text/plain; charset=utf-8\r\n"},
        {HttpUtility::ApplicationJson, "Content-Type: application/json\r\n"},
        {HttpUtility::ImageJpeg, "Content-Type: image/jpeg\r\n"},
        {HttpUtility::ImageSvgXml, "Content-Type: image/svg+xml\r\n"},
        {HttpUtility::TextCsv, "Content-Type: text/csv\r\n"},
        {HttpUtility::ApplicationXml, "Content-Type: application/xml\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, HttpUtility::getContentTypeString(c.first));
    }
    // Values -1 and 6 are cast to ContentType and must be refused with invalid_argument.
    for (int type : {-1, 6}) {
        try {
            HttpUtility::getContentTypeString(static_cast<HttpUtility::ContentType>(type));
            ADD_FAILURE() << type << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("Unsupported http content type.", e.what());
        }
    }
}

TEST(HttpUtility, LengthEndAndJpegHeader) {
    EXPECT_EQ("Content-Length: 0\r\n", HttpUtility::getContentLengthString(0));
    // if constexpr drops the 4 GiB case where size_t is 32 bits, since 4294967296 would not fit
    // there.
    if constexpr (sizeof(size_t) > 4) {
        // Only where a length can be 4 GiB or more (not on the 32-bit camera).
        EXPECT_EQ("Content-Length: 4294967296\r\n",
                  HttpUtility::getContentLengthString(static_cast<size_t>(4294967296ULL)));
    }
    // 4294967295 fits a 32-bit size_t, so this upper value is checked on every build.
    EXPECT_EQ("Content-Length: 4294967295\r\n", HttpUtility::getContentLengthString(4294967295U));
    EXPECT_EQ("\r\n", HttpUtility::getHeaderEnd());
    // The JPEG header is two lines: the content type, then a binary transfer encoding.
    EXPECT_EQ("Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n",
              HttpUtility::getJpegHeaderString());
}

}  // namespace
