// Feeds arbitrary text to the scene control parser (what it accepts must read back the same) and
// lays every effect on frames of arbitrary small sizes in every raw format, inside their bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "SceneEffects.h"
#include "framegrab_scene.h"

using namespace framegrab;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto control = parseSceneControl(text)) {
        const auto again = parseSceneControl(sceneControlText(*control));
        if (!again || again->effect != control->effect || again->percent != control->percent ||
            control->percent > 100) {
            std::abort();
        }
    }
    // Bytes 0-2: width, height (1..64) and format; the rest fills the frame.
    if (size < 3) {
        return 0;
    }
    const uint32_t width = data[0] % 64 + 1;
    const uint32_t height = data[1] % 64 + 1;
    const PixelFormat formats[] = {PixelFormat::Grey, PixelFormat::I420, PixelFormat::Uyvy};
    const PixelFormat format = formats[data[2] % 3];
    const uint32_t half = (width + 1) / 2;
    const size_t bytes = format == PixelFormat::Grey ? size_t{width} * height
                         : format == PixelFormat::I420
                             ? size_t{width} * height + 2 * size_t{half} * ((height + 1) / 2)
                             : size_t{half} * 4 * height;
    std::vector<uint8_t> frame(bytes);
    const size_t rest = size - 3;
    for (size_t i = 0; i < bytes; ++i) {
        frame[i] = rest != 0 ? data[3 + i % rest] : 0;
    }
    const SceneControl controls[] = {{SceneEffect::Cover, 0},
                                     {SceneEffect::Blur, 0},
                                     {SceneEffect::Dark, 0},
                                     {SceneEffect::Partial, data[0] % 101u}};
    for (const SceneControl& control : controls) {
        applySceneEffect(control, format, frame.data(), width, height, size);
    }
    return 0;
}
