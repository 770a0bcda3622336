// The stand-in's front door for tests and tools (vg_lite_sim.h), and PNG output with libpng.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Gpu.h"
#include "vg_lite_sim.h"

using vglite::Buffer;
using vglite::BufferKind;
using vglite::Gpu;

namespace {

// Every front-door function holds the GPU mutex until it returns, so its reads and writes are not
// interleaved with library calls on other threads.
std::unique_lock<std::mutex> locked(Gpu& gpu) {
    return std::unique_lock<std::mutex>(gpu.mutex);
}

// A buffer that holds pixels (not a compression buffer), or null.
const Buffer* pixelBuffer(Gpu& gpu, uint32_t handle) {
    const Buffer* buffer = gpu.find(handle);
    return buffer != nullptr && buffer->kind != BufferKind::compression ? buffer : nullptr;
}

// For example, 0x80FF0000 (half-transparent red) becomes 0x800000FF, whose bytes in memory are FF
// 00 00 80 on a little-endian host.
uint32_t toRgba(uint32_t argb) {
    // PNG byte order red, green, blue, alpha, as a little-endian word.
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return r | (g << 8) | (b << 16) | (a << 24);
}

}  // namespace

extern "C" {

// lastHandle and lastContextId are left as they are; everything else this function assigns goes
// back to its starting value.
void vg_lite_sim_reset(void) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    gpu.open = false;
    gpu.initialised = false;
    gpu.contextId = 0;
    // With the override at 0, the next vg_lite_open picks the heap size again in the default way.
    gpu.heapOverride = 0;
    gpu.heapSize = 0;
    gpu.heapUsed = 0;
    gpu.buffers.clear();
    gpu.ports = {};
    gpu.scissorEnabled = false;
    gpu.scissor = {0, 0, 0, 0};
    gpu.failures.clear();
    gpu.calls.clear();
    gpu.colorIndex.clear();
    gpu.touches = 0;
    gpu.lastPathLength = 0;
    std::fill(gpu.lastPathBox, gpu.lastPathBox + 4, 0);
}

void vg_lite_sim_set_heap_size(uint64_t bytes) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    gpu.heapOverride = bytes;
}

uint64_t vg_lite_sim_heap_size(void) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    return gpu.heapSize;
}

uint64_t vg_lite_sim_heap_used(void) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    return gpu.heapUsed;
}

int32_t vg_lite_sim_live_buffers(void) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    return static_cast<int32_t>(gpu.buffers.size());
}

int32_t vg_lite_sim_is_open(void) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    return gpu.open ? 1 : 0;
}

// A count of 0 or less removes the entry, so a negative count also clears the failure; otherwise
// the new entry replaces any earlier failure set for the same name.
void vg_lite_sim_fail_after(const char* function, int32_t pass, int32_t error, int32_t count) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    if (count <= 0) {
        gpu.failures.erase(function);
    } else {
        gpu.failures[function] = {pass, error, count};
    }
}

// A pass count of 0 makes the very next call fail.
void vg_lite_sim_fail(const char* function, int32_t error, int32_t count) {
    vg_lite_sim_fail_after(function, 0, error, count);
}

int32_t vg_lite_sim_recent_targets(uint32_t* handles, int32_t count) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    // Buffers whose stamp is still 0 have never been cleared, drawn into or reset, so they are
    // left out.
    std::vector<std::pair<uint64_t, uint32_t>> touched;
    for (const auto& [handle, buffer] : gpu.buffers) {
        if (buffer.touched != 0) {
            touched.emplace_back(buffer.touched, handle);
        }
    }
    // Sorts by stamp in ascending order, oldest first, and breaks ties by handle.
    std::sort(touched.begin(), touched.end());
    // Keeps only the newest `count` entries; with 5 touched buffers and count 3, `first` is 2 and
    // entries 2 to 4 are written. A count of 0 writes nothing, and `handles` must have room for
    // `count` entries.
    const size_t first = touched.size() > static_cast<size_t>(std::max(count, 0))
                             ? touched.size() - static_cast<size_t>(count)
                             : 0;
    int32_t written = 0;
    for (size_t i = first; i < touched.size(); ++i) {
        handles[written++] = touched[i].second;
    }
    return written;
}

vg_lite_error_t vg_lite_sim_last_path(uint32_t* path_length, int32_t box[4]) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    if (path_length == nullptr || box == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    *path_length = gpu.lastPathLength;
    std::copy(gpu.lastPathBox, gpu.lastPathBox + 4, box);
    return VG_LITE_OK;
}

