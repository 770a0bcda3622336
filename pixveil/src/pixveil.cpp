// libpixveil: sets sources up on the GPU and the overlay driver, fills masks, draws and queues
// them, and tears everything down again.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "BboxKernels.h"
#include "pixveil.h"
#include "pixveil_layout.h"
#include "vg_lite.h"

// Every message of the library: the prefix, then the text.
#define PIXVEIL_LOG(priority, format, ...) syslog(priority, "libpixveil: " format, ##__VA_ARGS__)

namespace {

// Read by readHeapSize at every setup; the heap size bounds how many frame buffers fit.
constexpr const char* DEVICETREE_HEAP_PATH =
    "/sys/firmware/devicetree/base/hbic@0/ovlgen@0/gpu_heap_size";
// Upper limits that setup checks only in ARGB8888 mode.
constexpr int ARGB8888_MAX_WIDTH = 1920;
constexpr int ARGB8888_MAX_HEIGHT = 1088;
// Above this many pixels a palette source draws at half width; at or below this many bytes a
// buffer is compressed.
constexpr int64_t LARGE_FRAME = 4194304;
// The clear value for palette 4 on a half-width source, used by vg_lite_clear and as the
// compressed buffers' clear value.
constexpr uint32_t HALF_WIDTH_CLEAR = 0x55555555u;
// 1024 vertices of 12 bytes and the end byte.
constexpr int32_t PATH_BUFFER_BYTES = 12300;
// One segment is three int32 values, opcode, x and y: 1024 vertices take 12288 bytes and the end
// byte makes 12289, which fits in PATH_BUFFER_BYTES.
constexpr int32_t PATH_SEGMENT_BYTES = 12;
// The tessellation window passed to vg_lite_init and vg_lite_reinit.
constexpr int32_t TESSELLATION_SIZE = 256;
// 2^24 = 16777216, the bound to which the scissor box's edges are clamped.
constexpr int32_t SCISSOR_LIMIT = 1 << 24;
constexpr int32_t PATH_QUALITY_HIGH = 0;
// Chosen in drawPaths for half-width palette 4 and for true colour; everything else draws with
// PATH_QUALITY_HIGH.
constexpr int32_t PATH_QUALITY_LOW = 3;
constexpr int32_t PALETTE_FORMAT = VG_LITE_A4;
constexpr int32_t TRUE_COLOR_FORMAT = VG_LITE_RGBA8888;
// The palette ids whose colour tables the overlay uses, in colour-table order.
constexpr int COLOR_TABLE_IDS[5] = {0, 1, 2, 5, 6};

// Per-source state; masks holds the two records pixveil_new_mask alternates between.
struct Source {
    pixveil_mask masks[2];
    // Flipped before each hand-out, so the first pixveil_new_mask returns masks[1].
    int current = 0;
    // -1 while no device is open; pixveil_deinit returns it as is in that case.
    int fd = -1;
    int32_t width = 0;  // of the frame buffers
    int32_t height = 0;
    // At most 15; in ARGB8888 mode an even number, with buffer k belonging to slice k %
    // nbr_slices.
    int32_t nbr_buffers = 0;
    // 0-5; setup starts at 4 and then applies the requested palette.
    int32_t palette = 0;
    // Set by pixveil_set_palette and cleared only by a successful updateOverlay.
    uint8_t palette_dirty = 0;
    uint32_t clear_value = 0;
    // GPU memory that createPath rewrites for each polygon drawn.
    vg_lite_buffer_t path_buffer{};
    // Set for palette sources above LARGE_FRAME pixels; buffers then hold half the width.
    bool half_width = false;
    // 2 in ARGB8888 mode, each slice a half-width buffer; 1 otherwise.
    int32_t nbr_slices = 1;
    // Left edge of each slice in mask coordinates; drawPaths translates by its negative.
    int32_t slice_x[2] = {0, 0};
    // The source index, used to build the overlay keys.
    int32_t number = 0;
    // Driver overlay ids; 0 means none, which is what deinit checks before removing.
    int32_t ovl_ids[2] = {0, 0};
    vg_lite_buffer_t frame_buffers[PIXVEIL_MAX_BUFFERS]{};
    vg_lite_buffer_t compression_buffers[PIXVEIL_MAX_BUFFERS]{};
    // -1 means no decompression port is held for that buffer.
    int32_t decompr_port[PIXVEIL_MAX_BUFFERS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1};
    // The clear value last given to each buffer's decompressor, so updateFrameBuffer reconfigures
    // it only on a change.
    uint32_t decompr_clear[PIXVEIL_MAX_BUFFERS] = {};
    // The palette in effect when buffer k was allocated or last drawn.
    int32_t drawn_palette[PIXVEIL_MAX_BUFFERS] = {};
    int32_t nbr_ports = 0;
    // What this source was set up with; later setups of other sources do not change them.
    bool argb8888 = false;
    // True when one buffer is at most LARGE_FRAME bytes.
    bool compression = false;
};

// Process-wide state behind every exported function.
struct Library {
    // Filled by refreshColorTable in COLOR_TABLE_IDS order and read by palette number.
    int32_t color_table[5] = {};
    vg_lite_context_t context{};
    bool gpu_open = false;
    uint32_t initialised_sources = 0;  // bit n: source n is set up
    bool argb8888_mode = false;        // for the next setups
    // One bit for each of the 16 decompression ports, shared by all sources.
    uint16_t taken_ports = 0;
    Source sources[PIXVEIL_MAX_SOURCES];
};

Library state;

bool validSource(int source) {
    return source >= 0 && source < PIXVEIL_MAX_SOURCES;
}

// The source must already be valid: a shift by 32 or more would be undefined.
bool isSetUp(int source) {
    return (state.initialised_sources & (1u << source)) != 0;
}

// Answers -2 with a message unless the source is valid and set up.
int checkSource(int source, const char* notSetUpMessage) {
    if (!validSource(source)) {
        PIXVEIL_LOG(LOG_ERR, "Invalid image source number passed to libpixveil!\n");
        return PIXVEIL_INVALID;
    }
    if (!isSetUp(source)) {
        // The callers' messages already carry the library prefix, so the plain syslog call is used
        // here.
        syslog(LOG_ERR, "%s", notSetUpMessage);
        return PIXVEIL_INVALID;
    }
    return 0;
}

void refreshColorTable() {
    for (int i = 0; i < 5; ++i) {
        state.color_table[i] = palette_get_color_index(COLOR_TABLE_IDS[i]);
    }
}

// Palettes 0-4 index the table by number, so palette 3 reads the entry that came from palette id
// 5; true colour has no table and gets 0.
int32_t colorTableValue(int palette) {
    return palette == PIXVEIL_TRUE_COLOR ? 0 : state.color_table[palette];
}

// Slice + 1 in the low bits and the source in the top byte: source 2, slice 1 gives 2 | 2 << 24 =
// 33554434.
uint32_t overlayKey(int source, int slice) {
    return static_cast<uint32_t>(slice + 1) | static_cast<uint32_t>(source) << 24;
}

// Only logs a failure; the caller returns its own error either way.
void resetGpu() {
    const vg_lite_error_t error = vg_lite_reset(&state.context);
    if (error != VG_LITE_OK) {
        PIXVEIL_LOG(LOG_ERR, "Failed to reset GPU after error %d\n", error);
    }
}

// The heap size from the devicetree (a big-endian 32-bit cell); 0 after a failure.
uint32_t readHeapSize() {
    // O_CLOEXEC keeps the descriptor out of any program the process executes.
    const int fd = open(DEVICETREE_HEAP_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PIXVEIL_LOG(LOG_ERR, "Failed to open ovlgen devicetree entry: %s\n", strerror(errno));
        return 0;
    }
    uint8_t cell[4] = {};
    const ssize_t got = read(fd, cell, sizeof cell);
    // errno is taken before close can change it; a short read that set no error is reported as
    // ENODATA.
    const int readError = got < 0 ? errno : ENODATA;
    close(fd);
    if (got < static_cast<ssize_t>(sizeof cell)) {
        PIXVEIL_LOG(LOG_ERR, "Failed to read ovlgen devicetree entry: %s\n", strerror(readError));
        return 0;
    }
    // Bytes 00 10 00 00 give 1048576.
    return (uint32_t{cell[0]} << 24) | (uint32_t{cell[1]} << 16) | (uint32_t{cell[2]} << 8) |
           uint32_t{cell[3]};
}

// Each slice's record is read back first, so fields this code does not set keep the driver's
// values.
int updateOverlay(Source& s) {
    refreshColorTable();
    for (int slice = 0; slice < s.nbr_slices; ++slice) {
        pixveil_overlay_record record{};
        record.id = s.ovl_ids[slice];
        if (ioctl(s.fd, PIXVEIL_OVL_GET, &record) < 0) {
            return -1;
        }
        // Three layouts: full size; half-width palette 4 shown at twice the buffer width; other
        // half-width palettes at full width and half height with vertical_half set.
        if (!s.half_width) {
            record.width = s.width;
            record.height = s.height;
            record.format = s.palette == PIXVEIL_TRUE_COLOR ? PIXVEIL_OVERLAY_TRUE_COLOR_FORMAT
                                                            : PIXVEIL_OVERLAY_PALETTE_FORMAT;
            record.vertical_half = 0;
        } else if (s.palette == 4) {
            record.width = s.width * 2;
            record.height = s.height;
            record.format = PIXVEIL_OVERLAY_HALF_WIDTH_FORMAT;
            record.vertical_half = 0;
        } else {
            record.width = s.width;
            record.height = s.height / 2;
            record.format = PIXVEIL_OVERLAY_PALETTE_FORMAT;
            record.vertical_half = 1;
        }
        record.color_table = colorTableValue(s.palette);
        if (ioctl(s.fd, PIXVEIL_OVL_MODIFY, &record) < 0) {
            return -1;
        }
    }
    // Only a modified overlay has the palette; after a failure the next submit tries again.
    s.palette_dirty = 0;
    return 0;
}

// Sizes come from the first frame buffer, so allocateBuffers must have run; the format and colour
// table set here are those of palette 4 and get replaced by updateOverlay at the end of setup.
int createOverlay(Source& s) {
    s.width = s.frame_buffers[0].width;
    s.height = s.frame_buffers[0].height;
    for (int slice = 0; slice < s.nbr_slices; ++slice) {
        pixveil_overlay_record record{};
        record.key = overlayKey(s.number, slice);
        record.x = s.slice_x[slice];
        // A half-width buffer is shown at twice its width.
        record.width = s.half_width ? s.width * 2 : s.width;
        record.height = s.height;
        record.format =
            s.half_width ? PIXVEIL_OVERLAY_HALF_WIDTH_FORMAT : PIXVEIL_OVERLAY_PALETTE_FORMAT;
        record.enable = 1;
        record.visible = 1;
        record.color_table = state.color_table[4];
        if (ioctl(s.fd, PIXVEIL_OVL_CREATE, &record) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Unable to create new mask overlay for slice %d, %s\n", slice,
                        strerror(errno));
            return -1;
        }
        // Stored before the add, so a failed add still leaves an id for deinit to remove.
        s.ovl_ids[slice] = record.id;
        pixveil_add_to_source_record add{};
        add.id = record.id;
        add.mode = PIXVEIL_OVERLAY_SOURCE_MODE;
        if (ioctl(s.fd, PIXVEIL_OVL_ADD_TO_SOURCE, &add) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Unable to add overlay to source, %s\n", strerror(errno));
            return -1;
        }
    }
    return 0;
}

