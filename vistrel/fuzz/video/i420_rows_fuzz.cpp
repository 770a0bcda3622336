// The fast I420 row kernels against the scalar ones: the first bytes choose the matrix, the
// number of pairs and the offsets of the planes and the output; the rest are the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "video/I420Rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Corvane::i420;
    if (size < 4) {
        return 0;
    }
    static const Matrix MATRICES[] = {RGB_BT601, RGB_BT709, BGR_BT601, BGR_BT709};
    const Matrix& m = MATRICES[data[0] % 4];
    const size_t yOffset = data[1] % 16, chromaOffset = data[1] / 16, outOffset = data[2] % 16;
    data += 3;
    size -= 3;
    // Samples: 2 Y, 1 U and 1 V per pair, taken in that order from the input.
    const size_t pairs = size / 4;
    std::vector<uint8_t> y(2 * pairs + 16), u(pairs + 16), v(pairs + 16);
    for (size_t i = 0; i < pairs; ++i) {
        y[yOffset + 2 * i] = data[4 * i];
        y[yOffset + 2 * i + 1] = data[4 * i + 1];
        u[chromaOffset + i] = data[4 * i + 2];
        v[chromaOffset + i] = data[4 * i + 3];
    }
    constexpr size_t GUARD = 32;
    std::vector<uint8_t> expected(6 * pairs + 2 * GUARD + 16, 0x5A);
    SCALAR_ROWS.pairs(y.data() + yOffset, u.data() + chromaOffset, v.data() + chromaOffset,
                      expected.data() + GUARD + outOffset, pairs, m);
    for (const RowKernels* kernels : {sse2Rows(), avx2Rows(), neonRows()}) {
        if (kernels == nullptr) {
            continue;
        }
        std::vector<uint8_t> out(expected.size(), 0x5A);
        kernels->pairs(y.data() + yOffset, u.data() + chromaOffset, v.data() + chromaOffset,
                       out.data() + GUARD + outOffset, pairs, m);
        if (out != expected) {
            std::abort();  // a fast set differs from the reference, or wrote outside its output
        }
    }
    return 0;
}
