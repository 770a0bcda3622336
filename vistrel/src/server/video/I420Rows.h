// Rows of I420 to packed RGB or BGR: one kernel set per instruction set behind one table, the
// plain one the reference that every fast set must match byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Corvane {
namespace i420 {

// A conversion in 1/64 fixed point: with Y, U and V the samples,
//   luma = 74 (Y - 16),  R = luma + rv (V - 128),  G = luma - gv (V - 128) - gu (U - 128),
//   B = luma + bu (U - 128),  each output = clamp((value + 32) >> 6, lo, hi).
struct Matrix {
    int16_t bu, rv, gv, gu;
    uint8_t lo, hi;
    bool bgr;  // B, G, R in memory instead of R, G, B
};

// BT.601 keeps the studio range 16..235; BT.709 uses the full range.
inline constexpr Matrix RGB_BT601 = {129, 102, 52, 25, 16, 235, false};
inline constexpr Matrix RGB_BT709 = {134, 114, 34, 12, 0, 255, false};
inline constexpr Matrix BGR_BT601 = {129, 102, 52, 25, 16, 235, true};
inline constexpr Matrix BGR_BT709 = {134, 114, 34, 12, 0, 255, true};

struct RowKernels {
    const char* name;
    // 2 x pairs pixels of one row: pixels 2i and 2i + 1 take chroma u[i], v[i]; writes exactly
    // 6 x pairs bytes at out. No alignment is needed anywhere.
    void (*pairs)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, size_t pairs,
                  const Matrix& m);
};

// The reference arithmetic: one pixel from its luma and its pair's chroma terms.
inline void pixelFromTerms(int y, int cr, int cg, int cb, const Matrix& m, uint8_t* out) {
    const int luma = 74 * y - 1184;
    auto clamp = [&m](int value) {
        const int scaled = (value + 32) >> 6;
        return static_cast<uint8_t>(scaled < m.lo ? m.lo : scaled > m.hi ? m.hi : scaled);
    };
    const uint8_t r = clamp(luma + cr);
    const uint8_t g = clamp(luma - cg);
    const uint8_t b = clamp(luma + cb);
    out[0] = m.bgr ? b : r;
    out[1] = g;
    out[2] = m.bgr ? r : b;
}

// One pixel (also the tails of the fast sets).
inline void pixel(int y, int u, int v, const Matrix& m, uint8_t* out) {
    pixelFromTerms(y, m.rv * (v - 128), m.gv * (v - 128) + m.gu * (u - 128), m.bu * (u - 128), m,
                   out);
}

inline void scalarPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                        size_t pairs, const Matrix& m) {
    for (size_t i = 0; i < pairs; ++i, out += 6) {
        const int cr = m.rv * (v[i] - 128);
        const int cg = m.gv * (v[i] - 128) + m.gu * (u[i] - 128);
        const int cb = m.bu * (u[i] - 128);
        pixelFromTerms(y[2 * i], cr, cg, cb, m, out);
        pixelFromTerms(y[2 * i + 1], cr, cg, cb, m, out + 3);
    }
}

extern const RowKernels SCALAR_ROWS;

// Null where this build or this processor has no such set.
const RowKernels* sse2Rows();
const RowKernels* avx2Rows();
const RowKernels* neonRows();

// The fastest set the processor has, unless the environment variable VISTREL_CONVERT_SIMD names
// another ("scalar", "sse2", "avx2", "neon"; one that is missing gives the scalar set); chosen
// once, on first use.
const RowKernels& activeRows();

// Chooses again from the name given (null: the environment). For tests; not to be used while
// conversions run.
const RowKernels& selectRows(const char* name);

}  // namespace i420
}  // namespace Corvane