// Opens the GPU with the first source; a GPU left open by someone else is reinitialised.
int openGpu(Source& s) {
    // The context is shared: only the first setup opens it. When the open works but the init
    // fails, gpu_open is already true, so deinit still closes it.
    if (!state.gpu_open) {
        vg_lite_error_t error = vg_lite_open(&state.context);
        if (error == VG_LITE_ALREADY_OPEN) {
            PIXVEIL_LOG(LOG_WARNING, "VGLite already initialized, reinitializing\n");
            error = vg_lite_reinit(&state.context, TESSELLATION_SIZE, TESSELLATION_SIZE);
            state.gpu_open = error == VG_LITE_OK;
        } else if (error == VG_LITE_OK) {
            state.gpu_open = true;
            error = vg_lite_init(&state.context, TESSELLATION_SIZE, TESSELLATION_SIZE);
        }
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "VG lite init failed, error %d\n", error);
            return -1;
        }
    }
    // The scissor is a context-wide setting; drawPaths asks whether it is on rather than checking
    // compression.
    if (s.compression) {
        const vg_lite_error_t error = vg_lite_enable_scissor(&state.context);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "VG lite init failed, error %d\n", error);
            return -1;
        }
    }
    return 0;
}

// Per buffer: a decompression port, the frame buffer, then for compression a compression buffer,
// its size, an ovlgen update and the decompressor setup. On failure whatever was taken stays
// recorded in the source for pixveil_deinit to free.
int allocateBuffers(Source& s, int32_t bufferWidth, int32_t format) {
    for (int k = 0; k < s.nbr_buffers; ++k) {
        int port = -1;
        if (s.compression) {
            // The lowest free port: with taken_ports 0b1011 the choice is port 2.
            for (int candidate = 0; candidate < PIXVEIL_DECOMPRESSION_PORTS; ++candidate) {
                if ((state.taken_ports & (1u << candidate)) == 0) {
                    port = candidate;
                    break;
                }
            }
            if (port < 0) {
                PIXVEIL_LOG(LOG_ERR, "No available decompression port found for buffer %d\n", k);
                return -1;
            }
            // The port is marked taken before any allocation, so a later failure still has it in
            // decompr_port for deinit to release.
            state.taken_ports = static_cast<uint16_t>(state.taken_ports | (1u << port));
            s.decompr_port[k] = port;
            ++s.nbr_ports;
        }
        vg_lite_buffer_t& frame = s.frame_buffers[k];
        vg_lite_error_t error = vg_lite_ovlgen_alloc_frame_buffer(&state.context, &frame,
                                                                  bufferWidth, s.height, format);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Allocate buffer %d failed, error %d\n", k, error);
            return -1;
        }
        s.drawn_palette[k] = s.palette;
        if (!s.compression) {
            continue;
        }
        vg_lite_buffer_t& compression = s.compression_buffers[k];
        error = vg_lite_ovlgen_alloc_compression_buffer(&state.context, &compression, bufferWidth,
                                                        s.height, format);
        uint32_t compressionSize = 0;
        if (error == VG_LITE_OK) {
            error = vg_lite_ovlgen_get_allocated_compression_buffer_size(
                &state.context, &compression, &compressionSize);
        }
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Allocate compression buffer failed, error %d\n", error);
            return -1;
        }
        uint8_t config = 0;
        error = vg_lite_ovlgen_update(&state.context, &frame, &compression, 1, 0, s.clear_value,
                                      &config);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Failed to update ovlgen configuration, error %d\n", error);
            return -1;
        }
        s.decompr_clear[k] = s.clear_value;
        error = vg_lite_ovlgen_cfg_decompr(&state.context, &frame, &compression, 1, port, config,
                                           s.clear_value);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Failed to configure ovlgen decompression, error %d\n", error);
            return -1;
        }
    }
    return 0;
}

