// A deterministic, camera-like grey scene (sky, buildings, windows, foliage, sensor noise) at
// any resolution, for the tampering core's benchmarks.
#ifndef CAMERA_SCENE_H
#define CAMERA_SCENE_H

#include <cstdint>
#include <vector>

namespace tamper_bench {

// height rows of stride bytes; the same scene at every size.
std::vector<uint8_t> cameraScene(int width, int height, int stride, uint32_t seed = 1);

}  // namespace tamper_bench

#endif
