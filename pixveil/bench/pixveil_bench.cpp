// Speed of libpixveil on the GPU stand-in, each against a baseline of the same run: the vector
// bounding boxes against the scalar reference, a 64-polygon submit against clearing the whole
// buffer, and a small mask on a compressed 3840x2160 source against clearing and drawing it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BboxKernels.h"
#include "camdev/Simulator.h"
#include "camsoft/SyslogCapture.h"
#include "pixveil.h"
#include "vg_lite.h"

namespace {

void prepareDevice() {
    camdev::Config config;
    config.cams = {0};
    config.memorySize = 1 << 16;
    config.callLogLimit = 16;
    config.gpuHeapSize(64u << 20);
    camdev::Simulator::instance().reset(config);
    camsoft::testing::SyslogCapture::clear();
}

// ---- bounding boxes ----

template <class T>
std::vector<T> randomValues(size_t count, int group) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-30000, 30000);
    std::vector<T> values(count + 2 * group);
    for (T& v : values) {
        v = static_cast<T>(value(random));
    }
    return values;
}

// Boxes of `count` points (the range argument) with one kernel set; T is the coordinate type.
template <class T, int GROUP>
void boxes(benchmark::State& state, const pixveil::BboxKernels& kernels,
           int (*run)(const pixveil::BboxKernels&, T*, T*, int)) {
    const int count = static_cast<int>(state.range(0));
    std::vector<T> points = randomValues<T>(2 * count, 2 * GROUP);
    T out[4];
    for (auto _ : state) {
        run(kernels, out, points.data(), count);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void boxes32(benchmark::State& state, const pixveil::BboxKernels& kernels) {
    boxes<int32_t, 8>(state, kernels, &pixveil::bbox32With);
}

void boxes16(benchmark::State& state, const pixveil::BboxKernels& kernels) {
    boxes<int16_t, 16>(state, kernels, &pixveil::bbox16With);
}

void BM_Bbox32Scalar(benchmark::State& state) {
    boxes32(state, pixveil::SCALAR_BBOX_KERNELS);
}
void BM_Bbox32Active(benchmark::State& state) {
    state.SetLabel(pixveil::activeBboxKernels().name);
    boxes32(state, pixveil::activeBboxKernels());
}
void BM_Bbox16Scalar(benchmark::State& state) {
    boxes16(state, pixveil::SCALAR_BBOX_KERNELS);
}
void BM_Bbox16Active(benchmark::State& state) {
    state.SetLabel(pixveil::activeBboxKernels().name);
    boxes16(state, pixveil::activeBboxKernels());
}
BENCHMARK(BM_Bbox32Scalar)->Arg(1024)->Arg(61);
BENCHMARK(BM_Bbox32Active)->Arg(1024)->Arg(61);
BENCHMARK(BM_Bbox16Scalar)->Arg(1024)->Arg(61);
BENCHMARK(BM_Bbox16Active)->Arg(1024)->Arg(61);

// ---- submits ----

// 64 quadrilaterals of 16 vertices in total each 4, spread over the picture.
void fill64(pixveil_mask* mask, int width, int height) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int> x(0, width - 120);
    std::uniform_int_distribution<int> y(0, height - 90);
    for (int i = 0; i < 64; ++i) {
        const int left = x(random), top = y(random);
        const pixveil_vertex quad[4] = {
            {left, top}, {left + 120, top + 10}, {left + 100, top + 90}, {left + 5, top + 70}};
        pixveil_add_polygon(mask, 4, quad, static_cast<uint8_t>(0x10 * (1 + i % 15)), nullptr);
    }
}

void fillSquare(pixveil_mask* mask) {
    const pixveil_vertex square[4] = {{1000, 1000}, {1100, 1000}, {1100, 1100}, {1000, 1100}};
    pixveil_add_polygon(mask, 4, square, 0xF0, nullptr);
}

void submits(benchmark::State& state, void (*fill)(pixveil_mask*, int, int)) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    prepareDevice();
    if (pixveil_setup(0, width, height, 3, 1) != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        pixveil_mask* mask = pixveil_new_mask(0, 0, 0);
        fill(mask, width, height);
        if (pixveil_submit_mask(mask) != 0) {
            state.SkipWithError("submit failed");
            break;
        }
    }
    pixveil_deinit(0);
}

void BM_Submit64Polygons(benchmark::State& state) {
    submits(state, &fill64);
}
void BM_Submit100x100(benchmark::State& state) {
    submits(state, [](pixveil_mask* mask, int, int) { fillSquare(mask); });
}
BENCHMARK(BM_Submit64Polygons)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Submit100x100)->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// ---- baselines: the GPU stand-in alone on a buffer of the source's size ----

// Clears a 4-bit frame buffer as an uncompressed source does before each submit; with a
// square it also draws the 100x100 mask (what a submit costs without compression).
void clears(benchmark::State& state, bool drawSquare) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    prepareDevice();
    vg_lite_context_t context{};
    vg_lite_open(&context);
    vg_lite_init(&context, 256, 256);
    vg_lite_buffer_t frame{};
    // Large sources draw at half width, as the library does.
    const int bufferWidth = int64_t{width} * height > 4194304 ? width / 2 : width;
    vg_lite_ovlgen_alloc_frame_buffer(&context, &frame, bufferWidth, height, VG_LITE_A4);
    std::vector<uint8_t> data;
    const int32_t square[5][3] = {
        {2, 500, 500}, {4, 550, 500}, {4, 550, 550}, {4, 500, 550}, {0, 0, 0}};
    data.assign(reinterpret_cast<const uint8_t*>(square),
                reinterpret_cast<const uint8_t*>(square) + 4 * 12 + 1);
    vg_lite_path_t path{{500, 500, 550, 550}, 0, VG_LITE_S32, static_cast<uint32_t>(data.size()),
                        data.data(),          1};
    vg_lite_matrix_t matrix;
    vg_lite_identity(&context, &matrix);
    for (auto _ : state) {
        vg_lite_clear(&context, &frame, nullptr, 0);
        if (drawSquare) {
            vg_lite_draw(&context, &frame, &path, VG_LITE_FILL_EVEN_ODD, &matrix, 0, 0xF0000000);
        }
        vg_lite_finish(&context);
    }
    vg_lite_free(&context, &frame);
    vg_lite_close(&context);
}

void BM_ClearFullBuffer(benchmark::State& state) {
    clears(state, false);
}
void BM_ClearAndDraw100x100(benchmark::State& state) {
    clears(state, true);
}
BENCHMARK(BM_ClearFullBuffer)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearAndDraw100x100)->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