// Buffer k goes to slice k % nbr_slices: with 4 ARGB8888 buffers, 0 and 2 feed slice 0 and 1 and 3
// feed slice 1.
int supplyBuffers(Source& s, int bytesPerPixel) {
    for (int k = 0; k < s.nbr_buffers; ++k) {
        pixveil_supply_record supply{};
        supply.id = s.ovl_ids[k % s.nbr_slices];
        supply.one = 1;
        // s.width is the buffer width set by createOverlay: an ARGB8888 64 x 32 source gives 32 *
        // 32 * 4 = 4096.
        supply.size = static_cast<uint32_t>(s.width) * static_cast<uint32_t>(s.height) *
                      static_cast<uint32_t>(bytesPerPixel);
        supply.handle = s.frame_buffers[k].handle;
        // Sent as port + 1, so 0 means the buffer is not compressed.
        supply.port = s.compression ? static_cast<uint8_t>(s.decompr_port[k] + 1) : 0;
        if (ioctl(s.fd, PIXVEIL_OVL_SUPPLY_BUFFER, &supply) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Unable to supply vg_lite buffer to overlay system, %s\n",
                        strerror(errno));
            return -1;
        }
    }
    return 0;
}

// Finds and removes overlays that an earlier user of the source left behind.
int removeStaleOverlays(Source& s) {
    // Both keys are tried whatever the mode, since an earlier user may have had two slices.
    for (int slice = 0; slice < 2; ++slice) {
        const unsigned long key = overlayKey(s.number, slice);
        // FIND returns the overlay's id, and only a positive result counts as found.
        const int id = ioctl(s.fd, PIXVEIL_OVL_FIND, key);
        if (id > 0 && ioctl(s.fd, PIXVEIL_OVL_REMOVE, static_cast<unsigned long>(id)) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Unable to remove old mask overlay, %s\n", strerror(errno));
            close(s.fd);
            s.fd = -1;
            return -1;
        }
    }
    return 0;
}

