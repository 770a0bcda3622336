// A scripted capture library for tests: linked into a test executable, its framegrab_* functions
// take the place of the real library's, so a test decides what every stream and frame is and
// sees every call, including null handles that should never have been passed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FakeFramegrab {

struct ScriptedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;
    int64_t timestamp = 0;  // ns
};

struct Calls {
    int opens = 0;        // framegrab_open_stream calls
    int failedOpens = 0;  // of which returned null
    int closes = 0;       // non-null streams closed
    int nullCloses = 0;   // framegrab_close_stream(NULL)
    int frees = 0;        // non-null frames freed
    int nullFrees = 0;    // framegrab_frame_free(NULL)
    int nullGets = 0;     // framegrab_get_frame(NULL)
    int openStreams = 0;  // opened and not yet closed
    int liveFrames = 0;   // handed out and not yet freed
    std::string lastMediaType;
    std::string lastProperties;
};

// Forgets everything; streams open, and each frame comes from the generator (nothing: a null
// frame). The generator gets the number of frames asked for so far in the process.
void reset();
void setOpenSucceeds(bool succeeds);
void setFrames(std::function<std::optional<ScriptedFrame>(int)> generator);
Calls calls();

// A frame of the given format filled with one byte value (I420 and Y800 layouts, tight).
ScriptedFrame greyFrame(uint32_t width, uint32_t height, uint8_t value, int64_t timestamp);
ScriptedFrame i420Frame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v,
                        int64_t timestamp);

}  // namespace FakeFramegrab
