// Resolution parsing and the point and size transforms of the image configuration.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "ServicesTestSupport.h"
#include "image/imageConfiguration/ImageConfiguration.h"

using Corvane::Coordinate;
using Corvane::Embra::ImageConfiguration;

namespace {

// Whitespace around either number is accepted: the trailing newline in "2592x1944\n" and the
// blanks before 640 and before 480 in " 640x 480" still give (2592, 1944) and (640, 480).
TEST(ParseResolution, ReadsWidthAndHeight) {
    EXPECT_EQ(ImageConfiguration::parseResolution("2592x1944\n"), std::make_pair(2592, 1944));
    EXPECT_EQ(ImageConfiguration::parseResolution(" 640x 480"), std::make_pair(640, 480));
}

// The rows cover a missing height, a missing width, non-numeric parts, a width too large for int,
// and empty text. Each must throw std::invalid_argument whose message ends with the rejected text
// exactly as given.
TEST(ParseResolution, RejectsTextsThatAreNoResolution) {
    // The loop variable is a std::string, so each literal is converted once and can be joined to
    // the expected message below.
    for (const std::string text : {"1920", "x1080", "widexhigh", "99999999999x1", ""}) {
        try {
            ImageConfiguration::parseResolution(text);
            // Reached only when no exception was thrown. ADD_FAILURE records the failure but lets
            // the loop go on, so every text is still tried.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid resolution string: " + text);
        }
    }
}

// One row of the point-scaling table. The four sizes appear in the same order as the call's
// arguments: target width, target height, source width, source height.
struct PointCase {
    Coordinate point;
    int targetWidth, targetHeight, sourceWidth, sourceHeight;
    Coordinate expected;
};

// Each expected value is x*targetWidth/sourceWidth and y*targetHeight/sourceHeight with integer
// division. For example, 320*1920/640 = 960 and 240*1080/480 = 540. Row two gives 2/3 = 0, and row
// three gives -10/3 = -3. A zero source width or height returns the point unchanged. In the last
// row, 2000000*1920 = 3840000000, which is above INT_MAX, so that product must not be taken in
// int.
TEST(TransformPointByWorkingResolution, ScalesWithTruncationOrKeepsThePoint) {
    const PointCase cases[] = {
        {{320, 240}, 1920, 1080, 640, 480, {960, 540}},
        {{1, 1}, 2, 2, 3, 3, {0, 0}},          // truncated toward zero
        {{-5, -5}, 2, 2, 3, 3, {-3, -3}},      // toward zero for negatives too
        {{7, 9}, 100, 100, 0, 480, {7, 9}},    // zero source width
        {{7, 9}, 100, 100, 640, 0, {7, 9}},    // zero source height
        // Products beyond 32 bits must not overflow before the division.
        {{2000000, 2000000}, 1920, 1080, 1000, 1000, {3840000, 2160000}},
    };
    for (const PointCase& c : cases) {
        const Coordinate result = ImageConfiguration::transformPointByWorkingResolution(
            c.point, c.targetWidth, c.targetHeight, c.sourceWidth, c.sourceHeight);
        // The streamed text appears only on failure. It names the input point and the point
        // actually returned for that row.
        EXPECT_EQ(result, c.expected) << c.point.x << "," << c.point.y << " -> " << result.x
                                      << "," << result.y;
    }
}

// Each expected value is size*target/source, clamped to 20..640. For example, 10*640/1920 = 3 is
// raised to 20, and 300*640/1280 = 150 is kept. A zero source returns the size untouched, even
// above 640. The INT_MAX row requires the huge product to end at the 640 clamp.
TEST(TransformHumanSize, ScalesAndClampsTo20Through640) {
    const struct {
        int size, target, source, expected;
    } cases[] = {
        {10, 640, 1920, 20},     // 3 raised to the minimum
        {1000, 1920, 1920, 640}, // lowered to the maximum
        {300, 640, 1280, 150},
        {1000, 7, 0, 1000},      // zero source: unchanged, not clamped
        {INT_MAX, INT_MAX, 1, 640},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageConfiguration::transformHumanSizeByWorkingResolution(c.size, c.target,
                                                                            c.source),
                  c.expected)
            << c.size << " " << c.target << "/" << c.source;
    }
}

// Mirroring happens before rotation. The row with rotation 90 and mirroring moves x 10 to 90
// before rotating. At 180, (10,20) is offset (-40,-5) from the centre (50,25), turns to (40,5),
// and lands at (90,30). At 90 and 270 the result sits in a frame whose width and height are
// swapped.
TEST(TransformPointByImage, RotatesAndMirrorsAroundTheCentre) {
    const struct {
        int rotation;
        bool mirrored;
        Coordinate point;
        Coordinate expected;
    } cases[] = {
        {0, false, {10, 20}, {10, 20}},
        {90, false, {0, 0}, {50, 0}},      // dx -50, dy -25 -> (25, -50) in a 50x100 frame
        {180, false, {10, 20}, {90, 30}},
        {270, false, {0, 0}, {0, 100}},    // (dy, -dx) = (-25, 50) -> (0, 100)
        {0, true, {10, 20}, {90, 20}},
        {90, true, {10, 20}, {30, 90}},    // dx 40, dy -5 -> (5, 40) -> (30, 90)
    };
    for (const auto& c : cases) {
        // A fresh configuration for each row keeps the rotation and mirroring of one row from
        // carrying into the next.
        ImageConfiguration configuration;
        configuration.rotation = c.rotation;
        configuration.mirrored = c.mirrored;
        // The frame is 100 wide and 50 tall. The unrotated mirrored row shows this: x 10 becomes
        // 100 - 10 = 90.
        const Coordinate result = configuration.transformPointByImage(c.point, 100, 50);
        EXPECT_EQ(result, c.expected) << "rotation " << c.rotation << " mirrored " << c.mirrored
                                      << " -> " << result.x << "," << result.y;
    }
}

// Only 0, 90, 180 and 270 appear among the accepted angles. Any other angle throws
// std::runtime_error, and its text names the angle.
TEST(TransformPointByImage, RefusesOtherRotations) {
    ImageConfiguration configuration;
    configuration.rotation = 45;
    try {
        configuration.transformPointByImage({1, 1}, 10, 10);
        FAIL() << "rotation 45 accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unknown rotation: 45");
    }
}

}  // namespace
