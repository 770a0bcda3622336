// The parameter manager against the stand-in platform: handles, reads, writes, callbacks,
// param.conf declarations, reset and its verification.
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PlatformRoot.h"
#include "common/application/EmbraStatusHandler.h"
#include "common/application/ParameterManager.h"

using Corvane::Embra::ParameterManager;
using Corvane::Embra::StatusHandler;
using namespace Corvane::Testing;

namespace {

// The application's own parameter group, which most tests read and write.
const std::string APP = "Vistrel";

// Returns true when text begins with prefix. When text is shorter than prefix, the comparison
// covers only the text, which cannot be equal, so the result is false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// root is declared before manager, so the platform files exist before the manager is constructed
// and outlive it on destruction.
class ParameterManagerTest : public ::testing::Test {
protected:
    // Each test starts with an empty system-log capture, so loggedAt sees only that test's lines.
    void SetUp() override {
        ensureLogger();
        SyslogCapture::clear();
    }

    PlatformRoot root;
    // A manager of its own, bound to this test's platform root.
    ParameterManager manager;
};

// registerApplication keeps one handle per group name. A repeated name returns the same pointer,
// and another group returns a different one. An unknown group throws, and the same text is logged
// once at error level.
TEST_F(ParameterManagerTest, OpensOneHandlePerGroupAndRefusesUnknownGroups) {
    const auto first = manager.registerApplication(APP);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.registerApplication(APP), first);
    EXPECT_NE(manager.registerApplication("Image.I0.Appearance"), first);
    try {
        manager.registerApplication("NoSuchApp");
        FAIL() << "unknown group accepted";
    } catch (const ParameterManager::InvalidApplicationNameException& error) {
        EXPECT_STREQ(error.what(), "[NoSuchApp] is invalid application name.");
    }
    EXPECT_EQ(loggedAt(LOG_ERR),
              std::vector<std::string>{"[NoSuchApp] is invalid application name."});
}

// The write logs one info line in the form "Parameter set: group.name = [value]", and the read
// returns the new value.
TEST_F(ParameterManagerTest, ReadsAndWritesThroughThePlatform) {
    EXPECT_EQ(manager.getParameter(APP, "Sensitivity"), "50");
    manager.setParameterInternal(APP, "Sensitivity", "70", true);
    EXPECT_EQ(manager.getParameter(APP, "Sensitivity"), "70");
    EXPECT_EQ(loggedAt(LOG_INFO),
              std::vector<std::string>{"Parameter set: Vistrel.Sensitivity = [70]"});
    // Another manager sees the stored value: it reached the platform, not a cache.
    ParameterManager other;
    EXPECT_EQ(other.getParameter(APP, "Sensitivity"), "70");
}

