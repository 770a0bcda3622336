// The public operations: argument and alignment checks, then the kernel set chosen at run time.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "VexaKernels.h"
#include "vexa.h"

namespace vexa {
namespace {

constexpr int ALIGNMENT = 16;
// Buffers from vexa_malloc are aligned for whole AVX2 cache lines, beyond what callers rely on.
constexpr size_t ALLOCATION_ALIGNMENT = 64;

// Counts calls to vexa_initialize not yet matched by vexa_terminate.
std::atomic<int> initializeCount{0};
// Null until the first selection. The release store in selectKernels pairs with the acquire load
// in activeKernels, so the chosen set is seen whole.
std::atomic<const Kernels*> chosenKernels{nullptr};

bool isAligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % ALIGNMENT == 0;
}

// Argument errors are checked before alignment, so a null or too-narrow image reports
// VEXA_E_ARGUMENT even when it is also misaligned. The test stride < width also refuses any
// negative stride.
int checkImage(const void* buffer, int stride, int width, int height) {
    if (buffer == nullptr || width <= 0 || height <= 0 || stride < width) {
        return VEXA_E_ARGUMENT;
    }
    if (!isAligned(buffer) || stride % ALIGNMENT != 0) {
        return VEXA_E_ALIGNMENT;
    }
    return VEXA_OK;
}

// The destination is checked first, so when both images are wrong, the destination's error is the
// one returned.
int checkPair(const void* dst, int dstStride, const void* src, int srcStride, int width,
              int height) {
    const int dstResult = checkImage(dst, dstStride, width, height);
    return dstResult != VEXA_OK ? dstResult : checkImage(src, srcStride, width, height);
}

// The name caps the set. "avx2" falls back to SSE2 and then scalar, and "sse2" or "neon" fall
// straight to scalar. "avx512vbmi", null or any other name takes the first available of AVX-512,
// AVX2, NEON and SSE2.
const Kernels* bestUpTo(const char* name) {
    auto named = [name](const char* candidate) {
        return name != nullptr && std::strcmp(name, candidate) == 0;
    };
    if (named("scalar")) {
        return &SCALAR_KERNELS;
    }
    if (named("sse2") || named("neon")) {
        const Kernels* kernels = named("sse2") ? sse2Kernels() : neonKernels();
        return kernels != nullptr ? kernels : &SCALAR_KERNELS;
    }
    if (named("avx2")) {
        for (const Kernels* kernels : {avx2Kernels(), sse2Kernels()}) {
            if (kernels != nullptr) {
                return kernels;
            }
        }
        return &SCALAR_KERNELS;
    }
    // "avx512vbmi", nothing or an unknown name: the fastest set there is.
    for (const Kernels* kernels : {avx512Kernels(), avx2Kernels(), neonKernels(), sse2Kernels()}) {
        if (kernels != nullptr) {
            return kernels;
        }
    }
    return &SCALAR_KERNELS;
}

}  // namespace

const Kernels& selectKernels(const char* name) {
    const Kernels* kernels = bestUpTo(name != nullptr ? name : std::getenv("VEXA_SIMD"));
    chosenKernels.store(kernels, std::memory_order_release);
    return *kernels;
}

const Kernels& activeKernels() {
    const Kernels* kernels = chosenKernels.load(std::memory_order_acquire);
    // When no set has been chosen yet, one is selected from the environment on first use.
    return kernels != nullptr ? *kernels : selectKernels(nullptr);
}

}  // namespace vexa

using vexa::checkImage;
using vexa::checkPair;

