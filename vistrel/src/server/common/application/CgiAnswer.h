// One CGI answer: header lines in the order they are given, the blank line and the body, written
// to the request's output stream in one piece.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "common/HttpUtility.h"

namespace Corvane {
namespace Embra {

class CgiAnswer {
public:
    // The header lines that HttpUtility does not spell.
    static const char* const PLAIN_TEXT;  // "Content-Type: text/plain", without a charset
    static const char* const SETTINGS_ATTACHMENT;

    // "Status: 200 OK" and the like.
    CgiAnswer& status(int code);
    CgiAnswer& contentType(HttpUtility::ContentType type);
    // Any other header line, given without its line end.
    CgiAnswer& header(const std::string& line);
    // "Content-Length: " and the byte count of the body, whenever the body is given.
    CgiAnswer& contentLength();
    CgiAnswer& body(std::string text);

    // The header lines, the blank line and the body.
    std::string text() const;

    // Writes a complete answer text in one piece; false, with the stream's message in `failure`,
    // when the stream refuses it (the client went away).
    static bool write(GDataOutputStream* output, const std::string& text, std::string& failure);
    bool write(GDataOutputStream* output, std::string& failure) const {
        return write(output, text(), failure);
    }

private:
    std::vector<std::string> lines_;
    std::optional<size_t> lengthLine_;
    std::string body_;
};

}  // namespace Embra
}  // namespace Corvane
