// The CAMDEV_* variables that configure a preloaded process.
#include "EnvironmentConfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace camdev::detail {
namespace {

// Feeds configFromEnvironment a lookup over a map instead of the real process environment. Like
// getenv, the lookup returns nullptr for unset names.
Config parse(const std::map<std::string, std::string>& variables,
             std::vector<std::string>* warningsOut = nullptr) {
    std::vector<std::string> warnings;
    Config config = configFromEnvironment(
        [&](const char* name) -> const char* {
            auto found = variables.find(name);
            return found == variables.end() ? nullptr : found->second.c_str();
        },
        warnings);
    // Passing no warningsOut lets tests that only care about the Config ignore warnings.
    if (warningsOut) {
        *warningsOut = warnings;
    }
    return config;
}

TEST(EnvironmentConfig, NothingSetMeansNoNodes) {
    std::vector<std::string> warnings;
    Config config = parse({}, &warnings);
    EXPECT_TRUE(config.cams.empty());
    EXPECT_TRUE(config.ods.empty());
    EXPECT_FALSE(config.devicetreeGpuHeapSize.has_value());
    EXPECT_TRUE(config.failures.empty());
    EXPECT_TRUE(warnings.empty());
}

// Shows each variable's format. CAMDEV_GPU_HEAP_SIZE is stored as four big-endian bytes. A
// CAMDEV_MEMORY_ entry counts only for a configured node, so od7 is dropped without a warning.
// CAMDEV_FAIL takes comma-separated entries, either "request@device:errno name:repeat" or
// "operation:errno number"; an entry with no repeat means once and with no device means any
// device.
TEST(EnvironmentConfig, ReadsEveryVariable) {
    std::vector<std::string> warnings;
    Config config = parse({{"CAMDEV_CAMS", "0,2"},
                           {"CAMDEV_ODS", "1"},
                           {"CAMDEV_GPU_HEAP_SIZE", "0x01020304"},
                           {"CAMDEV_MEMORY_SIZE", "1048576"},
                           {"CAMDEV_MEMORY_CAM2", "/proc/1/fd/9"},
                           {"CAMDEV_MEMORY_OD7", "/ignored/od7/is/not/present"},
                           {"CAMDEV_FAIL", "0x2A01@cam0:EINVAL:always,mmap:12"},
                           {"CAMDEV_LOG", "/tmp/log"}},
                          &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(config.cams, (std::vector<int>{0, 2}));
    EXPECT_EQ(config.ods, (std::vector<int>{1}));
    EXPECT_EQ(config.devicetreeGpuHeapSize, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(config.memorySize, 1048576u);
    ASSERT_EQ(config.sharedMemory.size(), 1u);
    EXPECT_EQ(config.sharedMemory.at(DeviceId{DeviceKind::cam, 2}), "/proc/1/fd/9");
    ASSERT_EQ(config.failures.size(), 2u);
    EXPECT_EQ(config.failures[0].operation, Operation::ioctl);
    EXPECT_EQ(config.failures[0].request, 0x2A01ul);
    EXPECT_EQ(config.failures[0].error, EINVAL);
    EXPECT_EQ(config.failures[0].repeat, Repeat::always);
    EXPECT_EQ(config.failures[0].device, (DeviceId{DeviceKind::cam, 0}));
    EXPECT_EQ(config.failures[1].operation, Operation::mmap);
    EXPECT_EQ(config.failures[1].error, ENOMEM);
    EXPECT_EQ(config.failures[1].repeat, Repeat::once);
    EXPECT_FALSE(config.failures[1].device.has_value());
    EXPECT_EQ(config.callLogFile, "/tmp/log");
}

struct MalformedCase {
    const char* name;
    const char* value;
};

class MalformedVariable : public ::testing::TestWithParam<MalformedCase> {};

// A malformed variable is ignored as a whole and named in a warning; the rest still applies.
TEST_P(MalformedVariable, IsIgnoredWithAWarning) {
    std::vector<std::string> warnings;
    // CAMDEV_ODS is set beside the bad variable to show that the other variables still apply.
    Config config = parse({{GetParam().name, GetParam().value}, {"CAMDEV_ODS", "3"}}, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(GetParam().name), std::string::npos) << warnings[0];
    EXPECT_EQ(config.ods, (std::vector<int>{3}));
    EXPECT_TRUE(config.cams.empty());
    EXPECT_FALSE(config.devicetreeGpuHeapSize.has_value());
    EXPECT_TRUE(config.failures.empty());
    // The rejected value leaves the Config default in place.
    EXPECT_EQ(config.memorySize, Config{}.memorySize);
}

// Refused values: CAMDEV_CAMS with an empty item, a leading zero, a sign, a non-number, or a
// number above 2147483647. CAMDEV_GPU_HEAP_SIZE above 32 bits, with units, or empty.
// CAMDEV_GPU_HEAP_BYTES with an odd digit count or non-hex digits. A zero memory size. CAMDEV_FAIL
// entries missing their errno, naming an unknown or zero errno, an unknown repeat word, a
// malformed device, a request above 32 bits, the operation poll, or ending in an empty item.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedVariable,
    ::testing::Values(
        MalformedCase{"CAMDEV_CAMS", "0,,1"}, MalformedCase{"CAMDEV_CAMS", "01"},
        MalformedCase{"CAMDEV_CAMS", "-1"}, MalformedCase{"CAMDEV_CAMS", "1,x"},
        MalformedCase{"CAMDEV_CAMS", "2147483648"},
        MalformedCase{"CAMDEV_GPU_HEAP_SIZE", "0x100000000"},
        MalformedCase{"CAMDEV_GPU_HEAP_SIZE", "12MB"}, MalformedCase{"CAMDEV_GPU_HEAP_SIZE", ""},
        MalformedCase{"CAMDEV_GPU_HEAP_BYTES", "123"}, MalformedCase{"CAMDEV_GPU_HEAP_BYTES", "zz"},
        MalformedCase{"CAMDEV_MEMORY_SIZE", "0"}, MalformedCase{"CAMDEV_FAIL", "0x2A01"},
        MalformedCase{"CAMDEV_FAIL", "0x2A01:EWHAT"}, MalformedCase{"CAMDEV_FAIL", "0x2A01:0"},
        MalformedCase{"CAMDEV_FAIL", "0x2A01:EINVAL:twice"},
        MalformedCase{"CAMDEV_FAIL", "0x2A01@cam01:EINVAL"},
        MalformedCase{"CAMDEV_FAIL", "0x1FFFFFFFF:EINVAL"},
        MalformedCase{"CAMDEV_FAIL", "poll:EINVAL"}, MalformedCase{"CAMDEV_FAIL", "open:EIO,"}));

TEST(EnvironmentConfig, RawDevicetreeBytesMayBeShortOrEmpty) {
    // Unlike the numeric heap size, raw bytes may be fewer than four. An empty value gives
    // present-but-empty content, not an absent file.
    EXPECT_EQ(parse({{"CAMDEV_GPU_HEAP_BYTES", "00ff"}}).devicetreeGpuHeapSize,
              (std::vector<uint8_t>{0x00, 0xFF}));
    EXPECT_EQ(parse({{"CAMDEV_GPU_HEAP_BYTES", ""}}).devicetreeGpuHeapSize, std::vector<uint8_t>{});
}

// What a parent hands its child reads back to the parent's configuration.
TEST(EnvironmentConfig, ChildEnvironmentReadsBack) {
    Config parent;
    parent.cams = {0, 3};
    parent.ods = {1};
    // 0x00C00000 comes back as the big-endian bytes 00 C0 00 00.
    parent.gpuHeapSize(0x00C00000);
    parent.memorySize = 4 << 20;
    parent.sharedMemory[DeviceId{DeviceKind::cam, 3}] = "/proc/42/fd/7";
    std::map<std::string, std::string> variables;
    // environmentFor yields "NAME=VALUE" strings, split here at the first '=' as the child would
    // see them.
    for (const auto& entry : environmentFor(parent)) {
        auto equals = entry.find('=');
        ASSERT_NE(equals, std::string::npos);
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    std::vector<std::string> warnings;
    Config child = parse(variables, &warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(child.cams, parent.cams);
    EXPECT_EQ(child.ods, parent.ods);
    EXPECT_EQ(child.devicetreeGpuHeapSize, (std::vector<uint8_t>{0x00, 0xC0, 0x00, 0x00}));
    EXPECT_EQ(child.memorySize, parent.memorySize);
    EXPECT_EQ(child.sharedMemory, parent.sharedMemory);
}

}  // namespace
}  // namespace camdev::detail
