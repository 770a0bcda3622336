// Fuzzes StringUtility::split. Input: the text, then the delimiters, separated by 0x01 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/StringUtility.h"

namespace {

// Aborting makes libFuzzer keep this input as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "split: %s\n", what);
    std::abort();
}

// Plain splitting at one non-empty delimiter, dropping empty pieces.
std::vector<std::string> referenceSplit(const std::string& text, const std::string& delimiter) {
    // A piece between successive matches is kept only when it is non-empty, so "a--b" split at "-"
    // gives "a" and "b". An empty delimiter would leave start where it is forever, so only
    // non-empty ones may be passed.
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto found = text.find(delimiter, start);
        const auto end = found == std::string::npos ? text.size() : found;
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (found == std::string::npos) {
            return pieces;
        }
        start = found + delimiter.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    // Splitting at each 0x01 always yields at least one field, so fields[0] exists. Empty input
    // gives an empty text and no delimiters.
    std::string::size_type start = 0;
    for (;;) {
        const auto found = input.find('\x01', start);
        fields.push_back(
            input.substr(start, found == std::string::npos ? std::string::npos : found - start));
        if (found == std::string::npos) {
            break;
        }
        start = found + 1;
    }
    const std::string text = fields[0];
    const std::vector<std::string> delimiters(fields.begin() + 1, fields.end());

    const auto pieces = Corvane::StringUtility::split(text, delimiters);

    // Pieces are non-empty and appear in the text in order, without overlapping.
    std::string::size_type position = 0;
    // Searching for each piece from the end of the previous one proves that the pieces come in
    // order and do not overlap.
    for (const std::string& piece : pieces) {
        if (piece.empty()) {
            fail("empty piece");
        }
        const auto found = text.find(piece, position);
        if (found == std::string::npos) {
            fail("piece not found in order");
        }
        position = found + piece.size();
    }

    // Empty delimiters count as unusable for the expectations below.
    std::vector<std::string> nonEmpty;
    for (const std::string& delimiter : delimiters) {
        if (!delimiter.empty()) {
            nonEmpty.push_back(delimiter);
        }
    }
    if (nonEmpty.empty()) {
        // With no usable delimiter, an empty text must give no pieces and any other text must come
        // back as exactly itself.
        if (text.empty() ? !pieces.empty() : pieces != std::vector<std::string>{text}) {
            fail("text without usable delimiters must come back whole");
        }
    } else if (nonEmpty.size() == 1 && pieces != referenceSplit(text, nonEmpty[0])) {
        fail("single delimiter differs from the plain split");
    }

    // The appending form adds exactly the same pieces.
    std::vector<std::string> appended{"prefix"};
    Corvane::StringUtility::split(text, delimiters, appended);
    if (appended.size() != pieces.size() + 1 ||
        !std::equal(pieces.begin(), pieces.end(), appended.begin() + 1)) {
        fail("appending form differs");
    }
    return 0;
}
