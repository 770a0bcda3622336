// The scripted capture library: streams and frames are plain heap objects counted under a lock.
#include "FakeFramegrab.h"

#include <mutex>

#include <framegrab.h>

// Each stream records the count of open calls at its creation, so the first stream opened after
// reset has id 1, and refused opens still use up a number.
struct framegrab_stream {
    int id;
};
// A frame owns the scripted picture moved into it, and the accessors at the end of the file read
// straight from that picture.
struct framegrab_frame {
    FakeFramegrab::ScriptedFrame picture;
};

namespace FakeFramegrab {
namespace {

// Every field is read and written only under the mutex. framesAsked counts each get on a non-null
// stream since the last reset, including gets for which the generator gave nothing.
struct State {
    std::mutex mutex;
    bool openSucceeds = true;
    std::function<std::optional<ScriptedFrame>(int)> generator;
    int framesAsked = 0;
    Calls calls;
};

State& state() {
    // A function-local static is initialised once even when several threads call state() together.
    static State* s = new State;  // outlives every test and static destructor
    return *s;
}

}  // namespace

// Only the counters and the script are cleared. Streams and frames still alive stay allocated, so
// freeing one of them afterwards takes liveFrames or openStreams below zero.
void reset() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openSucceeds = true;
    state().generator = nullptr;
    state().framesAsked = 0;
    state().calls = Calls{};
}

void setOpenSucceeds(bool succeeds) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openSucceeds = succeeds;
}

void setFrames(std::function<std::optional<ScriptedFrame>(int)> generator) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().generator = std::move(generator);
}

Calls calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls;
}

ScriptedFrame greyFrame(uint32_t width, uint32_t height, uint8_t value, int64_t timestamp) {
    // The size is widened to size_t before multiplying, so width times height cannot wrap in 32
    // bits.
    return ScriptedFrame{width, height, width,
                         std::vector<uint8_t>(static_cast<size_t>(width) * height, value),
                         timestamp};
}

ScriptedFrame i420Frame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v,
                        int64_t timestamp) {
    const size_t luma = static_cast<size_t>(width) * height;
    // Chroma planes round odd sizes up. For example, a 5 x 3 picture has 15 luma bytes and 3 x 2 =
    // 6 bytes each for U and V, 27 bytes in all, while the stride stays the luma width of 5.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    ScriptedFrame picture{width, height, width, std::vector<uint8_t>(luma, y), timestamp};
    picture.bytes.insert(picture.bytes.end(), chroma, u);
    picture.bytes.insert(picture.bytes.end(), chroma, v);
    return picture;
}

}  // namespace FakeFramegrab

using FakeFramegrab::state;

extern "C" framegrab_stream* framegrab_open_stream(const char* media_type, const char* properties) {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto& calls = state().calls;
    ++calls.opens;
    // A null argument is recorded as the text "(null)", because a std::string cannot be built from
    // a null pointer.
    calls.lastMediaType = media_type ? media_type : "(null)";
    calls.lastProperties = properties ? properties : "(null)";
    if (!state().openSucceeds) {
        ++calls.failedOpens;
        return nullptr;
    }
    ++calls.openStreams;
    return new framegrab_stream{calls.opens};
}

extern "C" const char* framegrab_open_error(void) {
    return "";  // a refused open has no reason to tell
}

extern "C" framegrab_frame* framegrab_get_frame(framegrab_stream* stream) {
    // The generator is copied under the lock and called outside it. This lets a generator call
    // calls() or setFrames() without deadlocking on the non-recursive mutex.
    std::function<std::optional<FakeFramegrab::ScriptedFrame>(int)> generator;
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (!stream) {
            ++state().calls.nullGets;
            return nullptr;
        }
        generator = state().generator;
        // The index is taken and advanced under the lock, so concurrent gets each see a different
        // index. It advances even when the generator then yields nothing.
        index = state().framesAsked++;
    }
    auto picture = generator ? generator(index) : std::nullopt;
    // With no generator, or when it returns nothing, the caller gets a null frame and liveFrames
    // is left unchanged.
    if (!picture) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    ++state().calls.liveFrames;
    return new framegrab_frame{std::move(*picture)};
}

extern "C" void framegrab_frame_free(framegrab_frame* frame) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!frame) {
        ++state().calls.nullFrees;
        return;
    }
    ++state().calls.frees;
    // This relies on the frame having come from framegrab_get_frame, which counted it into
    // liveFrames.
    --state().calls.liveFrames;
    delete frame;
}

extern "C" void framegrab_close_stream(framegrab_stream* stream) {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!stream) {
        ++state().calls.nullCloses;
        return;
    }
    ++state().calls.closes;
    // The stream is deleted under the lock, and openStreams drops by one for every non-null close.
    --state().calls.openStreams;
    delete stream;
}

// These accessors take no lock and do not check for null; each needs a frame from
// framegrab_get_frame that has not yet been freed.
extern "C" uint8_t* framegrab_frame_data(framegrab_frame* frame) {
    return frame->picture.bytes.data();
}
extern "C" uint32_t framegrab_frame_width(framegrab_frame* frame) {
    return frame->picture.width;
}
extern "C" uint32_t framegrab_frame_height(framegrab_frame* frame) {
    return frame->picture.height;
}
extern "C" uint32_t framegrab_frame_size(framegrab_frame* frame) {
    // The byte count is narrowed to 32 bits, as the C interface returns it.
    return static_cast<uint32_t>(frame->picture.bytes.size());
}
extern "C" uint32_t framegrab_frame_stride(framegrab_frame* frame) {
    return frame->picture.stride;
}
extern "C" int64_t framegrab_frame_timestamp(framegrab_frame* frame) {
    return frame->picture.timestamp;
}
