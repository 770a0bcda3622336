// The overlay driver of a simulated /dev/cam device: its requests, its record, and the overlays
// it keeps (per device, by id and key) as the request handlers leave them for tests to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "camdev/Device.h"

namespace camdev {

inline constexpr unsigned long OVL_CREATE = 0x40583601;
inline constexpr unsigned long OVL_MODIFY = 0x40583602;
inline constexpr unsigned long OVL_GET = 0x80583603;
inline constexpr unsigned long OVL_SUBMIT_BUFFER = 0x400C3604;
inline constexpr unsigned long OVL_GET_BUFFER = 0xC0183605;
inline constexpr unsigned long OVL_REMOVE = 0x40043606;  // argument: the overlay id
inline constexpr unsigned long OVL_ADD_TO_SOURCE = 0x40183607;
inline constexpr unsigned long OVL_FIND = 0x80043609;  // argument: the key; result: the id
inline constexpr unsigned long OVL_SET_PIXELATION = 0x4004360B;  // argument: the size
inline constexpr unsigned long OVL_SUPPLY_BUFFER = 0x4014360C;

// Pixelation block sizes the driver takes; 0 switches pixelation off.
inline constexpr int32_t OVERLAY_MAX_PIXELATION = 256;

// The record of create, modify and get.
struct OverlayRecord {
    int32_t id;
    uint32_t key;  // (slice + 1) | source << 24
    int32_t x;
    uint8_t reserved12[4];
    int32_t width;
    int32_t height;
    int32_t format;
    uint8_t reserved28[4];
    int32_t enable;
    uint8_t reserved36;
    uint8_t visible;
    uint8_t reserved38;
    uint8_t verticalHalf;
    uint8_t reserved40[24];
    int32_t colorTable;
    uint8_t reserved68[20];
};
static_assert(sizeof(OverlayRecord) == 88);
static_assert(offsetof(OverlayRecord, key) == 4);
static_assert(offsetof(OverlayRecord, x) == 8);
static_assert(offsetof(OverlayRecord, width) == 16);
static_assert(offsetof(OverlayRecord, height) == 20);
static_assert(offsetof(OverlayRecord, format) == 24);
static_assert(offsetof(OverlayRecord, enable) == 32);
static_assert(offsetof(OverlayRecord, visible) == 37);
static_assert(offsetof(OverlayRecord, verticalHalf) == 39);
static_assert(offsetof(OverlayRecord, colorTable) == 64);

// A buffer lent to an overlay (handles are the GPU's 32-bit ids).
struct OverlayBuffer {
    uint32_t handle = 0;
    uint32_t size = 0;
    uint8_t decompressionPort = 0;  // port + 1, 0 without compression
};

// One answer of OVL_GET_BUFFER, with the user words the caller passed.
struct HandedOutBuffer {
    uint32_t handle = 0;
    int32_t userWord0 = 0;
    int32_t userWord1 = 0;
};

struct Overlay {
    int32_t id = 0;
    uint32_t key = 0;
    OverlayRecord record{};  // as created, then as last modified
    int modifications = 0;
    bool addedToSource = false;
    uint32_t sourceMode = 0;
    std::vector<OverlayBuffer> buffers;  // in the order supplied
    // Get-buffer hands the supplied buffers out in turn, never the one shown.
    size_t nextBuffer = 0;
    uint32_t shown = 0;  // handle of the last submitted buffer, 0 before the first
    std::vector<HandedOutBuffer> handedOut;
    std::vector<uint32_t> submitted;
};

// The overlay driver's state of one device. Read it under Simulator::mutex().
struct OverlayDriver {
    int32_t lastId = 0;
    std::map<int32_t, Overlay> overlays;  // by id
    std::vector<int32_t> removed;         // ids in the order they were removed
    int32_t pixelationSize = 0;

    Overlay* find(int32_t id) {
        auto it = overlays.find(id);
        return it == overlays.end() ? nullptr : &it->second;
    }
    Overlay* findByKey(uint32_t key) {
        for (auto& [id, overlay] : overlays) {
            if (overlay.key == key) {
                return &overlay;
            }
        }
        return nullptr;
    }
};

inline OverlayDriver& overlayDriver(Device& device) {
    return device.state().get<OverlayDriver>();
}

}  // namespace camdev
