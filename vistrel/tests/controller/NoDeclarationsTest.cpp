// Declarations that cannot be read: a reset that sets nothing says it failed.
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "common/application/EmbraStatusHandler.h"

using namespace ControllerTest;
using Corvane::Embra::MainController;
using Corvane::Embra::StatusHandler;

TEST(NoDeclarations, ResetThatSetsNothingIsAFailedReset) {
    const std::string root = makePlatformRoot();
    auto application = std::make_shared<RecordingApplication>(root, root + "/missing/param.conf");
    MainController controller;
    controller.setApplication(application);
    controller.setRetryWait([](std::chrono::seconds) {});
    controller.init();

    EXPECT_EQ(request(controller, "/local/Ctrl/reset.cgi", "GET", ""),
              "Content-Type: application/json\r\nStatus: 500 Internal Server Error\r\n\r\n"
              "{\"errors\":[{\"category\":\"reset\",\"code\":\"reset_failure\",\"message\":\"Cannot reset.\"}]}");
    EXPECT_EQ(StatusHandler::getInstance()->getStatus(StatusHandler::Parameter), StatusHandler::ReadParamConfFailure);
    EXPECT_EQ(application->resets, 0);
    std::system(("rm -rf '" + root + "'").c_str());
}
