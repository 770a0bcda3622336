// The worker's passes and reset and restore requests take turns at the controller's mutex: a
// request waits for one pass at most, however busy the worker is, and requests sent back to back
// do not keep the worker out (a process of its own: the parameter handles are process-wide).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ControllerFixture.h"

using namespace ControllerTest;
using Corvane::Embra::MainController;

namespace {

// Each pass holds the controller's mutex for 100 ms, as a pass that waits out its interval does,
// and the worker takes it again right away.
class BusyApplication : public RecordingApplication {
public:
    using RecordingApplication::RecordingApplication;
    void execute() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++passes;
    }
    std::atomic<int> passes{0};
};

}  // namespace

TEST(ControllerTurns, RequestsAndPassesTakeTurns) {
    const std::string root = makePlatformRoot();
    MainController controller;
    auto application = std::make_shared<BusyApplication>(root);
    controller.setApplication(application);
    controller.init();
    std::thread loop([&] { controller.execute(); });
    while (application->passes.load() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string done = "Content-Type: text/plain\r\nStatus: 200 OK\r\nContent-Length: 2\r\n\r\nOK";
    const std::string backup = request(controller, "/local/Ctrl/backup.cgi", "GET", "");
    const std::string settings = backup.substr(backup.find("\r\n\r\n") + 4);
    const int passesBefore = application->passes.load();
    const int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        for (const bool reset : {true, false}) {
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(reset ? request(controller, "/local/Ctrl/reset.cgi", "GET", "")
                            : request(controller, "/local/Ctrl/restore.cgi", "POST", settings.c_str()),
                      done);
            // Behind one pass of 100 ms at most, and the platform's own writes.
            EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(400))
                << (reset ? "reset " : "restore ") << i;
        }
    }
    // Between the requests, sent back to back, the worker had its passes: one between any two.
    EXPECT_GE(application->passes.load() - passesBefore, 2 * rounds - 2);
    controller.quit();
    loop.join();
    std::system(("rm -rf '" + root + "'").c_str());
}
