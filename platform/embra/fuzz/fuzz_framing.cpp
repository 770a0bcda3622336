// Fuzzes the request framing of a connection: however the reads split the bytes (whole, in two
// pieces at a point the input chooses, or byte by byte), the verdict and whether the connection is
// still watched must be the same.
#include "HttpText.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Outcome {
    embra::RequestFraming::Verdict verdict;
    bool watching;
    bool operator!=(const Outcome& o) const {
        return verdict != o.verdict || watching != o.watching;
    }
};

Outcome feedInPieces(const char* data, size_t size, size_t piece) {
    embra::RequestFraming framing;
    auto verdict = embra::RequestFraming::Verdict::Fits;
    for (size_t at = 0; at < size; at += piece)
        verdict = framing.feed(data + at, piece < size - at ? piece : size - at);
    return {verdict, framing.watching()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1)
        return 0;
    const char* data = reinterpret_cast<const char*>(input + 1);
    --size;
    const Outcome whole = feedInPieces(data, size, size + 1);
    if (feedInPieces(data, size, 1) != whole)
        __builtin_trap();
    const size_t split = size == 0 ? 0 : input[0] % size;
    embra::RequestFraming framing;
    framing.feed(data, split);
    const Outcome two{framing.feed(data + split, size - split), framing.watching()};
    if (two != whole)
        __builtin_trap();
    return 0;
}
