// The effective-transform feed and its logger, on the simulated driver: the values as
// published, the texts of each failure, and a graph of both blocks woken by the driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include <thread>

#include "EffectiveTransformBlock.h"
#include "LogCapture.h"
#include "SharedMemoryLayout.h"
#include "TestETBlock.h"
#include "TransformGraph.h"
#include "camdev/PipelineDriver.h"
#include "camdev/Simulator.h"
#include "lumara/host/Graph.h"

namespace {

using Pevola7::TransformMatrix;

// Only camera 0 exists in the simulator, which is why /dev/cam3 fails to open in the failure test.
camdev::Config oneCamera() {
    camdev::Config config;
    config.cams = {0};
    return config;
}

// Builds the block configuration as JSON. For example, channel(3) gives {"channel": 3}, which the
// failure test expects to reach /dev/cam3.
Lumara::BlockConfiguration channel(int number) {
    return Lumara::BlockConfiguration::from_json("{\"channel\": " + std::to_string(number) + "}");
}

// Casts without checking, so T must match the port's declared type.
template <class T>
const Lumara::OutPort<T>& out(const Lumara::Block& block, const std::string& name) {
    return static_cast<const Lumara::OutPort<T>&>(*block.find_outport(name));
}

// Members are built in order: the simulated driver, then its camera-0 pipeline through which the
// tests publish, then a capture of everything logged.
class EffectiveTransformTest : public ::testing::Test {
protected:
    camdev::TestDriver driver_{oneCamera()};
    camdev::PipelineDriver pipeline_{driver_->cam(0)};
    Pevola7::Testing::LogCapture log_;
};

TEST_F(EffectiveTransformTest, PublishesEachSixteenDotSixteenValueAsAFloat) {
    EffectiveTransformBlock block("transform", channel(0));
    // Each raw value is divided by 65536. So 65536 gives 1, -32768 gives -0.5, and 0x7FFFFFFF
    // gives 32767.99998, which rounds to 32768 as a float. Also 1 gives 1/65536, 131072 gives 2
    // and -65536 gives -1. For the scalars, -32768 gives -0.5, 98304 gives 1.5 and 16384 gives
    // 0.25.
    pipeline_.publishTransform(
        {65536, -32768, 0x7FFFFFFF, 1, 2 * 65536, -65536, -32768, 98304, 16384});
    ASSERT_TRUE(block.run());
    const auto& matrix = out<TransformMatrix>(block, "transform_out");
    ASSERT_TRUE(matrix.has_value);
    EXPECT_FLOAT_EQ(matrix.value.x2x, 1.0f);
    EXPECT_FLOAT_EQ(matrix.value.y2x, -0.5f);
    EXPECT_FLOAT_EQ(matrix.value.tx, 32768.0f);
    EXPECT_FLOAT_EQ(matrix.value.x2y, 1.0f / 65536);
    EXPECT_FLOAT_EQ(matrix.value.y2y, 2.0f);
    EXPECT_FLOAT_EQ(matrix.value.ty, -1.0f);
    const std::pair<const char*, float> scalars[] = {
        {"dzoom_out", -0.5f}, {"bdc_hfov_scale_out", 1.5f}, {"bdc_vfov_scale_out", 0.25f}};
    for (const auto& [name, expected] : scalars) {
        EXPECT_TRUE(out<float>(block, name).has_value) << name;
        EXPECT_FLOAT_EQ(out<float>(block, name).value, expected) << name;
    }
    // The device was opened read-only and subscribed once.
    EXPECT_EQ(driver_->requests(0x0000350E).size(), 1u);
    // A successful run logs nothing.
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(EffectiveTransformTest, ReportsEachDriverFailureInItsWords) {
    try {
        EffectiveTransformBlock block("transform", channel(3));
        ADD_FAILURE() << "/dev/cam3 does not exist";
    } catch (const std::runtime_error& error) {
        // The exception text carries the system error text, but the matching logged line checked
        // at the end does not.
        EXPECT_STREQ(error.what(), "Failed to open /dev/cam3: No such file or directory");
    }
    driver_->failRequest(0x0000350E, EIO);
    try {
        EffectiveTransformBlock block("transform", channel(0));
        ADD_FAILURE() << "subscription failed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "ioctl CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM failed: Input/output error");
    }
    // This construction succeeds with the same request, so the injected subscribe failure covered
    // only the one earlier request.
    EffectiveTransformBlock block("transform", channel(0));
    driver_->failRequest(0x8024350F, EINVAL);
    // A failed get request makes run return false and leaves transform_out without a value.
    EXPECT_FALSE(block.run());
    EXPECT_FALSE(block.find_outport("transform_out")->has_value);
    // Each failure is logged at level 1; only the subscribe and get lines end with a newline.
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"1 Failed to open /dev/cam3",
                                        "1 ioctl CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM failed\n",
                                        "1 ioctl CAM_IOC_GET_EFFECTIVE_TRANSFORM failed\n"}));
}

