// Steady operation of the conversion allocates nothing per frame: global operator new is
// replaced in this executable and counted while frames go through the cycle of the RGB sources
// (remove at next, store and read at getFrame).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "video/QuillonConvertedI420VideoBuffer.h"

namespace {
std::atomic<long> allocations{0};
}

// Not inlined: the compiler would otherwise pair a standard new expression with the free inside
// and warn about a mismatch that does not exist (both sides here are malloc and free).
#define COUNTING_ALLOCATOR __attribute__((noinline))

COUNTING_ALLOCATOR void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
COUNTING_ALLOCATOR void* operator new[](std::size_t size) {
    return operator new(size);
}
COUNTING_ALLOCATOR void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
COUNTING_ALLOCATOR void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
COUNTING_ALLOCATOR void operator delete(void* p) noexcept {
    std::free(p);
}
COUNTING_ALLOCATOR void operator delete[](void* p) noexcept {
    std::free(p);
}
COUNTING_ALLOCATOR void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
COUNTING_ALLOCATOR void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace Corvane;

namespace {

TEST(SteadyConversion, AllocatesNothingPerFrame) {
    const uint32_t w = 320, h = 180;
    std::vector<uint8_t> i420(QuillonConvertedI420VideoBuffer::i420Size(w, h), 128);
    VideoSource::Frame frame{
        i420.data(), VideoSource::I420, w, h, w, static_cast<uint32_t>(i420.size()), {}};
    QuillonConvertedI420VideoBuffer converter;
    converter.init(VideoSource::RgbBt709);
    const Rectangle whole{0, 0, int32_t(w), int32_t(h)};
    const Rectangle part{10, 20, 64, 32};

    auto cycle = [&](int n) {
        converter.remove();
        i420[0] = static_cast<uint8_t>(n);  // a new picture each cycle
        const size_t a = converter.store(frame, whole);
        const size_t b = converter.store(frame, part);
        const size_t again = converter.store(frame, whole);
        EXPECT_EQ(a, again);
        return converter.getFrame(a).data[0] + converter.getFrame(b).data[0];
    };
    cycle(0);  // the first cycle creates the two buffers
    const long before = allocations.load();
    int sum = 0;
    for (int n = 1; n <= 50; ++n) {
        sum += cycle(n);
    }
    EXPECT_EQ(allocations.load() - before, 0) << "allocations in 50 steady cycles";
    EXPECT_GT(sum, 0);

    // The counter itself works: a new rectangle size does allocate.
    converter.remove();
    converter.store(frame, whole);
    converter.store(frame, Rectangle{0, 0, 200, 100});
    converter.store(frame, Rectangle{0, 0, 100, 100});
    EXPECT_GT(allocations.load() - before, 0);
}

}  // namespace