// Writes one polygon as path data (move, lines, end) into the path buffer.
void createPath(Source& s, const pixveil_vertex* vertices, int count, vg_lite_path_t& path,
                int32_t quality) {
    // Holds any polygon: the counts were checked to total at most 1024 vertices, 12289 bytes at
    // most.
    auto* data = static_cast<uint8_t*>(s.path_buffer.memory);
    for (int i = 0; i < count; ++i) {
        const int32_t segment[3] = {i == 0 ? VG_LITE_PATH_MOVE : VG_LITE_PATH_LINE, vertices[i].x,
                                    vertices[i].y};
        memcpy(data + PATH_SEGMENT_BYTES * i, segment, sizeof segment);
    }
    // Three vertices fill bytes 0-35, byte 36 is the end and path_length is 37.
    data[PATH_SEGMENT_BYTES * count] = VG_LITE_PATH_END;
    path = vg_lite_path_t{};
    // The padded box would overwrite entries after the run, which here are the next polygon's
    // vertices.
    pixveil::bbox32Unpadded(path.bounding_box, &vertices[0].x, count);
    path.quality = quality;
    path.format = VG_LITE_S32;
    path.path_length = static_cast<uint32_t>(PATH_SEGMENT_BYTES * count + 1);
    path.path = data;
    path.path_changed = 1;
}

// The scissor: the mask's inclusive bounding box under the matrix, clamped to the buffer.
vg_lite_error_t setMaskScissor(pixveil_mask& mask, const vg_lite_matrix_t& matrix,
                               const vg_lite_buffer_t& buffer) {
    int32_t box[4];
    // Pads into the record's scratch entries: with 13 vertices, 8 copies of the first go to
    // entries 13-20 and 2 groups of 8 are boxed. drawPaths calls this only for a total above 0,
    // since nothing is written to box otherwise.
    neon_bbx32(box, &mask.vertices[0].x, mask.nbr_verts_total);
    // Far beyond any buffer even at half scale; keeps the transformed rectangle's width within
    // int32 so that clamping it to the buffer below stays right.
    for (int32_t& edge : box) {
        edge = std::max(-SCISSOR_LIMIT, std::min(SCISSOR_LIMIT, edge));
    }
    vg_lite_rectangle_t area{};
    const vg_lite_error_t error =
        vg_lite_transform_bounding_box(&state.context, &matrix, box, &area);
    if (error != VG_LITE_OK) {
        return error;
    }
    // In 64 bits so that x + width cannot overflow. With x = -10, width 50 and a 32-wide buffer
    // the scissor is 0 to 32; a box starting at x = 100 gets width max(0, 32 - 100) = 0.
    const int64_t x0 = std::max<int64_t>(0, area.x);
    const int64_t y0 = std::max<int64_t>(0, area.y);
    const int64_t x1 = std::min<int64_t>(buffer.width, int64_t{area.x} + area.width);
    const int64_t y1 = std::min<int64_t>(buffer.height, int64_t{area.y} + area.height);
    return vg_lite_set_scissor(&state.context, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                               static_cast<int32_t>(std::max<int64_t>(0, x1 - x0)),
                               static_cast<int32_t>(std::max<int64_t>(0, y1 - y0)));
}

// Draws one slice: a matrix that moves the slice's left edge to 0 and halves sizes on half-width
// sources, an optional scissor, a clear, then each polygon in turn from the shared path buffer.
vg_lite_error_t drawPaths(Source& s, pixveil_mask& mask, int slice, vg_lite_buffer_t& buffer) {
    vg_lite_matrix_t matrix;
    vg_lite_identity(&state.context, &matrix);
    // In a 64-wide ARGB8888 source, slice 1 starts at 32, so a vertex at x 40 lands at 8 in that
    // slice's buffer.
    vg_lite_translate(&state.context, static_cast<float>(-s.slice_x[slice]), 0.0f, &matrix);
    int32_t quality = PATH_QUALITY_HIGH;
    if (s.half_width) {
        if (s.palette == 4) {
            vg_lite_scale(&state.context, 0.5f, 1.0f, &matrix);
            quality = PATH_QUALITY_LOW;
        } else {
            vg_lite_scale(&state.context, 0.5f, 0.5f, &matrix);
        }
    } else if (s.palette == PIXVEIL_TRUE_COLOR) {
        quality = PATH_QUALITY_LOW;
    }
    int32_t scissor = 0;
    vg_lite_error_t error = vg_lite_scissor_enabled(&state.context, &scissor);
    // An empty mask has no box; nothing is drawn, so the scissor does not matter.
    if (error == VG_LITE_OK && scissor != 0 && mask.nbr_verts_total > 0) {
        error = setMaskScissor(mask, matrix, buffer);
    }
    // Compressed buffers were already reset to the clear value by updateFrameBuffer.
    if (error == VG_LITE_OK && !s.compression) {
        error =
            vg_lite_clear(&state.context, &buffer, nullptr, s.palette == 4 ? HALF_WIDTH_CLEAR : 0);
    }
    if (error != VG_LITE_OK) {
        PIXVEIL_LOG(LOG_ERR, "Vg lite draw failed, error %d\n", error);
        return error;
    }
    int offset = 0;
    // offset moves only past the polygons drawn; a zero-count polygon has no vertices to skip.
    for (int i = 0; i < mask.nbr_masks; ++i) {
        const int count = mask.nbr_verts[i];
        if (count == 0) {
            continue;
        }
        vg_lite_path_t path;
        createPath(s, &mask.vertices[offset], count, path, quality);
        offset += count;
        // In palette modes the alpha byte is the colour index and goes to the top byte; true
        // colour puts red, green and blue below it.
        uint32_t color = static_cast<uint32_t>(mask.alpha[i]) << 24;
        if (s.palette == PIXVEIL_TRUE_COLOR) {
            color |= static_cast<uint32_t>(mask.colors[i][0]) << 16 |
                     static_cast<uint32_t>(mask.colors[i][1]) << 8 | mask.colors[i][2];
        } else if (s.palette == 4 && s.half_width) {
            color = 0xFF000000u;
        }
        // Even-odd fill, so where a polygon crosses itself, areas covered twice stay empty.
        error = vg_lite_draw(&state.context, &buffer, &path, VG_LITE_FILL_EVEN_ODD, &matrix,
                             VG_LITE_BLEND_NONE, color);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Vg lite draw failed, error %d\n", error);
            return error;
        }
    }
    // Waits for the GPU before the buffer is handed to the overlay.
    error = vg_lite_finish(&state.context);
    if (error != VG_LITE_OK) {
        PIXVEIL_LOG(LOG_ERR, "VG lite finish failed, error %d\n", error);
    }
    return error;
}

