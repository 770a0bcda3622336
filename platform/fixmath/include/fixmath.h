/* Fixed-point numbers as used by the camera platform (pan/tilt/zoom are 16.16). */
#ifndef FIXMATH_H
#define FIXMATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A signed fixed-point number; the number of fraction bits is given at each use (16 for 16.16). */
typedef int32_t fixed_t;

/* Number of entries of fx_xtod_tab: fraction bit counts 0 to 32. */
#define FX_XTOD_TAB_SIZE 33

/* Entry n is 2^-n as a double: the factor that turns a fixed-point number with n fraction bits
 * into a double (entry 16 is 1/65536 for 16.16 values). Every entry is exact. */
extern const double fx_xtod_tab[FX_XTOD_TAB_SIZE];

/* The fixed-point value x with frac_bits fraction bits as a double (frac_bits 0..32). */
double fx_xtod(fixed_t x, int frac_bits);

/* The double d as a fixed-point value with frac_bits fraction bits (0..32), rounded to nearest
 * (halves away from zero) and saturated to the int32 range; NaN gives 0. */
fixed_t fx_dtox(double d, int frac_bits);

/* Integer to fixed-point with frac_bits fraction bits, saturated to the int32 range. */
fixed_t fx_itox(int32_t i, int frac_bits);

#ifdef __cplusplus
}
#endif

#endif
