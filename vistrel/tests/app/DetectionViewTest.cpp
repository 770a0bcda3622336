// snapshot.cgi and blocks.cgi on hand-made pass records: the JPEG decodes to the frame (with the
// grid and the tint where asked), the JSON carries the pass, and every refused query is answered
// from the error catalogue.
#include <gtest/gtest.h>

#include <picojson.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/Vistrel/server/BlocksReport.h"
#include "apps/Vistrel/server/DetectionViewAnswers.h"
#include "apps/Vistrel/server/SnapshotEncoder.h"
#include "video/JpegEncDecExecutor.h"
#include "video/VideoBuffer.h"

using namespace Corvane;
using namespace Corvane::Embra::CameraTamperingDetection;

namespace {

// 320 by 180 on a 10 by 10 grid gives blocks of 32 by 18 pixels, the spacing that the centre and
// grid-line checks rely on.
constexpr uint32_t W = 320;
constexpr uint32_t H = 180;

// Builds a one-byte-per-pixel frame and hands it to a VideoBuffer; level is a plain function
// pointer, so only lambdas without captures fit.
std::shared_ptr<VideoBuffer> greyFrame(uint32_t width, uint32_t height,
                                       uint8_t (*level)(uint32_t x, uint32_t y)) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels[y * width + x] = level(x, y);
        }
    }
    VideoSource::Frame frame;
    frame.data = pixels.data();
    frame.format = VideoSource::GrayScale;
    frame.width = width;
    frame.height = height;
    // Stride equals width: rows follow each other without padding, so size is width times height.
    frame.stride = width;
    frame.size = static_cast<uint32_t>(pixels.size());
    auto buffer = std::make_shared<VideoBuffer>();
    buffer->setData(frame);
    return buffer;
}

// A 10 by 10 pass with edge threshold 10, block threshold 95 and change ratio 50; the tests below
// look for exactly these numbers in the JSON.
PassRecord record(std::shared_ptr<VideoBuffer> frame, std::vector<int32_t> ratios) {
    PassRecord r;
    r.frame = std::move(frame);
    r.rows = 10;
    r.cols = 10;
    r.blockRatios = std::move(ratios);
    r.edgeThreshold = 10;
    r.blockThreshold = 95;
    r.changeRatio = 50;
    // Monotonic time first, wall time second, both in microseconds, as the report test reads them
    // back.
    r.pass = {123456789, 1700000000123456};
    return r;
}

// Signed ints, so that differences such as r minus g may go below zero.
struct Rgb {
    int r, g, b;
};

// Decodes the JPEG with the video layer's decoder.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Assumes three packed bytes per pixel with no row padding: pixel (x, y) starts at (y times
    // width plus x) times 3.
    Rgb at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Copies the JPEG bytes into a buffer sized to them and labels it Jpeg with that size, then
// decodes it into a second buffer.
Picture decode(const std::string& jpeg) {
    VideoBuffer source(static_cast<uint32_t>(jpeg.size()));
    std::copy(jpeg.begin(), jpeg.end(), source.getRawPointer());
    source.setDataInfo(VideoSource::Jpeg, Resolution{}, 0, static_cast<uint32_t>(jpeg.size()), {});
    VideoBuffer decoded;
    Jpeg::decode(&source, &decoded);
    const VideoSource::Frame f = decoded.getData();
    // The decoded bytes are copied out, because the frame only points into decoded, which ends
    // with this function.
    return {f.width, f.height, std::vector<uint8_t>(f.data, f.data + f.size)};
}

// The studio-range level as the BT.709 conversion shows a grey sample.
int shown(int y) {
    // Fixed point for (y minus 16) times 255 over 219, rounded and clamped: 16 gives 0, 100 gives
    // (7400 - 1184 + 32) >> 6 = 97, and 235 gives 253.
    return std::min(255, std::max(0, (74 * y - 1184 + 32) >> 6));
}

TEST(SnapshotEncoder, PlainSnapshotIsTheGreyFrame) {
    // A horizontal ramp of studio levels, from 16 at x = 0 to 16 + 319 * 219 / 320 = 234 at the
    // right edge.
    const auto frame = greyFrame(
        W, H, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(16 + x * 219 / W); });
    const Picture picture =
        decode(SnapshotEncoder::encode(record(frame, std::vector<int32_t>(100, 100)), false));
    ASSERT_EQ(picture.width, W);
    ASSERT_EQ(picture.height, H);
    // Nine samples along the middle row, at x = 4, 41, ... 300, kept away from the edges; 6 levels
    // of slack absorb the JPEG loss.
    for (uint32_t x = 4; x < W - 4; x += 37) {
        const Rgb p = picture.at(x, 90);
        const int expected = shown(16 + static_cast<int>(x * 219 / W));
        EXPECT_NEAR(p.r, expected, 6) << x;
        EXPECT_NEAR(p.g, expected, 6) << x;
        EXPECT_NEAR(p.b, expected, 6) << x;
    }
}