// With compression: resets the buffer's tiles to the clear value and tells its decompressor
// when that value changed.
int updateFrameBuffer(Source& s, int k) {
    if (!s.compression) {
        return 0;
    }
    uint8_t config = 0;
    vg_lite_error_t error =
        vg_lite_ovlgen_update(&state.context, &s.frame_buffers[k], &s.compression_buffers[k], 1, 0,
                              s.clear_value, &config);
    if (error != VG_LITE_OK) {
        PIXVEIL_LOG(LOG_ERR, "Failed to update ovlgen configuration, error %d\n", error);
        return -1;
    }
    // Only a change, such as switching to or from palette 4 on a half-width source, needs the
    // decompressor reconfigured.
    if (s.clear_value != s.decompr_clear[k]) {
        s.decompr_clear[k] = s.clear_value;
        error = vg_lite_ovlgen_cfg_decompr(&state.context, &s.frame_buffers[k],
                                           &s.compression_buffers[k], 1, s.decompr_port[k], config,
                                           s.clear_value);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Failed to update ovlgen decompression, error %d\n", error);
            return -1;
        }
    }
    return 0;
}

// The frame buffer the driver handed out for a slice: -1 when it is none of ours.
int findBufferFromHandle(const Source& s, uint32_t handle) {
    // A linear search over the allocated buffers only.
    for (int k = 0; k < s.nbr_buffers; ++k) {
        if (s.frame_buffers[k].handle == handle) {
            return k;
        }
    }
    return -1;
}

// Counts that only the library functions should have written; a caller that wrote the record
// itself gets -1 instead of reads past the arrays.
bool maskConsistent(const pixveil_mask& mask) {
    if (mask.nbr_masks < 0 || mask.nbr_masks > PIXVEIL_MAX_MASKS || mask.nbr_verts_total < 0 ||
        mask.nbr_verts_total > PIXVEIL_MAX_VERTICES) {
        return false;
    }
    int total = 0;
    for (int i = 0; i < mask.nbr_masks; ++i) {
        // Compared as a subtraction so that a huge count cannot wrap the sum: with total 1000, a
        // count of INT32_MAX is refused because it is more than 24.
        if (mask.nbr_verts[i] < 0 || mask.nbr_verts[i] > PIXVEIL_MAX_VERTICES - total) {
            return false;
        }
        total += mask.nbr_verts[i];
    }
    // The stored total must match the per-polygon counts exactly.
    return total == mask.nbr_verts_total;
}

}  // namespace

extern "C" {

int pixveil_configure_argb8888_mode(int flag) {
    state.argb8888_mode = flag != 0;
    return 0;
}

// Frees whatever setup got to, in order: overlays, buffers and their ports, the path buffer, the
// set-up bit, the GPU after the last source, then the device. Zero handles and ids mean nothing to
// free, so a second call frees nothing.
int pixveil_deinit(int source) {
    if (!validSource(source)) {
        PIXVEIL_LOG(LOG_ERR, "Invalid image source number passed to libpixveil!\n");
        return 0;
    }
    Source& s = state.sources[source];
    for (int slice = 0; slice < 2; ++slice) {
        if (s.ovl_ids[slice] > 0 && s.fd >= 0 &&
            ioctl(s.fd, PIXVEIL_OVL_REMOVE, static_cast<unsigned long>(s.ovl_ids[slice])) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Failed to remove mask overlay, %s\n", strerror(errno));
        }
        s.ovl_ids[slice] = 0;
    }
    for (int k = 0; k < PIXVEIL_MAX_BUFFERS; ++k) {
        if (s.frame_buffers[k].handle != 0) {
            const vg_lite_error_t error = vg_lite_free(&state.context, &s.frame_buffers[k]);
            if (error != VG_LITE_OK) {
                PIXVEIL_LOG(LOG_ERR, "VG lite free buffer %d failed, error %d\n", k, error);
            }
        }
        if (s.compression_buffers[k].handle != 0) {
            const vg_lite_error_t error = vg_lite_free(&state.context, &s.compression_buffers[k]);
            if (error != VG_LITE_OK) {
                PIXVEIL_LOG(LOG_ERR, "VG lite free compression buffer %d failed, error %d\n", k,
                            error);
            }
        }
        s.frame_buffers[k] = vg_lite_buffer_t{};
        s.compression_buffers[k] = vg_lite_buffer_t{};
        if (s.decompr_port[k] >= 0) {
            state.taken_ports =
                static_cast<uint16_t>(state.taken_ports & ~(1u << s.decompr_port[k]));
            s.decompr_port[k] = -1;
        }
    }
    s.nbr_buffers = 0;
    s.nbr_ports = 0;
    if (s.path_buffer.handle != 0) {
        const vg_lite_error_t error = vg_lite_free(&state.context, &s.path_buffer);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "VG lite free path buffer failed, error %d\n", error);
        }
    }
    s.path_buffer = vg_lite_buffer_t{};
    state.initialised_sources &= ~(1u << source);
    // The GPU context is shared, so it is closed only when no source is left set up.
    if (state.initialised_sources == 0 && state.gpu_open) {
        vg_lite_disable_scissor(&state.context);
        const vg_lite_error_t error = vg_lite_close(&state.context);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "VG lite close failed, error %d\n", error);
        }
        state.gpu_open = false;
    }
    int result = s.fd;
    if (s.fd >= 0) {
        result = close(s.fd);
        s.fd = -1;
    }
    return result;
}

