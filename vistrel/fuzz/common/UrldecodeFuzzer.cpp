// Fuzzes StringUtility::urldecode: only the two documented errors, and exact round trips.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/StringUtility.h"

namespace {

// Aborting reports this input to libFuzzer as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "urldecode: %s\n", what);
    std::abort();
}

// Writes each byte as '%' plus its high nibble, then its low nibble, from HEX. Byte 0x2F becomes
// "%2F", so the output is three times the input's length.
std::string percentEncodeEveryByte(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char byte : text) {
        encoded += '%';
        encoded += HEX[byte >> 4];
        encoded += HEX[byte & 0x0F];
    }
    return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    try {
        const std::string decoded = Corvane::StringUtility::urldecode(input);
        // Each escape turns three characters into one, so decoding can only shrink the text.
        if (decoded.size() > input.size()) {
            fail("decoded text longer than its input");
        }
        if (input.find('%') == std::string::npos && decoded != input) {
            fail("text without escapes changed");
        }
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        // Arbitrary input may be refused, but only with one of these two messages; any other
        // message aborts.
        if (message != "malformed urlencode string" && message != "stoi") {
            fail("unexpected invalid_argument message");
        }
    }

    // Every byte escaped, in upper and in lower case, decodes back to the original.
    const std::string encoded = percentEncodeEveryByte(input);
    // These calls are outside the try. An exception here leaves the fuzz target uncaught and ends
    // the run.
    if (Corvane::StringUtility::urldecode(encoded) != input) {
        fail("round trip (upper case) lost data");
    }
    std::string lower = encoded;
    // Only the letters 'A' to 'F' produced by HEX change, while '%' and digits stay, so "%2F"
    // becomes "%2f".
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (Corvane::StringUtility::urldecode(lower) != input) {
        fail("round trip (lower case) lost data");
    }
    return 0;
}
