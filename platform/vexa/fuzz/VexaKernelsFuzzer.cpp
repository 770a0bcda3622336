// Every fast kernel set against the scalar one on fuzzed shapes, offsets, thresholds, tables and
// pixels; any difference (guard bytes around the area included) aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VexaKernels.h"
#include "vexa.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t next() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

struct Allocation {
    explicit Allocation(size_t bytes) : p(static_cast<uint8_t*>(vexa_malloc(bytes, 0))) {}
    ~Allocation() { vexa_free(p); }
    uint8_t* p;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int width = 1 + ((in.next() << 8 | in.next()) % 700);
    // Up to 140 rows: the Sobel works in bands of 64.
    const int height = 1 + in.next() % 140;
    const int stride = (width + 2 + 15) / 16 * 16 + 16 * (in.next() % 3);
    const int offset = 16 * (in.next() % 4);
    const int operation = in.next() % 4;
    const int threshold = 1 + in.next() % 255;
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<uint8_t>(i * 31 + threshold);
    }
    // Room for a guard row above and below and the one-pixel border the Sobel reads.
    const size_t bytes = static_cast<size_t>(height + 2) * stride + offset + 64;
    Allocation source(bytes), expected(bytes), actual(bytes);
    if (source.p == nullptr || expected.p == nullptr || actual.p == nullptr) {
        return 0;
    }
    for (size_t i = 0; i < bytes; ++i) {
        source.p[i] = in.size > 0 ? in.data[i % in.size] : static_cast<uint8_t>(i * 13);
    }
    const ptrdiff_t first = offset + stride + 16;  // the first pixel, a border before it
    for (const vexa::Kernels* fast :
         {vexa::sse2Kernels(), vexa::avx2Kernels(), vexa::avx512Kernels(), vexa::neonKernels()}) {
        if (fast == nullptr) {
            continue;
        }
        std::memcpy(expected.p, source.p, bytes);
        std::memcpy(actual.p, source.p, bytes);
        for (const vexa::Kernels* k : {&vexa::SCALAR_KERNELS, fast}) {
            uint8_t* out = (k == fast ? actual.p : expected.p) + first;
            const uint8_t* src = source.p + first;
            switch (operation) {
                case 0:
                    k->lut(out, stride, width, height, table);
                    break;
                case 1:
                    k->sobel(out, stride, src, stride, width, height);
                    break;
                case 2:
                    k->threshLt(out, stride, src, stride, width, height, threshold);
                    break;
                default:
                    k->binToU8(out, stride, src, stride, width, height);
                    break;
            }
        }
        if (std::memcmp(expected.p, actual.p, bytes) != 0) {
            std::abort();
        }
    }
    return 0;
}
