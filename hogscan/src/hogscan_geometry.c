/* Pyramid geometry and buffer sizes. Scales are fixed point, 2048 = 1.0; an octave has up to 5
 * scales, each 2^(1/5) smaller than the one before. */
#include <limits.h>
#include <math.h>

#include "hogscan_internal.h"

#define OD_ONE 2048
/* round(2048 x 2^(-k/5)), k = 0..5, and round(2048 x 2^(k/5)), k = 0..4. */
static const int32_t down_scale[6] = {2048, 1783, 1552, 1351, 1176, 1024};
static const int32_t up_scale[5] = {2048, 2353, 2702, 3104, 3566};
/* Six down-scale entries let od_hogmap_size take scales 0-5; od_imgcoords takes only 0-4. */
#define DOWN_SCALES (int)(sizeof(down_scale) / sizeof(down_scale[0]))
#define UP_SCALES (int)(sizeof(up_scale) / sizeof(up_scale[0]))

/* After this many halvings every int has reached its fixed point (1, 0 or -1... 0). */
#define OD_MAX_HALVINGS 34

static int32_t* set_pair(int32_t out[2], int64_t a, int64_t b) {
    out[0] = a > INT32_MAX ? INT32_MAX : a < INT32_MIN ? INT32_MIN : (int32_t)a;
    out[1] = b > INT32_MAX ? INT32_MAX : b < INT32_MIN ? INT32_MIN : (int32_t)b;
    return out;
}

/* (octave - 1) times x := (x + 1) / 2. */
static int64_t halve(int64_t x, int octave) {
    /* Octaves 0 and 1 halve nothing; octave 3 takes 640 to 320, then 160, and an odd 639 rounds up
       to 320. */
    const int times = octave - 1 < OD_MAX_HALVINGS ? octave - 1 : OD_MAX_HALVINGS;
    for (int i = 0; i < times; ++i) {
        x = (x + 1) / 2;
    }
    return x;
}

OD_EXPORT uint32_t od_hogmap_mask(int octave, int scale) {
    /* In 64 bits so a huge octave cannot overflow; octave 1, scale 2 gives shift 7 (0x01000000),
       and octave 6, scale 2 reaches 32 and gives 0. */
    const int64_t shift = (int64_t)scale + 5 * (int64_t)octave;
    if (shift < 0 || shift >= 32) {
        return 0;
    }
    return 0x80000000u >> shift;
}

OD_EXPORT int32_t* od_octave_size(int32_t out[2], int width, int height, int octave) {
    if (octave < 0) {
        return set_pair(out, 0, 0);
    }
    return set_pair(out, halve(width, octave), halve(height, octave));
}

static int64_t scale_down(int64_t x, int scale) {
    /* Rounds to nearest: 640 at scale 1 gives (640 x 1783 + 1024) / 2048 = 557. */
    return scale > 0 ? (x * down_scale[scale] + OD_ONE / 2) / OD_ONE : x;
}

OD_EXPORT int32_t* od_hogmap_size(int32_t out[2], int width, int height, int octave, int scale) {
    if (octave < 0 || scale < 0 || scale >= DOWN_SCALES) {
        return set_pair(out, 0, 0);
    }
    int64_t w = width, h = height;
    if (octave == 0) {
        w = scale_down(w, scale);
        h = scale_down(h, scale);
        /* 640 x 480 at scale 0 gives 158 x 118; small images give zero or negative sizes, which
           the hogmap buffer size skips. */
        return set_pair(out, (w + 2) / 4 - 2, (h + 2) / 4 - 2);
    }
    w = scale_down(halve(w, octave), scale);
    h = scale_down(halve(h, octave), scale);
    /* 640 wide at octave 2 halves to 320, then (324) / 8 - 2 = 38. */
    return set_pair(out, (w + 4) / 8 - 2, (h + 4) / 8 - 2);
}

/* x := max(0, 2x - 1), (octave - 1) times, held below INT32_MAX. */
static int64_t double_up(int64_t x, int octave) {
    /* Stops once x is not positive or passed INT32_MAX, which set_pair clamps; 40 at octave 3
       becomes 79, then 157. */
    for (int i = 1; i < octave && x > 0 && x <= INT32_MAX; ++i) {
        x = 2 * x - 1;
    }
    /* A negative x, possible only at scale 0, stays negative at octaves 0 and 1 and becomes 0
       later. */
    return x < 0 && octave > 1 ? 0 : x;
}

