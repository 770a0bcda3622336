// Fuzzes StringUtility::createQueryMap. Input: the texts, separated by 0x00 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/StringUtility.h"

namespace {

// Printing then aborting makes libFuzzer record the current input as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "createQueryMap: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> texts;
    if (size > 0) {
        const std::string input(reinterpret_cast<const char*>(data), size);
        // Each 0x00 ends one text, so "a\0b\0" gives "a", "b" and a trailing empty text. Empty
        // input gives no texts at all, an even count of zero.
        std::string::size_type start = 0;
        for (;;) {
            const auto found = input.find('\0', start);
            texts.push_back(input.substr(
                start, found == std::string::npos ? std::string::npos : found - start));
            if (found == std::string::npos) {
                break;
            }
            start = found + 1;
        }
    }

    std::map<std::string, std::string> query;
    try {
        query = Corvane::StringUtility::createQueryMap(texts);
    } catch (const std::invalid_argument& e) {
        // Only an odd count may be refused, and only with this exact message.
        if (texts.size() % 2 == 0 || std::string(e.what()) != "Input strings are not paired") {
            fail("unexpected refusal");
        }
        return 0;
    }
    if (texts.size() % 2 != 0) {
        fail("odd count accepted");
    }

    // Every key but "_" is there with the value of its first occurrence, and nothing else.
    std::map<std::string, std::string> expected;
    // Keys sit at even indices. emplace keeps the first value of a repeated key, so
    // "k","1","k","2" expects k=1. Keys equal to "_" are left out.
    for (size_t i = 0; i < texts.size(); i += 2) {
        if (texts[i] != "_") {
            expected.emplace(texts[i], texts[i + 1]);
        }
    }
    if (query != expected) {
        fail("map differs from first-occurrence pairs");
    }
    return 0;
}
