// The vg_lite_* and vg_lite_ovlgen_* calls on the software renderer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Gpu.h"
#include "Raster.h"
#include "vg_lite.h"

namespace vglite {

namespace {

constexpr uint64_t DEFAULT_HEAP_SIZE = 256ull << 20;
constexpr int32_t MAX_DIMENSION = 1 << 15;
constexpr const char* DEVICETREE_HEAP_PATH =
    "/sys/firmware/devicetree/base/hbic@0/ovlgen@0/gpu_heap_size";

// Holds the GPU's lock for one call, counts it and takes an injected failure.
class Call {
public:
    // The lock is taken in the initialiser list, so the call counting and failure injection below,
    // and everything the caller does through this object, run under the GPU mutex until the object
    // goes out of scope.
    explicit Call(const char* function) : gpu_(vglite::gpu()), lock_(gpu_.mutex) {
        const std::string_view name(function);
        auto count = gpu_.calls.find(name);
        if (count == gpu_.calls.end()) {
            // The map is searched with a string_view so a name is only copied into the map on its
            // first call.
            count = gpu_.calls.emplace(function, 0).first;
        }
        ++count->second;
        if (gpu_.failures.empty()) {
            return;
        }
        // A failure entry first lets its pass calls through, then fails its next count calls with
        // its error, and is erased once count runs out.
        auto it = gpu_.failures.find(name);
        if (it != gpu_.failures.end() && it->second.pass > 0) {
            --it->second.pass;
        } else if (it != gpu_.failures.end() && it->second.count > 0) {
            injected_ = static_cast<vg_lite_error_t>(it->second.error);
            if (--it->second.count == 0) {
                gpu_.failures.erase(it);
            }
        }
    }
    // The injected error, else the context's state: open, the caller's, initialised.
    vg_lite_error_t check(const vg_lite_context_t* context, bool needInit = true) const {
        // An injected error wins over every real check, so a test can make even a call on a closed
        // context report the injected code.
        if (injected_ != VG_LITE_OK) {
            return injected_;
        }
        if (context == nullptr) {
            return VG_LITE_BAD_ARGUMENT;
        }
        // A context whose id is not the current one belongs to an earlier open and is treated as
        // not open, even while the GPU is open again.
        if (!gpu_.open || context->id != gpu_.contextId) {
            return VG_LITE_NOT_OPEN;
        }
        if (needInit && !gpu_.initialised) {
            return VG_LITE_NOT_INITIALISED;
        }
        return VG_LITE_OK;
    }
    vg_lite_error_t injected() const { return injected_; }
    Gpu* operator->() { return &gpu_; }
    Gpu& gpu() { return gpu_; }

private:
    Gpu& gpu_;
    std::lock_guard<std::mutex> lock_;
    // VG_LITE_OK here means no failure was injected for this call.
    vg_lite_error_t injected_ = VG_LITE_OK;
};

// Devicetree cells are big-endian, so the four bytes are assembled most significant first.
uint64_t heapFromDevicetree() {
    const int fd = ::open(DEVICETREE_HEAP_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return DEFAULT_HEAP_SIZE;
    }
    uint8_t cell[4] = {};
    const ssize_t got = ::read(fd, cell, sizeof cell);
    ::close(fd);
    const uint64_t size = (uint64_t{cell[0]} << 24) | (uint64_t{cell[1]} << 16) |
                          (uint64_t{cell[2]} << 8) | uint64_t{cell[3]};
    // A missing file, a short read or a zero size all fall back to the 256 MiB default.
    return got == 4 && size > 0 ? size : DEFAULT_HEAP_SIZE;
}

bool knownFormat(int32_t format) {
    return format == VG_LITE_RGBA8888 || format == VG_LITE_A4 || format == VG_LITE_A8;
}

// The allocated buffer behind the caller's record, or null.
Buffer* resolve(Gpu& gpu, const vg_lite_buffer_t* buffer, BufferKind kind) {
    if (buffer == nullptr || buffer->handle == 0) {
        return nullptr;
    }
    Buffer* found = gpu.find(buffer->handle);
    // A live handle of the wrong kind is treated like a freed one, so for example a plain buffer
    // passed as a frame resolves to null.
    return found != nullptr && found->kind == kind ? found : nullptr;
}

void describe(uint32_t handle, const Buffer& buffer, vg_lite_buffer_t* out) {
    out->width = buffer.width;
    out->height = buffer.height;
    out->stride = buffer.stride;
    out->format = buffer.format;
    out->handle = handle;
    // The caller's record points straight into the stored buffer's memory, which stays valid until
    // the buffer is freed.
    out->memory = buffer.bytes.get();
}

vg_lite_error_t allocate(Gpu& gpu, BufferKind kind, int32_t width, int32_t height, int32_t format,
                         uint64_t bytes, vg_lite_buffer_t* out, Buffer** made = nullptr) {
    // The heap check comes before any memory is taken, so a refused allocation leaves the heap
    // count and the handles unchanged.
    if (gpu.heapUsed + bytes > gpu.heapSize) {
        return VG_LITE_HEAP_EXHAUSTED;
    }
    Buffer buffer;
    buffer.kind = kind;
    buffer.width = width;
    buffer.height = height;
    buffer.format = format;
    buffer.stride = rowBytes(format, width);
    buffer.reserved = bytes;
    buffer.bytes.reset(new uint8_t[bytes]());
    // Handles skip zero, which the records use for no buffer, and any handle still in use, so the
    // counter may wrap without reusing a live buffer.
    do {
        ++gpu.lastHandle;
    } while (gpu.lastHandle == 0 || gpu.buffers.count(gpu.lastHandle) != 0);
    const uint32_t handle = gpu.lastHandle;
    gpu.heapUsed += bytes;
    Buffer& stored = gpu.buffers.emplace(handle, std::move(buffer)).first->second;
    describe(handle, stored, out);
    if (made != nullptr) {
        *made = &stored;
    }
    return VG_LITE_OK;
}

bool validSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= MAX_DIMENSION && height <= MAX_DIMENSION;
}

// What every allocation checks: a record to fill, a size the GPU takes, a format it has.
vg_lite_error_t checkNewBuffer(const vg_lite_buffer_t* buffer, int32_t width, int32_t height,
                               int32_t format) {
    if (buffer == nullptr || !validSize(width, height)) {
        return VG_LITE_BAD_ARGUMENT;
    }
    return knownFormat(format) ? VG_LITE_OK : VG_LITE_UNKNOWN_FORMAT;
}

// Writes pixels [x0, x1) of row y; the caller keeps the range inside the row.
void writeRaw(Buffer& buffer, int64_t y, int64_t x0, int64_t x1, uint32_t value) {
    uint8_t* row = buffer.bytes.get() + y * buffer.stride;
    switch (buffer.format) {
        case VG_LITE_RGBA8888: {
            for (int64_t x = x0; x < x1; ++x) {
                std::memcpy(row + 4 * x, &value, 4);
            }
            break;
        }
        case VG_LITE_A8:
            std::memset(row + x0, static_cast<int>(value), static_cast<size_t>(x1 - x0));
            break;
        // A 4-bit pixel at even x is the low nibble of byte x / 2 and an odd one the high nibble,
        // matching readRaw.
        case VG_LITE_A4: {
            const uint8_t nibble = value & 0x0F;
            int64_t x = x0;
            // A leading odd pixel shares its byte with the pixel to its left, so only the high
            // nibble is replaced.
            if (x < x1 && (x & 1)) {
                row[x / 2] = static_cast<uint8_t>((row[x / 2] & 0x0F) | (nibble << 4));
                ++x;
            }
            // Rounds the remaining count down to whole pairs; for x0 = 2, x1 = 5 this gives
            // pairsEnd = 4, one full byte is set and pixel 4 goes into the low nibble of byte 2.
            const int64_t pairsEnd = x + ((x1 - x) & ~int64_t{1});
            std::memset(row + x / 2, nibble | (nibble << 4), static_cast<size_t>(pairsEnd - x) / 2);
            if (pairsEnd < x1) {
                row[pairsEnd / 2] = static_cast<uint8_t>((row[pairsEnd / 2] & 0xF0) | nibble);
            }
            break;
        }
    }
}

// Fills the rectangle [x0, x1) x [y0, y1); whole bytes of 4-bit pixels go row by row at once.
void fillRows(Buffer& buffer, int64_t y0, int64_t y1, int64_t x0, int64_t x1, uint32_t value) {
    // The fast path needs whole bytes: an even start, and an even end or the row's end, where the
    // high nibble of the last byte holds no pixel.
    if (buffer.format == VG_LITE_A4 && (x0 & 1) == 0 && ((x1 & 1) == 0 || x1 == buffer.width)) {
        const uint8_t pair = static_cast<uint8_t>((value & 0x0F) | (value & 0x0F) << 4);
        // Rounds up so an odd run to the row's end covers its last byte; width 5 with x0 = 0 gives
        // 3 bytes.
        const size_t bytes = static_cast<size_t>((x1 - x0 + 1) / 2);
        for (int64_t y = y0; y < y1; ++y) {
            std::memset(buffer.bytes.get() + y * buffer.stride + x0 / 2, pair, bytes);
        }
        return;
    }
    for (int64_t y = y0; y < y1; ++y) {
        writeRaw(buffer, y, x0, x1, value);
    }
}

uint32_t readRaw(const Buffer& buffer, int32_t x, int32_t y) {
    const uint8_t* row = buffer.bytes.get() + static_cast<int64_t>(y) * buffer.stride;
    switch (buffer.format) {
        case VG_LITE_RGBA8888: {
            uint32_t value;
            std::memcpy(&value, row + 4 * static_cast<int64_t>(x), 4);
            return value;
        }
        case VG_LITE_A8:
            return row[x];
        default:
            // Any format other than the two above is read as 4-bit.
            return (x & 1) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    }
}

// The compression buffer whose tiles stand for the frame's content, or null.
Buffer* tilesOf(Gpu& gpu, const Buffer& frame) {
    if (frame.kind != BufferKind::frame || frame.compression == 0) {
        return nullptr;
    }
    Buffer* compression = gpu.find(frame.compression);
    return compression != nullptr && compression->kind == BufferKind::compression ? compression
                                                                                  : nullptr;
}

// Writes a span; with compression, tiles that were untouched since the last reset are first
// filled with the clear value, so that the cost of a frame follows what is drawn into it.
void writeSpan(Gpu& gpu, Buffer& buffer, int64_t y, int64_t x0, int64_t x1, uint32_t value) {
    if (Buffer* tiles = tilesOf(gpu, buffer)) {
        const int64_t tileY = y / TILE_SIZE;
        // Visits each tile column the span touches; the loop bound assumes x1 > x0.
        for (int64_t tileX = x0 / TILE_SIZE; tileX <= (x1 - 1) / TILE_SIZE; ++tileX) {
            const size_t tile = static_cast<size_t>(tileY * tiles->tileColumns + tileX);
            // Only the first write into a tile since the last resetTiles fills it, so later spans
            // in the same tile cost nothing extra.
            if (!tiles->tileIsDrawn(tile)) {
                tiles->markDrawn(tile);
                const uint32_t clear = pixelValue(buffer.format, buffer.clearValue);
                // The fill is clipped to the frame, so the right and bottom edge tiles cover only
                // the pixels that exist.
                const int64_t right = std::min<int64_t>(buffer.width, (tileX + 1) * TILE_SIZE);
                const int64_t bottom = std::min<int64_t>(buffer.height, (tileY + 1) * TILE_SIZE);
                fillRows(buffer, tileY * TILE_SIZE, bottom, tileX * TILE_SIZE, right, clear);
            }
        }
    }
    // The span itself is written after the tile fill, so it is not overwritten by the clear value.
    writeRaw(buffer, y, x0, x1, value);
}

// Whether [data, data + length) starts inside a buffer's memory and runs past its end.
bool runsOutOfItsBuffer(Gpu& gpu, const uint8_t* data, uint64_t length) {
    // Only the first buffer that contains data is checked; a pointer outside every buffer is not
    // refused here.
    for (auto& [handle, buffer] : gpu.buffers) {
        const uint8_t* begin = buffer.bytes.get();
        if (data >= begin && data < begin + buffer.reserved) {
            // The room is what is left of that buffer's reserved bytes from data on.
            return length > static_cast<uint64_t>(begin + buffer.reserved - data);
        }
    }
    return false;
}

uint8_t compressionConfig(const Buffer& frame) {
    // Only the low four bits of the format go in, so cfg_decompr can tell when a frame changed
    // format after update.
    return static_cast<uint8_t>(0x40 | (frame.format & 0x0F));
}

// Sets matrix to matrix times right; with points as column vectors, right acts on a point before
// the existing transform.
vg_lite_error_t multiply(const char* function, vg_lite_context_t* context, vg_lite_matrix_t* matrix,
                         const vg_lite_matrix_t& right) {
    Call call(function);
    // Only injection and null pointers are checked, so matrix helpers work on a context that is
    // not open.
    if (call.injected() != VG_LITE_OK) {
        return call.injected();
    }
    if (context == nullptr || matrix == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    // The product is built in a temporary so the rows of matrix read later are not yet
    // overwritten.
    vg_lite_matrix_t product{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            for (int k = 0; k < 3; ++k) {
                product.m[row][column] += matrix->m[row][k] * right.m[k][column];
            }
        }
    }
    *matrix = product;
    return VG_LITE_OK;
}

void unbindPort(Gpu& gpu, Buffer& frame) {
    // The slot is cleared only if it still holds a frame; the frame's own port field is reset in
    // every case.
    if (frame.port >= 0 && gpu.ports[frame.port].frame != 0) {
        gpu.ports[frame.port] = DecompressionPort{};
    }
    frame.port = -1;
}

}  // namespace

