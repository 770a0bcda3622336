/* The conversion table and the conversions between doubles and fixed-point numbers. */
#include "fixmath.h"

#include <math.h>

const double fx_xtod_tab[FX_XTOD_TAB_SIZE] = {
    0x1p-0,  0x1p-1,  0x1p-2,  0x1p-3,  0x1p-4,  0x1p-5,  0x1p-6,  0x1p-7,  0x1p-8,
    0x1p-9,  0x1p-10, 0x1p-11, 0x1p-12, 0x1p-13, 0x1p-14, 0x1p-15, 0x1p-16, 0x1p-17,
    0x1p-18, 0x1p-19, 0x1p-20, 0x1p-21, 0x1p-22, 0x1p-23, 0x1p-24, 0x1p-25, 0x1p-26,
    0x1p-27, 0x1p-28, 0x1p-29, 0x1p-30, 0x1p-31, 0x1p-32};

/* Valid counts are 0..32, exactly the indices of the table. */
static int fx_valid_bits(int frac_bits) {
    return frac_bits >= 0 && frac_bits < FX_XTOD_TAB_SIZE;
}

double fx_xtod(fixed_t x, int frac_bits) {
    if (!fx_valid_bits(frac_bits))
        return NAN;
    return (double)x * fx_xtod_tab[frac_bits];
}

/* 2147483647.0 is exact as a double, so anything at or above it becomes INT32_MAX and the final
   cast only sees values inside the int32 range, truncating toward zero. */
static fixed_t fx_saturate(double scaled) {
    if (isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return (fixed_t)scaled;
}

fixed_t fx_dtox(double d, int frac_bits) {
    if (!fx_valid_bits(frac_bits))
        return 0;
    /* ldexp is exact, so only the final rounding loses precision. */
    return fx_saturate(round(ldexp(d, frac_bits)));
}

/* No rounding is needed since i times 2^n is a whole number; e.g. 40000 at 16 bits is 2621440000,
   above INT32_MAX, so it saturates. */
fixed_t fx_itox(int32_t i, int frac_bits) {
    if (!fx_valid_bits(frac_bits))
        return 0;
    return fx_saturate(ldexp((double)i, frac_bits));
}
