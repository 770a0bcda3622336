/* The camera's raster library: aligned 8-bit image buffers and the few pixel operations the
 * tampering detector needs (table lookup, Sobel magnitude, threshold, binary expansion). */
#ifndef VEXA_H
#define VEXA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results: 0 or positive on success, negative on failure. */
enum {
    VEXA_OK = 0,
    VEXA_E_ARGUMENT = -1,  /* null pointer, non-positive size, stride shorter than the width */
    VEXA_E_ALIGNMENT = -2, /* a buffer address or a stride is not a multiple of vexa_alignment() */
    VEXA_E_NOMEM = -3
};

/* Reference-counted: every vexa_initialize is paired with one vexa_terminate. The operations
 * themselves need no initialisation; the count only tells whether the library is in use. */
int vexa_initialize(void);
int vexa_terminate(void);

/* The alignment unit in bytes for buffer addresses and strides: 16 on every target. */
int vexa_alignment(void);

/* value rounded up to a multiple of vexa_alignment() (negative values round toward zero);
 * VEXA_E_ARGUMENT when the result does not fit in an int. */
int vexa_align(int value);

/* size bytes aligned to (at least) vexa_alignment(); null for size 0 or when memory is short.
 * flags is reserved and must be 0. Free with vexa_free. */
void* vexa_malloc(size_t size, int flags);
void vexa_free(void* buffer);

/* Whether an image can be handed to the operations as it is:
 *   1  address and stride are multiples of the alignment and stride >= width;
 *   0  the address or the stride is misaligned;
 *   VEXA_E_ARGUMENT  null buffer, non-positive width, height or stride, or stride < width. */
int vexa_validate_buffer(const void* buffer, int stride, int width, int height);

/* Every operation below works on width x height pixels, rows stride bytes apart. Buffers and
 * strides must be aligned (VEXA_E_ALIGNMENT otherwise), width and height positive and strides at
 * least the width (VEXA_E_ARGUMENT otherwise). Only the width x height area is written. */

/* In place: pixel = table[pixel]. table has 256 entries. */
int vexa_pixop_lut_u8(uint8_t* buffer, int stride, int width, int height, const uint8_t* table);

/* 3x3 Sobel gradient magnitude:
 *   gx = (s[-1][+1] + 2 s[0][+1] + s[+1][+1]) - (s[-1][-1] + 2 s[0][-1] + s[+1][-1])
 *   gy = (s[+1][-1] + 2 s[+1][0] + s[+1][+1]) - (s[-1][-1] + 2 s[-1][0] + s[-1][+1])
 *   dst = min(255, (|gx| + |gy|) / 2)          (s[row][column], integer division truncating)
 * The halving decides what a threshold on the result means: a uniform area gives 0, a clean
 * step of 10 grey levels gives 20 (4 x 10 / 2) and a ramp of s levels a pixel gives 4 s. The
 * tampering detector's default edge threshold of 10 (sensitivity 50) therefore counts a pixel
 * as flat only where the image changes by less than about 2.5 levels a pixel: covers, fog and
 * strong defocus, not the texture of a normal scene. The source is read one pixel around the area:
 * rows -1 .. height and columns -1 .. width relative to src, which the caller must own. dst
 * must not overlap what is read (no in-place filtering). */
int vexa_filter_sobel_3x3_magn_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                                  int width, int height);

/* Binary image, one byte a pixel: dst = 1 where src < threshold, else 0. Any int threshold is
 * accepted (<= 0: all 0, > 255: all 1). */
int vexa_thresh_lt_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                      int height, int threshold);

/* Binary (one byte a pixel, non-zero = 1) to 8 bits: 1 -> 255, 0 -> 0. */
int vexa_type_bin_to_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                        int height);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_H */
