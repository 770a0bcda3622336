// The real vistrel program (this build) on the built-in scene, asked by 8 concurrent HTTP clients
// over loopback (detectionStatus.cgi, snapshot.cgi, blocks.cgi). Reports requests per second and the worker's pass period during each run.
//
// Baselines measured in the same run: the platform server's own answer to a path no application
// handles (404, the cost of the server alone), and the pass period with no client at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "VistrelHarness.h"

using namespace VistrelTest;

namespace {

constexpr double PERIOD_MS = 333.3333;
constexpr int CLIENTS = 8;
constexpr double SECONDS = 10.0;

VistrelProcess* program = nullptr;

// Pass period (mean interval between the frames the worker took) and the longest gap, within a
// time window; reopened streams are not passes.
void reportPasses(benchmark::State& state, int64_t begin, int64_t end) {
    std::vector<int64_t> times;
    for (const auto& take : program->frameTakes()) {
        if (!take.afterOpen && take.timeUs >= begin && take.timeUs <= end) {
            times.push_back(take.timeUs);
        }
    }
    if (times.size() < 3) {
        state.SkipWithError("the worker took too few frames");
        return;
    }
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        longest = std::max(longest, times[i] - times[i - 1]);
    }
    const double period = static_cast<double>(times.back() - times.front()) / 1000.0 / (times.size() - 1);
    state.counters["pass_period_ms"] = period;
    state.counters["period_drift_ms"] = std::fabs(period - PERIOD_MS);
    state.counters["longest_gap_ms"] = static_cast<double>(longest) / 1000.0;
}

// Every thread is one client with its own connection; thread 0 measures the worker's passes.
void requests(benchmark::State& state, const std::string& target, int expectedStatus, bool keepAlive) {
    std::unique_ptr<HttpConnection> connection;
    if (keepAlive) {
        connection = std::make_unique<HttpConnection>(program->port());
    }
    const int64_t begin = wallMicros();
    for (auto _ : state) {
        const HttpAnswer answer = keepAlive ? connection->request("GET", target) : program->get(target);
        if (answer.status != expectedStatus) {
            state.SkipWithError(("answer " + std::to_string(answer.status) + " to " + target).c_str());
            break;
        }
    }
    const int64_t end = wallMicros();
    state.SetItemsProcessed(state.iterations());
    // The short trial runs that size the measured one say nothing about the pace.
    if (state.thread_index() == 0 && end - begin > 2000000) {
        reportPasses(state, begin, end);
    }
}

void BM_IdlePassPeriod(benchmark::State& state) {
    const int64_t begin = wallMicros();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    reportPasses(state, begin, wallMicros());
}

void BM_ServerOnly404(benchmark::State& state) { requests(state, "/no/application/here", 404, true); }

void BM_DetectionStatus(benchmark::State& state) {
    requests(state, "/local/Vistrel/detectionStatus.cgi", 200, true);
}

void BM_DetectionStatusNewConnectionEach(benchmark::State& state) {
    requests(state, "/local/Vistrel/detectionStatus.cgi", 200, false);
}

// The picture of the latest working frame: encoded on the HTTP thread for every request.
void BM_Snapshot(benchmark::State& state) { requests(state, "/local/Vistrel/snapshot.cgi", 200, true); }

void BM_SnapshotWithBlocks(benchmark::State& state) {
    requests(state, "/local/Vistrel/snapshot.cgi?blocks=1", 200, true);
}

void BM_Blocks(benchmark::State& state) { requests(state, "/local/Vistrel/blocks.cgi", 200, true); }

}  // namespace

BENCHMARK(BM_IdlePassPeriod)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerOnly404)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();
BENCHMARK(BM_DetectionStatus)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();
BENCHMARK(BM_DetectionStatusNewConnectionEach)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();
BENCHMARK(BM_Snapshot)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();
BENCHMARK(BM_SnapshotWithBlocks)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();
BENCHMARK(BM_Blocks)->Threads(CLIENTS)->MinTime(SECONDS)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    VistrelProcess vistrel;
    vistrel.install();
    if (!vistrel.start("scene") || !vistrel.waitObserved("Default parameters have been written.",
                                                         std::chrono::seconds(30))) {
        std::fprintf(stderr, "vistrel did not start\n");
        return 1;
    }
    program = &vistrel;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    program = nullptr;
    return 0;
}
