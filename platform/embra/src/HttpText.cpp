// Percent-decoding, form fields and the translation of CGI answers into HTTP responses.
#include "HttpText.h"

#include <algorithm>
#include <cctype>

namespace embra {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool isToken(const std::string& s) {
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '/' &&
               c != '[' && c != ']' && c != '"' && c != '{' && c != '}' && c != ';' && c != '=' &&
               c != '\\' && c != '?' && c != '@' && c != '<' && c != '>';
    });
}

bool safeHeaderValue(const std::string& s) {
    return std::none_of(s.begin(), s.end(),
                        [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; });
}

}  // namespace

std::optional<std::string> percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            int hi = hexValue(text[i + 1]);
            int lo = hi < 0 ? -1 : hexValue(text[i + 2]);
            if (lo < 0)
                return std::nullopt;
            char decoded = static_cast<char>(hi * 16 + lo);
            if (decoded == '\0')
                return std::nullopt;
            out.push_back(decoded);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseForm(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            amp = text.size();
        std::string piece = text.substr(pos, amp - pos);
        pos = amp + 1;
        if (piece.empty())
            continue;
        size_t eq = piece.find('=');
        auto key = percentDecode(piece.substr(0, eq), true);
        auto value = percentDecode(eq == std::string::npos ? "" : piece.substr(eq + 1), true);
        if (!key || !value)
            return std::nullopt;
        pairs.emplace_back(*key, *value);
    }
    return pairs;
}

std::optional<CgiAnswer> parseCgiAnswer(const std::string& text, std::string* why) {
    auto fail = [&](const std::string& w) -> std::optional<CgiAnswer> {
        if (why)
            *why = w;
        return std::nullopt;
    };
    if (text.empty())
        return fail("empty answer");
    CgiAnswer answer;
    bool haveStatus = false;
    bool haveLocation = false;
    size_t pos = 0;
    while (true) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return fail("no blank line after the headers");
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return fail("header line without ':'");
        std::string name = line.substr(0, colon);
        std::string value = trim(line.substr(colon + 1));
        if (!isToken(name))
            return fail("invalid header name");
        if (!safeHeaderValue(value))
            return fail("control character in a header value");
        std::string key = lower(name);
        if (key == "status") {
            if (value.size() < 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
                !std::isdigit(static_cast<unsigned char>(value[1])) ||
                !std::isdigit(static_cast<unsigned char>(value[2])) ||
                (value.size() > 3 && value[3] != ' '))
                return fail("invalid status line");
            int code = std::stoi(value.substr(0, 3));
            if (code < 100 || code > 599)
                return fail("status out of range");
            answer.status = code;
            answer.reason = value.size() > 4 ? trim(value.substr(4)) : "";
            haveStatus = true;
        } else if (key == "content-type") {
            answer.contentType = value;
        } else if (key == "content-length" || key == "transfer-encoding" || key == "connection") {
            // The server frames the body itself.
        } else {
            if (key == "location")
                haveLocation = true;
            answer.headers.emplace_back(name, value);
        }
    }
    if (haveLocation && !haveStatus)
        answer.status = 302;
    answer.body = text.substr(pos);
    return answer;
}

}  // namespace embra