// 500 is refused by the platform, so the exception text is the call name plus a non-empty platform
// message, and the stored value stays 50. The failed read of a missing name logs too, giving
// exactly two error lines, with the write's line first.
TEST_F(ParameterManagerTest, PlatformFailuresCarryTheCallAndTheMessage) {
    try {
        manager.setParameterInternal(APP, "Sensitivity", "500", true);
        FAIL() << "out-of-range value stored";
    } catch (const ParameterManager::FailSetParameterException& error) {
        EXPECT_TRUE(startsWith(error.what(), "qx_parameter_set(): ")) << error.what();
        EXPECT_GT(std::string(error.what()).size(), std::string("qx_parameter_set(): ").size());
    }
    EXPECT_EQ(manager.getParameter(APP, "Sensitivity"), "50");
    try {
        manager.getParameter(APP, "Nope");
        FAIL() << "missing parameter read";
    } catch (const ParameterManager::FailGetParameterException& error) {
        EXPECT_TRUE(startsWith(error.what(), "qx_parameter_get(): ")) << error.what();
    }
    const auto errors = loggedAt(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(startsWith(errors[0], "qx_parameter_set(): "));
}

// hasParameter turns a missing name into false without logging an error.
TEST_F(ParameterManagerTest, HasParameterIsFalseOnlyForMissingOnes) {
    EXPECT_TRUE(manager.hasParameter(APP, "Title"));
    EXPECT_FALSE(manager.hasParameter(APP, "Nope"));
    EXPECT_TRUE(loggedAt(LOG_ERR).empty());
}

// The worker reads the image configuration and the PTZ switch while the main loop lists and backs
// up the application's parameters, through one instance, and either may open a group first.
TEST_F(ParameterManagerTest, OneInstanceServesTwoThreadsAtOnce) {
    // Each round uses a fresh instance, so no group handle exists yet and the race over which
    // thread opens a group first happens again twenty times.
    for (int round = 0; round < 20; ++round) {
        ParameterManager shared;
        std::atomic<int> ready{0};
        // A spin barrier: each thread increments ready and busy-waits until both have done so, so
        // their calls begin at nearly the same moment.
        auto together = [&ready] {
            ++ready;
            while (ready.load() < 2) {
            }
        };
        std::string rotation;
        bool hasPtzSwitch = false;
        std::map<std::string, std::string> listed;
        std::string sensitivity;
        std::thread worker([&] {
            together();
            rotation = shared.getParameter("Image.I0.Appearance", "Rotation");
            hasPtzSwitch = shared.hasParameter("PTZ.ImageSource.I0", "PTZEnabled");
        });
        std::thread mainLoop([&] {
            together();
            listed = shared.getParameterList(APP);
            sensitivity = shared.getParameter(APP, "Sensitivity");
        });
        worker.join();
        mainLoop.join();
        EXPECT_EQ(rotation, "0");
        EXPECT_TRUE(hasPtzSwitch);
        // Six is the number of parameters in the application group, the same six listed by the
        // next test.
        EXPECT_EQ(listed.size(), 6u);
        EXPECT_EQ(sensitivity, "50");
        // Each group was opened once, whichever thread came first.
        EXPECT_EQ(shared.registerApplication(APP), shared.registerApplication(APP));
        EXPECT_EQ(shared.registerApplication("Image.I0.Appearance"), shared.registerApplication("Image.I0.Appearance"));
    }
}

// getParameterList returns every parameter of the group, mapped from name to the value the
// platform currently holds.
TEST_F(ParameterManagerTest, ListsEveryParameterWithItsValue) {
    const auto values = manager.getParameterList(APP);
    const std::map<std::string, std::string> expected{
        {"ChangeRatio", "30"},      {"JudgementTime", "5"},  {"SensorAspectRatio", "16:9"},
        {"Sensitivity", "50"},      {"Title", "front door"}, {"WorkingResolution", "320x240"}};
    EXPECT_EQ(values, expected);
}

// The test expects a root built from empty text to leave the application group without parameters.
// Listing that group throws with the call name and nothing after it.
TEST_F(ParameterManagerTest, GroupWithoutParametersCannotBeListed) {
    PlatformRoot empty("");
    ParameterManager fresh;
    try {
        fresh.getParameterList(APP);
        FAIL() << "empty group listed";
    } catch (const ParameterManager::FailGetParameterException& error) {
        EXPECT_STREQ(error.what(), "qx_parameter_list: ");
    }
}

// One delivered change, holding copies of the name and value strings passed to recordChange.
struct Change {
    std::string name;
    std::string value;
};

// Has the callback signature that registerCallback takes. userData is the vector given at
// registration, and each delivery is appended to it.
void recordChange(const gchar* name, const gchar* value, gpointer userData) {
    static_cast<std::vector<Change>*>(userData)->push_back({name, value});
}

// The write comes from a second manager, and delivery arrives through the main loop, so the loop
// runs until a change is recorded. The delivered name only has to contain ChangeRatio, not equal
// it.
TEST_F(ParameterManagerTest, RegisteredCallbackHearsChangesOnTheMainLoop) {
    std::vector<Change> changes;
    manager.registerCallback(APP, {"Sensitivity", "ChangeRatio"}, recordChange, &changes);
    ParameterManager writer;
    writer.setParameterInternal(APP, "ChangeRatio", "45", false);
    ASSERT_TRUE(runMainLoopUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes[0].value, "45");
    EXPECT_NE(changes[0].name.find("ChangeRatio"), std::string::npos) << changes[0].name;
}

// Names are registered in list order, and registration throws at Nope, naming it. Sensitivity,
// which comes before Nope, stays registered, while ChangeRatio, which comes after, does not.
// Writing both therefore yields exactly one change, 51. The extra 200 ms run gives a late
// ChangeRatio delivery time to appear.
TEST_F(ParameterManagerTest, CallbackRegistrationStopsAtTheFirstUnknownName) {
    std::vector<Change> changes;
    try {
        manager.registerCallback(APP, {"Sensitivity", "Nope", "ChangeRatio"}, recordChange,
                                 &changes);
        FAIL() << "unknown name registered";
    } catch (const ParameterManager::FailRegisterCallbackException& error) {
        EXPECT_TRUE(startsWith(error.what(), "qx_parameter_register_callback(name=Nope): "))
            << error.what();
    }
    // The name before the failing one stays registered, the one after it was never registered.
    ParameterManager writer;
    writer.setParameterInternal(APP, "ChangeRatio", "46", false);
    writer.setParameterInternal(APP, "Sensitivity", "51", false);
    ASSERT_TRUE(runMainLoopUntil([&] { return !changes.empty(); }));
    runMainLoopFor(std::chrono::milliseconds(200));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, "51");
}

