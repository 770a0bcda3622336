// The sensor's resolution as res_finder reports it: the stand-in tool and programs that misreport.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdlib>
#include <stdexcept>

#include "ServicesTestSupport.h"
#include "image/imageConfiguration/ImageConfiguration.h"

using Corvane::Embra::ImageConfiguration;
using namespace Corvane::Testing;

namespace {

class SensorResolution : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
        // EMBRA_ROOT points at this test's folder, so the default res_finder reads
        // etc/embra/platform.conf from here.
        setenv("EMBRA_ROOT", root.path().c_str(), 1);
        // Each test starts with the built tool, and useFakeResFinder replaces it for that test.
        setenv("VISTREL_RES_FINDER", RES_FINDER_PATH, 1);
    }
    void TearDown() override {
        unsetenv("EMBRA_ROOT");
        unsetenv("VISTREL_RES_FINDER");
    }

    // A stand-in for res_finder that prints the given text.
    void useFakeResFinder(const std::string& script, const std::string& folder = "bin") {
        // The script is written as an executable file, and its full path replaces the variable.
        setenv("VISTREL_RES_FINDER",
               root.write(folder + "/res_finder", "#!/bin/sh\n" + script + "\n", true).c_str(), 1);
    }

    TemporaryDirectory root;
};

TEST_F(SensorResolution, StandInToolReportsTheConfiguredSensor) {
    // The path is relative, so the file lands under the root that EMBRA_ROOT names.
    root.write("etc/embra/platform.conf", "[sensor]\nmax_resolution=2592x1944\n");
    EXPECT_EQ(ImageConfiguration::readSensorResolution(), std::make_pair(2592, 1944));
}

TEST_F(SensorResolution, StandInToolDefaultsToFullHd) {
    // With no platform.conf under the root, the tool reports 1920x1080.
    EXPECT_EQ(ImageConfiguration::readSensorResolution(), std::make_pair(1920, 1080));
}

TEST_F(SensorResolution, ProgramPathIsOneShellWord) {
    // The folder name holds a quote, a semicolon and spaces, so the path only works if it reaches
    // the shell as a single quoted word.
    useFakeResFinder("echo 1280x720", "it's a folder; with spaces");
    EXPECT_EQ(ImageConfiguration::readSensorResolution(), std::make_pair(1280, 720));
}

TEST_F(SensorResolution, ArgumentIsMaxResolution) {
    // The script prints a value only when it gets exactly one argument, --max_resolution.
    // Otherwise the failing test makes it exit non-zero.
    useFakeResFinder("[ \"$1\" = --max_resolution ] && [ $# -eq 1 ] && echo 800x600");
    EXPECT_EQ(ImageConfiguration::readSensorResolution(), std::make_pair(800, 600));
}

TEST_F(SensorResolution, UnusableAnswersAreRuntimeErrors) {
    const struct {
        const char* script;
        const char* message;
        const char* logged;  // the ERROR line, "" for none
    } cases[] = {
        {"exit 1", "Couldn't retrieve res_finder result", ""},
        {"echo garbage", "Could not retrieve sensor resolution.",
         "Invalid resolution string: garbage\n"},
        // A 0x0 sensor would make the aspect ratio divide by zero.
        {"echo 0x0", "Could not retrieve sensor resolution.", "Invalid resolution string: 0x0\n"},
        {"echo 0x1080", "Could not retrieve sensor resolution.",
         "Invalid resolution string: 0x1080\n"},
    };
    for (const auto& c : cases) {
        // The log is cleared per case, so each check sees only that script's errors.
        SyslogCapture::clear();
        useFakeResFinder(c.script);
        try {
            ImageConfiguration::readSensorResolution();
            ADD_FAILURE() << c.script << " accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message) << c.script;
        }
        const auto errors = loggedAt(LOG_ERR);
        // An empty logged text means a failing exit throws without any ERROR line.
        if (c.logged[0] == '\0') {
            EXPECT_TRUE(errors.empty()) << c.script;
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.logged}) << c.script;
        }
    }
}

TEST_F(SensorResolution, MissingProgramIsAnError) {
    // A path to a program that does not exist must also surface as a runtime_error.
    setenv("VISTREL_RES_FINDER", (root.path() + "/nothing-here").c_str(), 1);
    EXPECT_THROW(ImageConfiguration::readSensorResolution(), std::runtime_error);
}

}  // namespace
