// Fuzzed masks on a small source: polygon and vertex counts (negative, huge, INT32 extremes),
// vertices anywhere, raw writes into the record's counts, palettes, and submits in between.
// Nothing may crash, write outside a buffer or leave a GPU buffer behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camdev/Simulator.h"
#include "camsoft/SyslogCapture.h"
#include "pixveil.h"
#include "vg_lite_sim.h"

namespace {

// Reads the input front to back; zeros once it is used up.
class Input {
public:
    // Keeps only the pointer, so the fuzzer's buffer must stay valid while the reader is used.
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    // Past the end it returns 0 and the position stops moving, so any number of reads is allowed
    // and empty() stays true from then on.
    uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    // Four bytes, least significant first: 01 00 00 80 gives 0x80000001, which is INT32_MIN + 1.
    int32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return static_cast<int32_t>(value);
    }
    // A count: small ones mostly, the dangerous ones sometimes.
    int32_t count() {
        // The low three bits pick the kind: 0 any int32, 1 zero down to -255, 2 from 769 to 1024
        // near the vertex limit, and the other five a small count kind / 8 from 0 to 31; kind 43
        // is 43 % 8 = 3, so it gives 5.
        const uint8_t kind = byte();
        switch (kind % 8) {
            case 0:
                return word();
            case 1:
                return -static_cast<int32_t>(byte());
            case 2:
                return 1024 - byte();
            default:
                return kind / 8;
        }
    }
    // A coordinate: inside the small source, or any int32.
    int32_t coordinate() { return (byte() & 1) != 0 ? word() : static_cast<int8_t>(byte()) * 2; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Even height and a width that is a multiple of 8, so setup's size checks pass in both pixel
// modes; at 64 x 32 each buffer is small enough to be compressed.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 32;

// The static initialiser runs on the first call only, so the simulator is reset once per process
// and later inputs share its device and GPU.
void prepare() {
    static const bool ready = [] {
        camdev::Config config;
        config.cams = {0};
        config.memorySize = 1 << 16;
        config.callLogLimit = 16;
        config.gpuHeapSize(1 << 20);
        camdev::Simulator::instance().reset(config);
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepare();
    // Drops the messages captured for the previous input.
    camsoft::testing::SyslogCapture::clear();
    Input input(data, size);
    // Bit 0 picks the pixel mode, (mode >> 1) % 3 the buffer count 2-4 and (mode >> 3) % 7 - 1 the
    // palette -1 to 5; mode 11 gives ARGB8888, 4 buffers and palette 0.
    const uint8_t mode = input.byte();
    pixveil_configure_argb8888_mode(mode & 1);
    // A failed setup still gets a deinit, which must leave no buffer behind either.
    if (pixveil_setup(0, WIDTH, HEIGHT, 2 + (mode >> 1) % 3, (mode >> 3) % 7 - 1) != 0) {
        pixveil_deinit(0);
        return 0;
    }
    // Sized like the record's vertex array, vertex limit plus scratch, so the random writes below
    // also land in the entries padding may touch.
    std::vector<pixveil_vertex> vertices(PIXVEIL_MAX_VERTICES + PIXVEIL_VERTEX_SCRATCH);
    std::vector<int32_t> counts(PIXVEIL_MAX_MASKS);
    std::vector<uint8_t> alpha(PIXVEIL_MAX_MASKS);
    std::vector<uint8_t> rgb(3 * PIXVEIL_MAX_MASKS);
    pixveil_mask* mask = pixveil_new_mask(0, input.word(), input.word());
    // At most 64 steps, fewer when the input runs out.
    for (int step = 0; step < 64 && !input.empty(); ++step) {
        for (int i = 0; i < 8; ++i) {
            vertices[input.byte() % vertices.size()] = {input.coordinate(), input.coordinate()};
        }
        switch (input.byte() % 7) {
            case 0:
                pixveil_add_polygon(mask, input.count(), vertices.data(), input.byte(),
                                    (input.byte() & 1) ? rgb.data() : nullptr);
                break;
            case 1: {
                const int32_t polygons = input.count();
                // All 64 entries are filled, though set_polygons reads only as many as the polygon
                // count says.
                for (int32_t& entry : counts) {
                    entry = input.count();
                }
                pixveil_set_polygons(mask, polygons, counts.data(), vertices.data(), alpha.data(),
                                     (input.byte() & 1) ? rgb.data() : nullptr);
                break;
            }
            case 2:
                pixveil_submit_mask(mask);
                break;
            case 3:
                // Takes the source's other record; the record used so far stays in the library's
                // state and may be filled again two calls later.
                mask = pixveil_new_mask(0, input.word(), input.word());
                break;
            case 4:
                pixveil_set_palette(0, static_cast<int8_t>(input.byte()));
                break;
            case 5:
                // A caller writing the record itself.
                mask->nbr_masks = input.count();
                mask->nbr_verts_total = input.count();
                // The index stays below 64, so this write stays in the array; the library's
                // consistency check then has to refuse the counts.
                mask->nbr_verts[input.byte() % PIXVEIL_MAX_MASKS] = input.count();
                break;
            default:
                pixveil_set_ptz_moving(mask, input.byte());
                break;
        }
    }
    // A last submit with whatever the record holds, then teardown.
    pixveil_submit_mask(mask);
    pixveil_deinit(0);
    // Any buffer the simulator still counts, or a GPU left open, aborts, which the fuzzer reports
    // as a crash.
    if (vg_lite_sim_live_buffers() != 0 || vg_lite_sim_is_open() != 0) {
        abort();
    }
    return 0;
}
