// Overlay requests of /dev/cam: overlays created by key, modified and read back, buffers lent
// to them, handed out in turn (never the one shown) and submitted, removal, lookup by key and
// the pixelation size.
#include <cerrno>
#include <cstring>

#include "camdev/Overlay.h"
#include "camdev/Request.h"

namespace {

using camdev::Overlay;
using camdev::OverlayDriver;
using camdev::OverlayRecord;
using camdev::Request;

OverlayDriver& driverOf(Request& request) {
    return camdev::overlayDriver(request.device());
}

// Keys must be unique among live overlays. Ids come from an ever-increasing lastId, so they are
// never reused after removal: the first create gets id 1. The id is written back at offset 0 of
// the caller's record.
long overlayCreate(Request& request) {
    OverlayDriver& driver = driverOf(request);
    OverlayRecord record = request.get<OverlayRecord>();
    if (driver.findByKey(record.key) != nullptr) {
        return -EEXIST;
    }
    record.id = ++driver.lastId;
    Overlay& overlay = driver.overlays[record.id];
    overlay.id = record.id;
    overlay.key = record.key;
    overlay.record = record;
    request.put<int32_t>(record.id, 0);
    return 0;
}

// The whole stored record is replaced from the caller's, selected by its id.
long overlayModify(Request& request) {
    OverlayRecord record = request.get<OverlayRecord>();
    Overlay* overlay = driverOf(request).find(record.id);
    if (overlay == nullptr) {
        return -EINVAL;
    }
    // The key names the overlay for good.
    record.key = overlay->key;
    overlay->record = record;
    ++overlay->modifications;
    return 0;
}

long overlayGet(Request& request) {
    // The id is read from offset 0, and the stored record is then written back over the caller's.
    Overlay* overlay = driverOf(request).find(request.get<int32_t>(0));
    if (overlay == nullptr) {
        return -EINVAL;
    }
    request.put(overlay->record);
    return 0;
}

// The handle at offset 4 must belong to a buffer already supplied to the overlay. It becomes the
// shown buffer and is added to the submission history.
long overlaySubmitBuffer(Request& request) {
    Overlay* overlay = driverOf(request).find(request.get<int32_t>(0));
    if (overlay == nullptr) {
        return -EINVAL;
    }
    const uint32_t handle = request.get<uint32_t>(4);
    for (const camdev::OverlayBuffer& buffer : overlay->buffers) {
        if (buffer.handle == handle) {
            overlay->shown = handle;
            overlay->submitted.push_back(handle);
            return 0;
        }
    }
    return -EINVAL;
}

// Hands out buffers round-robin from nextBuffer, skipping the shown one. Example: handles 7, 8, 9
// with 8 shown and nextBuffer 1: index 1 is skipped and handle 9 is handed out, and nextBuffer
// becomes 3, which the modulo wraps to 0 next time.
long overlayGetBuffer(Request& request) {
    Overlay* overlay = driverOf(request).find(request.get<int32_t>(0));
    if (overlay == nullptr) {
        return -EINVAL;
    }
    const size_t count = overlay->buffers.size();
    if (count == 0) {
        return -ENOBUFS;
    }
    for (size_t step = 0; step < count; ++step) {
        const size_t index = (overlay->nextBuffer + step) % count;
        const uint32_t handle = overlay->buffers[index].handle;
        if (handle != overlay->shown) {
            overlay->nextBuffer = index + 1;
            // The words at offsets 12 and 16 are recorded with the handle. The handle itself is
            // returned at offset 20.
            overlay->handedOut.push_back(
                {handle, request.get<int32_t>(12), request.get<int32_t>(16)});
            request.put<uint32_t>(handle, 20);
            return 0;
        }
    }
    // The only buffer is on screen.
    return -EBUSY;
}

// The id is the argument value. Non-positive or unknown ids give -EINVAL.
long overlayRemove(Request& request) {
    OverlayDriver& driver = driverOf(request);
    const auto id = static_cast<int32_t>(request.argument());
    if (id <= 0 || driver.overlays.erase(id) == 0) {
        return -EINVAL;
    }
    driver.removed.push_back(id);
    return 0;
}

long overlayAddToSource(Request& request) {
    // Unlike the other pointer requests, the overlay id is at offset 4; the mode is at 8.
    Overlay* overlay = driverOf(request).find(request.get<int32_t>(4));
    if (overlay == nullptr) {
        return -EINVAL;
    }
    overlay->addedToSource = true;
    overlay->sourceMode = request.get<uint32_t>(8);
    return 0;
}

long overlayFind(Request& request) {
    const Overlay* overlay = driverOf(request).findByKey(static_cast<uint32_t>(request.argument()));
    // The overlay id is itself the result on success.
    return overlay != nullptr ? overlay->id : -ENOENT;
}

long overlaySetPixelation(Request& request) {
    const auto size = static_cast<int32_t>(request.argument());
    // The accepted range is 0 to OVERLAY_MAX_PIXELATION inclusive.
    if (size < 0 || size > camdev::OVERLAY_MAX_PIXELATION) {
        return -EINVAL;
    }
    driverOf(request).pixelationSize = size;
    return 0;
}

// The record holds the id at 0, a word at 8, the handle at 12 and a byte at 16. A zero handle is
// rejected, and a handle already lent to this overlay gives -EEXIST.
long overlaySupplyBuffer(Request& request) {
    Overlay* overlay = driverOf(request).find(request.get<int32_t>(0));
    const uint32_t handle = request.get<uint32_t>(12);
    if (overlay == nullptr || handle == 0) {
        return -EINVAL;
    }
    for (const camdev::OverlayBuffer& buffer : overlay->buffers) {
        if (buffer.handle == handle) {
            return -EEXIST;
        }
    }
    overlay->buffers.push_back({handle, request.get<uint32_t>(8), request.get<uint8_t>(16)});
    return 0;
}

using camdev::ArgumentMode;
using camdev::DeviceKind;
using camdev::RequestRegistration;

// Entries marked ArgumentMode::value take the ioctl argument itself rather than a record it points
// to.
const RequestRegistration registrations[] = {
    RequestRegistration{{DeviceKind::cam, camdev::OVL_CREATE, "OVL_CREATE", &overlayCreate}},
    RequestRegistration{{DeviceKind::cam, camdev::OVL_MODIFY, "OVL_MODIFY", &overlayModify}},
    RequestRegistration{{DeviceKind::cam, camdev::OVL_GET, "OVL_GET", &overlayGet}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_SUBMIT_BUFFER, "OVL_SUBMIT_BUFFER", &overlaySubmitBuffer}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_GET_BUFFER, "OVL_GET_BUFFER", &overlayGetBuffer}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_REMOVE, "OVL_REMOVE", &overlayRemove, ArgumentMode::value}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_ADD_TO_SOURCE, "OVL_ADD_TO_SOURCE", &overlayAddToSource}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_FIND, "OVL_FIND", &overlayFind, ArgumentMode::value}},
    RequestRegistration{{DeviceKind::cam, camdev::OVL_SET_PIXELATION, "OVL_SET_PIXELATION",
                         &overlaySetPixelation, ArgumentMode::value}},
    RequestRegistration{
        {DeviceKind::cam, camdev::OVL_SUPPLY_BUFFER, "OVL_SUPPLY_BUFFER", &overlaySupplyBuffer}},
};

}  // namespace
