// The worker thread: a pass that fails unexpectedly ends the worker, and status.cgi says so.
#include <gtest/gtest.h>

#include <thread>

#include "ControllerFixture.h"
#include "TestLogger.h"
#include "common/application/EmbraStatusHandler.h"

using namespace ControllerTest;
using Corvane::Embra::MainController;
using Corvane::Embra::StatusHandler;

namespace {

class FailingApplication : public RecordingApplication {
public:
    using RecordingApplication::RecordingApplication;
    // Every pass throws a logic_error, which is not one of the failures a pass is expected to
    // report.
    void execute() override { throw std::logic_error("pass failed"); }
};

}  // namespace

TEST(Worker, UnexpectedFailureEndsTheWorkerAndIsReported) {
    const std::string root = makePlatformRoot();
    MainController controller;
    controller.setApplication(std::make_shared<FailingApplication>(root));
    controller.init();
    // The worker loop runs on its own thread while this thread watches the log.
    std::thread loop([&] { controller.execute(); });
    EXPECT_TRUE(Corvane::Testing::SyslogCapture::waitForMessage("Worker thread is being terminated.",
                                                                std::chrono::seconds(10)));
    EXPECT_TRUE(Corvane::Testing::SyslogCapture::waitForMessage("pass failed", std::chrono::seconds(1)));
    // The status is recorded right after the last log line, on the worker thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (StatusHandler::getInstance()->getStatus(StatusHandler::Analytics) == StatusHandler::NoError &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(StatusHandler::getInstance()->getStatus(StatusHandler::Analytics), StatusHandler::AnalyticsUnavailable);
    // The main loop still answers.
    EXPECT_EQ(request(controller, "/local/Ctrl/status.cgi", "GET", ""),
              "Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n"
              "{\"errors\":[{\"category\":\"analytics\",\"code\":\"analytics_unavailable\","
              "\"message\":\"Analytics is unavailable.\"}]}");
    controller.quit();
    // The worker must be quit and joined before the platform root is removed.
    loop.join();
    std::system(("rm -rf '" + root + "'").c_str());
}