Gpu& gpu() {
    // The instance is never destroyed, so calls made during static destruction still find it.
    static Gpu* const instance = new Gpu();
    return *instance;
}

int32_t rowBytes(int32_t format, int32_t width) {
    switch (format) {
        case VG_LITE_RGBA8888:
            return width * 4;
        case VG_LITE_A8:
            return width;
        case VG_LITE_A4:
            // Rounds up, so width 5 needs 3 bytes.
            return (width + 1) / 2;
        default:
            // Unknown formats get zero bytes; the allocating calls reject them before this.
            return 0;
    }
}

uint32_t pixelValue(int32_t format, uint32_t color) {
    switch (format) {
        case VG_LITE_RGBA8888:
            return color;
        case VG_LITE_A8:
            // The top 8 bits of the colour; 0xFF112233 gives 0xFF for A8 and 0xF for A4.
            return color >> 24;
        default:
            return color >> 28;
    }
}

// The pixel as a reader of the frame sees it, which differs from memory for tiles not yet drawn.
uint32_t visiblePixel(Gpu& gpu, const Buffer& buffer, int32_t x, int32_t y) {
    if (Buffer* tiles = tilesOf(gpu, buffer)) {
        const int32_t tile = (y / TILE_SIZE) * tiles->tileColumns + x / TILE_SIZE;
        // An untouched tile is produced by the decompressor; without one the overlay would read
        // the memory as it is.
        if (!tiles->tileIsDrawn(static_cast<size_t>(tile)) && buffer.port >= 0) {
            return pixelValue(buffer.format, gpu.ports[buffer.port].clearValue);
        }
    }
    return readRaw(buffer, x, y);
}

}  // namespace vglite