TEST(SnapshotEncoder, BlocksDrawTheGridAndTintOnlyCoveredBlocks) {
    const auto frame = greyFrame(W, H, [](uint32_t, uint32_t) -> uint8_t { return 100; });
    // Every block but the four set below reports 0, which is under the block threshold 95.
    std::vector<int32_t> ratios(100, 0);
    ratios[0] = 100;  // row 0, col 0: covered
    ratios[1] = 95;   // the threshold itself: covered
    ratios[2] = 94;   // just under: not covered
    ratios[99] = 96;  // the last block
    const Picture picture = decode(SnapshotEncoder::encode(record(frame, ratios), true));
    ASSERT_EQ(picture.width, W);
    // Block centre: column times 32 plus 16, row times 18 plus 9, so block (9, 9) is sampled at
    // (304, 171).
    const auto centre = [&](int row, int col) { return picture.at(col * 32 + 16, row * 18 + 9); };
    for (const auto& [row, col, tinted] : std::vector<std::tuple<int, int, bool>>{{0, 0, true},
                                                                                  {0, 1, true},
                                                                                  {0, 2, false},
                                                                                  {9, 9, true},
                                                                                  {5, 5, false},
                                                                                  {9, 8, false}}) {
        const Rgb p = centre(row, col);
        if (tinted) {
            // A tint shows as red rising more than 40 above both green and blue.
            EXPECT_GT(p.r - p.g, 40) << row << "," << col;
            EXPECT_GT(p.r - p.b, 40) << row << "," << col;
        } else {
            EXPECT_NEAR(p.r, shown(100), 6) << row << "," << col;
            EXPECT_NEAR(p.g, shown(100), 6) << row << "," << col;
            EXPECT_NEAR(p.b, shown(100), 6) << row << "," << col;
        }
    }
    // Grid lines at the block edges, inside blocks none.
    EXPECT_GT(picture.at(160, 90).g, 200);  // the line between columns 4 and 5
    // y = 36 is 2 times 18, the top edge of row 2.
    EXPECT_GT(picture.at(50, 36).g, 200);   // the line between rows 1 and 2
    // (50, 45) lies inside block (2, 1), whose ratio 0 is neither tinted nor on a line, so green
    // stays near the grey level.
    EXPECT_LT(picture.at(50, 45).g, shown(100) + 8);
    // The plain snapshot of the same record has no grid.
    const Picture plain = decode(SnapshotEncoder::encode(record(frame, ratios), false));
    EXPECT_NEAR(plain.at(160, 90).g, shown(100), 6);
}

// Splits a CGI answer into its header lines and body.
struct Answer {
    std::string head, body;
};
// The head keeps the CRLF of its last header line, so a search for a header with its line end also
// finds the last one; without a blank line the whole answer is head.
Answer split(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return {answer, ""};
    }
    return {answer.substr(0, end + 2), answer.substr(end + 4)};
}

// Returns the first entry of the errors array; on a parse failure or a missing or empty array it
// records a failure and returns an empty object, whose code lookup then yields a null value and
// fails the comparison rather than crashing.
picojson::object firstError(const std::string& body) {
    picojson::value v;
    const std::string error = picojson::parse(v, body);
    EXPECT_TRUE(error.empty()) << error << body;
    if (!v.is<picojson::object>() || !v.get("errors").is<picojson::array>() ||
        v.get("errors").get<picojson::array>().empty()) {
        ADD_FAILURE() << body;
        return {};
    }
    return v.get("errors").get<picojson::array>()[0].get<picojson::object>();
}

