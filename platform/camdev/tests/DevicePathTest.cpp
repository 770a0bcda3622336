// Which paths the simulator serves and which go to the real filesystem.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>

#include "DevicePath.h"

namespace camdev::detail {
namespace {

// One classification case: the path, and the node it must map to, or nullopt when the path is
// passed through to the filesystem.
struct PathCase {
    const char* path;
    std::optional<DeviceId> node;
};

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

// Besides the node, checks that node->path() rebuilds exactly the input text, so every served path
// has a single spelling.
TEST_P(DevicePathTest, ClassifiesPath) {
    const auto& param = GetParam();
    auto node = classifyPath(param.path);
    ASSERT_EQ(node.has_value(), param.node.has_value()) << param.path;
    if (node) {
        EXPECT_EQ(*node, *param.node) << param.path;
        EXPECT_EQ(node->path(), param.path);
    }
}

// Numbers are plain decimal with no sign and no leading zero, at most 2147483647.
// "/dev/cam2147483648" overflows and is refused rather than wrapping. The devicetree file is the
// one served path that is not under /dev, and it always maps to number 0; a trailing slash or its
// parent directory is not served.
INSTANTIATE_TEST_SUITE_P(
    Paths, DevicePathTest,
    ::testing::Values(PathCase{"/dev/cam0", DeviceId{DeviceKind::cam, 0}},
                      PathCase{"/dev/cam7", DeviceId{DeviceKind::cam, 7}},
                      PathCase{"/dev/cam2147483647", DeviceId{DeviceKind::cam, 2147483647}},
                      PathCase{"/dev/od0", DeviceId{DeviceKind::od, 0}},
                      PathCase{"/dev/od12", DeviceId{DeviceKind::od, 12}},
                      PathCase{"/sys/firmware/devicetree/base/hbic@0/ovlgen@0/gpu_heap_size",
                               DeviceId{DeviceKind::devicetree, 0}},
                      // Everything else reaches the filesystem untouched.
                      PathCase{"/dev/cam", std::nullopt}, PathCase{"/dev/cam01", std::nullopt},
                      PathCase{"/dev/cam-1", std::nullopt}, PathCase{"/dev/cam0x", std::nullopt},
                      PathCase{"/dev/cam2147483648", std::nullopt},
                      PathCase{"/dev/camera", std::nullopt}, PathCase{"/dev/cam 0", std::nullopt},
                      PathCase{"dev/cam0", std::nullopt}, PathCase{"/dev//cam0", std::nullopt},
                      PathCase{"/dev/od", std::nullopt}, PathCase{"/dev/odd0", std::nullopt},
                      PathCase{"/dev/null", std::nullopt},
                      PathCase{"/sys/firmware/devicetree/base/hbic@0/ovlgen@0/gpu_heap_size/",
                               std::nullopt},
                      PathCase{"/sys/firmware/devicetree/base/hbic@0/ovlgen@0", std::nullopt},
                      PathCase{"", std::nullopt}));

TEST(DevicePath, NullPathIsNotServed) {
    // A null path is refused as "not served" rather than being dereferenced.
    EXPECT_FALSE(classifyPath(nullptr).has_value());
}

// What fopen on a simulated path opens it with; the flags decide whether the devicetree file is
// refused for writing and whether the descriptor is closed on exec.
TEST(DevicePath, FopenModesAsOpenFlags) {
    // nullopt marks modes that yield no flags: an empty mode, a first letter other than r, w or a,
    // a leading '+', or a null pointer.
    const struct {
        const char* mode;
        std::optional<int> flags;
    } cases[] = {
        {"r", O_RDONLY},
        {"rb", O_RDONLY},
        {"re", O_RDONLY | O_CLOEXEC},
        {"r+", O_RDWR},
        {"w", O_WRONLY | O_CREAT | O_TRUNC},
        {"w+x", O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
        {"a", O_WRONLY | O_CREAT | O_APPEND},
        {"ab+", O_RDWR | O_CREAT | O_APPEND},
        {"r,ccs=UTF-8e", O_RDONLY},  // nothing after the comma is a mode letter
        {"", std::nullopt},
        {"x", std::nullopt},
        {"+r", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A null mode is printed as "(null)", because streaming a null char* into the failure
        // message is undefined.
        EXPECT_EQ(openFlagsOfMode(c.mode), c.flags) << (c.mode ? c.mode : "(null)");
    }
}

}  // namespace
}  // namespace camdev::detail