// checkParameter looks up the name's declared type in the given param.conf and validates the value
// against it. Sensitivity accepts 1..100 inclusive, and the Title value is too long for its
// declared limit. An undeclared name passes without logging. Each rejection logs exactly one line.
TEST_F(ParameterManagerTest, RestoreValueIsCheckedAgainstTheDeclaredRule) {
    const std::string conf = root.paramConfPath();
    EXPECT_TRUE(manager.checkParameter(APP, conf, "Sensitivity", "100"));
    EXPECT_FALSE(manager.checkParameter(APP, conf, "Sensitivity", "101"));
    EXPECT_FALSE(manager.checkParameter(APP, conf, "Sensitivity", "0"));
    EXPECT_FALSE(manager.checkParameter(APP, conf, "Title", "far too long for sixteen"));
    // Not declared: nothing to check against.
    EXPECT_TRUE(manager.checkParameter(APP, conf, "Unknown", "anything<>"));
    EXPECT_EQ(loggedAt(LOG_ERR),
              (std::vector<std::string>{"Illegal parameters: Sensitivity, value: 101",
                                        "Illegal parameters: Sensitivity, value: 0",
                                        "Illegal parameters: Title, value: far too long for sixteen"}));
}

// Only names the platform knows are kept, so Ghost has no declaration and its initial value is
// empty. Title's unterminated quote yields an empty value and one error line. The list keeps
// Sensitivity and Title in file order.
TEST_F(ParameterManagerTest, DeclarationsComeFromParamConfOfKnownParameters) {
    root.write("/tmp/extra.conf",
               "Sensitivity=\"60\" type=\"int:min=1;max=100\"\n"
               "Ghost=\"1\" type=\"int:\"\n"
               "Title=\"abc\n");
    const std::string conf = root.file("/tmp/extra.conf");
    EXPECT_EQ(manager.getInitValue(APP, conf, "Sensitivity"), "60");
    EXPECT_EQ(manager.getInitValue(APP, conf, "Ghost"), "");
    EXPECT_EQ(manager.getInitValue(APP, conf, "Title"), "");
    const auto list = manager.getParamConfList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "Title");
    EXPECT_EQ(loggedAt(LOG_ERR), std::vector<std::string>{"Read init value from param.conf."});
}