// Steps: check sizes and source, tear down any earlier setup, pick the layout, size the buffer
// count from the heap, open the device, then the GPU, buffers, overlays and palette. A failure
// after the device is open undoes everything through pixveil_deinit.
int pixveil_setup(int source, int width, int height, int requested, int palette) {
    // Answers -2 before the source is even checked.
    if (width <= 0 || height <= 0) {
        return PIXVEIL_INVALID;
    }
    if (!validSource(source)) {
        PIXVEIL_LOG(LOG_ERR, "Invalid image source number passed to libpixveil!\n");
        return PIXVEIL_ERROR;
    }
    const bool argb8888 = state.argb8888_mode;
    if (argb8888) {
        if (height > ARGB8888_MAX_HEIGHT || width > ARGB8888_MAX_WIDTH) {
            PIXVEIL_LOG(LOG_ERR, "ARGB8888 mode only works for max resolution of 1920x1088\n");
            return PIXVEIL_ERROR;
        }
        if (width % 8 != 0) {
            PIXVEIL_LOG(LOG_ERR, "Width must be a multiple of 8 for ARGB8888 mode, was %d\n",
                        width);
            return PIXVEIL_ERROR;
        }
    }
    if (height % 2 != 0) {
        PIXVEIL_LOG(LOG_ERR, "Height must be a multiple of 2, was %d\n", height);
        return PIXVEIL_ERROR;
    }
    if (isSetUp(source)) {
        pixveil_deinit(source);
    }
    Source& s = state.sources[source];
    s.number = source;
    refreshColorTable();
    // Buffers and overlays are built for palette 4; the requested palette is applied once the
    // source is marked set up.
    s.palette = 4;
    s.argb8888 = argb8888;

    const int bytesPerPixel = argb8888 ? 4 : 1;
    int32_t bufferWidth = width;
    s.half_width = false;
    s.clear_value = 0;
    if (argb8888) {
        s.nbr_slices = 2;
        s.slice_x[0] = 0;
        s.slice_x[1] = width / 2;
        bufferWidth = width / 2;
    } else {
        s.nbr_slices = 1;
        s.slice_x[0] = s.slice_x[1] = 0;
        // 2600 x 2000 = 5200000 pixels is above LARGE_FRAME, so the buffer is 1300 wide.
        if (int64_t{width} * height > LARGE_FRAME) {
            s.half_width = true;
            s.clear_value = HALF_WIDTH_CLEAR;
            bufferWidth = width / 2;
        }
    }
    s.height = height;

    const uint32_t heap = readHeapSize();
    if (heap == 0) {
        return PIXVEIL_ERROR;
    }
    // In 64 bits: a product of two ints wraps in 32.
    const int64_t wanted = std::min(requested, PIXVEIL_MAX_BUFFERS);
    int64_t perSlice = 0;
    if (argb8888) {
        // One frame's worth of heap is held back: a 1 MiB heap and a 64 x 32 ARGB8888 source give
        // 1048576 / 8192 - 1 = 127 frames; 15 wanted gives 30, capped to 15, made even as 14, so 7
        // per slice.
        const int64_t frames = int64_t{heap} / (int64_t{width} * height * 4) - 1;
        int64_t buffers = std::min<int64_t>(std::min(frames, wanted) * 2, PIXVEIL_MAX_BUFFERS);
        buffers -= buffers % 2 != 0 ? 1 : 0;
        s.nbr_buffers = static_cast<int32_t>(std::max<int64_t>(buffers, 0));
        perSlice = buffers / 2;
    } else {
        // One byte per pixel, at the buffer width.
        const int64_t frames = int64_t{heap} / (int64_t{bufferWidth} * height) - 1;
        perSlice = std::min<int64_t>(std::min(frames, wanted), PIXVEIL_MAX_BUFFERS);
        s.nbr_buffers = static_cast<int32_t>(std::max<int64_t>(perSlice, 0));
    }
    if (perSlice < 1) {
        s.nbr_buffers = 0;
        PIXVEIL_LOG(LOG_ERR, "Too little memory, can't allocate any overlay buffers\n");
        return PIXVEIL_ERROR;
    }
    // The 15-buffer ARGB8888 request above ends with 7 per slice and gets this warning.
    if (perSlice < requested) {
        PIXVEIL_LOG(LOG_WARNING,
                    "Too many buffers (%d) requested for selected mode; reducing to %d\n",
                    requested, static_cast<int>(perSlice));
    }
    // With 1 or 4 bytes per pixel: a 64 x 32 palette source has 2048 bytes and is compressed.
    s.compression = int64_t{bufferWidth} * height * bytesPerPixel <= LARGE_FRAME;

    char path[32];
    snprintf(path, sizeof path, "/dev/cam%d", source);
    s.fd = open(path, O_RDWR | O_CLOEXEC);
    if (s.fd < 0) {
        PIXVEIL_LOG(LOG_ERR, "Failed to attach to overlay system, error %s\n", strerror(errno));
        s.nbr_buffers = 0;
        return PIXVEIL_ERROR;
    }
    // On failure removeStaleOverlays has already closed the device.
    if (removeStaleOverlays(s) != 0) {
        s.nbr_buffers = 0;
        return PIXVEIL_ERROR;
    }

    bool failed = openGpu(s) != 0;
    if (!failed) {
        s.path_buffer = vg_lite_buffer_t{};
        s.path_buffer.width = PATH_BUFFER_BYTES;
        s.path_buffer.height = 1;
        s.path_buffer.format = argb8888 ? VG_LITE_RGBA8888 : VG_LITE_A8;
        const vg_lite_error_t error = vg_lite_allocate(&state.context, &s.path_buffer);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Allocation of path data buffer failed, error %d\n", error);
            s.path_buffer = vg_lite_buffer_t{};
            failed = true;
        }
    }
    // Short-circuited, so the steps stop at the first failure.
    failed = failed ||
             allocateBuffers(s, bufferWidth, argb8888 ? TRUE_COLOR_FORMAT : PALETTE_FORMAT) != 0 ||
             createOverlay(s) != 0 || supplyBuffers(s, bytesPerPixel) != 0;
    if (!failed) {
        // Marked set up before pixveil_set_palette, whose source check would refuse it otherwise.
        state.initialised_sources |= 1u << source;
        failed = pixveil_set_palette(source, palette) != 0;
    }
    // Gives the overlays the palette's format and colour table in place of the palette 4 settings
    // used at creation.
    if (!failed && updateOverlay(s) != 0) {
        PIXVEIL_LOG(LOG_ERR, "Failed to MODIFY_OVERLAY at setup, %s\n", strerror(errno));
        failed = true;
    }
    if (failed) {
        pixveil_deinit(source);
        return PIXVEIL_ERROR;
    }
    return 0;
}

