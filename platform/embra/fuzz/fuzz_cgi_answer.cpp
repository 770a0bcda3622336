// Fuzzes the translation of an application's CGI answer into an HTTP response.
#include "HttpText.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Invariants checked on every input. A rejection must come with a reason, the status must lie in
// 100 to 599, the body must be the tail of the input, header names must hold no CR, LF or colon,
// and header values no CR or LF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    auto answer = embra::parseCgiAnswer(text, &why);
    if (!answer) {
        if (why.empty())
            __builtin_trap();
        return 0;
    }
    if (answer->status < 100 || answer->status > 599)
        __builtin_trap();
    // The length check comes first, so the compare is never given a start position past the end of
    // the input.
    if (answer->body.size() > text.size() ||
        text.compare(text.size() - answer->body.size(), std::string::npos, answer->body) != 0)
        __builtin_trap();
    for (const auto& [name, value] : answer->headers)
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    return 0;
}
