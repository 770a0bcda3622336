// Text handling of HTTP requests and CGI answers: percent-decoding, form fields, CGI headers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace embra {

// Decodes %XX escapes (and '+' as a space when plusIsSpace). Nothing on a malformed escape
// ("%", "%4", "%zz") or an encoded zero byte.
std::optional<std::string> percentDecode(const std::string& text, bool plusIsSpace);

// "a=1&b=2" as decoded pairs in order; pieces without '=' give an empty value, empty pieces are
// skipped. Nothing when any piece is badly encoded.
std::optional<std::vector<std::pair<std::string, std::string>>> parseForm(const std::string& text);

struct CgiAnswer {
    int status = 200;
    std::string reason;  // empty: the standard phrase
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;  // other headers, in order
    std::string body;
};

// Splits a CGI answer (header lines ending "\r\n" or "\n", a blank line, the body). "Status: NNN
// reason" sets the status (100..599), "Content-Type" the type, "Location" without a status gives
// 302; Content-Length, Transfer-Encoding and Connection are dropped (the server sets them). Nothing
// for an answer that is not CGI: a line without "name:", a bad status, no blank line after the
// headers, or an empty answer.
std::optional<CgiAnswer> parseCgiAnswer(const std::string& text, std::string* why);

}  // namespace embra
