// Parsing of the platform's preset strings and the fixed-point position conversion.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cmath>

#include "ServicesTestSupport.h"
#include "ptz/PtzManager.h"
#include "ptz/PtzPosition.h"

using Corvane::Embra::PtzManager;
using Corvane::Embra::PtzPosition;
using namespace Corvane::Testing;

namespace {

TEST(PtzPresetList, MapsEachPresetKeyToItsPairs) {
    ensureLogger();
    // Each entry is split on ':' into key=value pairs. The first pair's key becomes the map key,
    // and its value, the name, is stored under that same key.
    const auto presets = PtzManager::parsePresetList(
        {"presetposno1=Door:pan=10.5:tilt=-5:zoom=1", "presetposno12=Gate:pan=0:tilt=0:zoom=3.25"});
    ASSERT_EQ(presets.size(), 2u);
    const auto& door = presets.at("presetposno1");
    EXPECT_EQ(door.at("presetposno1"), "Door");
    EXPECT_EQ(door.at("pan"), "10.5");
    EXPECT_EQ(door.at("tilt"), "-5");
    EXPECT_EQ(door.at("zoom"), "1");
    EXPECT_EQ(presets.at("presetposno12").at("zoom"), "3.25");
}

TEST(PtzPresetList, SkipsAnEntryThatDoesNotPairUpAndKeepsTheOthers) {
    ensureLogger();
    SyslogCapture::clear();
    // "presetposno2=Broken:pan" has a part without '=', and "" has no pairs at all. Both are
    // skipped while the good entries are kept.
    const auto presets = PtzManager::parsePresetList(
        {"presetposno1=Door:pan=10:tilt=0:zoom=1", "presetposno2=Broken:pan", "",
         "presetposno3=Window:pan=20:tilt=0:zoom=2"});
    EXPECT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets.count("presetposno1"), 1u);
    EXPECT_EQ(presets.count("presetposno3"), 1u);
    const auto errors = loggedAt(LOG_ERR);
    // The two errors are for the broken entry and the empty one. Only the first message is
    // checked.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "Skipping unreadable preset [presetposno2=Broken:pan]: Input strings are not paired");
}

TEST(PtzPosition, ConvertsFixedPointDegreesToRadians) {
    QXPTZStatus status{};
    // Positions use 16.16 fixed point, so 90 << 16 is 90.0 degrees.
    status.pan = 90 << 16;             // 90 degrees
    status.tilt = -(45 << 16);         // -45 degrees
    // 0x8000 is half of 1 << 16, so this value is 2.5.
    status.zoom = (2 << 16) + 0x8000;  // 2.5
    const PtzPosition position = PtzPosition::fromRealUnitStatus(status);
    EXPECT_DOUBLE_EQ(position.pan, M_PI / 2);
    EXPECT_DOUBLE_EQ(position.tilt, -M_PI / 4);
    EXPECT_DOUBLE_EQ(position.zoom, 2.5);
}

}  // namespace
