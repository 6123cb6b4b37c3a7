// Starting background tasks one after another on the simulated clock, as a worker woken once
// per frame does: the cost of a start must not grow with the starts before it.
//
// Runs 1 000 000 starts (each step finishing at once) and reports the thread's CPU time per start
// at the start and at the end (each the median of ten stretches of 10 000 starts, so that other
// work on a shared machine counts for little), their ratio (target: about 1), and the entries
// the loop keeps for the tasks (bounded by the tasks alive, not by the starts).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/window/eventloop.h"

namespace {

using kt::window::BackgroundTask;
using kt::window::SimulatedClock;
constexpr int kStarts = 1'000'000;
constexpr int kStretch = 10'000;
constexpr int kStretchesCompared = 10;

double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Nanoseconds per start at the start and at the end of kStarts starts.
template <typename StartOne>
void Measure(benchmark::State& state, StartOne startOne) {
    double first = 0, last = 0;
    for (auto _ : state) {
        SimulatedClock::Reset();
        std::vector<double> perStart;
        double stretch = ThreadCpuNs();
        for (int i = 1; i <= kStarts; ++i) {
            if (!startOne()) return state.SkipWithError("a start failed");
            SimulatedClock::RunUntilIdle();
            if (i % kStretch != 0) continue;
            const double now = ThreadCpuNs();
            perStart.push_back((now - stretch) / kStretch);
            stretch = now;
        }
        first = Median({perStart.begin(), perStart.begin() + kStretchesCompared});
        last = Median({perStart.end() - kStretchesCompared, perStart.end()});
    }
    state.counters["first_ns_per_start"] = first;
    state.counters["last_ns_per_start"] = last;
    // Target: about 1 (no growth with the number of starts).
    state.counters["last_over_first"] = last / first;
    state.counters["tracked_tasks"] = double(kt::window::TrackedBackgroundTaskCount());
}

/// One task started again and again.
void BM_RestartOneTask(benchmark::State& state) {
    BackgroundTask worker([] { return std::optional<DWORD>(); }, "worker");
    Measure(state, [&] { return worker.Start(); });
}

/// A new task for every start, the previous one gone.
void BM_StartNewTasks(benchmark::State& state) {
    std::unique_ptr<BackgroundTask> worker;
    Measure(state, [&] {
        worker = std::make_unique<BackgroundTask>([] { return std::optional<DWORD>(); }, "worker");
        return worker->Start();
    });
}

BENCHMARK(BM_RestartOneTask)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartNewTasks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
