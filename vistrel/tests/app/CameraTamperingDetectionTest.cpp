// The tampering application in-process on the stand-in platform: parameters, results, the CGI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "PackageInstall.h"
#include "TestLogger.h"
#include "apps/Vistrel/server/CameraTamperingDetection.h"
#include "common/application/ParameterManager.h"

using Corvane::Analytics::Vca::CameraTamperingDetector;
using Corvane::Embra::UnknownCgiException;
using Corvane::Embra::CameraTamperingDetection::CameraTamperingDetection;

namespace {

// Each test gets a fresh application, initialised but without parameters; most tests call
// setParamList first, which fills the defaults.
class CameraTamperingDetectionTest : public ::testing::Test {
protected:
    // Runs once for the suite: the environment must point at the temporary root before the package
    // is installed there and before SetUp creates any application.
    static void SetUpTestSuite() {
        root_ = Corvane::Testing::makeTemporaryRoot("vistrel-app");
        setenv("EMBRA_ROOT", root_.c_str(), 1);
        setenv("FRAMEGRAB_SOURCE", "scene", 1);
        setenv("VISTREL_RES_FINDER", RES_FINDER, 1);
        Corvane::Testing::installPackage(EMBRA_INSTALL, root_, VISTREL_PACKAGE_DIR);
        Corvane::Testing::installTestLogger("Vistrel");
    }
    // Deletes the temporary root through the shell; the path is quoted so that a space in it stays
    // one argument.
    static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void SetUp() override {
        app_ = std::make_unique<CameraTamperingDetection>();
        // A sleeper that returns at once, so execute never waits real time for its pacing.
        app_->setSleeper([](std::chrono::microseconds) {});
        app_->init();
    }

    // One detector record whose rows times cols blocks all report 100; with rows or cols 0 the
    // ratio list is empty.
    static CameraTamperingDetector::Object record(int32_t result, int32_t rows, int32_t cols) {
        CameraTamperingDetector::Object object;
        object.result = result;
        object.rows = rows;
        object.cols = cols;
        object.blockRatios.assign(static_cast<size_t>(rows * cols), 100);
        return object;
    }

    static std::string root_;
    std::unique_ptr<CameraTamperingDetection> app_;
};

std::string CameraTamperingDetectionTest::root_;

}  // namespace

TEST_F(CameraTamperingDetectionTest, StoredValuesWinOverDefaultsAndForeignKeysAreReported) {
    // UseHomePreset is the application's own key, so only Bogus comes back as unsupported, and the
    // refused ChangeRatio comes back with its text.
    const auto invalid = app_->setParamList(
        {{"Sensitivity", "70"}, {"ChangeRatio", "abc"}, {"Bogus", "1"}, {"UseHomePreset", "off"}});
    EXPECT_EQ(invalid.unsupportedKeys, std::vector<std::string>{"Bogus"});
    EXPECT_EQ(invalid.invalidValues, (std::map<std::string, std::string>{{"ChangeRatio", "abc"}}));
    const auto settings = app_->currentSettings();
    // Sensitivity maps to the ceiling of a fifth: the stored 70 gives 14, while the default 50
    // would give 10.
    EXPECT_EQ(settings.edgeThreshold, 14);  // the stored 70, not the default 50
    EXPECT_EQ(settings.changeRatio, 50);    // the refused value leaves the default
    EXPECT_EQ(settings.judgementTime, 20);  // not held: the default fills it
}

TEST_F(CameraTamperingDetectionTest, TheLatestPendingValueOfAKeyIsCommitted) {
    app_->setParamList({});
    // updateParam only queues the change; nothing is in effect until a pass commits it.
    EXPECT_TRUE(app_->updateParam({"ChangeRatio", "60"}).invalidValues.empty());
    app_->updateParam({"ChangeRatio", "70"});
    EXPECT_EQ(app_->updateParam({"Sensitivity", "x"}).invalidValues.size(), 1u);
    EXPECT_EQ(app_->updateParam({"Other", "1"}).unsupportedKeys.size(), 1u);
    app_->execute();  // one pass commits
    EXPECT_EQ(app_->currentSettings().changeRatio, 70);
    // The refused Sensitivity x queued nothing, so the default 10 stays.
    EXPECT_EQ(app_->currentSettings().edgeThreshold, 10);
}

TEST_F(CameraTamperingDetectionTest, RecordsWithoutBlockInformationJudgeNothing) {
    app_->setParamList({});
    app_->keepResultData({record(1, 10, 10)});
    EXPECT_TRUE(app_->isTriggered());
    // A frame the core could not measure.
    app_->keepResultData({record(0, 0, 0)});
    EXPECT_TRUE(app_->isTriggered());
    // A measured grid with result 0 clears the state.
    app_->keepResultData({record(0, 10, 10)});
    EXPECT_FALSE(app_->isTriggered());
    // Not exactly one record: nothing is kept.
    app_->keepResultData({record(1, 10, 10), record(1, 10, 10)});
    // So the state stays false from the record before.
    EXPECT_FALSE(app_->isTriggered());
}

TEST_F(CameraTamperingDetectionTest, DetectionStatusAnswerFollowsTheJudgedState) {
    app_->setParamList({});
    // The answer is the whole CGI output: header lines ended by CRLF, a blank line, then JSON
    // indented by two spaces.
    EXPECT_EQ(app_->handleDetectionStatusCgi({}),
              "Content-Type: application/json\r\nStatus: 200 OK\r\n\r\n"
              "{\n  \"detectionStatus\": \"Normal\",\n  \"triggered\": false\n}\n");
    app_->keepResultData({record(1, 10, 10)});
    EXPECT_NE(app_->handleDetectionStatusCgi({}).find("\"triggered\": true\n"), std::string::npos);
    // A script name it does not serve throws UnknownCgiException instead of producing an error
    // answer.
    EXPECT_THROW(app_->handleCgiRequest("other.cgi", {}, nullptr), UnknownCgiException);
}

// The configuration the stream was opened with is what the first pass compares against, so a
// change made between start-up and the first pass is noticed.
TEST_F(CameraTamperingDetectionTest, ChangeBeforeTheFirstPassReopensTheStream) {
    app_->setParamList({});
    const auto manager = Corvane::Embra::ParameterManager::getInstance();
    // Changes the rotation after init opened the stream and before the first execute.
    manager->setParameterInternal("Image.I0.Appearance", "Rotation", "180", false);
    Corvane::Testing::SyslogCapture::clearMessages();
    app_->execute();
    EXPECT_TRUE(Corvane::Testing::SyslogCapture::waitForMessage("Image configuration has changed:",
                                                                std::chrono::seconds(1)));
    EXPECT_EQ(app_->getImageConfiguration().rotation, 180);
    // Puts the rotation back, since the parameter manager is a single instance that the later
    // tests of the suite share.
    manager->setParameterInternal("Image.I0.Appearance", "Rotation", "0", false);
}
