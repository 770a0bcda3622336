// Runs tpr_detect on the benchmark scene a given number of times, for instruction counting:
//   valgrind --tool=callgrind --toggle-collect=tpr_detect tpr_detect_instructions 320 180 20
// Prints the sizes and the last result so that the run can be checked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vexa.h>

#include "CameraScene.h"
#include "tpr_detect.h"

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 320;
    const int height = argc > 2 ? std::atoi(argv[2]) : 180;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 20;
    const int stride = vexa_align(width);
    const TprImageSize size = {width, height, stride};
    const TprBlockGrid grid = {10, 10};
    const TprParam param = {10, 95, 50};
    TprHandle* handle = tpr_open(&size, &grid, &param);
    if (handle == nullptr || frames <= 0) {
        std::fprintf(stderr, "cannot open %dx%d\n", width, height);
        return 1;
    }
    const std::vector<uint8_t> scene = tamper_bench::cameraScene(width, height, stride);
    auto* frame = static_cast<uint8_t*>(vexa_malloc(scene.size(), 0));
    int result = -1;
    for (int i = 0; i < frames; ++i) {
        std::memcpy(frame, scene.data(), scene.size());  // outside tpr_detect: not counted
        result = tpr_detect(handle, frame);
    }
    std::printf("width %d height %d frames %d pixels %lld result %d\n", width, height, frames,
                static_cast<long long>(width) * height * frames, result);
    vexa_free(frame);
    tpr_close(handle);
    return result < 0 ? 1 : 0;
}
