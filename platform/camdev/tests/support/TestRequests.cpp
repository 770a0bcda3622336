// Handlers of the test driver area: a handler file as a deliverable would write one.
#include "TestRequests.h"

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "camdev/Request.h"

namespace camdev::test {

namespace {

// Kept per device, so every open of one device sees the same offset. An offset of 0 means nothing
// has been allocated yet.
struct MapState {
    uint64_t offset = 0;
};

// Kept per open file, so two opens of one device count separately.
struct CallCount {
    long calls = 0;
};

// The first call on a device allocates TEST_MAP_LENGTH (8192) bytes. Later calls reuse that
// offset, so every open maps the same region. The offset is narrowed to 32 bits to fit the record.
long mapBuffer(Request& request) {
    auto& state = request.device().state().get<MapState>();
    if (state.offset == 0) {
        state.offset = request.device().allocate(TEST_MAP_LENGTH);
    }
    request.put(MapRecord{static_cast<uint32_t>(state.offset), TEST_MAP_LENGTH});
    return 0;
}

// Edits the record bytes in place. Each byte wraps at 256, so 0xFF becomes 0x00.
long echo(Request& request) {
    for (auto& byte : request.record()) {
        byte = static_cast<uint8_t>(byte + 1);
    }
    return 0;
}

// At most 8 bytes of at most 255 each, so the total never exceeds 2040.
long sum(Request& request) {
    long total = 0;
    for (auto byte : request.record()) {
        total += byte;
    }
    return total;
}

long doubleValue(Request& request) {
    return static_cast<long>(request.argument() * 2);
}

// Registered with ArgumentMode::value, so argument() is the raw value even though the number
// encodes a 4-byte record. An argument of 41 returns 42.
long valuePlusOne(Request& request) {
    return static_cast<long>(request.argument() + 1);
}

long throws(Request&) {
    throw std::runtime_error("test handler failure");
}

// Increments this open file's counter before returning it, so the first call on an open file
// returns 1.
long count(Request& request) {
    return ++request.file().state().get<CallCount>().calls;
}

long gather(Request& request) {
    const auto record = request.get<BufferRecord>();
    std::vector<uint8_t> buffer(record.length);
    // A non-zero result from readCaller is returned as the request's own result, and the record is
    // left unchanged.
    if (long fault = request.readCaller(record.address, buffer.data(), buffer.size())) {
        return fault;
    }
    uint32_t total = 0;
    for (auto byte : buffer) {
        total += byte;
    }
    // Only the value field is written back, at its byte offset. address and length stay as the
    // caller sent them.
    request.put(total, offsetof(BufferRecord, value));
    return 0;
}

long scatter(Request& request) {
    const auto record = request.get<BufferRecord>();
    // The fill byte is the low 8 bits of value, so 0x1FF fills with 0xFF.
    const std::vector<uint8_t> buffer(record.length, static_cast<uint8_t>(record.value));
    return request.writeCaller(record.address, buffer.data(), buffer.size());
}

long increment(Request& request) {
    const auto address = static_cast<uintptr_t>(request.get<BufferRecord>().address);
    const auto word = request.getCaller<uint32_t>(address);
    request.putCaller<uint32_t>(address, word + 1);
    // The old value is masked to 31 bits so the result is never negative. A stored 0xFFFFFFFF
    // returns 0x7FFFFFFF and the word wraps to 0.
    return static_cast<long>(word & 0x7FFFFFFFu);
}

// Static objects, so every entry registers when the library loads. TEST_MAP is registered for both
// cam and od, which differ in kind and so do not clash.
const RequestRegistration registrations[] = {
    RequestRegistration{{DeviceKind::cam, TEST_MAP, "TEST_MAP", &mapBuffer}},
    RequestRegistration{{DeviceKind::od, TEST_MAP, "TEST_MAP", &mapBuffer}},
    RequestRegistration{{DeviceKind::cam, TEST_ECHO, "TEST_ECHO", &echo}},
    RequestRegistration{{DeviceKind::cam, TEST_SUM, "TEST_SUM", &sum}},
    RequestRegistration{{DeviceKind::cam, TEST_DOUBLE, "TEST_DOUBLE", &doubleValue}},
    RequestRegistration{{DeviceKind::cam, TEST_VALUE_ENCODED, "TEST_VALUE_ENCODED", &valuePlusOne,
                         ArgumentMode::value}},
    RequestRegistration{{DeviceKind::cam, TEST_THROWS, "TEST_THROWS", &throws}},
    RequestRegistration{{DeviceKind::cam, TEST_COUNT, "TEST_COUNT", &count}},
    RequestRegistration{{DeviceKind::cam, TEST_GATHER, "TEST_GATHER", &gather}},
    RequestRegistration{{DeviceKind::cam, TEST_SCATTER, "TEST_SCATTER", &scatter}},
    RequestRegistration{{DeviceKind::cam, TEST_INCREMENT, "TEST_INCREMENT", &increment}},
};

}  // namespace

}  // namespace camdev::test
