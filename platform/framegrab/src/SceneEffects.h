// What the scene control does to a captured frame: a hand over the lens, a defocus, the lights
// going out, or a cover over part of the width.
#pragma once

#include <cstdint>

#include "StreamRequest.h"
#include "framegrab_scene.h"

namespace framegrab {

// The hand's colour (limited-range YCbCr) and the sensor noise laid over covers and darkness.
constexpr uint8_t COVER_Y = 155;
constexpr uint8_t COVER_U = 107;
constexpr uint8_t COVER_V = 152;
constexpr int NOISE_LEVELS = 2;  // +-2 levels

// The defocus: sigma 6 pixels at a width of 320, scaled with the frame's width.
constexpr double BLUR_SIGMA_AT_320 = 6.0;

// Changes a tightly packed raw frame (grey, I420 or UYVY, as framegrab hands it out) in place.
// seed varies the noise from frame to frame. JPEG frames and Clear are left as they are.
void applySceneEffect(const SceneControl& control, PixelFormat format, uint8_t* data,
                      uint32_t width, uint32_t height, uint64_t seed);

}  // namespace framegrab
