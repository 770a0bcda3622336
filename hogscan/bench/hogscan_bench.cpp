// Costs of libhogscan on the simulated driver, each beside a baseline measured in the same run:
// od_run per pass of a 30-pass pyramid against sending the same prepared record and list to the
// driver directly, and the result walk per entry against a plain loop over the same entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "camdev/DetectorState.h"
#include "camdev/Simulator.h"
#include "hogscan.h"

namespace {

constexpr int PASSES = 30;

camdev::Config detectorConfig() {
    camdev::Config config;
    config.cams = {0};
    config.ods = {0};
    config.memorySize = 8u << 20;
    config.callLogLimit = 64;
    return config;
}

// Each pass with its own HOG map and mask bit; `traced` false moves the changes to tags 25 and
// 29, which send as many commands without the two trace lines per pass.
std::vector<od_run_params> pyramid(bool traced = true) {
    std::vector<od_run_params> passes;
    for (int octave = 0; octave < 6; ++octave) {
        for (int scale = 0; scale < 5; ++scale) {
            od_run_params p{};
            p.t20_x = 640;
            p.t20_y = 480;
            const uint32_t vmem = 0x100000 + 0x8000 * static_cast<uint32_t>(passes.size());
            const uint32_t mask = od_hogmap_mask(octave, scale);
            (traced ? p.hog_vmem : p.t25_value) = vmem;
            (traced ? p.hog_mask : p.t29_value) = mask;
            passes.push_back(p);
        }
    }
    passes.back().t60_last = 1;
    return passes;
}

// Standard error goes to /dev/null while a run benchmark lasts (od_run traces its tags there).
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

void keepDriverStateSmall(camdev::DetectorState& detector) {
    if (detector.runs.size() >= 256) {
        detector.runs.clear();
    }
}

void BM_RunPyramid(benchmark::State& state) {
    camdev::TestDriver driver{detectorConfig()};
    QuietStderr quiet;
    if (od_init() != 1) {
        state.SkipWithError("od_init failed");
        return;
    }
    auto& detector = driver->od(0).state().get<camdev::DetectorState>();
    const auto passes = pyramid(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(od_run(passes.data(), PASSES, 16));
        keepDriverStateSmall(detector);
    }
    state.SetItemsProcessed(state.iterations() * PASSES);
    od_exit();
}
// Argument 1: the HOG map and mask change (traced); 0: two untraced tags change instead.
BENCHMARK(BM_RunPyramid)->Arg(1)->Arg(0);

// The driver's share: the record and list od_run sent, sent again as they are.
void BM_RunPyramidBaseline(benchmark::State& state) {
    camdev::TestDriver driver{detectorConfig()};
    if (od_init() != 1) {
        state.SkipWithError("od_init failed");
        return;
    }
    auto& detector = driver->od(0).state().get<camdev::DetectorState>();
    const auto passes = pyramid();
    {
        QuietStderr quiet;
        od_run(passes.data(), PASSES, 16);
    }
    const auto sent = detector.runs.at(0);
    const size_t bytes = sent.commands.size() * sizeof(camdev::DetectorCommand);
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
    flags |= MAP_32BIT;
#endif
    void* list = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    std::memcpy(list, sent.commands.data(), bytes);
    auto record = sent.record;
    record[17] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list));
    const int fd = open("/dev/od0", O_RDWR);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ioctl(fd, camdev::OD_RUN, record.data()));
        fsync(fd);
        keepDriverStateSmall(detector);
    }
    state.SetItemsProcessed(state.iterations() * PASSES);
    close(fd);
    munmap(list, bytes);
    od_exit();
}
BENCHMARK(BM_RunPyramidBaseline);

// 2 x 4096 entries, the last of each half flagged; at an odd address, as in vmem.
std::vector<uint8_t> resultList(int count) {
    std::vector<uint8_t> list(2 * count * 8 + 1);
    for (int i = 0; i < 2 * count; ++i) {
        uint8_t* entry = list.data() + 1 + 8 * i;
        const uint32_t value = 0x1000 + i;
        std::memcpy(entry, &value, 4);
        entry[7] = (i % count == count - 1) ? 0x80 : 0x00;
    }
    return list;
}

void BM_ResultWalk(benchmark::State& state) {
    const int count = 4096;
    const auto list = resultList(count);
    const auto* results = reinterpret_cast<const od_result*>(list.data() + 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        const int visited = od_result_iterate(
            results, count, OD_RESULTS_FIRST_HALF | OD_RESULTS_SECOND_HALF,
            [](const od_result* entry, void* user) {
                uint32_t value;
                std::memcpy(&value, entry, sizeof(value));
                *static_cast<uint64_t*>(user) += value;
            },
            &sum);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(visited);
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(BM_ResultWalk);

// The least any walk does: read each entry's flags and value, stop on an empty slot or the last.
void BM_ResultWalkBaseline(benchmark::State& state) {
    const int count = 4096;
    const auto list = resultList(count);
    const uint8_t* base = list.data() + 1;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int half = 0; half < 2; ++half) {
            for (int i = half * count; i < (half + 1) * count; ++i) {
                const uint8_t* entry = base + 8 * i;
                const uint8_t flags = entry[7];
                if ((flags & 0xE0) == 0xC0) {
                    break;
                }
                uint32_t value;
                std::memcpy(&value, entry, sizeof(value));
                sum += value;
                if (flags & 0x80) {
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 2 * count);
}
BENCHMARK(BM_ResultWalkBaseline);

}  // namespace

BENCHMARK_MAIN();