TEST_F(EffectiveTransformTest, DescriptorIsReadableOnlyFromAPublishedTransformUntilItIsRead) {
    EffectiveTransformBlock block("transform", channel(0));
    int fd = block.fdports().at(0)->fd();
    struct pollfd waiting {
        fd, POLLIN, 0
    };
    // The descriptor is polled for POLLIN, which is 1 on Linux. The zero timeout makes each poll
    // return at once.
    EXPECT_EQ(block.fdports().at(0)->events(), 1);
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
    pipeline_.publishTransform({65536, 0, 0, 0, 65536, 0, 65536, 65536, 65536});
    EXPECT_EQ(poll(&waiting, 1, 0), 1);
    EXPECT_EQ(poll(&waiting, 1, 0), 1);  // level-triggered until read
    // Reading the transform in run is what clears the readiness.
    ASSERT_TRUE(block.run());
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
}

// A request number held in an int sign-extends on a 64-bit system; the driver compares the 32
// bits the kernel does.
TEST_F(EffectiveTransformTest, DriverAnswersARequestNumberThatWasHeldInAnInt) {
    int fd = open("/dev/cam0", O_RDONLY);
    ASSERT_GE(fd, 0);
    pipeline_.publishTransform({1, 2, 3, 4, 5, 6, 7, 8, 9});
    Pevola7::EffectiveTransformRecord record{};
    // Held in an int, 0x8024350F is -2145110769; widened to a 64-bit request it becomes
    // 0xFFFFFFFF8024350F.
    const int request = static_cast<int>(0x8024350FU);
    ASSERT_EQ(ioctl(fd, request, &record), 0) << strerror(errno);
    // The record receives the raw published integers, not floats, so the ninth value reads back as
    // 9.
    EXPECT_EQ(record.bdc_vscale, 9);
    EXPECT_EQ(driver_->requests(0x8024350F).size(), 1u);
    close(fd);
}

// A plain test with no driver; the block's ports are set directly.
TEST(TestETBlockTest, LogsOnlyOnceAllFourInputsHoldNewData) {
    Pevola7::Testing::LogCapture log;
    TestETBlock block("print", {});
    auto* transform =
        static_cast<Lumara::InPort<TransformMatrix>*>(block.find_inport("transform_in"));
    auto* dzoom = static_cast<Lumara::InPort<float>*>(block.find_inport("dzoom_in"));
    auto* hfov = static_cast<Lumara::InPort<float>*>(block.find_inport("bdc_hfov_scale_in"));
    auto* vfov = static_cast<Lumara::InPort<float>*>(block.find_inport("bdc_vfov_scale_in"));
    transform->value = {1.0f, 0.25f, -3.0f, 0.0f, 1.0f, 12.5f};
    // Only three inputs are marked new. The vfov value set below does not count until its flag is
    // also set.
    transform->new_data = dzoom->new_data = hfov->new_data = true;
    dzoom->value = 2.0f;
    hfov->value = 1.0f;
    vfov->value = 0.123456f;
    EXPECT_TRUE(block.run());
    EXPECT_TRUE(log.lines().empty());
    vfov->new_data = true;
    EXPECT_TRUE(block.run());
    // setprecision(4) rounds 0.123456 to 0.1235 and pads 2 to 2.0000.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "3 x2x = 1.0000\ty2x = 0.2500\ttx = -3.0000\n"
                               "x2y = 0.0000\ty2y = 1.0000\tty = 12.5000\n"
                               "dzoom = 2.0000\tbdc_hscale = 1.0000\tbdc_vscale = 0.1235\n"}));
    // The inputs were taken: the same values are not logged twice.
    EXPECT_TRUE(block.run());
    EXPECT_EQ(log.lines().size(), 1u);
}

// The graph of the two blocks as the host runs it, the test thread being the driver.
TEST_F(EffectiveTransformTest, GraphLogsEachTransformTheDriverPublishes) {
    Lumara::BlockRegistry registry;
    // The plug-in's entry fills the registry from which the graph builds its blocks; 0 is the
    // expected result.
    ASSERT_EQ(lib_register_cpp(registry), 0);
    Lumara::Graph graph(registry, Lumara::parse_graph(Pevola7::Testing::TRANSFORM_GRAPH));
    graph.setup();
    graph.start();
    // graph.run blocks, so it runs on its own thread while this thread publishes.
    std::thread host([&] { graph.run(); });
    pipeline_.publishTransform({65536, 0, 0, 0, 65536, 0, -32768, 65536, 65536});
    // The second transform is published only after the first was logged, so the expected log holds
    // one message for each.
    bool logged = log_.waitFor(1);
    pipeline_.publishTransform({0, -65536, 0, 65536, 0, 0, 65536, 32768, 32768});
    bool logged_again = log_.waitFor(2);
    // The results are asserted only after the join. A time-out therefore cannot leave the thread
    // joinable when the test returns, which std::thread would answer with std::terminate.
    graph.request_stop();
    host.join();
    ASSERT_TRUE(logged && logged_again) << "the host did not log the transforms";
    // In the first message, dzoom -32768 gives -0.5; in the second, 32768 gives 0.5 for both
    // scales.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "3 x2x = 1.0000\ty2x = 0.0000\ttx = 0.0000\n"
                                "x2y = 0.0000\ty2y = 1.0000\tty = 0.0000\n"
                                "dzoom = -0.5000\tbdc_hscale = 1.0000\tbdc_vscale = 1.0000\n",
                                "3 x2x = 0.0000\ty2x = -1.0000\ttx = 0.0000\n"
                                "x2y = 1.0000\ty2y = 0.0000\tty = 0.0000\n"
                                "dzoom = 1.0000\tbdc_hscale = 0.5000\tbdc_vscale = 0.5000\n"}));
}

}  // namespace
