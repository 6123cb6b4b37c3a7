// Writing DV AVI files (under $TMPDIR, else the build folder): throughput as a multiple of the DV
// data rate, and memory that stays the same however long the file grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/avi_writer.h"
#include "formats/dv_packs.h"

namespace {

using formats::AviType;
using formats::DvAviWriter;
using formats::DvAviWriterOptions;

/// DV's data rate, video and audio together: 25 Mbit/s of video plus its audio and subcode,
/// some 3.6 MB/s.
constexpr double kDvBytesPerSecond = 3.6e6;

/// The test tape's frames (none when it is missing: g_tapeError says why).
std::string g_tapeError;
const std::vector<std::vector<std::uint8_t>>& frames() {
    static const auto all = [] {
        const std::vector<std::uint8_t> bytes =
            bench::ReadTestTape("generated/ntsc_tape.dv", &g_tapeError);
        std::vector<std::vector<std::uint8_t>> f;
        for (std::size_t at = 0; at + 120000 <= bytes.size(); at += 120000)
            f.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 120000));
        return f;
    }();
    return all;
}

/// 1601 or 1602 samples of 48 kHz stereo silence for each frame.
std::vector<std::uint8_t> audioFor(std::int64_t n) {
    const auto at = [](std::int64_t k) { return k * 1001 * 48000 / 30000; };
    return std::vector<std::uint8_t>(static_cast<std::size_t>(at(n + 1) - at(n)) * 4, 0);
}

/// Resident memory of the process in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string tempPath() {
    static const bench::RunDir dir("avi-write");
    return dir.File("capture.avi");
}

/// Writes state.range(0) frames; state.range(1) 1 makes the file durable at close.
void writeFile(benchmark::State& state, AviType type) {
    const auto& f = frames();
    if (f.empty()) return state.SkipWithError(g_tapeError.c_str());
    const auto count = state.range(0);
    DvAviWriterOptions options;
    options.syncOnClose = state.range(1) != 0;
    std::vector<std::vector<std::uint8_t>> audio;
    for (int i = 0; i < 5; ++i) audio.push_back(audioFor(i));
    std::uint64_t bytes = 0;
    double seconds = 0;
    const std::string path = tempPath();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto w = DvAviWriter::open(path, type, options);
        if (!w) {
            state.SkipWithError(w.status().message().c_str());
            return;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            const auto& frame = f[static_cast<std::size_t>(i) % f.size()];
            const auto s = type == AviType::Type1 ? (*w)->writeFrame(frame)
                                                  : (*w)->writeFrame(frame, audio[i % 5]);
            if (!s) {
                state.SkipWithError(s.message().c_str());
                return;
            }
        }
        if (auto s = (*w)->close(); !s) state.SkipWithError(s.message().c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += (*w)->fileBytes();
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // How many times faster than DV arrives from the tape.
    state.counters["x_dv_rate"] = static_cast<double>(bytes) / seconds / kDvBytesPerSecond;
}

void BM_WriteType1(benchmark::State& state) { writeFile(state, AviType::Type1); }
void BM_WriteType2(benchmark::State& state) { writeFile(state, AviType::Type2); }
// 3000 frames (100 s of DV, 360 MB), left to the page cache or made durable at close.
BENCHMARK(BM_WriteType1)
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteType2)
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// Memory while writing state.range(0) frames of Type 2: resident growth and index memory
/// sampled at the end. Segments of 64 MiB make both lengths span many segments, where the
/// memory stops growing (with the default 1 GiB it is reached after the first gigabyte).
void BM_WriteMemory(benchmark::State& state) {
    const auto& f = frames();
    if (f.empty()) return state.SkipWithError(g_tapeError.c_str());
    const auto count = state.range(0);
    const auto audio = audioFor(0);
    DvAviWriterOptions options;
    options.syncOnClose = false;
    options.segmentLimitBytes = 64 << 20;
    const std::string path = tempPath();
    long growth = 0;
    std::size_t index = 0;
    int segments = 0;
    for (auto _ : state) {
        const long before = residentKiB();
        auto w = DvAviWriter::open(path, AviType::Type2, options);
        if (!w) {
            state.SkipWithError(w.status().message().c_str());
            return;
        }
        for (std::int64_t i = 0; i < count; ++i)
            (void)(*w)->writeFrame(f[static_cast<std::size_t>(i) % f.size()], audio);
        growth = residentKiB() - before;
        index = (*w)->pendingIndexBytes();
        segments = (*w)->segments();
        (void)(*w)->close();
        std::remove(path.c_str());
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["index_bytes"] = static_cast<double>(index);
    state.counters["file_MB"] = static_cast<double>(count) * 126424 / 1e6;
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_WriteMemory)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
