// Filling mask records: the polygon and vertex limits, hostile counts, and the two records a
// source hands out in turn.
#include <syslog.h>

#include <climits>
#include <cstring>
#include <vector>

#include "PixveilFixture.h"

namespace pixveil_test {
namespace {

// Each test here starts with source 0 set up at 640x480, two buffers and palette 0, and holds the
// first mask record handed out for it, with user words 11 and 22.
class MaskTest : public PixveilTest {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp stops the test before its body runs, so no body ever runs
        // with a null mask_.
        ASSERT_EQ(pixveil_setup(0, 640, 480, 2, 0), 0);
        mask_ = pixveil_new_mask(0, 11, 22);
        ASSERT_NE(mask_, nullptr);
    }
    pixveil_mask* mask_ = nullptr;
    // 1100 identical vertices is more than the 1024-vertex total any case can have accepted, so
    // every count tried reads inside this one array.
    std::vector<pixveil_vertex> many_ = std::vector<pixveil_vertex>(1100, pixveil_vertex{1, 2});
};

// Sixty-four triangles give 64 * 3 = 192 vertices, far below the vertex bound, so the next call is
// refused for the polygon count alone. Polygon i gets alpha i, so the last one reads 63.
TEST_F(MaskTest, AddPolygonTakesSixtyFourPolygonsAndRefusesTheNext) {
    for (int i = 0; i < PIXVEIL_MAX_MASKS; ++i) {
        ASSERT_EQ(pixveil_add_polygon(mask_, 3, many_.data(), static_cast<uint8_t>(i), nullptr), 0)
            << i;
    }
    // -8 is the refusal for a broken limit, and the counters stay at 64 polygons and 192 vertices.
    EXPECT_EQ(pixveil_add_polygon(mask_, 3, many_.data(), 1, nullptr), -8);
    EXPECT_EQ(mask_->nbr_masks, 64);
    EXPECT_EQ(mask_->nbr_verts_total, 192);
    EXPECT_EQ(mask_->alpha[63], 63);
}

// Each case adds a polygon of the first count and then one of the second, and gives the return
// expected from the second call.
struct VertexCase {
    const char* name;
    int first, second;  // vertex counts of two add_polygon calls
    int expectedSecond;
};

class AddPolygonCountTest : public MaskTest, public ::testing::WithParamInterface<VertexCase> {};

TEST_P(AddPolygonCountTest, KeepsTheVertexBound) {
    const VertexCase& c = GetParam();
    ASSERT_EQ(pixveil_add_polygon(mask_, c.first, many_.data(), 1, nullptr), 0);
    EXPECT_EQ(pixveil_add_polygon(mask_, c.second, many_.data(), 1, nullptr), c.expectedSecond);
    // A refused second call adds nothing: 1000 + 25 is refused and leaves 1000, while 1000 + 24 =
    // 1024 is taken and both polygons are counted.
    const int expectedTotal = c.first + (c.expectedSecond == 0 ? c.second : 0);
    EXPECT_EQ(mask_->nbr_verts_total, expectedTotal);
    EXPECT_EQ(mask_->nbr_masks, c.expectedSecond == 0 ? 2 : 1);
}

// A zero-vertex polygon is accepted and still counts as a polygon: total 5, two polygons. Negative
// counts are refused even though they would lower the sum.
INSTANTIATE_TEST_SUITE_P(
    Counts, AddPolygonCountTest,
    ::testing::Values(VertexCase{"exactly_1024", 1000, 24, 0}, VertexCase{"1025", 1000, 25, -8},
                      VertexCase{"negative", 10, -1, -8}, VertexCase{"int_min", 10, INT_MIN, -8},
                      // total + count wraps to a negative number for a sum check.
                      VertexCase{"int_max", 1, INT_MAX, -8}, VertexCase{"empty_polygon", 5, 0, 0}),
    [](const ::testing::TestParamInfo<VertexCase>& info) { return info.param.name; });

// A whole polygon list handed to set_polygons in one call, and its expected return.
struct SetPolygonsCase {
    const char* name;
    std::vector<int32_t> counts;
    int expected;
};

class SetPolygonsTest : public MaskTest, public ::testing::WithParamInterface<SetPolygonsCase> {};

// A refused call leaves the mask exactly as it was.
TEST_P(SetPolygonsTest, ChecksEverythingFirst) {
    // The square added first makes the record non-empty, so the snapshot shows that a refused
    // replacement changes nothing at all rather than emptying the record.
    const SetPolygonsCase& c = GetParam();
    const auto square = points({{1, 1}, {5, 1}, {5, 5}, {1, 5}});
    ASSERT_EQ(pixveil_add_polygon(mask_, 4, square.data(), 9, nullptr), 0);
    pixveil_mask before;
    std::memcpy(&before, mask_, sizeof before);
    // Both arrays hold one entry more than there are polygons, so they stay non-empty when the
    // list is empty. Every alpha is 7 and every colour byte is 200.
    std::vector<uint8_t> alpha(c.counts.size() + 1, 7);
    std::vector<uint8_t> rgb(3 * c.counts.size() + 3, 200);
    std::vector<int32_t> counts = c.counts;
    counts.push_back(0);  // never read; keeps the array non-null for no polygons
    EXPECT_EQ(pixveil_set_polygons(mask_, static_cast<int>(c.counts.size()), counts.data(),
                                   many_.data(), alpha.data(), rgb.data()),
              c.expected);
    if (c.expected != 0) {
        EXPECT_EQ(std::memcmp(&before, mask_, sizeof before), 0);
    } else {
        EXPECT_EQ(mask_->nbr_masks, static_cast<int>(c.counts.size()));
        int total = 0;
        for (int32_t count : c.counts) {
            total += count;
        }
        EXPECT_EQ(mask_->nbr_verts_total, total);
        // With polygons, the blue byte of polygon 0 comes from rgb. With none, the test expects it
        // to read 0, not 200.
        EXPECT_EQ(mask_->colors[0][2], c.counts.empty() ? 0 : 200);
    }
}

// n copies of one vertex count, for the 63- and 64-polygon cases.
std::vector<int32_t> repeated(size_t n, int32_t value) {
    return std::vector<int32_t>(n, value);
}

// Here 64 polygons are refused and 63 are the most accepted. In negative_entry_hiding_a_big_one
// the sum -1000 + 1500 = 500 is within bound, so only a check of each entry refuses it.
INSTANTIATE_TEST_SUITE_P(
    Counts, SetPolygonsTest,
    ::testing::Values(SetPolygonsCase{"sixty_three", repeated(63, 3), 0},
                      SetPolygonsCase{"sixty_four", repeated(64, 3), -8},
                      SetPolygonsCase{"exactly_1024", {1000, 24}, 0},
                      SetPolygonsCase{"1025", {1000, 24, 1}, -8},
                      SetPolygonsCase{"negative_entry", {4, -1, 4}, -8},
                      SetPolygonsCase{"negative_entry_hiding_a_big_one", {-1000, 1500}, -8},
                      SetPolygonsCase{"int_max_entry", {1, INT_MAX}, -8},
                      SetPolygonsCase{"no_polygons", {}, 0}),
    [](const ::testing::TestParamInfo<SetPolygonsCase>& info) { return info.param.name; });

// The record is compared byte for byte to show that neither negative count, INT_MIN included,
// wrote anything.
TEST_F(MaskTest, NegativePolygonCountIsRefused) {
    const int32_t counts[1] = {3};
    const uint8_t alpha[1] = {1};
    pixveil_mask before;
    std::memcpy(&before, mask_, sizeof before);
    EXPECT_EQ(pixveil_set_polygons(mask_, -1, counts, many_.data(), alpha, nullptr), -8);
    EXPECT_EQ(pixveil_set_polygons(mask_, INT_MIN, counts, many_.data(), alpha, nullptr), -8);
    EXPECT_EQ(std::memcmp(&before, mask_, sizeof before), 0);
}

// A null colour array keeps the colours set by add_polygon (green byte 20), while alpha is still
// replaced by the new value 2.
TEST_F(MaskTest, ColoursAreKeptWhenNoneAreGiven) {
    const uint8_t rgb[3] = {10, 20, 30};
    ASSERT_EQ(pixveil_add_polygon(mask_, 3, many_.data(), 1, rgb), 0);
    const int32_t counts[1] = {3};
    const uint8_t alpha[1] = {2};
    ASSERT_EQ(pixveil_set_polygons(mask_, 1, counts, many_.data(), alpha, nullptr), 0);
    EXPECT_EQ(mask_->colors[0][1], 20);
    EXPECT_EQ(mask_->alpha[0], 2);
}

// A null mask, vertex, count or alpha array gives -1. A null colour array is accepted in the other
// tests, and a null record at submit gives -2.
TEST_F(MaskTest, NullArgumentsAreRefusedNotFollowed) {
    const int32_t counts[1] = {3};
    const uint8_t alpha[1] = {1};
    EXPECT_EQ(pixveil_add_polygon(nullptr, 3, many_.data(), 1, nullptr), -1);
    EXPECT_EQ(pixveil_add_polygon(mask_, 3, nullptr, 1, nullptr), -1);
    EXPECT_EQ(pixveil_set_polygons(mask_, 1, nullptr, many_.data(), alpha, nullptr), -1);
    EXPECT_EQ(pixveil_set_polygons(mask_, 1, counts, nullptr, alpha, nullptr), -1);
    EXPECT_EQ(pixveil_set_polygons(mask_, 1, counts, many_.data(), nullptr, nullptr), -1);
    EXPECT_EQ(pixveil_set_ptz_moving(nullptr, 1), -1);
    EXPECT_EQ(pixveil_submit_mask(nullptr), -2);
}

// Each source hands out two records in turn. The second call gives a different record, and the
// third gives the first one back, emptied.
TEST_F(MaskTest, RecordsAlternateAndComeBackEmpty) {
    ASSERT_EQ(pixveil_add_polygon(mask_, 3, many_.data(), 1, nullptr), 0);
    ASSERT_EQ(pixveil_set_ptz_moving(mask_, 1), 0);
    EXPECT_EQ(mask_->ptz_moving, 1);
    EXPECT_EQ(mask_->user_word0, 11);
    EXPECT_EQ(mask_->user_word1, 22);
    // The vertex array of a record is 32-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mask_->vertices) % 32, 0u);
    pixveil_mask* next = pixveil_new_mask(0, 33, 44);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, mask_);
    // Taking the other record does not touch this one. It is reset only when it is handed out
    // again.
    EXPECT_EQ(mask_->nbr_masks, 1) << "the previous record is left alone";
    EXPECT_EQ(pixveil_new_mask(0, 0, 0), mask_);
    // Handed out again, the record has its polygon count, ptz flag and source all back at 0.
    EXPECT_EQ(mask_->nbr_masks, 0);
    EXPECT_EQ(mask_->ptz_moving, 0);
    EXPECT_EQ(mask_->source, 0);
}

// Source 2 is in range but not set up here, and source 4 is out of range. Both give null, and each
// logs one error.
TEST_F(MaskTest, MasksOfSourcesNotSetUpAreRefused) {
    camsoft::testing::SyslogCapture::clear();
    EXPECT_EQ(pixveil_new_mask(2, 0, 0), nullptr);
    EXPECT_EQ(pixveil_new_mask(4, 0, 0), nullptr);
    EXPECT_EQ(logged(LOG_ERR).size(), 2u);
    // A record whose source was torn down is refused at submit.
    ASSERT_EQ(pixveil_deinit(0), 0);
    // After deinit the record still exists, but submitting it is refused with -2 and exactly this
    // one error.
    camsoft::testing::SyslogCapture::clear();
    EXPECT_EQ(pixveil_submit_mask(mask_), -2);
    EXPECT_EQ(logged(LOG_ERR),
              std::vector<std::string>{
                  "libpixveil: Attempted to submit a mask on a non-initiated image source\n"});
}

}  // namespace
}  // namespace pixveil_test
