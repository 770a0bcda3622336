// Mapping the driver's buffer rings and choosing and handing over buffers, on the simulated
// channel device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "SharedBufferHandler.h"
#include "camdev/Simulator.h"

namespace {

using namespace Pevola7;

// Length of every buffer the fixture allocates; it is longer than a header and is checked against
// each mapping's length.
constexpr uint32_t BUFFER_LENGTH = 8192;

camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    return config;
}

class SharedBufferHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The device node exists only because the simulator was configured with camera 0.
        fd_ = open("/dev/cam0", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }

    // A map description of `count` fresh buffers of the device, as a driver would fill it.
    SharedMapInfo ring(uint32_t count) {
        // Zero-initialised, so every `mapped` entry and any offset past `count` starts at zero;
        // the "mapped before" case spoils exactly that.
        SharedMapInfo map{};
        for (uint32_t i = 0; i < count; ++i) {
            // `allocate` returns the buffer's offset in device memory, which is what the handler
            // maps.
            map.offsets[i] = static_cast<uint32_t>(cam().allocate(BUFFER_LENGTH));
        }
        map.buffer_length = BUFFER_LENGTH;
        map.buffer_count = count;
        return map;
    }
    camdev::Device& cam() { return driver_->cam(0); }
    // What the driver does when it filled a buffer: stamp it, then hand it to the plug-in.
    void stamp(const SharedMapInfo& map, int index, uint32_t seconds, uint32_t microseconds) {
        // Time fields are written first and the state word last, through `storeWord`, so a handler
        // never sees BUF_USER on a buffer whose time is not yet written.
        uint64_t base = map.offsets[index];
        cam().write<uint32_t>(base + offsetof(SharedBufferInfo, seconds), seconds);
        cam().write<uint32_t>(base + offsetof(SharedBufferInfo, microseconds), microseconds);
        cam().storeWord(base, BUF_USER);
    }
    // The state is the word at the buffer's offset, which is also where hand-over writes the new
    // state.
    uint32_t state(const SharedMapInfo& map, int index) {
        return cam().loadWord(map.offsets[index]);
    }

    camdev::TestDriver driver_{oneCamera()};
    int fd_ = -1;
};