// Alternates between the source's two records, so a record is handed out again, cleared, by the
// call after next.
pixveil_mask* pixveil_new_mask(int source, int32_t user_word0, int32_t user_word1) {
    if (checkSource(source,
                    "libpixveil: Attempted to get a new mask on a non-initiated image source\n") !=
        0) {
        return nullptr;
    }
    Source& s = state.sources[source];
    s.current ^= 1;
    pixveil_mask* mask = &s.masks[s.current];
    memset(mask, 0, sizeof *mask);
    mask->user_word0 = user_word0;
    mask->user_word1 = user_word1;
    mask->source = source;
    return mask;
}

// Appends after the existing vertices; rgb NULL keeps the colours the slot had, which are zero
// after pixveil_new_mask.
int pixveil_add_polygon(pixveil_mask* mask, int count, const pixveil_vertex* vertices,
                        uint8_t alpha, const uint8_t* rgb) {
    if (mask == nullptr || vertices == nullptr || !maskConsistent(*mask)) {
        return PIXVEIL_ERROR;
    }
    // Compared as a subtraction: with 1000 vertices stored, a count of 30 is refused because 30 >
    // 24.
    if (count < 0 || mask->nbr_masks >= PIXVEIL_MAX_MASKS ||
        count > PIXVEIL_MAX_VERTICES - mask->nbr_verts_total) {
        return PIXVEIL_TOO_MANY;
    }
    memcpy(&mask->vertices[mask->nbr_verts_total], vertices, sizeof(pixveil_vertex) * count);
    const int index = mask->nbr_masks;
    mask->nbr_verts[index] = count;
    mask->alpha[index] = alpha;
    if (rgb != nullptr) {
        memcpy(mask->colors[index], rgb, 3);
    }
    mask->nbr_verts_total += count;
    mask->nbr_masks = index + 1;
    return 0;
}

// Validates every count before touching the record, so -8 leaves it unchanged; a count of 0
// empties the mask.
int pixveil_set_polygons(pixveil_mask* mask, int count, const int32_t* nbr_verts,
                         const pixveil_vertex* vertices, const uint8_t* alpha, const uint8_t* rgb) {
    if (mask == nullptr || nbr_verts == nullptr || vertices == nullptr || alpha == nullptr) {
        return PIXVEIL_ERROR;
    }
    if (count < 0 || count >= PIXVEIL_MAX_MASKS) {
        return PIXVEIL_TOO_MANY;
    }
    // Everything is checked before the mask changes.
    int total = 0;
    for (int i = 0; i < count; ++i) {
        if (nbr_verts[i] < 0 || nbr_verts[i] > PIXVEIL_MAX_VERTICES - total) {
            return PIXVEIL_TOO_MANY;
        }
        total += nbr_verts[i];
    }
    memcpy(mask->vertices, vertices, sizeof(pixveil_vertex) * total);
    memcpy(mask->nbr_verts, nbr_verts, sizeof(int32_t) * count);
    memcpy(mask->alpha, alpha, count);
    if (rgb != nullptr) {
        memcpy(mask->colors, rgb, 3 * static_cast<size_t>(count));
    }
    mask->nbr_verts_total = total;
    mask->nbr_masks = count;
    return 0;
}

