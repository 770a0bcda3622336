// The C client, which knows only hogscan.h, run as its own process with the simulator preloaded:
// init, vmem, load, run, a walk over a result list the test wrote as the detector would, exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HogscanTestData.h"
#include "camdev/Simulator.h"
#include "camdev/testing/ChildProcess.h"

namespace {

using hogscan::test::makeModel;
using hogscan::test::putResult;

camdev::Config clientConfig() {
    camdev::Config config;
    config.cams = {0};
    config.ods = {0};
    config.memorySize = 1u << 20;
    return config;
}

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hogscan-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(HogscanClient, RunsEveryStepWithTheSimulatorPreloaded) {
    camdev::TestDriver driver{clientConfig()};
    TemporaryFolder folder;
    const std::string log = folder.path() + "/calls.log";
    const int count = 16;
    // A fresh device hands out the same offsets in the child: the model's region, then the
    // result list's. The detector's results are in vmem before the run, as after it.
    const uint64_t modelOffset = driver->cam(0).allocate(52);
    const uint64_t resultsOffset = driver->cam(0).allocate(2 * count * 8);
    std::vector<uint8_t> list(2 * count * 8, 0);
    putResult(list, 0, 0x100, 0x00);
    putResult(list, 1, 0x101, 0xC4);  // empty slot
    putResult(list, count, 0x200, 0x80);
    std::memcpy(driver->cam(0).memory() + resultsOffset, list.data(), list.size());

    auto environment = driver->childEnvironment();
    environment.push_back("CAMDEV_LOG=" + log);
    const auto child =
        camdev::test::runPreloaded(HOGSCAN_CLIENT_PATH, {std::to_string(count)}, environment);
    EXPECT_EQ(child.exitStatus, 0) << child.output;
    std::ostringstream expected;
    expected << "init=1\n"
             << "vmem=" << modelOffset << "," << resultsOffset << "\n"
             << "verify=1 filters=4\n"
             << "load=0\n"
             << "run=0\n"
             << "walk: 0x100 0x200 visited=2\n"
             << "free=0 exit=1\n";
    EXPECT_EQ(child.output, expected.str());

    // The model the child wrote through its mapping is in the shared vmem.
    const auto model = makeModel({{0, 0, 0}}, {}, {{{0, 3, 0}, {{0, 2, 4}, {0, 2, 1}}}});
    EXPECT_EQ(std::memcmp(driver->cam(0).memory() + modelOffset, model.data(), model.size()), 0);

    // The child's driver saw the load and the run, each followed by fsync of the detector.
    std::ifstream in(log);
    std::vector<std::string> detectorCalls;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" od0 ") == std::string::npos) {
            continue;
        }
        if (line.find(" ioctl ") != std::string::npos) {
            const auto at = line.find("request=");
            detectorCalls.push_back("ioctl " + line.substr(at + 8, line.find(' ', at) - at - 8));
        } else if (line.find(" fsync ") != std::string::npos) {
            detectorCalls.push_back("fsync");
        }
    }
    EXPECT_EQ(detectorCalls,
              (std::vector<std::string>{"ioctl 0x40142410", "fsync", "ioctl 0x40482420", "fsync"}));
}

}  // namespace