TEST_F(SharedBufferHandlerTest, RefusesBadDescriptionsWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(SharedMapInfo&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"no buffers", [](SharedMapInfo& m) { m.buffer_count = 0; }, "Invalid number of buffers 0"},
        {"21 buffers", [](SharedMapInfo& m) { m.buffer_count = 21; },
         "Invalid number of buffers 21"},
        {"mapped before", [](SharedMapInfo& m) { m.mapped[0] = 0x1000; },
         "Shared buffer already mapped"},
        {"offset past the device memory", [](SharedMapInfo& m) { m.offsets[1] = 0xFFFFF000u; },
         "Failed to map buffer"},
        {"empty buffers", [](SharedMapInfo& m) { m.buffer_length = 0; }, "Failed to map buffer"},
        {"shorter than a header", [](SharedMapInfo& m) { m.buffer_length = 8; },
         "Failed to map buffer"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh two-buffer ring; allocations from earlier cases stay in device
        // memory.
        SharedMapInfo map = ring(2);
        c.spoil(map);
        try {
            SharedBufferHandlerFromKernel handler(fd_, map);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
        // Nothing stays mapped after a refusal.
        EXPECT_TRUE(driver_->mappings().empty()) << c.what;
    }
}

TEST_F(SharedBufferHandlerTest, RefusesWhenTheDeviceCannotMap) {
    // The device refuses one mmap; the constructor must throw and leave nothing mapped.
    driver_->fail({camdev::Operation::mmap, 0, ENOMEM, camdev::Repeat::once, {}});
    EXPECT_THROW(SharedBufferHandlerToKernel(fd_, ring(3)), std::runtime_error);
    EXPECT_TRUE(driver_->mappings().empty());
}

TEST_F(SharedBufferHandlerTest, KeepsFullWidthAddressesOfTheDeviceMappings) {
    SharedMapInfo map = ring(3);
    {
        SharedBufferHandlerToKernel handler(fd_, map);
        auto mappings = driver_->mappings();
        ASSERT_EQ(mappings.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Addresses are compared at full `uintptr_t` width against the simulator's record of
            // each mapping.
            auto address = reinterpret_cast<uintptr_t>(handler.buffer(i));
            auto found = std::find_if(mappings.begin(), mappings.end(),
                                      [&](const auto& m) { return m.address == address; });
            ASSERT_NE(found, mappings.end()) << "buffer " << i;
            EXPECT_EQ(found->offset, map.offsets[i]);
            EXPECT_EQ(found->length, BUFFER_LENGTH);
        }
        // The driver's view and the plug-in's are the same memory.
        cam().storeWord(map.offsets[2], BUF_USER_ALT);
        EXPECT_EQ(handler.get_free_buffer({}), handler.buffer(2));
    }
    EXPECT_TRUE(driver_->mappings().empty());
}

TEST_F(SharedBufferHandlerTest, PickLatestKeepsTheNewestAndGivesTheOthersBack) {
    SharedMapInfo map = ring(3);
    SharedBufferHandlerFromKernel handler(fd_, map);
    // Latest is by seconds, then microseconds: (5,20) beats (5,10) on microseconds and (4,99) on
    // seconds.
    stamp(map, 0, 5, 10);
    stamp(map, 1, 5, 20);
    stamp(map, 2, 4, 99);
    EXPECT_EQ(handler.get_free_buffer(), handler.buffer(1));
    EXPECT_EQ(state(map, 0), BUF_RETURNED);
    EXPECT_EQ(state(map, 1), BUF_USER);
    EXPECT_EQ(state(map, 2), BUF_RETURNED);
}

TEST_F(SharedBufferHandlerTest, PickLatestKeepsTheLowerIndexOnATie) {
    SharedMapInfo map = ring(3);
    SharedBufferHandlerFromKernel handler(fd_, map);
    stamp(map, 1, 7, 7);
    stamp(map, 2, 7, 7);
    // On equal times the lower index is kept; index 0 was never stamped and stays at zero,
    // untouched.
    EXPECT_EQ(handler.get_free_buffer(), handler.buffer(1));
    EXPECT_EQ(state(map, 2), BUF_RETURNED);
    EXPECT_EQ(state(map, 0), 0u);
}

TEST_F(SharedBufferHandlerTest, FirstFreeSkipsDriverOwnedAndFilteredBuffers) {
    SharedMapInfo map = ring(4);
    SharedBufferHandlerToKernel handler(fd_, map);
    // Fresh buffers are in state zero, so nothing is free yet.
    EXPECT_EQ(handler.get_free_buffer({}), nullptr);
    cam().storeWord(map.offsets[0], BUF_SETTINGS);  // with the driver
    stamp(map, 1, 9, 0);
    stamp(map, 2, 1, 0);
    stamp(map, 3, 2, 0);
    EXPECT_EQ(handler.get_free_buffer({}), handler.buffer(1));
    auto not_second = [&](const SharedBufferInfo& b) { return &b != handler.buffer(1); };
    // The search takes the first free index that passes the filter: index 2 with 1 s comes before
    // index 3 with 2 s.
    EXPECT_EQ(handler.get_free_buffer(not_second), handler.buffer(2));
    // Without pick-latest nothing is given back.
    EXPECT_EQ(state(map, 3), BUF_USER);
}

TEST_F(SharedBufferHandlerTest, HandOverStampsThenPublishesTheState) {
    SharedMapInfo map = ring(2);
    SharedBufferHandlerToKernel handler(fd_, map);
    stamp(map, 0, 0, 0);
    SharedBufferInfo* buffer = handler.get_free_buffer({});
    ASSERT_NE(buffer, nullptr);
    // Written before the hand-over; the word at offset 20 reads zero afterwards.
    buffer->handover = 0xDEAD;
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ASSERT_TRUE(SharedBufferHandler::hand_over(*buffer, 0xFFFFFF9D, BUF_WORKPACKAGE, "submit"));
    uint64_t base = map.offsets[0];
    EXPECT_EQ(cam().loadWord(base), BUF_WORKPACKAGE);
    EXPECT_EQ(cam().read<uint32_t>(base + 4), 0xFFFFFF9Du);
    // The stamp at offset 8 is not before the CLOCK_MONOTONIC seconds read just before the call,
    // and offset 12 holds a microsecond count below one million.
    EXPECT_GE(cam().read<uint32_t>(base + 8), static_cast<uint32_t>(before.tv_sec));
    EXPECT_LT(cam().read<uint32_t>(base + 12), 1000000u);
    EXPECT_EQ(cam().read<uint32_t>(base + 20), 0u);

    // Now the driver's: a second hand-over leaves it alone and says so.
    testing::internal::CaptureStderr();
    // The state is no longer BUF_USER, so the call fails, writes nothing, and names its caller's
    // text on stderr.
    EXPECT_FALSE(SharedBufferHandler::hand_over(*buffer, 1, BUF_SETTINGS, "write_data_sync"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "write_data_sync: Buffer not in state BUF_USER when trying to change state\n");
    EXPECT_EQ(cam().loadWord(base), BUF_WORKPACKAGE);
    EXPECT_EQ(cam().read<uint32_t>(base + 4), 0xFFFFFF9Du);
}

}  // namespace
