// Reading block configurations: defaults, required keys, dotted keys, types, and writing back.
#include <gtest/gtest.h>

#include "lumara/BlockConfiguration.h"

namespace {

using Lumara::BlockConfiguration;

// The sample covers an integer, a float, a boolean, a string, an integer array, nested objects, a
// top-level member whose name contains a dot, a non-integer number and an array of strings.
const char* const SAMPLE = R"({
    "channel": 2, "fps": 29.97, "video_mode": true, "scenario": "linear",
    "capture_size": [0, 8, 1920, 1080],
    "af_cfg": {"af_enable": true, "grid0": {"bs_size": 16}},
    "stitch_config.enable": 1,
    "half": 1.5, "list_of_text": ["a"]
})";

// One-argument getters require the key, and two-argument ones return the default when the key is
// absent. Dotted keys walk nested objects.
TEST(BlockConfigurationTest, ReadsPlainAndDottedKeys) {
    auto config = BlockConfiguration::from_json(SAMPLE);
    EXPECT_EQ(config.getInt("channel"), 2);
    EXPECT_EQ(config.getInt("channel", 0), 2);
    EXPECT_EQ(config.getInt("exposure", 7), 7);
    EXPECT_FLOAT_EQ(config.getFloat("fps"), 29.97f);
    EXPECT_TRUE(config.getBool("video_mode"));
    EXPECT_FALSE(config.getBool("serial_video_mode", false));
    EXPECT_EQ(config.getString("scenario"), "linear");
    EXPECT_EQ(config.getString("multichip_config", "none"), "none");
    EXPECT_EQ(config.getIntVector("capture_size"), (std::vector<int>{0, 8, 1920, 1080}));
    EXPECT_TRUE(config.getBool("af_cfg.af_enable"));
    EXPECT_EQ(config.getInt("af_cfg.grid0.bs_size", 0), 16);
    // af_cfg has no grid1, so the lookup falls back to the default 0 instead of throwing.
    EXPECT_EQ(config.getInt("af_cfg.grid1.bs_size", 0), 0);
    // A member whose own name has a dot is found as it is written.
    EXPECT_EQ(config.getInt("stitch_config.enable", 0), 1);
    // getSubtree gives a configuration rooted at the nested object; a missing subtree gives an
    // empty one instead of an error.
    EXPECT_EQ(config.getSubtree("af_cfg.grid0").getInt("bs_size"), 16);
    EXPECT_FALSE(config.getSubtree("calibration_area").has("x"));
}

TEST(BlockConfigurationTest, RefusesMissingKeysAndOtherTypes) {
    auto config = BlockConfiguration::from_json(SAMPLE);
    struct Case {
        std::function<void()> read;
        const char* message;
    };
    // Each read must throw std::runtime_error with exactly this message; for list_of_text the
    // message names the key, although it is the element that is not an integer.
    const Case cases[] = {
        {[&] { config.getInt("exposure"); }, "Missing configuration key: exposure"},
        {[&] { config.getString("cfa"); }, "Missing configuration key: cfa"},
        {[&] { config.getInt("half"); }, "Configuration key half is not an integer"},
        {[&] { config.getInt("scenario", 0); }, "Configuration key scenario is not an integer"},
        {[&] { config.getString("channel"); }, "Configuration key channel is not a string"},
        {[&] { config.getIntVector("list_of_text"); },
         "Configuration key list_of_text is not an integer"},
        {[&] { config.getSubtree("channel"); }, "Configuration key channel is not an object"},
        {[&] { config.getBool("scenario"); }, "Configuration key scenario is not a boolean"},
    };
    // A read that throws some other exception type escapes the loop and fails the test.
    for (const auto& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "no error, expected " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// set replaces an existing array, adds a new top-level key, and creates missing intermediate
// objects for a dotted key; the last check shows unrelated members survive.
TEST(BlockConfigurationTest, SetWritesIntegerVectorsAlsoUnderNewNestedKeys) {
    auto config = BlockConfiguration::from_json(SAMPLE);
    config.set("process_size", {1, 2, 3, 4});
    config.set("capture_size", {5});
    config.set("out.area.image_size", {0, 0, 640, 480});
    EXPECT_EQ(config.getIntVector("process_size"), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(config.getIntVector("capture_size"), (std::vector<int>{5}));
    EXPECT_EQ(config.getIntVector("out.area.image_size"), (std::vector<int>{0, 0, 640, 480}));
    EXPECT_TRUE(config.getBool("af_cfg.af_enable"));
}

// Both a JSON array and truncated JSON are refused with std::invalid_argument, unlike the
// runtime_error thrown by getters.
TEST(BlockConfigurationTest, RefusesTextThatIsNotAnObject) {
    EXPECT_THROW(BlockConfiguration::from_json("[1, 2]"), std::invalid_argument);
    EXPECT_THROW(BlockConfiguration::from_json("{\"a\": "), std::invalid_argument);
}

}  // namespace
