// Percent-decoding, form fields, the translation of CGI answers into HTTP responses and the
// framing of request heads and bodies.
#include "HttpText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <glib.h>

namespace embra {
namespace {

// Gives the value 0 to 15 of one hex digit in either case, for example 'B' gives 11, and -1 for
// any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Works on a copy, and passes each byte through unsigned char so that bytes above 127 are valid
// arguments to std::tolower.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips only spaces and tabs at both ends; a value made only of blanks gives an empty string.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// True for a non-empty name of visible ASCII with none of the separator characters, so "X-Foo"
// passes while "X Foo" fails on the space (code 32).
bool isToken(const std::string& s) {
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '/' &&
               c != '[' && c != ']' && c != '"' && c != '{' && c != '}' && c != ';' && c != '=' &&
               c != '\\' && c != '?' && c != '@' && c != '<' && c != '>';
    });
}

// Refuses every control byte except tab, and DEL, so a CR or LF can never reach a header value
// that is passed on.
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
            // An escape needs two more characters: in "%4" (size 2) i is 0 and 0 + 2 >= 2 fails,
            // while in "a%41" i is 1 and 3 < 4 passes.
            if (i + 2 >= text.size())
                return std::nullopt;
            int hi = hexValue(text[i + 1]);
            // The low digit is read only when the high one is valid, so either bad digit leaves lo
            // at -1.
            int lo = hi < 0 ? -1 : hexValue(text[i + 2]);
            if (lo < 0)
                return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, that is 'A'; the i += 2 below skips both digits, and
            // the loop's ++i moves past the last one.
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
    // The loop runs while pos <= size, so the piece after the last '&' is still read. For "a=1&",
    // the piece "a=1" comes first, then an empty piece at pos 4 that is skipped, and pos 5 ends
    // the loop.
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            amp = text.size();
        std::string piece = text.substr(pos, amp - pos);
        pos = amp + 1;
        if (piece.empty())
            continue;
        size_t eq = piece.find('=');
        // Without '=', substr(0, npos) makes the whole piece the key, and the value decodes from
        // "".
        auto key = percentDecode(piece.substr(0, eq), true);
        auto value = percentDecode(eq == std::string::npos ? "" : piece.substr(eq + 1), true);
        // A single badly encoded piece makes the whole form fail, not just that pair.
        if (!key || !value)
            return std::nullopt;
        pairs.emplace_back(*key, *value);
    }
    return pairs;
}

std::optional<CgiAnswer> parseCgiAnswer(const std::string& text, std::string* why) {
    // Fills in the reason only on failure, and only when the caller passed a non-null pointer.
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
        // Every header line must end in '\n'. Text that runs out before an empty line fails, even
        // if its last line looks complete.
        if (end == std::string::npos)
            return fail("no blank line after the headers");
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Dropping one trailing '\r' lets both CRLF and bare LF line ends pass.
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
            // The value must start with three digits, followed either by nothing or by a space, so
            // "404 Not Found" and "404" pass while "404x" fails.
            if (value.size() < 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
                !std::isdigit(static_cast<unsigned char>(value[1])) ||
                !std::isdigit(static_cast<unsigned char>(value[2])) ||
                (value.size() > 3 && value[3] != ' '))
                return fail("invalid status line");
            int code = std::stoi(value.substr(0, 3));
            if (code < 100 || code > 599)
                return fail("status out of range");
            answer.status = code;
            // The reason is whatever comes after "NNN ", trimmed; with "200" alone it stays empty.
            answer.reason = value.size() > 4 ? trim(value.substr(4)) : "";
            haveStatus = true;
        } else if (key == "content-type") {
            // A later Content-Type line replaces an earlier one.
            answer.contentType = value;
        } else if (key == "content-length" || key == "transfer-encoding" || key == "connection") {
            // The server frames the body itself.
        } else {
            // Location is kept among the passed headers and also noted for the default status.
            if (key == "location")
                haveLocation = true;
            answer.headers.emplace_back(name, value);
        }
    }
    // This is decided after all lines are read, so an explicit Status wins whether it comes before
    // or after Location.
    if (haveLocation && !haveStatus)
        answer.status = 302;
    // Everything after the empty line is the body, which may itself be empty.
    answer.body = text.substr(pos);
    return answer;
}

}  // namespace embra

