// The simulator preloaded into a separate client process that knows nothing of it, configured
// through the environment and sharing device memory with this test through /proc/<pid>/fd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Client.h"
#include "TestRequests.h"
#include "camdev/Simulator.h"

namespace camdev {
namespace {

using test::runClient;
using test::wordValue;

// Formats a request code as "0x" followed by lowercase hex (255 becomes "0xff"); the same text is
// passed as the child's argument and used in the CAMDEV_FAIL rule, so both name the request
// identically.
std::string hexRequest(unsigned long request) {
    std::ostringstream text;
    text << "0x" << std::hex << request;
    return text.str();
}

class PreloadTest : public ::testing::Test {
protected:
    // Each test starts from a reset driver with one cam and one od node, 1 MiB of device memory
    // and a GPU heap of 0x00C00000 bytes; the scratch directory name combines the pid and the test
    // name, so each process and test gets its own.
    PreloadTest() {
        Config config;
        config.cams = {0};
        config.ods = {0};
        config.memorySize = 1 << 20;
        config.gpuHeapSize(0x00C00000);
        driver->reset(config);
        dir_ = std::filesystem::temp_directory_path() /
               ("camdev-preload-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Removes the scratch directory along with anything the child wrote there.
    ~PreloadTest() override { std::filesystem::remove_all(dir_); }

    // The child gets the driver's environment with any extra entries appended after it; extra
    // defaults to none.
    test::ChildResult run(const std::vector<std::string>& arguments,
                          std::vector<std::string> extra = {}) {
        auto environment = driver->childEnvironment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        return runClient(arguments, environment);
    }

    TestDriver driver;
    std::filesystem::path dir_;
};

// The child maps the buffer the driver reports; both processes see the same bytes.
TEST_F(PreloadTest, ChildMapsSharedDeviceMemory) {
    Device& cam = driver->cam(0);
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The child's driver hands out the first region of a fresh device: one page in.
    cam.write<uint8_t>(page, 0xAB);

    // The child prints the first byte before filling the buffer with 90, so "first" being 171
    // (0xAB) shows it saw this process's earlier write.
    auto result = run({"map", "/dev/cam0", "90"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(wordValue(result.output, "offset"), std::to_string(page)) << result.output;
    EXPECT_EQ(wordValue(result.output, "first"), "171") << result.output;
    EXPECT_EQ(wordValue(result.output, "close"), "0") << result.output;
    // Checks both the first and last byte of the mapped range.
    for (uint64_t at : {page, page + test::TEST_MAP_LENGTH - 1}) {
        EXPECT_EQ(cam.read<uint8_t>(at), 90) << at;
    }
    EXPECT_EQ(cam.read<uint8_t>(page + test::TEST_MAP_LENGTH), 0);  // only the buffer
}

TEST_F(PreloadTest, UnknownRequestIsEnottyInTheChild) {
    auto result = run({"ioctl", "/dev/cam0", hexRequest(test::TEST_UNKNOWN), "0"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(wordValue(result.output, "result"), "-1") << result.output;
    EXPECT_EQ(wordValue(result.output, "errno"), std::to_string(ENOTTY)) << result.output;
}

TEST_F(PreloadTest, InjectedErrorReachesTheChild) {
    const std::string request = hexRequest(test::TEST_DOUBLE);
    // The rule has the form request@node:errno:once and applies only to this run's environment.
    auto failed = run({"ioctl", "/dev/cam0", request, "21"},
                      {"CAMDEV_FAIL=" + request + "@cam0:EINVAL:once"});
    ASSERT_EQ(failed.exitStatus, 0) << failed.output;
    EXPECT_EQ(wordValue(failed.output, "result"), "-1") << failed.output;
    EXPECT_EQ(wordValue(failed.output, "errno"), std::to_string(EINVAL)) << failed.output;

    // A new child without CAMDEV_FAIL is served normally: argument 21 gives result 42.
    auto served = run({"ioctl", "/dev/cam0", request, "21"});
    EXPECT_EQ(wordValue(served.output, "result"), "42") << served.output;
}

TEST_F(PreloadTest, AbsentNodeIsEnoentInTheChild) {
    // Only cam 0 is configured, so opening /dev/cam1 fails with ENOENT before any ioctl is made;
    // that is why only open_errno is checked.
    auto result = run({"ioctl", "/dev/cam1", hexRequest(test::TEST_DOUBLE), "1"});
    EXPECT_EQ(wordValue(result.output, "open_errno"), std::to_string(ENOENT)) << result.output;
}

TEST_F(PreloadTest, ChildReadsTheDevicetreeBigEndian) {
    for (const char* how : {"read", "fopen"}) {
        // Both the plain read path and the stdio fopen path must give the configured heap size
        // 0x00C00000 as four big-endian bytes, 00 c0 00 00.
        auto result = run({how, DEVICETREE_GPU_HEAP_SIZE_PATH});
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(wordValue(result.output, "count"), "4") << how << ": " << result.output;
        EXPECT_EQ(wordValue(result.output, "bytes"), "00c00000") << how << ": " << result.output;
    }
    // Setting the heap variable with no value makes the same read return zero bytes.
    auto absent = run({"read", DEVICETREE_GPU_HEAP_SIZE_PATH}, {"CAMDEV_GPU_HEAP_BYTES="});
    EXPECT_EQ(wordValue(absent.output, "count"), "0") << absent.output;
}

TEST_F(PreloadTest, ChildReachesOrdinaryFilesUntouched) {
    const auto path = (dir_ / "note.txt").string();
    // A path under the scratch directory is not a device node, so the child's write reaches the
    // real file system and this process can read it back.
    auto result = run({"file", path, "written-by-child"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(wordValue(result.output, "content"), "written-by-child") << result.output;
    std::ifstream file(path);
    std::string content;
    std::getline(file, content);
    EXPECT_EQ(content, "written-by-child");
}

// The child's call log, one line per call, for tests that check what a process asked for.
TEST_F(PreloadTest, ChildWritesItsCallLog) {
    const auto log = (dir_ / "calls.log").string();
    auto result = run({"map", "/dev/cam0", "7"}, {"CAMDEV_LOG=" + log});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    // A map run logs exactly five calls, in this order: open, the TEST_MAP ioctl, mmap, munmap and
    // close.
    ASSERT_EQ(lines.size(), 5u);
    const char* operations[] = {" open cam0 ", " ioctl cam0 ", " mmap cam0 ", " munmap cam0 ",
                                " close cam0 "};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(operations[i]), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[1].find("name=TEST_MAP"), std::string::npos) << lines[1];
    EXPECT_EQ(wordValue(lines[1], "result"), "0") << lines[1];
}

}  // namespace
}  // namespace camdev
