// A deterministic, camera-like grey scene for the tampering core's benchmarks.
#include "CameraScene.h"

#include <algorithm>
#include <cmath>

namespace tamper_bench {
namespace {

// A repeatable pseudo-random value in [0, 1) for integer coordinates.
double hashNoise(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / 16777216.0;
}

// Smooth noise: bilinear between lattice values `cell` pixels apart.
double valueNoise(double x, double y, double cell, uint32_t seed) {
    const double gx = x / cell, gy = y / cell;
    const uint32_t ix = static_cast<uint32_t>(gx), iy = static_cast<uint32_t>(gy);
    const double fx = gx - ix, fy = gy - iy;
    const double a = hashNoise(ix, iy, seed), b = hashNoise(ix + 1, iy, seed);
    const double c = hashNoise(ix, iy + 1, seed), d = hashNoise(ix + 1, iy + 1, seed);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

}  // namespace

std::vector<uint8_t> cameraScene(int width, int height, int stride, uint32_t seed) {
    std::vector<uint8_t> frame(static_cast<size_t>(height) * stride, 0);
    // Everything is placed in a 1000 x 1000 scene space, so each size shows the same view.
    const double sx = 1000.0 / width, sy = 1000.0 / height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const double u = x * sx, v = y * sy;
            const double skyline = 380 + 140 * std::floor(valueNoise(u, 0, 90, seed) * 4) / 4;
            double level;
            if (v < skyline) {
                // Sky: a gradient with faint clouds.
                level = 200 - v * 0.12 + 14 * valueNoise(u, v, 120, seed + 1);
            } else if (v < 820) {
                // Facades with a grid of windows and a mottled surface.
                const int building = static_cast<int>(u / 130);
                level = 70 + 40 * hashNoise(building, 7, seed) + 25 * valueNoise(u, v, 8, seed + 2);
                const double wx = std::fmod(u, 45), wy = std::fmod(v - skyline, 60);
                if (wx > 12 && wx < 34 && wy > 15 && wy < 42) {
                    level = 30 + 160 * hashNoise(static_cast<uint32_t>(u / 45),
                                                 static_cast<uint32_t>(v / 60), seed + 3);
                }
            } else {
                // Street and foliage: fine texture.
                level =
                    60 + 70 * valueNoise(u, v, 3, seed + 4) + 40 * valueNoise(u, v, 25, seed + 5);
            }
            // Sensor noise of a few levels.
            level += 6 * (hashNoise(x, y, seed + 6) - 0.5);
            frame[static_cast<size_t>(y) * stride + x] =
                static_cast<uint8_t>(std::clamp(static_cast<int>(level), 0, 255));
        }
    }
    return frame;
}

}  // namespace tamper_bench