int pixveil_set_palette(int source, int palette) {
    if (int invalid = checkSource(
            source, "libpixveil: Attempted to set the palette on a non-initiated image source\n")) {
        return invalid;
    }
    Source& s = state.sources[source];
    // Checked before -1 is mapped to 0.
    if (palette == PIXVEIL_TRUE_COLOR && !s.argb8888) {
        PIXVEIL_LOG(LOG_ERR, "RGB24 truecolor is only supported in ARGB8888 mode\n");
        return PIXVEIL_ERROR;
    }
    if (palette == -1) {
        palette = 0;
    }
    if (palette < 0 || palette >= PIXVEIL_PALETTES) {
        PIXVEIL_LOG(LOG_ERR, "Invalid color id: %d\n", palette);
        return PIXVEIL_ERROR;
    }
    const int32_t wanted = palette == PIXVEIL_TRUE_COLOR ? TRUE_COLOR_FORMAT : PALETTE_FORMAT;
    // Formats seen before the switch, so a failure can switch the earlier buffers back.
    int32_t previous[PIXVEIL_MAX_BUFFERS];
    for (int k = 0; k < s.nbr_buffers; ++k) {
        vg_lite_buffer_t& frame = s.frame_buffers[k];
        previous[k] = frame.format;
        if (frame.format == wanted) {
            continue;
        }
        const vg_lite_error_t error =
            vg_lite_ovlgen_reconf_frame_buffer(&state.context, &frame, wanted, frame.format);
        if (error != VG_LITE_OK) {
            PIXVEIL_LOG(LOG_ERR, "Failed to switch frame buffer format, error %d\n", error);
            // All or none: the buffers already switched go back.
            for (int back = 0; back < k; ++back) {
                if (previous[back] != wanted) {
                    vg_lite_ovlgen_reconf_frame_buffer(&state.context, &s.frame_buffers[back],
                                                       previous[back], wanted);
                }
            }
            return PIXVEIL_ERROR;
        }
    }
    refreshColorTable();
    // Only palette 4 on a half-width source clears to HALF_WIDTH_CLEAR.
    s.clear_value = palette == 4 && s.half_width ? HALF_WIDTH_CLEAR : 0;
    s.palette = palette;
    // The overlay learns the palette at the next successful submit.
    s.palette_dirty = 1;
    return 0;
}

int pixveil_set_pixelation_size(int source, int size) {
    if (int invalid = checkSource(
            source, "libpixveil: Attempted to set pixelation on a non-initiated image source\n")) {
        return invalid;
    }
    // The size goes as an unsigned 32-bit value, so -1 arrives as 4294967295; EINVAL from the
    // driver becomes -2.
    if (ioctl(state.sources[source].fd, PIXVEIL_OVL_SET_PIXELATION,
              static_cast<unsigned long>(static_cast<uint32_t>(size))) < 0) {
        const int error = errno;
        PIXVEIL_LOG(LOG_ERR, "Failed to set pixelation size %d, %s\n", size, strerror(error));
        return error == EINVAL ? PIXVEIL_INVALID : PIXVEIL_ERROR;
    }
    return 0;
}

int pixveil_set_ptz_moving(pixveil_mask* mask, int flag) {
    if (mask == nullptr) {
        return PIXVEIL_ERROR;
    }
    mask->ptz_moving = static_cast<uint8_t>(flag);
    return 0;
}

// Three passes over the slices: get a driver buffer for each, draw into each, submit each; then
// the overlay is modified when the palette changed. A failed get returns before anything is drawn.
int pixveil_submit_mask(pixveil_mask* mask) {
    if (mask == nullptr) {
        PIXVEIL_LOG(LOG_ERR, "Invalid image source number passed to libpixveil!\n");
        return PIXVEIL_INVALID;
    }
    if (int invalid = checkSource(
            mask->source,
            "libpixveil: Attempted to submit a mask on a non-initiated image source\n")) {
        return invalid;
    }
    Source& s = state.sources[mask->source];
    if (!maskConsistent(*mask)) {
        PIXVEIL_LOG(LOG_ERR, "Mask counts are inconsistent, not drawn\n");
        return PIXVEIL_ERROR;
    }
    for (int slice = 0; slice < s.nbr_slices; ++slice) {
        pixveil_get_buffer_record request{};
        request.id = s.ovl_ids[slice];
        request.one = 1;
        request.user_word0 = mask->user_word0;
        request.user_word1 = mask->user_word1;
        if (ioctl(s.fd, PIXVEIL_OVL_GET_BUFFER, &request) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Could not get an overlay buffer, %s\n", strerror(errno));
            return PIXVEIL_ERROR;
        }
        const int k = findBufferFromHandle(s, request.handle);
        if (k < 0) {
            PIXVEIL_LOG(LOG_ERR, "Overlay buffer is not a VGLite buffer\n");
            return PIXVEIL_ERROR;
        }
        // Kept in the record so the submit pass hands back the same buffers.
        mask->buf_ids[slice] = k;
    }
    for (int slice = 0; slice < s.nbr_slices; ++slice) {
        const int k = mask->buf_ids[slice];
        if (updateFrameBuffer(s, k) != 0) {
            // The GPU is reset while the source still holds it; teardown may close it.
            resetGpu();
            // After this the source is not set up, so later calls on it get -2.
            pixveil_deinit(s.number);
            return PIXVEIL_ERROR;
        }
        s.drawn_palette[k] = s.palette;
        if (drawPaths(s, *mask, slice, s.frame_buffers[k]) != VG_LITE_OK) {
            // Only the GPU is reset here; the source stays set up.
            resetGpu();
            return PIXVEIL_ERROR;
        }
    }
    for (int slice = 0; slice < s.nbr_slices; ++slice) {
        pixveil_submit_record submit{};
        submit.id = s.ovl_ids[slice];
        submit.handle = s.frame_buffers[mask->buf_ids[slice]].handle;
        if (ioctl(s.fd, PIXVEIL_OVL_SUBMIT_BUFFER, &submit) < 0) {
            PIXVEIL_LOG(LOG_ERR, "Submit overlay buffer failed, %s\n", strerror(errno));
            return PIXVEIL_ERROR;
        }
    }
    // Runs after the buffers are queued; a failure leaves palette_dirty set for the next submit.
    if (s.palette_dirty && updateOverlay(s) != 0) {
        PIXVEIL_LOG(LOG_ERR, "Failed to MODIFY_OVERLAY at submit, %s\n", strerror(errno));
        return PIXVEIL_ERROR;
    }
    return 0;
}

}  // extern "C"
