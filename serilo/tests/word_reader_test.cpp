// The word reader: whitespace handling and the cutting of long words to the buffer.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "word_reader.h"

namespace {

// Collects every word readWord returns until it returns 0, checking each time that the word is
// followed by a NUL and that the guard byte at index capacity is untouched.
std::vector<std::string> readAll(const std::string& input, size_t capacity) {
    // fmemopen needs a writable buffer, so the const input is copied; the copy outlives the
    // stream, which is closed before returning.
    std::string copy = input;
    std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
    std::vector<std::string> words;
    // One byte beyond capacity, preset to '#', catches any write past the allowed size.
    std::vector<char> buffer(capacity + 1, '#');
    size_t length;
    // If fmemopen fails the loop never runs and no words come back.
    while (in != nullptr && (length = serilo::readWord(in, buffer.data(), capacity)) > 0) {
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_EQ(buffer[capacity], '#') << "wrote past the buffer";
        words.emplace_back(buffer.data(), length);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    return words;
}

struct WordCase {
    const char* name;
    std::string input;
    std::vector<std::string> words;
};

class WordReaderTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordReaderTest, SplitsIntoWords) {
    EXPECT_EQ(readAll(GetParam().input, serilo::WORD_BUFFER_SIZE), GetParam().words);
}

// The cases below expect 63 characters to come back whole and a 64th to start a new word.
const std::string A63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Inputs, WordReaderTest,
    ::testing::Values(WordCase{"empty", "", {}}, WordCase{"only_space", " \t\r\n\v\f ", {}},
                      WordCase{"two", "hello world\n", {"hello", "world"}},
                      WordCase{"mixed_space", "\t a\r\nb \f c", {"a", "b", "c"}},
                      WordCase{"no_newline_at_end", "last", {"last"}},
                      WordCase{"exactly_63", A63 + "\n", {A63}},
                      WordCase{"64_is_cut", A63 + "b\n", {A63, "b"}},
                      WordCase{"two_full_pieces", A63 + A63 + " x", {A63, A63, "x"}},
                      WordCase{"control_bytes", "\x03\x1a\x1c ok", {"\x03\x1a\x1c", "ok"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordReaderSmallBuffer, CutsToTheGivenCapacity) {
    // With capacity 3 each piece holds two characters plus the NUL: "abcdefg" gives "ab", "cd",
    // "ef" and then "g", ended by the space.
    EXPECT_EQ(readAll("abcdefg hi", 3), (std::vector<std::string>{"ab", "cd", "ef", "g", "hi"}));
}

}  // namespace
