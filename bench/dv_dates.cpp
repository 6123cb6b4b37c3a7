/// Benchmark: reading the recording date and time of every frame of a raw DV file from the page
/// cache, by reading only the blocks that carry the packs, against reading the whole file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/av/tape_builder.h"
#include "formats/dv_frame.h"
#include "formats/dv_packs.h"

namespace {

using namespace formats;

/// The tape: NTSC, several shots, every 10th frame damaged like a clogged head (sequences 0 and
/// 1 without VAUX and subcode stamps), so the fallback to later sequences is part of the cost.
struct BenchTape {
    int fd = -1;
    std::int64_t frames = 0;
    std::int64_t stamped = 0;  // frames that carry a date
    std::size_t bytes = 0;
};
BenchTape g_tape;

struct Timing {
    double bestSecondsPerPass = 0;
};
Timing g_whole, g_pread, g_mmap;

void record(Timing& t, double seconds) {
    if (t.bestSecondsPerPass == 0 || seconds < t.bestSecondsPerPass) t.bestSecondsPerPass = seconds;
}

/// Blanks the stamp packs of sequences 0 and 1, keeping the block IDs.
void clogHead(std::span<std::uint8_t> frame) {
    for (int s = 0; s < 2; ++s) {
        for (int b = 0; b < kVauxBlocks; ++b)
            for (int k = 0; k < kVauxPacksPerBlock; ++k)
                std::fill_n(frame.begin() + vauxPackOffset(s, b, k), kPackSize, 0xFF);
        for (int b = 0; b < kSubcodeBlocks; ++b)
            for (int k = 0; k < kSubcodePacksPerBlock; ++k)
                std::fill_n(frame.begin() + subcodePackOffset(s, b, k), kPackSize, 0xFF);
    }
}

bool makeTape() {
    const char* minutesText = std::getenv("KT_BENCH_DV_MINUTES");
    const int minutes = minutesText ? std::max(1, std::atoi(minutesText)) : 2;
    TapePlan plan;
    plan.system = &kDv525;
    plan.dropFrame = true;
    const int frames = minutes * 1798 + 2;  // one drop-frame minute per minute
    const int shots = 6;
    for (int i = 0; i < shots; ++i)
        plan.shots.push_back({frames / shots, RecordingDateTime{24, 3, 1 + i, 10, 5 * i, 0}});
    plan.shots.push_back({frames / 10, std::nullopt});  // a stretch without stamps

    // An unnamed file: nothing is left behind, however the process ends.
    std::string path = (bench::ScratchRoot() / "kt-bench-dv-dates-XXXXXX").string();
    g_tape.fd = mkstemp(path.data());
    if (g_tape.fd < 0) return false;
    unlink(path.c_str());
    std::int64_t n = 0;
    std::vector<std::uint8_t> frame;
    const TapeResult result = buildTape(plan, [&](std::span<const std::uint8_t> f) {
        frame.assign(f.begin(), f.end());
        if (n % 10 == 3) clogHead(frame);
        if (tapeFrameFacts(plan, n).recorded) ++g_tape.stamped;
        ++n;
        return write(g_tape.fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    });
    g_tape.frames = result.frames;
    g_tape.bytes = static_cast<std::size_t>(result.frames) * kDv525.frameBytes;
    return static_cast<bool>(result);
}

/// Reads the whole file with read(), as `cat file >/dev/null` does.
void BM_ReadWholeFile(benchmark::State& state) {
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t total = 0;
        lseek(g_tape.fd, 0, SEEK_SET);
        for (ssize_t got; (got = read(g_tape.fd, buffer.data(), buffer.size())) > 0;) total += got;
        benchmark::DoNotOptimize(total);
        record(g_whole,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (total != g_tape.bytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * g_tape.bytes);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(g_tape.frames),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

/// One pread of the auxiliary blocks of sequence 0 per frame; later sequences only when the
/// frame lacks its VAUX stamps there.
void BM_ReadDatesPread(benchmark::State& state) {
    std::uint8_t aux[kSequenceAuxBytes];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t dated = 0;
        for (std::int64_t f = 0; f < g_tape.frames; ++f) {
            const off_t frameStart = static_cast<off_t>(f * kDv525.frameBytes);
            FrameStampScan scan(kDv525);
            for (int s = 0; s < kDv525.difSequences && !scan.complete(false); ++s) {
                const ssize_t got = pread(g_tape.fd, aux, sizeof aux,
                                          frameStart + static_cast<off_t>(s * kDifSequenceSize));
                if (got != static_cast<ssize_t>(sizeof aux)) break;
                scan.addSequence(s, aux);
            }
            dated += scan.recordingDateTime().has_value();
        }
        record(g_pread,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (dated != g_tape.stamped) state.SkipWithError("a recording date was lost");
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(g_tape.frames),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

/// The same through a mapping: only the pages with auxiliary blocks are touched.
void BM_ReadDatesMmap(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        void* map = mmap(nullptr, g_tape.bytes, PROT_READ, MAP_SHARED, g_tape.fd, 0);
        if (map == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(map),
                                                 g_tape.bytes);
        std::int64_t dated = 0;
        for (std::int64_t f = 0; f < g_tape.frames; ++f) {
            FrameStampScan scan(kDv525);
            scan.addFrame(
                file.subspan(static_cast<std::size_t>(f) * kDv525.frameBytes, kDv525.frameBytes),
                false);
            dated += scan.recordingDateTime().has_value();
        }
        munmap(map, g_tape.bytes);
        record(g_mmap,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (dated != g_tape.stamped) state.SkipWithError("a recording date was lost");
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(g_tape.frames),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDatesPread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDatesMmap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!makeTape()) {
        std::fprintf(stderr, "cannot build the benchmark tape in %s\n",
                     bench::ScratchRoot().c_str());
        return 1;
    }
    std::printf(
        "tape: %lld frames (%.0f MB), %lld with a recording date, every 10th frame "
        "without stamps in sequences 0 and 1\n",
        static_cast<long long>(g_tape.frames), g_tape.bytes / 1e6,
        static_cast<long long>(g_tape.stamped));
    {  // into the page cache
        lseek(g_tape.fd, 0, SEEK_SET);
        std::vector<char> buffer(1 << 20);
        while (read(g_tape.fd, buffer.data(), buffer.size()) > 0) {
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto rate = [](const Timing& t) { return g_tape.frames / t.bestSecondsPerPass; };
    if (g_whole.bestSecondsPerPass > 0) {
        std::printf("whole-file read: %.0f frames/s\n", rate(g_whole));
        if (g_pread.bestSecondsPerPass > 0)
            std::printf("dates by pread:  %.0f frames/s, %.1fx the whole-file read\n",
                        rate(g_pread), g_whole.bestSecondsPerPass / g_pread.bestSecondsPerPass);
        if (g_mmap.bestSecondsPerPass > 0)
            std::printf("dates by mmap:   %.0f frames/s, %.1fx the whole-file read\n", rate(g_mmap),
                        g_whole.bestSecondsPerPass / g_mmap.bestSecondsPerPass);
    }
    close(g_tape.fd);
    return 0;
}
