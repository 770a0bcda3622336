// The choice of the row kernel set, once per process.
#include "video/I420Rows.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace Corvane {
namespace i420 {

// The plain reference set, and also the fallback whenever a requested set is missing.
const RowKernels SCALAR_ROWS = {"scalar", scalarPairs};

namespace {

// Null until the first selection. Release on store and acquire on load make the chosen set fully
// visible to readers.
std::atomic<const RowKernels*> chosen{nullptr};

const RowKernels* orScalar(const RowKernels* kernels) {
    return kernels != nullptr ? kernels : &SCALAR_ROWS;
}

const RowKernels* byName(const char* name) {
    auto named = [name](const char* candidate) {
        return name != nullptr && std::strcmp(name, candidate) == 0;
    };
    if (named("scalar")) {
        return &SCALAR_ROWS;
    }
    if (named("sse2")) {
        return orScalar(sse2Rows());
    }
    if (named("avx2")) {
        return orScalar(avx2Rows());
    }
    if (named("neon")) {
        return orScalar(neonRows());
    }
    // With no name or an unknown one, the first set present is taken, in the order avx2, neon,
    // sse2.
    for (const RowKernels* kernels : {avx2Rows(), neonRows(), sse2Rows()}) {
        if (kernels != nullptr) {
            return kernels;
        }
    }
    return &SCALAR_ROWS;
}

}  // namespace

const RowKernels& selectRows(const char* name) {
    const RowKernels* kernels =
        byName(name != nullptr ? name : std::getenv("VISTREL_CONVERT_SIMD"));
    chosen.store(kernels, std::memory_order_release);
    return *kernels;
}

const RowKernels& activeRows() {
    const RowKernels* kernels = chosen.load(std::memory_order_acquire);
    // The first call with nothing chosen yet makes the choice from the environment.
    return kernels != nullptr ? *kernels : selectRows(nullptr);
}

}  // namespace i420
}  // namespace Corvane
