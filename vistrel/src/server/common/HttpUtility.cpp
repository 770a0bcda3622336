// Header lines of the CGI answers vistrel writes.
#include "common/HttpUtility.h"

#include <map>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Corvane {

// Only 200, 400, 500 and 503 have a line; any other code throws std::invalid_argument. Each line
// ends in CRLF, like every header line here.
std::string HttpUtility::getStatusString(int code) {
    static const std::map<int, std::string> lines = {
        {200, "Status: 200 OK\r\n"},
        {400, "Status: 400 Bad Request\r\n"},
        {500, "Status: 500 Internal Server Error\r\n"},
        {503, "Status: 503 Service Unavailable\r\n"},
    };
    const auto found = lines.find(code);
    if (found == lines.end()) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Unsupported http status code."));
    }
    return found->second;
}

// Each of the six enumerators has a line; any other value, possible through a cast, throws
// std::invalid_argument.
std::string HttpUtility::getContentTypeString(ContentType type) {
    static const std::map<ContentType, std::string> lines = {
        {TextPlain, "Content-Type: text/plain; charset=utf-8\r\n"},
        {ApplicationJson, "Content-Type: application/json\r\n"},
        {ImageJpeg, "Content-Type: image/jpeg\r\n"},
        {ImageSvgXml, "Content-Type: image/svg+xml\r\n"},
        {TextCsv, "Content-Type: text/csv\r\n"},
        {ApplicationXml, "Content-Type: application/xml\r\n"},
    };
    const auto found = lines.find(type);
    if (found == lines.end()) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Unsupported http content type."));
    }
    return found->second;
}

std::string HttpUtility::getContentLengthString(size_t length) {
    return "Content-Length: " + std::to_string(length) + "\r\n";
}

// The empty line that closes the header block; it goes after the last header line and before the
// body.
std::string HttpUtility::getHeaderEnd() {
    return "\r\n";
}

// The content type plus a binary transfer encoding. It carries no length line;
// getContentLengthString supplies that.
std::string HttpUtility::getJpegHeaderString() {
    return getContentTypeString(ImageJpeg) + "Content-Transfer-Encoding: binary\r\n";
}

}  // namespace Corvane
