// Declarations that cannot be read: a reset that sets nothing says it failed.
#include <gtest/gtest.h>

#include <fstream>

#include "ControllerFixture.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterManager.h"

using namespace ControllerTest;
using Corvane::Embra::MainController;
using Corvane::Embra::StatusHandler;

namespace {

// One platform root for the process: the parameter manager keeps its handles for the process.
struct SharedRoot {
    // The root is built once, on the first call to sharedRoot, and removed when the static is
    // destroyed at process exit, so both tests in this file use the same root.
    std::string path = makePlatformRoot();
    ~SharedRoot() { std::system(("rm -rf '" + path + "'").c_str()); }
};

const std::string& sharedRoot() {
    static const SharedRoot root;
    return root.path;
}

}  // namespace

TEST(NoDeclarations, ResetThatSetsNothingIsAFailedReset) {
    const std::string& root = sharedRoot();
    // The second argument points to a declarations file under "/missing/", which does not exist,
    // so the parameter declarations cannot be read.
    auto application = std::make_shared<RecordingApplication>(root, root + "/missing/param.conf");
    MainController controller;
    controller.setApplication(application);
    controller.setRetryWait([](std::chrono::seconds) {});
    controller.init();

    // Having no declarations to reset from, the reset answers 500 reset_failure and records
    // ReadParamConfFailure, and the application's reset count stays at 0.
    EXPECT_EQ(request(controller, "/local/Ctrl/reset.cgi", "GET", ""),
              "Content-Type: application/json\r\nStatus: 500 Internal Server Error\r\n\r\n"
              "{\"errors\":[{\"category\":\"reset\",\"code\":\"reset_failure\",\"message\":\"Cannot reset.\"}]}");
    EXPECT_EQ(StatusHandler::getInstance()->getStatus(StatusHandler::Parameter), StatusHandler::ReadParamConfFailure);
    EXPECT_EQ(application->resets, 0);

    // A restore could check no entry: it writes nothing and says so.
    EXPECT_EQ(
        request(controller, "/local/Ctrl/restore.cgi", "POST", "root.Ctrl.Level=7\r\n"),
        "Content-Type: application/json\r\nStatus: 500 Internal Server Error\r\n\r\n"
        "{\"errors\":[{\"category\":\"restore\",\"code\":\"invalid_restore_file\",\"message\":"
        "\"This restore file is invalid. Please make sure.\"}]}");
    EXPECT_EQ(Corvane::Embra::ParameterManager::getInstance()->getParameter("Ctrl", "Level"), "5");
    EXPECT_TRUE(application->takeUpdates().empty());
    EXPECT_EQ(application->resets, 0);
}

// package.conf must have a line for each required key; values may be empty.
TEST(PackageConf, RequiredKeysMustHaveALine) {
    const std::string& root = sharedRoot();
    // The cases show that quotes are stripped and an empty APPID is accepted, that extra keys are
    // ignored and that CRLF line ends work. A text without APPID is refused even with
    // APPMICROVERSION present, and an empty text is refused too.
    const struct {
        const char* text;
        bool valid;
        const char* name;
    } cases[] = {
        {"APPNAME=\"Ctrl\"\nAPPID=\"1\"\nAPPMAJORVERSION=\"1\"\nAPPMINORVERSION=\"0\"\n", true,
         "Ctrl"},
        {"APPNAME=\"Ctrl\"\nAPPID=\nAPPMAJORVERSION=\"1\"\nAPPMINORVERSION=\"0\"\nOTHER=\"x\"\n",
         true, "Ctrl"},
        // CRLF line ends, quoted and plain values: the carriage return belongs to no value.
        {"APPNAME=\"Ctrl\"\r\nAPPID=\"1\"\r\nAPPMAJORVERSION=\"1\"\r\nAPPMINORVERSION=\"0\"\r\n",
         true, "Ctrl"},
        {"APPNAME=Ctrl\r\nAPPID=1\r\nAPPMAJORVERSION=1\r\nAPPMINORVERSION=0\r\n", true, "Ctrl"},
        {"APPNAME=\"Ctrl\"\nAPPMAJORVERSION=\"1\"\nAPPMINORVERSION=\"0\"\nAPPMICROVERSION=\"0\"\n",
         false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const std::string path = root + "/package-case.conf";
        // The temporary stream is flushed and closed at the end of this statement, before init
        // reads the file.
        std::ofstream(path) << c.text;
        MainController controller;
        controller.setApplication(std::make_shared<RecordingApplication>(root, std::string(), path));
        if (c.valid) {
            try {
                controller.init();
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what() << " for " << c.text;
            }
            EXPECT_EQ(controller.getApplicationName(), c.name);
        } else {
            try {
                controller.init();
                ADD_FAILURE() << "accepted: " << c.text;
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Invalid package") << c.text;
            }
        }
    }
}
