// The GPU stand-in's process-wide state: the open context, the heap, every buffer by handle, the
// decompression ports, the scissor, and the test front door's failures and counts.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vg_lite.h"

namespace vglite {

inline constexpr int TILE_SIZE = 16;

enum class BufferKind { plain, frame, compression };

struct Buffer {
    BufferKind kind = BufferKind::plain;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t format = 0;
    uint64_t reserved = 0;  // bytes taken from the heap
    uint64_t touched = 0;   // when it was last cleared, drawn into or reset
    std::unique_ptr<uint8_t[]> bytes;

    // Frame buffers: the attached compression buffer and the clear value of its last reset, and
    // the decompression port bound to the frame (-1 none).
    uint32_t compression = 0;
    uint32_t clearValue = 0;
    int32_t port = -1;

    // Compression buffers: per 16x16 tile the reset generation in which it was drawn into; a
    // tile holds drawn pixels when that is the current generation, so a reset is one increment.
    int32_t tileColumns = 0;
    int32_t tileRows = 0;
    uint32_t generation = 1;
    std::vector<uint32_t> tileDrawn;

    bool tileIsDrawn(size_t tile) const { return tileDrawn[tile] == generation; }
    void markDrawn(size_t tile) { tileDrawn[tile] = generation; }
    void resetTiles() {
        if (++generation == 0) {
            std::fill(tileDrawn.begin(), tileDrawn.end(), 0);
            generation = 1;
        }
    }
};

struct DecompressionPort {
    uint32_t frame = 0;  // 0: free
    uint8_t config = 0;
    uint32_t clearValue = 0;
};

struct InjectedFailure {
    int32_t pass = 0;  // calls that still go through first
    int32_t error = 0;
    int32_t count = 0;
};

struct Gpu {
    std::mutex mutex;
    bool open = false;
    bool initialised = false;
    uint32_t contextId = 0;
    uint32_t lastContextId = 0;
    uint64_t heapOverride = 0;
    uint64_t heapSize = 0;
    uint64_t heapUsed = 0;
    uint32_t lastHandle = 0;
    std::map<uint32_t, Buffer> buffers;
    std::array<DecompressionPort, VG_LITE_DECOMPRESSION_PORTS> ports{};
    bool scissorEnabled = false;
    vg_lite_rectangle_t scissor{0, 0, 0, 0};
    // Keyed by function name; looked up without making a string on every call.
    std::map<std::string, InjectedFailure, std::less<>> failures;
    std::map<std::string, int32_t, std::less<>> calls;
    std::map<int, int> colorIndex;
    uint64_t touches = 0;
    uint32_t lastPathLength = 0;
    int32_t lastPathBox[4] = {0, 0, 0, 0};

    Buffer* find(uint32_t handle) {
        auto it = buffers.find(handle);
        return it == buffers.end() ? nullptr : &it->second;
    }
};

// The one GPU of the process; never destroyed (a library may call in from static destructors).
Gpu& gpu();

// Bytes per row of a format, 0 for an unknown format.
int32_t rowBytes(int32_t format, int32_t width);
// The pixel value that a 32-bit colour or clear word gives in a format.
uint32_t pixelValue(int32_t format, uint32_t color);
// One pixel as the overlay reads it (see vg_lite_sim_read_pixel). Caller holds the lock.
uint32_t visiblePixel(Gpu& gpu, const Buffer& buffer, int32_t x, int32_t y);

}  // namespace vglite