// Only the key blocks with a value of exactly 0 or 1 is accepted; no record or a record without a
// frame answers 503, and an empty buffer that cannot be encoded answers 500.
TEST(DetectionViewAnswers, QueriesAndMissingPassesAreAnsweredFromTheCatalogue) {
    const auto frame = greyFrame(
        W, H, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x ^ y) & 0xff); });
    const auto pass =
        std::make_shared<const PassRecord>(record(frame, std::vector<int32_t>(100, 50)));
    const struct {
        const char* what;
        std::map<std::string, std::string> query;
        std::shared_ptr<const PassRecord> record;
        const char* status;
        const char* code;  // "" for a picture
    } cases[] = {
        {"no query", {}, pass, "Status: 200 OK", ""},
        {"blocks=1", {{"blocks", "1"}}, pass, "Status: 200 OK", ""},
        {"blocks=0", {{"blocks", "0"}}, pass, "Status: 200 OK", ""},
        {"blocks=2", {{"blocks", "2"}}, pass, "Status: 400 Bad Request", "invalid_query_value"},
        {"blocks=", {{"blocks", ""}}, pass, "Status: 400 Bad Request", "invalid_query_value"},
        {"blocks=1 ", {{"blocks", "1 "}}, pass, "Status: 400 Bad Request", "invalid_query_value"},
        {"other key",
         {{"blocks", "1"}, {"x", "1"}},
         pass,
         "Status: 400 Bad Request",
         "invalid_query_key"},
        {"before the first pass",
         {},
         nullptr,
         "Status: 503 Service Unavailable",
         "invalid_operation"},
        {"a pass without frame",
         {},
         std::make_shared<const PassRecord>(record(nullptr, {})),
         "Status: 503 Service Unavailable",
         "invalid_operation"},
        {"a frame that cannot be encoded",
         {},
         std::make_shared<const PassRecord>(record(std::make_shared<VideoBuffer>(), {})),
         "Status: 500 Internal Server Error",
         "analytics_unavailable"},
    };
    for (const auto& c : cases) {
        const Answer answer = split(DetectionViewAnswers::snapshot(c.record, c.query));
        // The status is the first header line, cut at its CRLF.
        EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), c.status) << c.what;
        if (std::string(c.code).empty()) {
            EXPECT_NE(answer.head.find("Content-Type: image/jpeg\r\n"), std::string::npos)
                << c.what;
            EXPECT_NE(answer.head.find("Cache-Control: no-store\r\n"), std::string::npos) << c.what;
            ASSERT_GT(answer.body.size(), 4u) << c.what;
            // A JPEG starts with the bytes FF D8.
            EXPECT_EQ(answer.body.substr(0, 2), "\xff\xd8") << c.what;
            EXPECT_EQ(decode(answer.body).width, W) << c.what;
        } else {
            EXPECT_NE(answer.head.find("Content-Type: application/json\r\n"), std::string::npos)
                << c.what;
            EXPECT_EQ(firstError(answer.body)["code"].to_str(), c.code) << c.what;
        }
    }
    // blocks.cgi takes no query keys, so even the blocks=1 that snapshot.cgi accepts is refused.
    const Answer refused = split(DetectionViewAnswers::blocks(pass, {{"blocks", "1"}}));
    EXPECT_EQ(firstError(refused.body)["code"].to_str(), "invalid_query_key");
    EXPECT_EQ(firstError(split(DetectionViewAnswers::blocks(nullptr, {})).body)["code"].to_str(),
              "invalid_operation");
}

TEST(BlocksReport, CarriesThePassAsJson) {
    // Ratio i sits at index i, so index 37 checks that the list keeps its order.
    std::vector<int32_t> ratios(100);
    for (int i = 0; i < 100; ++i) {
        ratios[i] = i;
    }
    PassRecord pass =
        record(greyFrame(W, H, [](uint32_t, uint32_t) -> uint8_t { return 0; }), ratios);
    // Both flags appear in the JSON as the booleans raw and judged.
    pass.raw = true;
    pass.judged = false;
    const Answer answer =
        split(DetectionViewAnswers::blocks(std::make_shared<const PassRecord>(pass), {}));
    EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "Status: 200 OK");
    EXPECT_NE(answer.head.find("Content-Type: application/json\r\n"), std::string::npos);
    picojson::value v;
    ASSERT_EQ(picojson::parse(v, answer.body), "") << answer.body;
    EXPECT_EQ(v.get("rows").get<double>(), 10);
    EXPECT_EQ(v.get("cols").get<double>(), 10);
    EXPECT_EQ(v.get("width").get<double>(), W);
    EXPECT_EQ(v.get("height").get<double>(), H);
    const auto& list = v.get("blockRatios").get<picojson::array>();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[37].get<double>(), 37);
    EXPECT_EQ(v.get("raw").get<bool>(), true);
    EXPECT_EQ(v.get("judged").get<bool>(), false);
    EXPECT_EQ(v.get("thresholds").get("edge").get<double>(), 10);
    EXPECT_EQ(v.get("thresholds").get("block").get<double>(), 95);
    EXPECT_EQ(v.get("thresholds").get("changeRatio").get<double>(), 50);
    // While judgedChanged is unset, changed is a JSON null rather than absent.
    EXPECT_TRUE(v.get("changed").is<picojson::null>());
    // Microsecond times since the epoch print as whole numbers, not in exponent form.
    EXPECT_NE(answer.body.find("\"wallUs\":1700000000123456"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("\"monotonicUs\":123456789"), std::string::npos) << answer.body;

    pass.judgedChanged = PassRecord::Time{5, 6};
    picojson::value changed;
    // toJson gives the body alone, with no CGI head, so it parses as a whole.
    ASSERT_EQ(picojson::parse(changed, BlocksReport::toJson(pass)), "");
    EXPECT_EQ(changed.get("changed").get("monotonicUs").get<double>(), 5);
    EXPECT_EQ(changed.get("changed").get("wallUs").get<double>(), 6);
}

}  // namespace
