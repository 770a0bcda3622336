// The plug-in in the framework's host program, on the simulator preloaded into it: a graph file
// run until SIGTERM, woken by the test acting as the driver, and idle when the driver is.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TransformGraph.h"
#include "camdev/PipelineDriver.h"
#include "camdev/Simulator.h"
#include "camdev/testing/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    // 4 << 20 is 4194304 bytes, which is 4 MiB.
    config.memorySize = 4 << 20;
    return config;
}

// Processor time (user + system) the process has used, in seconds.
double cpuSeconds(pid_t pid) {
    // Reads the whole stat line, whose fields are separated by spaces.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so parsing starts after the last ')' and
    // the space that follows it, at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 14 and 15 are user and system time in clock ticks; reading stops after field 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            user = std::stoull(field);
        } else if (i == 15) {
            system = std::stoull(field);
        }
    }
    // Converts ticks to seconds: 150 ticks at 100 ticks per second give 1.5.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class HostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory.
        char pattern[] = "/tmp/pevola7-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Removes the folder together with the graph file inside it.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string graphFile(const std::string& json) {
        std::string path = folder_ + "/graph.json";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the host reads it. Each call overwrites the same graph.json.
        std::ofstream(path) << json;
        return path;
    }
    std::unique_ptr<camdev::test::PreloadedProcess> startHost(const std::string& json) {
        auto host = std::make_unique<camdev::test::PreloadedProcess>(
            LUMARA_HOST_PATH, std::vector<std::string>{PEVOLA7_PLUGIN_PATH, graphFile(json)},
            driver_->childEnvironment(), std::vector<std::string>{}, true);
        // This uses EXPECT rather than ASSERT, so the host is still returned when the running line
        // did not appear within 60 seconds, and the test goes on.
        EXPECT_TRUE(host->waitForOutput("lumara-host: running", 60s)) << host->output();
        return host;
    }

    camdev::TestDriver driver_{oneCamera()};
    camdev::PipelineDriver pipeline_{driver_->cam(0)};
    std::string folder_;
};

TEST_F(HostEndToEndTest, LogsThePublishedTransformAndStopsOnSigterm) {
    auto host = startHost(Pevola7::Testing::TRANSFORM_GRAPH);
    // The transform is published only once the host has reported it is running.
    pipeline_.publishTransform({65536, 0, 0, 0, 65536, 0, -32768, 65536, 65536});
    // bdc_vscale ends the logged message, so seeing it means the whole transform was logged.
    EXPECT_TRUE(host->waitForOutput("bdc_vscale = 1.0000", 30s)) << host->output();
    host->signal(SIGTERM);
    camdev::test::ChildResult result = host->wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The host prefixes level-3 messages with lumara[3].
    EXPECT_NE(result.output.find("lumara[3] x2x = 1.0000\ty2x = 0.0000\ttx = 0.0000\n"
                                 "x2y = 0.0000\ty2y = 1.0000\tty = 0.0000\n"
                                 "dzoom = -0.5000\tbdc_hscale = 1.0000\tbdc_vscale = 1.0000\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("lumara-host: stopped"), std::string::npos) << result.output;
}

TEST_F(HostEndToEndTest, StaysIdleWhileTheDriverIs) {
    auto host = startHost(R"({
        "blocks": [{"name": "transform", "type": "EffectiveTransform"},
                   {"name": "radar", "type": "RadarInput"}]})");
    double before = cpuSeconds(host->pid());
    // No transform is published and no radar buffer is filled during this second.
    std::this_thread::sleep_for(1s);
    double used = cpuSeconds(host->pid()) - before;
    host->signal(SIGTERM);
    camdev::test::ChildResult result = host->wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // 0.05 s of processor time in one second of wall time is 5 percent.
    EXPECT_LT(used, 0.05) << "the host kept the processor busy with nothing to do";
}

TEST_F(HostEndToEndTest, ReportsAGraphItCannotBuild) {
    camdev::test::PreloadedProcess host(
        LUMARA_HOST_PATH,
        {PEVOLA7_PLUGIN_PATH, graphFile(R"({"blocks": [{"name": "t", "type": "EffectiveTransform",
                                                       "config": {"channel": 5}}]})")},
        driver_->childEnvironment(), {}, true);
    // There is no wait for the running line here. The host cannot construct the block for the
    // missing /dev/cam5, so it exits with status 1 and prints the exception text after
    // "lumara-host: ".
    camdev::test::ChildResult result = host.wait();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(
        result.output.find("lumara-host: Failed to open /dev/cam5: No such file or directory"),
        std::string::npos)
        << result.output;
}

}  // namespace
