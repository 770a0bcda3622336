// Splits standard input into words that fit the sender's 64-byte buffer.
#ifndef SERILO_WORD_READER_H
#define SERILO_WORD_READER_H

#include <cstddef>
#include <cstdio>

namespace serilo {

// Size of the sender's word buffer; a word holds at most WORD_BUFFER_SIZE - 1 characters.
constexpr std::size_t WORD_BUFFER_SIZE = 64;

// Reads the next whitespace-delimited word from `in` into `buffer` (capacity `capacity`, at least
// 2), NUL-terminated. A word longer than capacity - 1 comes out in pieces of capacity - 1
// characters; the rest follows on the next call. Returns the length (> 0), or 0 at end of input.
std::size_t readWord(std::FILE* in, char* buffer, std::size_t capacity);

}  // namespace serilo

#endif  // SERILO_WORD_READER_H
