// Fuzzes percent-decoding, the query/form parser and the request head limits of requests.
#include "HttpText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = embra::percentDecode(text, false)) {
        if (decoded->size() > text.size())
            __builtin_trap();
        if (text.find('\0') == std::string::npos && decoded->find('\0') != std::string::npos)
            __builtin_trap();
    }
    if (auto form = embra::parseForm(text)) {
        for (const auto& [k, v] : *form)
            if (k.size() + v.size() > text.size())
                __builtin_trap();
    }
    // A head complete within the limits never has a request line over the line limit, and a
    // refused head never fits both limits.
    for (bool ended : {false, true}) {
        const embra::RequestHead kind = embra::classifyRequestHead(text.data(), text.size(), ended);
        const size_t lineEnd = text.find('\n');
        const size_t line = lineEnd == std::string::npos ? text.size() : lineEnd;
        if (kind == embra::RequestHead::Complete && line > embra::REQUEST_LINE_LIMIT + 1)
            __builtin_trap();
        if (kind == embra::RequestHead::LineTooLong && line <= embra::REQUEST_LINE_LIMIT)
            __builtin_trap();
        if (kind == embra::RequestHead::HeaderTooLarge && text.size() <= embra::REQUEST_HEAD_LIMIT)
            __builtin_trap();
        if (kind == embra::RequestHead::NeedMore && ended)
            __builtin_trap();
    }
    return 0;
}
