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

// The longest request line (method, target, version) and request head (that line and every
// header line, line ends included) the server takes; both stay below libsoup's own 64 KiB, over
// which it drops the connection without an answer.
constexpr size_t REQUEST_LINE_LIMIT = 48 * 1024;
constexpr size_t REQUEST_HEAD_LIMIT = 60 * 1024;

// Follows the requests of one connection byte by byte, as the server reads them: each head, then
// its body (Content-Length or chunked), then the next head. It only judges the size of every
// head. Anything it does not fully understand (another transfer coding, a bad length, an upgrade,
// a folded header line, a body sent only on "100 Continue") ends the watch for the rest of the
// connection, so a request the server takes is never refused here.
class RequestFraming {
public:
    enum class Verdict {
        Fits,          // nothing over the limits so far
        LineTooLong,   // a request line over REQUEST_LINE_LIMIT: 414
        HeadTooLarge,  // a head over REQUEST_HEAD_LIMIT: 431
    };
    // Takes the next bytes of the connection. Once a verdict other than Fits is given it stays.
    Verdict feed(const char* data, size_t size);
    // True once the connection is no longer watched.
    bool watching() const { return state_ != State::Unwatched; }

private:
    enum class State { Head, Body, ChunkLine, ChunkData, ChunkEnd, Trailer, Unwatched };
    void endOfHeadLine();
    void endOfHead();
    void endOfChunkLine();

    State state_ = State::Head;
    Verdict verdict_ = Verdict::Fits;
    std::string line_;         // the line being read (head, chunk size or trailer)
    size_t headSize_ = 0;      // bytes of the current head (or trailer block) so far
    bool requestLine_ = true;  // the next head line is the request line
    bool chunked_ = false;
    bool sawLength_ = false;
    bool expects_ = false;           // "Expect:" (100-continue)
    unsigned long long length_ = 0;  // Content-Length, or what is left of the body or chunk
};

}  // namespace embra
