// Device memory and the region allocator that handlers hand buffers out from.
#include "camdev/Device.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace camdev {
namespace {

// Every test starts from a cam0 device with eight pages of memory and nothing allocated.
class DeviceTest : public ::testing::Test {
protected:
    // Declared before device because members are initialised in declaration order and device's
    // size uses page.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    Device device{DeviceId{DeviceKind::cam, 0}, 8 * page};
};

TEST_F(DeviceTest, MemoryIsRoundedUpToPages) {
    // page + 1 bytes round up to two pages.
    Device odd(DeviceId{DeviceKind::od, 1}, page + 1);
    EXPECT_EQ(odd.memorySize(), 2 * page);
}

TEST_F(DeviceTest, NeverHandsOutOffsetZero) {
    // Allocation starts at page 1, so offset 0 never names a buffer. page + 1 bytes take two whole
    // pages at 2*page, so the next page-sized region lands at 4*page, yet allocatedLength still
    // reports the unrounded length.
    EXPECT_EQ(device.allocate(1), page);
    EXPECT_EQ(device.allocate(page + 1), 2 * page);
    EXPECT_EQ(device.allocate(page), 4 * page);
    EXPECT_EQ(device.allocatedLength(2 * page), page + 1);
}

TEST_F(DeviceTest, ReleasedRegionIsReusedFirstFit) {
    uint64_t first = device.allocate(page);
    uint64_t second = device.allocate(2 * page);
    uint64_t third = device.allocate(page);
    // Releasing a region that is no longer allocated returns false instead of corrupting the free
    // list.
    ASSERT_TRUE(device.release(second));
    EXPECT_FALSE(device.release(second));
    EXPECT_EQ(device.allocate(page), second);  // fits the hole
    EXPECT_EQ(device.allocate(page), second + page);
    // The two-page hole at second is filled by two one-page requests, so the next request goes
    // after the highest region.
    EXPECT_EQ(device.allocate(page), third + page);  // hole full: after the last
    EXPECT_LT(first, second);
}

TEST_F(DeviceTest, RefusesWhatDoesNotFit) {
    // Zero bytes is refused like an oversized request. Seven pages fill pages 1 to 7 exactly,
    // after which not even one byte fits.
    EXPECT_THROW(device.allocate(8 * page), std::bad_alloc);  // page 0 stays unused
    EXPECT_THROW(device.allocate(0), std::bad_alloc);
    EXPECT_EQ(device.allocate(7 * page), page);
    EXPECT_THROW(device.allocate(1), std::bad_alloc);
}

TEST_F(DeviceTest, AccessOutsideMemoryThrows) {
    EXPECT_NO_THROW(device.at(8 * page - 4, 4));
    // The range must end within memory: 8*page - 3 + 4 runs one byte past the end. Offset
    // UINT64_MAX shows the sum is checked without wrapping.
    EXPECT_THROW(device.at(8 * page - 3, 4), std::out_of_range);
    EXPECT_THROW(device.at(UINT64_MAX, 2), std::out_of_range);
    EXPECT_THROW(device.read<uint32_t>(8 * page), std::out_of_range);
}

// The device memory lives in a memfd, so a write through the device is visible to any other
// mapping of that descriptor at the same offset.
TEST_F(DeviceTest, ReadAndWriteUseTheSharedMemory) {
    device.write<uint32_t>(3 * page + 8, 0xA1B2C3D4u);
    EXPECT_EQ(device.read<uint32_t>(3 * page + 8), 0xA1B2C3D4u);
    // A second mapping of the memfd sees the same bytes.
    void* other = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, device.memoryFd(),
                       static_cast<off_t>(3 * page));
    ASSERT_NE(other, MAP_FAILED);
    uint32_t seen;
    std::memcpy(&seen, static_cast<uint8_t*>(other) + 8, sizeof(seen));
    EXPECT_EQ(seen, 0xA1B2C3D4u);
    munmap(other, static_cast<size_t>(page));
}

TEST_F(DeviceTest, SharedPathOpensTheSameMemory) {
    // A size of 0 together with a sharedPath opens the existing memory and takes its size from it,
    // as a child process would.
    Device other(DeviceId{DeviceKind::cam, 0}, 0, device.sharedPath());
    EXPECT_EQ(other.memorySize(), device.memorySize());
    device.write<uint64_t>(page, 0x1122334455667788ull);
    EXPECT_EQ(other.read<uint64_t>(page), 0x1122334455667788ull);
}

TEST_F(DeviceTest, StateIsPerTypeAndKept) {
    struct Counter {
        int value = 0;
    };
    struct Other {
        int value = 5;
    };
    // state() keeps one default-constructed object per type, created on first get and returned by
    // reference afterwards; distinct types never share an object.
    device.state().get<Counter>().value = 3;
    EXPECT_EQ(device.state().get<Counter>().value, 3);
    EXPECT_EQ(device.state().get<Other>().value, 5);
}

}  // namespace
}  // namespace camdev
