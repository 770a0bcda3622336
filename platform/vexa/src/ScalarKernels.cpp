// The plain per-pixel versions of the kernels: the reference for the fast sets and their tails.
#include <cstdlib>

#include "VexaKernels.h"

namespace vexa {

// Replaces each pixel in columns x0 up to but not including x1 in place with its table entry. Any
// byte can index the table, so the table must hold 256 entries. An empty column range leaves the
// rows unchanged.
void lutRows(uint8_t* buffer, ptrdiff_t stride, int x0, int x1, int height, const uint8_t* table) {
    for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + y * stride;
        for (int x = x0; x < x1; ++x) {
            row[x] = table[row[x]];
        }
    }
}

// Reads one row above, one row below and one column to each side of every output pixel, so the
// source must hold valid pixels there. For a step from 100 to 110 just right of x, gx is 440 - 400
// = 40, gy is 0 and the output is 20.
void sobelRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int x0,
               int x1, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + (y - 1) * srcStride;
        const uint8_t* centre = src + y * srcStride;
        const uint8_t* below = src + (y + 1) * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            const int gx = (above[x + 1] + 2 * centre[x + 1] + below[x + 1]) -
                           (above[x - 1] + 2 * centre[x - 1] + below[x - 1]);
            const int gy = (below[x - 1] + 2 * below[x] + below[x + 1]) -
                           (above[x - 1] + 2 * above[x] + above[x + 1]);
            // Each gradient is at most 4 * 255 = 1020 in size, so the sum reaches 2040 and its
            // half 1020; hence the clamp to 255.
            const int magnitude = (std::abs(gx) + std::abs(gy)) / 2;
            out[x] = static_cast<uint8_t>(magnitude > 255 ? 255 : magnitude);
        }
    }
}

void sobelByStrips(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int width, int height, int stripWidth, SobelStrip strip, SobelKernel narrower) {
    if (width < stripWidth) {
        narrower(dst, dstStride, src, srcStride, width, height);
        return;
    }
    // A band's strips read its rows plus one above and below; 64 rows of a wide image still
    // stay in the second-level cache while the next strip reads them again.
    constexpr int bandRows = 64;
    for (int y = 0; y < height; y += bandRows) {
        // The last band takes the rows that are left: a height of 130 gives bands of 64, 64 and 2
        // rows.
        const int rows = height - y < bandRows ? height - y : bandRows;
        uint8_t* out = dst + y * dstStride;
        const uint8_t* in = src + y * srcStride;
        for (int x = 0; x < width; x += stripWidth) {
            // The last strip is moved left so that it ends at the right edge. Width 40 with strips
            // of 16 gives lefts 0, 16 and 24, so columns 24 to 31 are computed twice with the same
            // result.
            const int left = x + stripWidth <= width ? x : width - stripWidth;
            strip(out + left, dstStride, in + left, srcStride, rows);
        }
    }
}

void threshLtRows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                  int x0, int x1, int height, int threshold) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            // The comparison is done in int, so any threshold works here: 0 or less gives all 0,
            // and above 255 gives all 1.
            out[x] = in[x] < threshold ? 1 : 0;
        }
    }
}

void binToU8Rows(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride, int x0,
                 int x1, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int x = x0; x < x1; ++x) {
            out[x] = in[x] != 0 ? 255 : 0;
        }
    }
}

namespace {

// Each full-image wrapper runs its row helper over columns 0 to width.
void scalarLut(uint8_t* buffer, ptrdiff_t stride, int width, int height, const uint8_t* table) {
    lutRows(buffer, stride, 0, width, height, table);
}

void scalarSobel(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                 int width, int height) {
    sobelRows(dst, dstStride, src, srcStride, 0, width, height);
}

void scalarThreshLt(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    int width, int height, int threshold) {
    threshLtRows(dst, dstStride, src, srcStride, 0, width, height, threshold);
}

void scalarBinToU8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                   int width, int height) {
    binToU8Rows(dst, dstStride, src, srcStride, 0, width, height);
}

}  // namespace

// The initializer follows the field order of Kernels: the name, then lut, sobel, threshLt and
// binToU8.
const Kernels SCALAR_KERNELS = {"scalar", scalarLut, scalarSobel, scalarThreshLt, scalarBinToU8};

}  // namespace vexa
