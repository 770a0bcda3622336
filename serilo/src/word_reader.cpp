// Whitespace-delimited words from a stream, cut to the size of the sender's buffer.
#include "word_reader.h"

#include <cctype>

namespace serilo {

std::size_t readWord(std::FILE* in, char* buffer, std::size_t capacity) {
    int c;
    do {
        c = std::getc(in);
    } while (c != EOF && std::isspace(c));

    std::size_t length = 0;
    while (c != EOF && !std::isspace(c)) {
        if (length == capacity - 1) {
            // The buffer is full: the character starts the next piece.
            std::ungetc(c, in);
            break;
        }
        buffer[length++] = static_cast<char>(c);
        c = std::getc(in);
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace serilo