extern "C" {

int vexa_initialize(void) {
    // Chooses the kernel set up front, so later operations need not; this call always succeeds.
    vexa::activeKernels();
    vexa::initializeCount.fetch_add(1);
    return VEXA_OK;
}

int vexa_terminate(void) {
    int count = vexa::initializeCount.load();
    // compare_exchange_weak reloads count when it fails, so the loop retries with the current
    // value. It stops once the count is zero and never goes below.
    while (count > 0 && !vexa::initializeCount.compare_exchange_weak(count, count - 1)) {
    }
    // A terminate without a matching initialize returns VEXA_E_ARGUMENT.
    return count > 0 ? VEXA_OK : VEXA_E_ARGUMENT;
}

int vexa_alignment(void) {
    return vexa::ALIGNMENT;
}

int vexa_align(int value) {
    // Works in long long so adding 15 cannot overflow. Non-negative values round up (17 to 32),
    // negative values round toward zero (-17 to -16, -1 to 0), and INT_MAX rounds past INT_MAX and
    // is refused.
    const long long aligned =
        value >= 0 ? (static_cast<long long>(value) + vexa::ALIGNMENT - 1) / vexa::ALIGNMENT *
                         vexa::ALIGNMENT
                   : -(-static_cast<long long>(value) / vexa::ALIGNMENT * vexa::ALIGNMENT);
    return aligned > INT_MAX ? VEXA_E_ARGUMENT : static_cast<int>(aligned);
}

void* vexa_malloc(size_t size, int flags) {
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
    // up: 15 becomes 64 and 100000 becomes 100032. The SIZE_MAX check keeps that rounding from
    // wrapping.
    if (size == 0 || flags != 0 || size > SIZE_MAX - vexa::ALLOCATION_ALIGNMENT) {
        return nullptr;
    }
    const size_t rounded = (size + vexa::ALLOCATION_ALIGNMENT - 1) / vexa::ALLOCATION_ALIGNMENT *
                           vexa::ALLOCATION_ALIGNMENT;
    return std::aligned_alloc(vexa::ALLOCATION_ALIGNMENT, rounded);
}

void vexa_free(void* buffer) {
    std::free(buffer);
}

int vexa_validate_buffer(const void* buffer, int stride, int width, int height) {
    const int result = checkImage(buffer, stride, width, height);
    // Returns 1 for a usable image, 0 when only the alignment is wrong, and the argument error
    // otherwise.
    if (result == VEXA_E_ALIGNMENT) {
        return 0;
    }
    return result == VEXA_OK ? 1 : result;
}

int vexa_pixop_lut_u8(uint8_t* buffer, int stride, int width, int height, const uint8_t* table) {
    const int result = checkImage(buffer, stride, width, height);
    if (result != VEXA_OK) {
        return result;
    }
    // The image is checked first, so a bad image reports its own error even when the table is also
    // null.
    if (table == nullptr) {
        return VEXA_E_ARGUMENT;
    }
    vexa::activeKernels().lut(buffer, stride, width, height, table);
    return VEXA_OK;
}

int vexa_filter_sobel_3x3_magn_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                                  int width, int height) {
    const int result = checkPair(dst, dstStride, src, srcStride, width, height);
    if (result != VEXA_OK) {
        return result;
    }
    vexa::activeKernels().sobel(dst, dstStride, src, srcStride, width, height);
    return VEXA_OK;
}

int vexa_thresh_lt_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                      int height, int threshold) {
    const int result = checkPair(dst, dstStride, src, srcStride, width, height);
    if (result != VEXA_OK) {
        return result;
    }
    if (threshold <= 0 || threshold > 255) {
        // Nothing or everything lies below: no comparison needed.
        const uint8_t value = threshold > 255 ? 1 : 0;
        for (int y = 0; y < height; ++y) {
            // Sets only width bytes of each row, leaving the stride padding alone. The ptrdiff_t
            // cast keeps y * stride from overflowing int.
            std::memset(dst + static_cast<ptrdiff_t>(y) * dstStride, value, width);
        }
        return VEXA_OK;
    }
    vexa::activeKernels().threshLt(dst, dstStride, src, srcStride, width, height, threshold);
    return VEXA_OK;
}

int vexa_type_bin_to_u8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
                        int height) {
    const int result = checkPair(dst, dstStride, src, srcStride, width, height);
    if (result != VEXA_OK) {
        return result;
    }
    vexa::activeKernels().binToU8(dst, dstStride, src, srcStride, width, height);
    return VEXA_OK;
}

}  // extern "C"
