// The PTZ manager against the stand-in positioner, its presets and its events.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "PlatformRoot.h"
#include "common/application/ParameterManager.h"
#include "ptz/PtzManager.h"

using Corvane::Embra::ParameterManager;
using Corvane::Embra::PtzManager;
using Corvane::Embra::PtzPosition;
using namespace Corvane::Testing;

namespace {

// Pan and tilt are written in degrees and read back in radians: P2's 90 and -45 become π/2 and
// -π/4.
const char* const PTZ_DEFAULTS =
    "[PTZ.ImageSource.I0]\n"
    "PTZEnabled = true\n"
    "[PTZ.Preset.P0]\n"
    "HomePosition = 1\n"
    "Position.P1.Name = Home\n"
    "Position.P1.Pan = 0\n"
    "Position.P1.Tilt = 0\n"
    "Position.P1.Zoom = 1\n"
    "Position.P2.Name = Door\n"
    "Position.P2.Pan = 90\n"
    "Position.P2.Tilt = -45\n"
    "Position.P2.Zoom = 2.5\n"
    // No zoom: the platform leaves this preset out of its list.
    "Position.P3.Name = Window\n"
    "Position.P3.Pan = 10\n"
    "Position.P3.Tilt = 10\n";

// One platform root for the whole process: the plain parameter manager keeps its handles.
class PtzEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // This runs once, before any test, so EMBRA_ROOT is set before the first PtzManager is
        // created.
        root = std::make_unique<PlatformRoot>();
        root->setPlatformDefaults(PTZ_DEFAULTS);
    }
    void TearDown() override { root.reset(); }
    static std::unique_ptr<PlatformRoot> root;
};
std::unique_ptr<PlatformRoot> PtzEnvironment::root;
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PtzEnvironment);

class PtzManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLogger();
        // Resetting before each test drops values an earlier test stored, such as a changed
        // HomePosition.
        PtzEnvironment::root->setPlatformDefaults(PTZ_DEFAULTS);
        manager = std::make_unique<PtzManager>();
        // The log is cleared after construction, so messages from building the manager never reach
        // loggedAt.
        SyslogCapture::clear();
    }
    // The manager is dropped before the environment's root is torn down at the end of the process.
    void TearDown() override { manager.reset(); }

    std::unique_ptr<PtzManager> manager;
};

TEST_F(PtzManagerTest, PresetPositionIsReadInRadians) {
    // getPresetPtzPosition and isOnPreset take the preset number second, while goToPreset takes it
    // first.
    const PtzPosition door = manager->getPresetPtzPosition(1, 2);
    EXPECT_DOUBLE_EQ(door.pan, M_PI / 2);
    EXPECT_DOUBLE_EQ(door.tilt, -M_PI / 4);
    EXPECT_DOUBLE_EQ(door.zoom, 2.5);
    // The logged values are rounded to six significant digits: π/2 prints as 1.5708.
    EXPECT_EQ(loggedAt(LOG_DEBUG), std::vector<std::string>{"PTZ : 1.5708, -0.785398, 2.5"});
}

TEST_F(PtzManagerTest, PresetWithoutZoomIsOutOfRangeAndLogsNoPosition) {
    // P3 has no zoom, so it is missing from the platform's list. The lookup throws before anything
    // is logged.
    EXPECT_THROW(manager->getPresetPtzPosition(1, 3), std::out_of_range);
    EXPECT_TRUE(loggedAt(LOG_DEBUG).empty());
}

TEST_F(PtzManagerTest, GoToPresetMovesTheCameraOntoIt) {
    manager->goToPreset(2, 1);
    const PtzPosition here = manager->getCurrentPtzPosition(1);
    EXPECT_NEAR(here.pan, M_PI / 2, 1e-4);
    EXPECT_NEAR(here.tilt, -M_PI / 4, 1e-4);
    EXPECT_NEAR(here.zoom, 2.5, 1e-4);
    const PtzManager::Tolerance exact{0.0, 0.0, 0.0};
    EXPECT_TRUE(manager->isOnPreset(1, 2, exact));
    EXPECT_FALSE(manager->isOnPreset(1, 1, exact));
    // Home is 90 degrees of pan away; a tolerance of exactly that difference still counts.
    EXPECT_FALSE(manager->isOnPreset(1, 1, {M_PI / 2 - 1e-6, M_PI, 10.0}));
    // Each tolerance equals the distance exactly: tilt 0 against -π/4 is π/4, and zoom 1 against
    // 2.5 is 1.5. So the comparison includes its bound.
    EXPECT_TRUE(manager->isOnPreset(1, 1, {M_PI / 2, M_PI / 4, 1.5}));
    const auto debug = loggedAt(LOG_DEBUG);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "PTZ is on preset_2"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "PTZ is not on preset_1"), debug.end());
}

