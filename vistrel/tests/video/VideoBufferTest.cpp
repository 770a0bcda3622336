// VideoBuffer: empty and removed buffers hand out nothing; setData copies; reset zeroes.
#include <gtest/gtest.h>

#include <vector>

#include "video/VideoBuffer.h"

using namespace Corvane;

namespace {

// A sized buffer has storage but counts as removed until its contents are described.
TEST(VideoBuffer, NewAndRemovedBuffersHandOutAnEmptyFrame) {
    VideoBuffer buffer(16);
    EXPECT_EQ(buffer.getAllocSize(), 16u);
    EXPECT_TRUE(buffer.isRemoved());
    auto frame = buffer.getData();
    EXPECT_EQ(frame.data, nullptr);
    EXPECT_EQ(frame.format, VideoSource::NoFormat);
    EXPECT_EQ(frame.size, 0u);

    // setDataInfo describes bytes already in the buffer's storage without copying, so the frame's
    // data is the raw pointer.
    buffer.setDataInfo(VideoSource::GrayScale, Resolution{4, 4}, 4, 16,
                       VideoSource::TimePoint(std::chrono::microseconds(7)));
    frame = buffer.getData();
    EXPECT_EQ(frame.data, buffer.getRawPointer());
    EXPECT_EQ(frame.format, VideoSource::GrayScale);
    EXPECT_EQ(frame.timestamp.time_since_epoch().count(), 7);

    // remove clears only the description; getData again reports no data and NoFormat.
    buffer.remove();
    EXPECT_EQ(buffer.getData().data, nullptr);
    EXPECT_EQ(buffer.getData().format, VideoSource::NoFormat);
    EXPECT_EQ(buffer.getAllocSize(), 16u) << "remove keeps the storage";
}

TEST(VideoBuffer, SetDataCopiesTheBytesAndDescription) {
    std::vector<uint8_t> pixels{1, 2, 3, 4, 5, 6};
    VideoSource::Frame frame{pixels.data(),
                             VideoSource::Uyvy,
                             3,
                             1,
                             6,
                             6,
                             VideoSource::TimePoint(std::chrono::microseconds(99))};
    VideoBuffer a, b;
    a.setData(frame);
    b.setData(frame);
    // Changing the source after setData must not reach either buffer.
    pixels[0] = 42;
    auto fa = a.getData();
    ASSERT_NE(fa.data, nullptr);
    EXPECT_NE(fa.data, pixels.data());
    EXPECT_EQ(std::vector<uint8_t>(fa.data, fa.data + fa.size),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(fa.format, VideoSource::Uyvy);
    EXPECT_EQ(fa.width, 3u);
    EXPECT_EQ(fa.stride, 6u);
    EXPECT_EQ(a.getTimestamp(), frame.timestamp);
    // Two copies of one frame are independent.
    fa.data[1] = 77;
    EXPECT_EQ(b.getData().data[1], 2);
}

TEST(VideoBuffer, ResetGivesFreshZeroedStorage) {
    VideoBuffer buffer(4);
    buffer.getRawPointer()[0] = 9;
    // reset replaces the storage with 8 zeroed bytes, and the 9 written before is gone.
    buffer.reset(8);
    EXPECT_EQ(buffer.getAllocSize(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(buffer.getRawPointer()[i], 0);
    }
    // A size of 0 leaves no storage at all: the raw pointer is null.
    buffer.reset(0);
    EXPECT_EQ(buffer.getAllocSize(), 0u);
    EXPECT_EQ(buffer.getRawPointer(), nullptr);
}

TEST(VideoBuffer, SetDataRefusesAFrameWithoutBytes) {
    VideoBuffer buffer;
    // A frame that claims 4 bytes but has no data pointer is refused with invalid_argument.
    VideoSource::Frame frame{nullptr, VideoSource::GrayScale, 2, 2, 2, 4, {}};
    EXPECT_THROW(buffer.setData(frame), std::invalid_argument);
}

}  // namespace