namespace embra {
namespace {

// Compares ASCII letters without regard to case.
bool sameWord(const std::string& a, const char* b) {
    return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A chunk-size line carries at most this much (size and extensions); longer ones end the watch.
constexpr size_t CHUNK_LINE_LIMIT = 4096;

}  // namespace

RequestFraming::Verdict RequestFraming::feed(const char* data, size_t size) {
    size_t at = 0;
    // Stops when the input is used up, once a verdict is given, or once watching has ended.
    while (at < size && verdict_ == Verdict::Fits && state_ != State::Unwatched) {
        if (state_ == State::Body || state_ == State::ChunkData) {
            // Body bytes are only counted, never stored. The minimum is taken in unsigned long
            // long so that a large length_ is not cut short before the comparison.
            const size_t take =
                static_cast<size_t>(std::min<unsigned long long>(length_, size - at));
            at += take;
            length_ -= take;
            if (length_ == 0)
                state_ = state_ == State::Body ? State::Head : State::ChunkEnd;
            continue;
        }
        const char* newline = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        // Without a '\n', the rest of the input is kept in line_ and is completed by a later feed.
        const size_t end = newline ? static_cast<size_t>(newline - data) : size;
        line_.append(data + at, end - at);
        const bool inHead = state_ == State::Head || state_ == State::Trailer;
        // The line's bytes, together with its '\n' and any '\r' it holds, count toward the head or
        // trailer size.
        if (inHead)
            headSize_ += end - at + (newline ? 1 : 0);
        at = newline ? end + 1 : end;
        if (newline && !line_.empty() && line_.back() == '\r')
            line_.pop_back();
        // Without its line end yet, a request line may still lose one '\r'.
        if (state_ == State::Head && requestLine_ &&
            line_.size() > REQUEST_LINE_LIMIT + (newline ? 0 : 1)) {
            verdict_ = Verdict::LineTooLong;
            break;
        }
        // A head over the limit earns the 431 verdict. An over-long trailer only ends the watch,
        // since trailers are not judged.
        if (inHead && headSize_ > REQUEST_HEAD_LIMIT) {
            if (state_ == State::Head)
                verdict_ = Verdict::HeadTooLarge;
            else
                state_ = State::Unwatched;
            break;
        }
        // A chunk-size line this long is not judged; the watch simply ends.
        if (state_ == State::ChunkLine && line_.size() > CHUNK_LINE_LIMIT) {
            state_ = State::Unwatched;
            break;
        }
        // An incomplete line waits for more bytes, with line_ keeping what has come so far.
        if (!newline)
            break;
        switch (state_) {
            case State::Head:
                endOfHeadLine();
                break;
            case State::ChunkLine:
                endOfChunkLine();
                break;
            case State::ChunkEnd:
                // After chunk data, only an empty line (the CRLF) is expected; anything else ends
                // the watch.
                state_ = line_.empty() ? State::ChunkLine : State::Unwatched;
                break;
            case State::Trailer:
                // The trailer block ends with an empty line, after which the next request head
                // starts counting from zero.
                if (line_.empty()) {
                    state_ = State::Head;
                    headSize_ = 0;
                }
                break;
            default:
                break;
        }
        line_.clear();
    }
    // The partial line is dropped, because nothing more will be read into it.
    if (state_ == State::Unwatched)
        line_ = std::string();
    return verdict_;
}

void RequestFraming::endOfHeadLine() {
    if (requestLine_) {
        if (line_.empty()) {  // empty lines before a request line are skipped
            headSize_ = 0;
            return;
        }
        // Each request line resets the framing flags taken from the previous request's headers.
        requestLine_ = false;
        chunked_ = false;
        sawLength_ = false;
        expects_ = false;
        length_ = 0;
        // A CONNECT request turns the connection into a tunnel, so the watch ends.
        if (line_.compare(0, 8, "CONNECT ") == 0)
            state_ = State::Unwatched;
        return;
    }
    if (line_.empty())
        return endOfHead();
    const size_t colon = line_.find(':');
    // A line starting with a blank continues the previous header (folding), and a line without ':'
    // is not a header; both end the watch.
    if (line_[0] == ' ' || line_[0] == '\t' || colon == std::string::npos) {
        state_ = State::Unwatched;
        return;
    }
    const std::string name = line_.substr(0, colon);
    const std::string value = trimmed(line_.substr(colon + 1));
    if (sameWord(name, "Transfer-Encoding")) {
        // A second Transfer-Encoding, or any coding other than "chunked", ends the watch.
        if (chunked_ || !sameWord(value, "chunked"))
            state_ = State::Unwatched;
        chunked_ = true;
    } else if (sameWord(name, "Content-Length")) {
        // Capping the value at 18 decimal digits keeps it below 10^18, well within what stoull can
        // hold. A second Content-Length, even an equal one, ends the watch.
        if (sawLength_ || value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            state_ = State::Unwatched;
        else
            length_ = std::stoull(value);
        sawLength_ = true;
    } else if (sameWord(name, "Upgrade")) {
        state_ = State::Unwatched;
    } else if (sameWord(name, "Expect")) {
        // Any value of Expect counts, not only 100-continue.
        expects_ = true;
    }
}

void RequestFraming::endOfHead() {
    // The head counter resets and the next head line is a request line again, whether it follows
    // this head directly or comes after a body.
    headSize_ = 0;
    requestLine_ = true;
    // A body the client holds back until told to continue may never come: the server can answer
    // without it and read the next request where the body would have been.
    if ((chunked_ && sawLength_) || (expects_ && (chunked_ || length_ > 0)))
        state_ = State::Unwatched;
    else if (chunked_)
        state_ = State::ChunkLine;
    else
        state_ = length_ > 0 ? State::Body : State::Head;
}

void RequestFraming::endOfChunkLine() {
    // The size is the leading run of hex digits; after it, only the end of the line, ';', a space
    // or a tab may follow.
    const size_t digits = line_.find_first_not_of("0123456789abcdefABCDEF");
    const size_t sizeEnd = digits == std::string::npos ? line_.size() : digits;
    // At most 15 hex digits (60 bits) keeps stoull in range. For example, "1a;x=y" gives a chunk
    // of 26 bytes.
    if (sizeEnd == 0 || sizeEnd > 15 ||
        (sizeEnd < line_.size() && line_[sizeEnd] != ';' && line_[sizeEnd] != ' ' &&
         line_[sizeEnd] != '\t')) {
        state_ = State::Unwatched;
        return;
    }
    length_ = std::stoull(line_.substr(0, sizeEnd), nullptr, 16);
    // A zero-size chunk ends the data and starts the trailer block, whose size is counted from
    // zero.
    if (length_ == 0) {
        state_ = State::Trailer;
        headSize_ = 0;
    } else {
        state_ = State::ChunkData;
    }
}

}  // namespace embra
