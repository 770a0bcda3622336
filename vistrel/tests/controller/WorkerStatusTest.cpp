// The worker thread: a known failure of a pass records its status and the worker goes on; a
// failed event declaration in a parameter change records its status and the callback goes on
// (a process of its own: the status store and the parameter handles are process-wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <boost/throw_exception.hpp>

#include "ControllerFixture.h"
#include "TestLogger.h"
#include "common/application/EmbraStatusHandler.h"
#include "event/EventManager.h"

using namespace ControllerTest;
using namespace Corvane::Embra;

namespace {

// Each pass throws the next failure of the list, then passes go quietly.
class ThrowingApplication : public RecordingApplication {
public:
    using RecordingApplication::RecordingApplication;
    void execute() override {
        const size_t pass = next++;
        if (pass < failures.size()) {
            failures[pass]();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    InvalidParam updateParam(const std::pair<std::string, std::string>& param) override {
        if (param.first == "Declare") {
            BOOST_THROW_EXCEPTION(
                EventManager::FailDeclareEventException("qx_event_handler_declare: no"));
        }
        return RecordingApplication::updateParam(param);
    }
    std::vector<std::function<void()>> failures;
    std::atomic<size_t> next{0};
};

template <typename Failure>
std::function<void()> thrower() {
    return [] { BOOST_THROW_EXCEPTION(Failure("failed")); };
}

bool logged(const std::string& text) {
    const auto texts = Corvane::Testing::SyslogCapture::texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

}  // namespace

TEST(WorkerStatus, KnownFailuresOfAPassAreRecordedAndTheWorkerGoesOn) {
    const std::string root = makePlatformRoot();
    MainController controller;
    auto application = std::make_shared<ThrowingApplication>(root);
    application->failures = {
        thrower<UnableVideoException>(),
        thrower<UnableAudioException>(),
        thrower<FailAnalyticsException>(),
        thrower<EventManager::FailSendEventException>(),
        thrower<AccessStorageFailureException>(),
        thrower<WriteStatisticsDataFaIlureException>(),
        thrower<ReadStatisticsDataFailureException>(),
        thrower<DeleteStatisticsDataFailureException>(),
    };
    const size_t known = application->failures.size();
    // An event declaration failing inside a pass is no known failure of a pass: it ends the worker.
    application->failures.push_back(thrower<EventManager::FailDeclareEventException>());
    controller.setApplication(application);
    controller.init();
    std::thread loop([&] { controller.execute(); });
    EXPECT_TRUE(Corvane::Testing::SyslogCapture::waitForMessage(
        "Worker thread is being terminated.", std::chrono::seconds(10)));
    EXPECT_EQ(application->next.load(), known + 1);
    const auto status = StatusHandler::getInstance();
    EXPECT_EQ(status->getStatus(StatusHandler::Video), StatusHandler::VideoUnavailable);
    EXPECT_EQ(status->getStatus(StatusHandler::Audio), StatusHandler::AudioUnavailable);
    EXPECT_EQ(status->getStatus(StatusHandler::Storage), StatusHandler::AccessStorageFailure);
    EXPECT_EQ(status->getStatus(StatusHandler::Event), StatusHandler::SendEventFailure);
    EXPECT_EQ(status->getStatus(StatusHandler::Statistics),
              StatusHandler::DeleteStatisticsDataFailure);
    for (const char* change : {"Component=10 ErrorCode=900", "Component=10 ErrorCode=901",
                               "Component=6 ErrorCode=500"}) {
        EXPECT_TRUE(logged("Error status has changed: " + std::string(change))) << change;
    }

    // A parameter change whose event declaration fails records 600 and the callback goes on.
    MainController::parameterCallback("root.Ctrl.Declare", "1", &controller);
    EXPECT_EQ(status->getStatus(StatusHandler::Event), StatusHandler::DeclareEventFailure);
    EXPECT_FALSE(logged("Parameter callback failed"));
    controller.quit();
    loop.join();
    std::system(("rm -rf '" + root + "'").c_str());
}
