// The request table and the request-number encoding handler files rely on.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "TestRequests.h"
#include "camdev/Request.h"

namespace camdev {
namespace {

// A handler that ignores its request, so that table entries can point at a real function.
long returnsSeven(Request&) {
    return 7;
}

TEST(RequestTable, OneHandlerPerKindAndNumber) {
    RequestTable table;
    // The table is keyed by (kind, number). A second cam entry is refused whatever its name, the
    // same number under od is accepted, and an entry with a null handler is refused. That leaves 2
    // entries.
    EXPECT_TRUE(table.add({DeviceKind::cam, 0x40583601, "OVL_CREATE", &returnsSeven}));
    EXPECT_FALSE(table.add({DeviceKind::cam, 0x40583601, "AGAIN", &returnsSeven}));
    EXPECT_TRUE(table.add({DeviceKind::od, 0x40583601, "SAME_NUMBER_OTHER_NODE", &returnsSeven}));
    EXPECT_FALSE(table.add({DeviceKind::cam, 0x1, "NO_HANDLER", nullptr}));
    EXPECT_EQ(table.size(), 2u);

    // find copies the matching entry into this out-parameter and returns whether one was found.
    RequestEntry found;
    ASSERT_TRUE(table.find(DeviceKind::cam, 0x40583601, found));
    EXPECT_EQ(found.name, "OVL_CREATE");
    EXPECT_FALSE(table.find(DeviceKind::cam, 0x40583602, found));
    // remove returns true for an existing key, and the key can no longer be found afterwards.
    EXPECT_TRUE(table.remove(DeviceKind::cam, 0x40583601));
    EXPECT_FALSE(table.find(DeviceKind::cam, 0x40583601, found));
}

// Two handler files claiming one request is a build mistake caught when the library loads.
TEST(RequestRegistrationDeathTest, SecondHandlerForARequestStopsTheProcess) {
    // The threadsafe style runs the death test in a freshly started child, which loads the
    // registrations of TestRequests.cpp again. TEST_ECHO is already registered there, so
    // constructing another registration must end the process with a message matching
    // "AGAIN.*registered twice".
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RequestRegistration({DeviceKind::cam, test::TEST_ECHO, "AGAIN", &returnsSeven}),
                 "AGAIN.*registered twice");
}

// One case: the request number, how the argument is passed, a size given by hand, and the record
// size it should produce.
struct RecordSizeCase {
    unsigned long number;
    ArgumentMode mode;
    size_t explicitSize;
    size_t expected;
};

class RecordSize : public ::testing::TestWithParam<RecordSizeCase> {};

TEST_P(RecordSize, FollowsModeAndNumber) {
    RequestEntry entry{DeviceKind::cam, GetParam().number, "R",
                       &returnsSeven,   GetParam().mode,   GetParam().explicitSize};
    EXPECT_EQ(entry.recordSize(), GetParam().expected);
}

// In automatic mode the size comes from bits 16 to 29 of the number. 0x40583601 gives 0x058 = 88,
// 0x81002E0C gives 0x100 = 256, and 0x00002A01 gives 0. Value mode gives 0 even though 0x40043606
// encodes 4. Pointer mode takes the encoded size (0x40142410 gives 20) unless an explicit size is
// set (12 for a number that encodes 0).
INSTANTIATE_TEST_SUITE_P(
    Requests, RecordSize,
    ::testing::Values(
        RecordSizeCase{0x40583601, ArgumentMode::automatic, 0, 88},   // overlay record
        RecordSizeCase{0x81002E0C, ArgumentMode::automatic, 0, 256},  // map description
        RecordSizeCase{0x00002A01, ArgumentMode::automatic, 0, 0},    // value: start/stop
        RecordSizeCase{0x40043606, ArgumentMode::value, 0, 0},        // id as the argument
        RecordSizeCase{0x40142410, ArgumentMode::pointer, 0, 20},
        RecordSizeCase{0x00002B23, ArgumentMode::pointer, 12, 12},
        RecordSizeCase{0x403E2C1A, ArgumentMode::automatic, 0, 62}));

// The encoding matches the kernel's _IOC macros on this machine's ABI.
TEST(RequestNumber, MatchesKernelEncoding) {
    struct Record88 {
        char bytes[88];
    };
    struct Record256 {
        char bytes[256];
    };
    EXPECT_EQ(makeRequest(REQUEST_DIRECTION_WRITE, '6', 1, 88), _IOW('6', 1, Record88));
    // Worked example: read|write = 3 is shifted to bits 30 and 31 (0xC0000000). 260 = 0x104 goes
    // to bits 16 and up (0x01040000), '-' = 0x2D is the type byte and 0x0D is the number, giving
    // 0xC1042D0D.
    EXPECT_EQ(makeRequest(REQUEST_DIRECTION_READ | REQUEST_DIRECTION_WRITE, '-', 0x0D, 260),
              0xC1042D0Dul);
    EXPECT_EQ(makeRequest(REQUEST_DIRECTION_READ, '.', 0x0C, 256), _IOR('.', 0x0C, Record256));
    EXPECT_EQ(makeRequest(0, '*', 1, 0), _IO('*', 1));
    // 0x80C42C0D has direction read, size 0xC4 = 196, type 0x2C and number 0x0D. Each accessor
    // must agree with the matching _IOC_ macro.
    constexpr unsigned long request = 0x80C42C0D;
    EXPECT_EQ(requestDirection(request), _IOC_DIR(request));
    EXPECT_EQ(requestSize(request), _IOC_SIZE(request));
    EXPECT_EQ(requestType(request), _IOC_TYPE(request));
    EXPECT_EQ(requestNumber(request), _IOC_NR(request));
}

}  // namespace
}  // namespace camdev