// A name that was never called, or has not been called since the last reset, gives 0.
int32_t vg_lite_sim_calls(const char* function) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    auto it = gpu.calls.find(function);
    return it == gpu.calls.end() ? 0 : it->second;
}

// The handle is checked before `out`, so an unknown handle answers VG_LITE_DOUBLE_FREE even when
// `out` is null. Unlike the pixel functions, this one also accepts compression buffers.
vg_lite_error_t vg_lite_sim_buffer(uint32_t handle, vg_lite_buffer_t* out) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    const Buffer* buffer = gpu.find(handle);
    if (buffer == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    if (out == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    out->width = buffer->width;
    out->height = buffer->height;
    out->stride = buffer->stride;
    out->format = buffer->format;
    out->handle = handle;
    // The pointer belongs to the buffer's entry and stops being valid once that buffer is freed or
    // the GPU state is reset.
    out->memory = buffer->bytes.get();
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_sim_read_pixel(uint32_t handle, int32_t x, int32_t y, uint32_t* value) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    // A compression buffer is treated as unknown here and gives VG_LITE_DOUBLE_FREE.
    const Buffer* buffer = pixelBuffer(gpu, handle);
    if (buffer == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    if (value == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    if (x < 0 || y < 0 || x >= buffer->width || y >= buffer->height) {
        return VG_LITE_OUT_OF_BUFFER;
    }
    *value = vglite::visiblePixel(gpu, *buffer, x, y);
    return VG_LITE_OK;
}

vg_lite_error_t vg_lite_sim_write_png(uint32_t handle, const char* path, const uint32_t* colors,
                                      int32_t count) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    const Buffer* buffer = pixelBuffer(gpu, handle);
    if (buffer == nullptr) {
        return VG_LITE_DOUBLE_FREE;
    }
    if (path == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    // The number of alpha levels, used only for the grey fallback: A4 values run from 0 to 15, and
    // any format other than A4 gets 256 levels.
    const uint32_t levels = buffer->format == VG_LITE_A4 ? 16 : 256;
    std::vector<uint32_t> rgba(static_cast<size_t>(buffer->width) * buffer->height);
    for (int32_t y = 0; y < buffer->height; ++y) {
        for (int32_t x = 0; x < buffer->width; ++x) {
            const uint32_t value = vglite::visiblePixel(gpu, *buffer, x, y);
            uint32_t argb = value;
            if (buffer->format != VG_LITE_RGBA8888) {
                if (colors != nullptr && value < static_cast<uint32_t>(count)) {
                    argb = colors[value];
                } else {
                    // Stretches the value across 0-255; A4 value 8 gives 8 * 255 / 15 = 136, which
                    // becomes opaque 0xFF888888.
                    const uint32_t grey = value * 255 / (levels - 1);
                    argb = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
                }
            }
            rgba[static_cast<size_t>(y) * buffer->width + x] = toRgba(argb);
        }
    }
    // This is libpng's simplified API: the struct is zeroed and its version set before use, a row
    // stride of 0 means rows are packed by width, and png_image_free releases whatever state the
    // write left behind.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(buffer->width);
    image.height = static_cast<png_uint_32>(buffer->height);
    image.format = PNG_FORMAT_RGBA;
    const int written = png_image_write_to_file(&image, path, 0, rgba.data(), 0, nullptr);
    png_image_free(&image);
    // Any failure to write, such as an unwritable path, is reported as VG_LITE_BAD_ARGUMENT.
    return written != 0 ? VG_LITE_OK : VG_LITE_BAD_ARGUMENT;
}

vg_lite_error_t vg_lite_sim_scissor(vg_lite_rectangle_t* rectangle, int32_t* enabled) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    if (rectangle == nullptr || enabled == nullptr) {
        return VG_LITE_BAD_ARGUMENT;
    }
    *rectangle = gpu.scissor;
    *enabled = gpu.scissorEnabled ? 1 : 0;
    return VG_LITE_OK;
}

void vg_lite_sim_set_color_index(int id, int value) {
    Gpu& gpu = vglite::gpu();
    auto lock = locked(gpu);
    // The stored value replaces the default answer for this id until vg_lite_sim_reset clears the
    // table.
    gpu.colorIndex[id] = value;
}

}  // extern "C"