OD_EXPORT int32_t* od_imgcoords(int32_t out[2], int octave, int scale, int x, int y) {
    if (octave < 0 || scale < 0 || scale >= UP_SCALES) {
        return set_pair(out, 0, 0);
    }
    const int64_t cell = octave == 0 ? 4 : 8;
    int64_t cx = (int64_t)x * cell, cy = (int64_t)y * cell;
    if (scale > 0) {
        /* Truncates, unlike scale_down: cell 10 at octave 0, scale 1 gives 40 x 2353 / 2048 = 45. */
        cx = cx * up_scale[scale] / OD_ONE;
        cy = cy * up_scale[scale] / OD_ONE;
        cx = cx < 0 ? 0 : cx;
        cy = cy < 0 ? 0 : cy;
    }
    return set_pair(out, double_up(cx, octave), double_up(cy, octave));
}

OD_EXPORT int od_calc_scale_steps(int width, int height, int* octaves, int* scales,
                                  int* octave_size, int* scaled_size) {
    /* For 640 x 480 the shorter side halves 480 to 240, 120, 60, 30 and stops because 60 is below
       77: n 5, so 6 octaves are reported. */
    int64_t c = width < height ? width : height;
    int n = 1;
    if (c >= 39) {
        int64_t before;
        do {
            before = c;
            n += 1;
            c = (c + 1) / 2;
        } while (before + 1 > 77 && n <= 5);
    }
    int s = 1;
    int64_t d = c;
    if (c >= 21) {
        for (int k = 1; k < DOWN_SCALES; ++k) {
            const int64_t v = down_scale[k] * c;
            /* At or below 39935 the rounded size would fall under 20, so no scale is added. */
            if (v <= 39935) {
                break;
            }
            s += 1;
            d = (v + OD_ONE / 2) / OD_ONE;
            /* A rounded size of 20 or less ends the search; a 30-pixel octave steps 26, 23, 20,
               giving scales 4 and scaled_size 20. */
            if (v <= 41983 || s > 4) {
                break;
            }
        }
    }
    if (octaves != NULL) {
        *octaves = n + 1;
    }
    if (scales != NULL) {
        *scales = s;
    }
    if (octave_size != NULL) {
        *octave_size = (int)c;
    }
    if (scaled_size != NULL) {
        *scaled_size = (int)d;
    }
    return 1;
}

/* A size in bytes as the int the interface answers, -75 (EOVERFLOW) past INT_MAX. */
static int byte_size(int64_t bytes) {
    return bytes > INT_MAX ? -75 : (int)bytes;
}

static int64_t round_up_128(int64_t bytes) {
    return (bytes + 127) / 128 * 128;
}

OD_EXPORT int od_calc_scaler_buffer_size(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    /* (w x h + 2) / 3 rounds a third up before 128-byte padding; 640 x 480 gives 102400. */
    return byte_size(round_up_128(((int64_t)width * height + 2) / 3));
}

OD_EXPORT int od_calc_hogmap_buffer_size(int width, int height, uint32_t mask, int octaves,
                                         int last_octave_scales) {
    /* At most octaves 0-5 are summed, and only octave octaves - 1 uses last_octave_scales. */
    const int last = octaves - 1 < 5 ? octaves - 1 : 5;
    int64_t bytes = 0;
    for (int octave = 0; octave <= last; ++octave) {
        const int scales = octave == octaves - 1 ? last_octave_scales : 5;
        for (int scale = 0; scale < scales && scale < 5; ++scale) {
            if ((mask & od_hogmap_mask(octave, scale)) == 0) {
                continue;
            }
            int32_t size[2];
            od_hogmap_size(size, width, height, octave, scale);
            if (size[0] > 0 && size[1] > 0) {
                /* Octave 0, scale 0 of 640 x 480 adds 158 x 118 x 24 = 447456 bytes. */
                bytes += (int64_t)size[0] * size[1] * 24;
            }
        }
    }
    return byte_size(bytes);
}

/* Cells of one level and its four smaller scales: S(a, b, d) with d the cell size. */
static double level_cells(double a, double b, double d) {
    /* Sides are rounded after scaling and again after dividing by the cell size, halves away from
       zero. */
    double cells = round(a / d) * round(b / d);
    for (int k = 1; k <= 4; ++k) {
        const double factor = pow(2.0, k / 5.0);
        cells += round(round(a / factor) / d) * round(round(b / factor) / d);
    }
    return cells;
}

OD_EXPORT int od_calc_scoremap_buffer_size(int width, int height, int octaves) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    /* Level i then uses 8-pixel cells on sides halved i times, level 0 being full size; octaves of
       0 or less adds nothing. */
    double cells = level_cells(width, height, 4);
    /* Past 32 halvings every level rounds to 0 cells. */
    const int levels = octaves < OD_MAX_HALVINGS ? octaves : OD_MAX_HALVINGS;
    for (int i = 0; i < levels; ++i) {
        const double factor = ldexp(1.0, i);
        cells += level_cells(round(width / factor), round(height / factor), 8);
    }
    /* Checked in double before the cast; padding can still pass INT_MAX, which byte_size answers
       with -75. */
    if (cells > INT_MAX) {
        return -75;
    }
    return byte_size(round_up_128((int64_t)cells));
}