// Both checks look for a keyword in the declared type text. An undeclared name is not uneditable.
TEST_F(ParameterManagerTest, KeywordsOfTheTypeText) {
    const std::string conf = root.paramConfPath();
    EXPECT_TRUE(manager.isReadOnly(APP, conf, "WorkingResolution"));
    EXPECT_FALSE(manager.isReadOnly(APP, conf, "Sensitivity"));
    EXPECT_TRUE(manager.isUneditable(APP, conf, "SensorAspectRatio"));
    EXPECT_FALSE(manager.isUneditable(APP, conf, "Unknown"));
}

// When param.conf cannot be opened, the status handler records ReadParamConfFailure, every value
// is accepted, and the open failure is logged. Because the declaration list stays empty, reset
// tries the file again and logs exactly one more line.
TEST_F(ParameterManagerTest, UnreadableParamConfSetsTheStatusAndAcceptsEverything) {
    const std::string missing = root.file("/nowhere/param.conf");
    EXPECT_TRUE(manager.checkParameter(APP, missing, "Sensitivity", "5000"));
    EXPECT_EQ(StatusHandler::getInstance()->getStatus(StatusHandler::Parameter),
              StatusHandler::ReadParamConfFailure);
    const auto errors = loggedAt(LOG_ERR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Fail to open param.conf."), errors.end());
    // Every declaration operation tries the file again while the list is empty.
    SyslogCapture::clear();
    manager.reset(APP, missing);
    EXPECT_EQ(loggedAt(LOG_ERR), std::vector<std::string>{"Fail to open param.conf."});
    // The status handler is one shared instance, so its status is set back to NoError to keep it
    // from affecting later tests.
    StatusHandler::getInstance()->setStatus(StatusHandler::Parameter, StatusHandler::NoError);
}

// reset writes each declared initial value but skips read-only parameters, so WorkingResolution
// keeps 640x480. The verification then accepts that difference without logging an error.
TEST_F(ParameterManagerTest, ResetWritesInitialValuesAndLeavesReadOnlyOnes) {
    const std::string conf = root.paramConfPath();
    manager.setParameterInternal(APP, "Sensitivity", "80", true);
    manager.setParameterInternal(APP, "Title", "back yard", true);
    manager.setParameterInternal(APP, "WorkingResolution", "640x480", true);
    manager.reset(APP, conf);
    const auto values = manager.getParameterList(APP);
    EXPECT_EQ(values.at("Sensitivity"), "50");
    EXPECT_EQ(values.at("Title"), "front door");
    EXPECT_EQ(values.at("WorkingResolution"), "640x480");
    // The read-only value that reset left alone is no sign of a failed reset.
    SyslogCapture::clear();
    EXPECT_TRUE(manager.checkUpdateParameterReset(APP, conf, values));
    EXPECT_TRUE(loggedAt(LOG_ERR).empty());
}

// JudgementTime is changed only in the map passed in, so the map no longer matches the value reset
// wrote. The mismatch is logged with the key, the file value 5 and the set value 9.
TEST_F(ParameterManagerTest, ResetVerificationFindsAValueThatDidNotTakeEffect) {
    const std::string conf = root.paramConfPath();
    manager.reset(APP, conf);
    auto values = manager.getParameterList(APP);
    values["JudgementTime"] = "9";
    SyslogCapture::clear();
    EXPECT_FALSE(manager.checkUpdateParameterReset(APP, conf, values));
    EXPECT_EQ(loggedAt(LOG_ERR),
              std::vector<std::string>{
                  "Parameter mismatch key[JudgementTime] , value file[5], set[9]"});
}

// Each expected name is looked up in the actual values. A name absent from them is skipped, while
// a name present with another value (B as 3 instead of 2) fails the check.
TEST_F(ParameterManagerTest, UpdateCheckIgnoresNamesMissingFromTheActualValues) {
    EXPECT_TRUE(manager.checkUpdateParameter({{"A", "1"}, {"B", "2"}}, {{"A", "1"}}));
    EXPECT_FALSE(manager.checkUpdateParameter({{"A", "1"}, {"B", "2"}}, {{"A", "1"}, {"B", "3"}}));
}

}  // namespace
