// Fuzzes the word reader with arbitrary standard input: pieces stay within the buffer, carry no
// whitespace, and together give back every non-whitespace byte in order.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "word_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string expected;
    for (size_t i = 0; i < size; ++i) {
        if (!std::isspace(data[i])) {
            expected.push_back(static_cast<char>(data[i]));
        }
    }
    std::string input(reinterpret_cast<const char*>(data), size);
    std::FILE* in = fmemopen(input.data(), input.size() + 1, "r");  // +1: fmemopen needs size > 0
    if (in == nullptr) {
        std::abort();
    }
    // The extra byte is the string's terminating NUL; it reads as one more non-space byte.
    expected.push_back('\0');

    std::string joined;
    char buffer[serilo::WORD_BUFFER_SIZE + 1];
    buffer[serilo::WORD_BUFFER_SIZE] = 0x5a;  // guard byte just past the buffer
    for (;;) {
        const size_t length = serilo::readWord(in, buffer, serilo::WORD_BUFFER_SIZE);
        if (length == 0) {
            break;
        }
        if (length > serilo::WORD_BUFFER_SIZE - 1 || buffer[length] != '\0' ||
            buffer[serilo::WORD_BUFFER_SIZE] != 0x5a) {
            std::abort();
        }
        for (size_t i = 0; i < length; ++i) {
            if (std::isspace(static_cast<unsigned char>(buffer[i]))) {
                std::abort();
            }
        }
        joined.append(buffer, length);
    }
    std::fclose(in);
    if (joined != expected) {
        std::abort();
    }
    return 0;
}
