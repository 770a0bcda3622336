// Header lines of the CGI answers vistrel writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane {

class HttpUtility {
public:
    // Fixed integer values. getContentTypeString has one header line for each and throws for any
    // other value.
    enum ContentType : int32_t {
        TextPlain = 0,
        ApplicationJson = 1,
        ImageJpeg = 2,
        ImageSvgXml = 3,
        TextCsv = 4,
        ApplicationXml = 5,
    };

    static std::string getStatusString(int code);
    static std::string getContentTypeString(ContentType type);
    static std::string getContentLengthString(size_t length);
    static std::string getHeaderEnd();
    static std::string getJpegHeaderString();
};

}  // namespace Corvane