using vglite::Buffer;
using vglite::BufferKind;
using vglite::Call;
using vglite::Gpu;
using vglite::TILE_SIZE;

extern "C" {

vg_lite_error_t vg_lite_open(vg_lite_context_t* context) {
    Call call("vg_lite_open");
    if (call.injected() != VG_LITE_OK) {
        return call.injected();
    }
    if (context == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    // A second open hands back the current id so the caller can still use the open context, but
    // reports it.
    if (call->open) {
        context->id = call->contextId;
        return VG_LITE_ALREADY_OPEN;
    }
    call->open = true;
    call->initialised = false;
    // Every open issues a new id, so contexts from before a close fail check with
    // VG_LITE_NOT_OPEN.
    call->contextId = ++call->lastContextId;
    // The heap size is fixed at open; an override, when set, takes the place of the devicetree
    // value.
    call->heapSize = call->heapOverride != 0 ? call->heapOverride : vglite::heapFromDevicetree();
    context->id = call->contextId;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_init(vg_lite_context_t* context, int32_t tess_width, int32_t tess_height) {
    Call call("vg_lite_init");
    // Init only needs an open context, not an initialised one.
    if (vg_lite_error_t error = call.check(context, false)) {
        return error;
    }
    if (call->initialised) {
        return VG_LITE_ALREADY_OPEN;
    }
    // The tessellation size is only checked for being positive; nothing else uses it.
    if (tess_width <= 0 || tess_height <= 0) {
        return VG_LITE_BAD_ARGUMENT;
    }
    call->initialised = true;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_reinit(vg_lite_context_t* context, int32_t tess_width,
                               int32_t tess_height) {
    Call call("vg_lite_reinit");
    // Unlike init, reinit also succeeds when already initialised, and turns the scissor off.
    if (vg_lite_error_t error = call.check(context, false)) {
        return error;
    }
    if (tess_width <= 0 || tess_height <= 0) {
        return VG_LITE_BAD_ARGUMENT;
    }
    call->initialised = true;
    call->scissorEnabled = false;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_close(vg_lite_context_t* context) {
    Call call("vg_lite_close");
    if (vg_lite_error_t error = call.check(context, false)) {
        return error;
    }
    // Closing keeps every allocated buffer and the heap count; only the open, initialised and
    // scissor flags change.
    call->open = false;
    call->initialised = false;
    call->scissorEnabled = false;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_reset(vg_lite_context_t* context) {
    Call call("vg_lite_reset");
    // Only reports the context's state; nothing is reset.
    return call.check(context, false);
}

vg_lite_error_t vg_lite_allocate(vg_lite_context_t* context, vg_lite_buffer_t* buffer) {
    Call call("vg_lite_allocate");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    // The fields are read only when the record exists, so a null record reaches checkNewBuffer and
    // yields VG_LITE_BAD_ARGUMENT.
    if (vg_lite_error_t error = vglite::checkNewBuffer(
            buffer, buffer != nullptr ? buffer->width : 0, buffer != nullptr ? buffer->height : 0,
            buffer != nullptr ? buffer->format : 0)) {
        return error;
    }
    // The size is computed in 64 bits; A4 at width 5 and height 3 needs 3 × 3 = 9 bytes.
    const uint64_t bytes = static_cast<uint64_t>(vglite::rowBytes(buffer->format, buffer->width)) *
                           static_cast<uint64_t>(buffer->height);
    return vglite::allocate(call.gpu(), BufferKind::plain, buffer->width, buffer->height,
                            buffer->format, bytes, buffer);
}

vg_lite_error_t vg_lite_free(vg_lite_context_t* context, vg_lite_buffer_t* buffer) {
    Call call("vg_lite_free");
    // Freeing only needs an open context, so buffers can be freed after a failed init.
    if (vg_lite_error_t error = call.check(context, false)) {
        return error;
    }
    if (buffer == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    Buffer* found = buffer->handle != 0 ? call->find(buffer->handle) : nullptr;
    // A zero or unknown handle reports VG_LITE_DOUBLE_FREE, which is what a second free of the
    // same record gives since the handle is zeroed below.
    if (found == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    // The port is released before the buffer is erased, so no decompression slot keeps this
    // handle.
    vglite::unbindPort(call.gpu(), *found);
    call->heapUsed -= found->reserved;
    call->buffers.erase(buffer->handle);
    buffer->handle = 0;
    buffer->memory = nullptr;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_clear(vg_lite_context_t* context, vg_lite_buffer_t* target,
                              const vg_lite_rectangle_t* rectangle, uint32_t color) {
    Call call("vg_lite_clear");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    Buffer* buffer = target != nullptr ? call->find(target->handle) : nullptr;
    if (buffer == nullptr || buffer->kind == BufferKind::compression) {
        // A null record is a bad argument, while a freed handle or a compression buffer reports
        // VG_LITE_DOUBLE_FREE.
        return target == nullptr ? VG_LITE_BAD_ARGUMENT : VG_LITE_DOUBLE_FREE;
    }
    vg_lite_rectangle_t area{0, 0, buffer->width, buffer->height};
    if (rectangle != nullptr) {
        area = *rectangle;
        if (area.width <= 0 || area.height <= 0) {
            return VG_LITE_BAD_ARGUMENT;
        }
        // Written as a subtraction so x plus width cannot overflow; width 100, x 90 and width 20
        // gives 20 > 10 and VG_LITE_OUT_OF_BUFFER.
        if (area.x < 0 || area.y < 0 || area.width > buffer->width - area.x ||
            area.height > buffer->height - area.y) {
            return VG_LITE_OUT_OF_BUFFER;
        }
    }
    // touched takes the next value of a shared counter, so a larger stamp marks the more recently
    // written buffer.
    buffer->touched = ++call->touches;
    const uint32_t value = vglite::pixelValue(buffer->format, color);
    // The clear ignores the scissor and goes through writeSpan, so it also fills untouched tiles
    // of a compressed frame.
    for (int64_t y = area.y; y < int64_t{area.y} + area.height; ++y) {
        vglite::writeSpan(call.gpu(), *buffer, y, area.x, int64_t{area.x} + area.width, value);
    }
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_draw(vg_lite_context_t* context, vg_lite_buffer_t* target,
                             vg_lite_path_t* path, int32_t fill_rule,
                             const vg_lite_matrix_t* matrix, int32_t blend, uint32_t color) {
    Call call("vg_lite_draw");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    // Only BLEND_NONE and the two fill rules are accepted.
    if (target == nullptr || path == nullptr || matrix == nullptr || path->path == nullptr ||
        blend != VG_LITE_BLEND_NONE ||
        (fill_rule != VG_LITE_FILL_EVEN_ODD && fill_rule != VG_LITE_FILL_NON_ZERO)) {
        return VG_LITE_BAD_ARGUMENT;
    }
    Buffer* buffer = call->find(target->handle);
    if (buffer == nullptr || buffer->kind == BufferKind::compression) {
        return VG_LITE_DOUBLE_FREE;
    }
    const auto* data = static_cast<const uint8_t*>(path->path);
    // Path data that lies inside an allocated buffer must end inside it as well.
    if (vglite::runsOutOfItsBuffer(call.gpu(), data, path->path_length)) {
        return VG_LITE_OUT_OF_BUFFER;
    }
    std::vector<vglite::Edge> edges;
    if (vg_lite_error_t error =
            vglite::pathEdges(data, path->path_length, path->format, *matrix, edges)) {
        return error;
    }
    // Pixels are drawn only where the buffer, the scissor when enabled, and the transformed
    // bounding box all overlap.
    vglite::Clip clip{0, 0, buffer->width, buffer->height};
    if (call->scissorEnabled) {
        const vg_lite_rectangle_t& s = call->scissor;
        clip = clip.intersect({s.x, s.y, int64_t{s.x} + s.width, int64_t{s.y} + s.height});
    }
    clip = clip.intersect(vglite::transformedBox(*matrix, path->bounding_box));
    buffer->touched = ++call->touches;
    const uint32_t value = vglite::pixelValue(buffer->format, color);
    Gpu& gpu = call.gpu();
    // Each span goes through writeSpan, so a compressed frame's tiles are cleared the first time a
    // span reaches them.
    vglite::fillEdges(edges, fill_rule, clip, [&](int64_t y, int64_t x0, int64_t x1) {
        vglite::writeSpan(gpu, *buffer, y, x0, x1, value);
    });
    // Only a successful draw marks the path as consumed and records its length and box.
    path->path_changed = 0;
    call->lastPathLength = path->path_length;
    std::copy(path->bounding_box, path->bounding_box + 4, call->lastPathBox);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_finish(vg_lite_context_t* context) {
    Call call("vg_lite_finish");
    // Only reports the context's state; drawing is already done when each call returns.
    return call.check(context);
}

vg_lite_error_t vg_lite_identity(vg_lite_context_t* context, vg_lite_matrix_t* matrix) {
    Call call("vg_lite_identity");
    // Like the matrix helpers, identity only checks injection and null pointers.
    if (call.injected() != VG_LITE_OK) {
        return call.injected();
    }
    if (context == nullptr || matrix == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    *matrix = vg_lite_matrix_t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_translate(vg_lite_context_t* context, float x, float y,
                                  vg_lite_matrix_t* matrix) {
    return vglite::multiply("vg_lite_translate", context, matrix,
                            vg_lite_matrix_t{{{1, 0, x}, {0, 1, y}, {0, 0, 1}}});
}

vg_lite_error_t vg_lite_scale(vg_lite_context_t* context, float x, float y,
                              vg_lite_matrix_t* matrix) {
    return vglite::multiply("vg_lite_scale", context, matrix,
                            vg_lite_matrix_t{{{x, 0, 0}, {0, y, 0}, {0, 0, 1}}});
}

vg_lite_error_t vg_lite_enable_scissor(vg_lite_context_t* context) {
    Call call("vg_lite_enable_scissor");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    call->scissorEnabled = true;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_disable_scissor(vg_lite_context_t* context) {
    Call call("vg_lite_disable_scissor");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    call->scissorEnabled = false;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_scissor_enabled(vg_lite_context_t* context, int32_t* enabled) {
    Call call("vg_lite_scissor_enabled");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    if (enabled == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    *enabled = call->scissorEnabled ? 1 : 0;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_set_scissor(vg_lite_context_t* context, int32_t x, int32_t y, int32_t width,
                                    int32_t height) {
    Call call("vg_lite_set_scissor");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    // Zero sizes are allowed and give an empty clip; the rectangle is not limited to any buffer
    // here, since draw intersects it.
    if (width < 0 || height < 0) {
        return VG_LITE_BAD_ARGUMENT;
    }
    // The rectangle is stored whether or not the scissor is enabled.
    call->scissor = {x, y, width, height};
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_transform_bounding_box(vg_lite_context_t* context,
                                               const vg_lite_matrix_t* matrix, const int32_t box[4],
                                               vg_lite_rectangle_t* out) {
    Call call("vg_lite_transform_bounding_box");
    if (call.injected() != VG_LITE_OK) {
        return call.injected();
    }
    if (context == nullptr || matrix == nullptr || box == nullptr || out == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    const vglite::Clip pixels = vglite::transformedBox(*matrix, box);
    // Each value is clamped to the int32 range, and width and height are taken as 64-bit
    // differences first, so a box wider than INT32_MAX reports INT32_MAX.
    auto saturate = [](int64_t value) {
        return static_cast<int32_t>(std::max<int64_t>(std::numeric_limits<int32_t>::min(),
                                                      std::min<int64_t>(INT32_MAX, value)));
    };
    out->x = saturate(pixels.x0);
    out->y = saturate(pixels.y0);
    out->width = saturate(pixels.x1 - pixels.x0);
    out->height = saturate(pixels.y1 - pixels.y0);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_ovlgen_alloc_frame_buffer(vg_lite_context_t* context,
                                                  vg_lite_buffer_t* buffer, int32_t width,
                                                  int32_t height, int32_t format) {
    Call call("vg_lite_ovlgen_alloc_frame_buffer");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    if (vg_lite_error_t error = vglite::checkNewBuffer(buffer, width, height, format)) {
        return error;
    }
    // Each row reserves at least one byte per pixel so the frame can later be reconfigured to A8;
    // A4 at width 100 reserves 100 bytes per row, and RGBA8888 would not fit.
    const uint64_t row = std::max(vglite::rowBytes(format, width), width);
    return vglite::allocate(call.gpu(), BufferKind::frame, width, height, format,
                            row * static_cast<uint64_t>(height), buffer);
}

vg_lite_error_t vg_lite_ovlgen_alloc_compression_buffer(vg_lite_context_t* context,
                                                        vg_lite_buffer_t* buffer, int32_t width,
                                                        int32_t height, int32_t format) {
    Call call("vg_lite_ovlgen_alloc_compression_buffer");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    if (vg_lite_error_t error = vglite::checkNewBuffer(buffer, width, height, format)) {
        return error;
    }
    // Partial tiles at the right and bottom count as whole ones; width 2 × TILE_SIZE + 1 gives 3
    // columns.
    const int32_t columns = (width + TILE_SIZE - 1) / TILE_SIZE;
    const int32_t rows = (height + TILE_SIZE - 1) / TILE_SIZE;
    Buffer* made = nullptr;
    // One byte of heap is charged per tile.
    if (vg_lite_error_t error =
            vglite::allocate(call.gpu(), BufferKind::compression, width, height, format,
                             static_cast<uint64_t>(columns) * rows, buffer, &made)) {
        return error;
    }
    // made points at the stored buffer, so the tile grid is set on the buffer the handle resolves
    // to.
    made->tileColumns = columns;
    made->tileRows = rows;
    made->tileDrawn.assign(static_cast<size_t>(columns) * rows, 0);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_ovlgen_get_allocated_compression_buffer_size(vg_lite_context_t* context,
                                                                     const vg_lite_buffer_t* buffer,
                                                                     uint32_t* size) {
    Call call("vg_lite_ovlgen_get_allocated_compression_buffer_size");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    if (size == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    Buffer* compression = vglite::resolve(call.gpu(), buffer, BufferKind::compression);
    if (compression == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    *size = static_cast<uint32_t>(compression->reserved);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_ovlgen_update(vg_lite_context_t* context, vg_lite_buffer_t* frame,
                                      vg_lite_buffer_t* compression, int32_t enable,
                                      int32_t /*flags*/, uint32_t clear_value, uint8_t* config) {
    Call call("vg_lite_ovlgen_update");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    // flags is not used.
    if (config == nullptr || (enable != 0 && enable != 1)) {
        return VG_LITE_BAD_ARGUMENT;
    }
    Buffer* target = vglite::resolve(call.gpu(), frame, BufferKind::frame);
    Buffer* tiles = vglite::resolve(call.gpu(), compression, BufferKind::compression);
    if (target == nullptr || tiles == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    // The tile grid must cover the whole frame, or writeSpan would index past the grid.
    if (int64_t{tiles->tileColumns} * TILE_SIZE < target->width ||
        int64_t{tiles->tileRows} * TILE_SIZE < target->height) {
        return VG_LITE_OUT_OF_BUFFER;
    }
    if (enable == 0) {
        // Disabling only detaches the compression buffer; its tile marks stay as they are.
        target->compression = 0;
    } else {
        target->compression = compression->handle;
        target->clearValue = clear_value;
        target->touched = ++call->touches;
        // Every tile counts as untouched again, so each one gets the new clear value the first
        // time something is drawn into it.
        tiles->resetTiles();
    }
    *config = vglite::compressionConfig(*target);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_ovlgen_cfg_decompr(vg_lite_context_t* context, vg_lite_buffer_t* frame,
                                           vg_lite_buffer_t* compression, int32_t enable,
                                           int32_t port, uint8_t config, uint32_t clear_value) {
    Call call("vg_lite_ovlgen_cfg_decompr");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    if (port < 0 || port >= VG_LITE_DECOMPRESSION_PORTS || (enable != 0 && enable != 1)) {
        return VG_LITE_BAD_ARGUMENT;
    }
    Buffer* target = vglite::resolve(call.gpu(), frame, BufferKind::frame);
    // The compression buffer must still be live, though only the frame is bound to the port.
    Buffer* tiles = vglite::resolve(call.gpu(), compression, BufferKind::compression);
    if (target == nullptr || tiles == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    vglite::DecompressionPort& slot = call->ports[port];
    if (enable == 0) {
        // Disabling a port that holds another frame, or none, leaves it alone and still succeeds.
        if (slot.frame == frame->handle) {
            vglite::unbindPort(call.gpu(), *target);
        }
        return VG_LITE_OK;
    }
    // A port holding another frame must be disabled first.
    if (slot.frame != 0 && slot.frame != frame->handle) {
        return VG_LITE_PORT_BUSY;
    }
    // The config must match what update last produced for the frame's current format.
    if (config != vglite::compressionConfig(*target)) {
        return VG_LITE_FORMAT_MISMATCH;
    }
    // A frame moving to another port releases its old slot first, so it is never bound to two
    // ports.
    if (target->port >= 0 && target->port != port) {
        vglite::unbindPort(call.gpu(), *target);
    }
    // visiblePixel reads the frame's untouched tiles as this clear value.
    slot = {frame->handle, config, clear_value};
    target->port = port;
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_ovlgen_reconf_frame_buffer(vg_lite_context_t* context,
                                                   vg_lite_buffer_t* buffer, int32_t format,
                                                   int32_t current_format) {
    Call call("vg_lite_ovlgen_reconf_frame_buffer");
    if (vg_lite_error_t error = call.check(context)) {
        return error;
    }
    Buffer* target = vglite::resolve(call.gpu(), buffer, BufferKind::frame);
    if (target == nullptr) {
        // A null record is a bad argument; a freed handle or a buffer that is not a frame reports
        // VG_LITE_DOUBLE_FREE.
        return buffer == nullptr ? VG_LITE_BAD_ARGUMENT : VG_LITE_DOUBLE_FREE;
    }
    if (!vglite::knownFormat(format)) {
        return VG_LITE_UNKNOWN_FORMAT;
    }
    // The caller must state the format the frame has now, which catches a record that is out of
    // date.
    if (target->format != current_format) {
        return VG_LITE_FORMAT_MISMATCH;
    }
    const int32_t stride = vglite::rowBytes(format, target->width);
    // The new layout must fit in what was reserved at allocation, the size of which
    // alloc_frame_buffer sets.
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(target->height) > target->reserved) {
        return VG_LITE_OUT_OF_BUFFER;
    }
    target->format = format;
    target->stride = stride;
    // The tiles drawn in the old format mean nothing in the new one.
    if (Buffer* tiles = vglite::tilesOf(call.gpu(), *target)) {
        tiles->resetTiles();
    }
    // The caller's record is updated too, so its stride matches the stored buffer.
    buffer->format = format;
    buffer->stride = stride;
    return VG_LITE_OK;
}

int palette_get_color_index(int id) {
    Call call("palette_get_color_index");
    // An entry in colorIndex overrides the built-in mapping.
    auto it = call->colorIndex.find(id);
    if (it != call->colorIndex.end()) {
        return it->second;
    }
    // Ids 0 to 6 map to 16 onwards, so 3 gives 19; any other id gives -1.
    return id >= 0 && id <= 6 ? 16 + id : -1;
}

}  // extern "C"
