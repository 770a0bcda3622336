// Fuzzes percent-decoding and the query/form parser of requests.
#include "HttpText.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Decoding never lengthens the text, because "%41" turns three characters into one. An input
    // with no literal NUL must not decode to one, so "%00" either fails or does not become a NUL
    // byte.
    if (auto decoded = embra::percentDecode(text, false)) {
        if (decoded->size() > text.size())
            __builtin_trap();
        if (text.find('\0') == std::string::npos && decoded->find('\0') != std::string::npos)
            __builtin_trap();
    }
    // Every key and value comes from the input, so their combined length can never exceed it.
    if (auto form = embra::parseForm(text)) {
        for (const auto& [k, v] : *form)
            if (k.size() + v.size() > text.size())
                __builtin_trap();
    }
    return 0;
}
