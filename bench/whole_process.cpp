// kinetape-cli as a user runs it, whole processes on tapes of 1, 10 and 30 minutes (525/60, one
// recording a minute), from the page cache:
//   - peak memory (ru_maxrss) of `capture --simulated --until-end`, `scan` and `catalogue`, and
//     each one's growth from the 1-minute tape to the 30-minute one (target: 2 MiB or less);
//   - `scan` of the 10-minute capture against `cat` of the same file, start-up included, the
//     median of five paired runs (target: 0.1 or less).
// The tapes are made once with the tape builder and kept under $TMPDIR (else the build folder).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/av/tape_builder.h"

namespace {

constexpr int kMinutes[] = {1, 10, 30};
constexpr int kFramesPerMinute = 1800;
constexpr int kScanRounds = 5;

/// A raw DV tape of `minutes` recordings of a minute each, made when missing; empty with the
/// reason in *error when it cannot be made.
std::string Tape(int minutes, std::string* error) {
    const std::string path =
        (bench::ScratchRoot() / ("kt_bench_tape_" + std::to_string(minutes) + "min.dv")).string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    formats::TapePlan plan;
    for (int i = 0; i < minutes; ++i) {
        const formats::RecordingDateTime start{4, 5, 6, 8, 0, 0};
        plan.shots.push_back({.frames = kFramesPerMinute,
                              .recorded = formats::RecordingDateTime::fromCivilSeconds(
                                  start.civilSeconds() + i * 3607),
                              .picture = i});
    }
    const std::string temp = path + ".part" + std::to_string(::getpid());
    if (const formats::TapeResult built = formats::writeRawTape(plan, temp);
        !built || std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = !built ? built.error : "cannot rename " + temp;
        std::remove(temp.c_str());
        return {};
    }
    return path;
}

bench::ProcessRun Cli(std::vector<std::string> args) {
    args.insert(args.begin(), KT_CLI);
    return bench::RunProcess(args);
}

void BM_WholeProcess(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    const bench::RunDir run("whole-process");
    std::map<std::string, long> peaks;  // "capture 30" -> KiB
    double scanOverCat = 0, scanSeconds = 0, catSeconds = 0;
    for (auto _ : state) {
        for (const int minutes : kMinutes) {
            std::string error;
            const std::string tape = Tape(minutes, &error);
            if (tape.empty()) return state.SkipWithError(error.c_str());
            const std::string capture = run.File("capture" + std::to_string(minutes));
            const bench::ProcessRun cap =
                Cli({"capture", "--simulated", "--until-end", "--force", "--tape", tape, capture});
            if (!cap.ok) return state.SkipWithError(("capture: " + cap.error).c_str());
            const std::string file = capture + ".avi";
            const bench::ProcessRun scan = Cli({"scan", file});
            const bench::ProcessRun catalogue = Cli({"catalogue", file});
            if (!scan.ok || !catalogue.ok)
                return state.SkipWithError((scan.ok ? catalogue : scan).error.c_str());
            const std::string m = " " + std::to_string(minutes);
            peaks["capture" + m] = cap.peakKiB;
            peaks["scan" + m] = scan.peakKiB;
            peaks["catalogue" + m] = catalogue.peakKiB;
            if (minutes == 10) {
                std::vector<double> ratios, scans, cats;
                bench::RunProcess({"cat", file});  // into the page cache
                for (int round = 0; round < kScanRounds; ++round) {
                    const bench::ProcessRun s = Cli({"scan", file});
                    const bench::ProcessRun c = bench::RunProcess({"cat", file});
                    if (!s.ok || !c.ok) return state.SkipWithError("scan or cat failed");
                    ratios.push_back(s.seconds / c.seconds);
                    scans.push_back(s.seconds);
                    cats.push_back(c.seconds);
                }
                scanOverCat = bench::Median(ratios);
                scanSeconds = bench::Median(scans);
                catSeconds = bench::Median(cats);
            }
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
    }
    for (const auto& [name, kib] : peaks) state.counters[name + " peak KiB"] = double(kib);
    for (const char* what : {"capture", "scan", "catalogue"}) {
        // Target: 2048 or less.
        state.counters[std::string(what) + " growth 1-30 min KiB"] =
            double(peaks[std::string(what) + " 30"] - peaks[std::string(what) + " 1"]);
    }
    state.counters["scan_10min_s"] = scanSeconds;
    state.counters["cat_10min_s"] = catSeconds;
    // Target: 0.1 or less.
    state.counters["scan_over_cat"] = scanOverCat;
}
BENCHMARK(BM_WholeProcess)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