TEST_F(PtzManagerTest, HomePresetComesFromTheParameterEveryTime) {
    const auto parameters = ParameterManager::getInstance();
    manager->goToPreset(2, 1);
    manager->goToHomePreset(1);
    EXPECT_TRUE(manager->isOnHomePreset(1, {0.0, 0.0, 0.0}));
    const struct {
        const char* value;
        int id;
    } cases[] = {{"3abc", 3}, {"abc", 0}, {"2", 2}};
    for (const auto& c : cases) {
        // The value is read again on every call. Only leading digits count: "3abc" gives 3 and
        // "abc" gives 0.
        parameters->setParameterInternal("PTZ.Preset.P0", "HomePosition", c.value, true);
        EXPECT_EQ(manager->getHomePresetId(), c.id) << c.value;
        EXPECT_TRUE(manager->isHomePresetId(c.id));
    }
    // -1 matches any preset, while 0 is not a valid preset number.
    EXPECT_TRUE(PtzManager::isAnyPresetId(-1));
    EXPECT_FALSE(PtzManager::isAnyPresetId(0));
}

TEST_F(PtzManagerTest, FailedPlatformCallsAreNamedAndNotLogged) {
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { manager->goToPreset(9, 1); }, "qx_ptz_preset_handler_goto_preset_number()"},
        {[&] { manager->goToHomePreset(7); }, "qx_ptz_preset_handler_goto_home()"},
        {[&] { manager->getCurrentPtzPosition(0); }, "qx_ptz_movement_handler_get_ptz_status()"},
        {[&] { manager->getPresetPtzPosition(5, 1); }, "qx_ptz_preset_handler_query_presets()"},
    };
    // Each call must throw a runtime_error whose text names the platform function that failed. If
    // the call returns normally, ADD_FAILURE marks the case.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message << " did not fail";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // An unknown preset on a working source is out_of_range instead of a platform failure.
    EXPECT_THROW(manager->getPresetPtzPosition(1, 9), std::out_of_range);
    // Failures reach the caller only as exceptions, so none of them appear in the error log.
    EXPECT_TRUE(loggedAt(LOG_ERR).empty());
}

// Records one callback invocation: the subscription id, the token and the flag.
struct Call {
    uint32_t id;
    int token;
    bool flag;
};

TEST_F(PtzManagerTest, PresetReachedAndMovementArriveAsTypedCallbacks) {
    std::vector<Call> reached;
    std::vector<Call> moving;
    const uint32_t reachedId = manager->setPresetReachedCallback(
        1, [&](uint32_t id, int token, bool flag) { reached.push_back({id, token, flag}); });
    const uint32_t movingId = manager->setIsMovingCallback(
        1, [&](uint32_t id, int token, bool flag) { moving.push_back({id, token, flag}); });
    // Each subscription gets its own id, and the callback receives that id back.
    EXPECT_NE(reachedId, movingId);
    manager->goToPreset(2, 1);
    // Callbacks arrive through the default main context, so the loop must run. Waiting for a
    // moving event with a false flag means the movement has ended.
    ASSERT_TRUE(runMainLoopUntil([&] {
        return !reached.empty() && !moving.empty() && !moving.back().flag;
    }));
    EXPECT_EQ(reached.back().id, reachedId);
    // The reached event carries the preset number (2), while the moving event below carries the
    // source (1).
    EXPECT_EQ(reached.back().token, 2);
    EXPECT_TRUE(reached.back().flag);
    EXPECT_EQ(moving.back().id, movingId);
    EXPECT_EQ(moving.back().token, 1);
}

TEST_F(PtzManagerTest, ThrowingOrEmptyCallbackIsLoggedAndOthersStillHear) {
    std::vector<Call> reached;
    manager->setPresetReachedCallback(1, [](uint32_t, int, bool) {
        throw std::runtime_error("application callback failed");
    });
    // A default-constructed, empty callable throws bad_function_call when it is invoked, and that
    // is logged like any other failure.
    manager->setPresetReachedCallback(1, PtzManager::SubscribeCallback());
    manager->setPresetReachedCallback(
        1, [&](uint32_t id, int token, bool flag) { reached.push_back({id, token, flag}); });
    manager->goToPreset(2, 1);
    ASSERT_TRUE(runMainLoopUntil(
        [&] { return !reached.empty() && reached.back().token == 2 && reached.back().flag; }));
    // Further events get time to arrive before the count is checked.
    runMainLoopFor(std::chrono::milliseconds(50));
    // Every event (leaving a preset, reaching one) failed in the first two callables only.
    const auto errors = loggedAt(LOG_ERR);
    // reached also holds the leaving events with a false flag. Each event logs two errors, one per
    // failing callable, in the order they were registered.
    ASSERT_EQ(errors.size(), 2 * reached.size()) << ::testing::PrintToString(errors);
    for (size_t i = 0; i < errors.size(); i += 2) {
        EXPECT_EQ(errors[i], "PTZ preset callback failed: application callback failed");
        EXPECT_EQ(errors[i + 1], "PTZ preset callback failed: bad_function_call");
    }
}

}  // namespace
