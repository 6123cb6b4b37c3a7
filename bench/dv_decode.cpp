// Decoding NTSC DV for preview on one core, against ffmpeg on the same tape in the same run.
//
// Frames per second at full, half, quarter and DC size, as a multiple of real time and of
// `ffmpeg -f dv -i tape.dv -f null -`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/media/filters/dv_picture.h"

extern char** environ;

namespace {

using kt::media::DvDecodeSize;
using kt::media::DvPictureDecoder;
using kt::media::DvPictureSize;
using kt::media::RgbTarget;

constexpr std::size_t kFrameBytes = 120000;
constexpr double kRealTimeFps = 30000.0 / 1001.0;
/// The test tape is repeated to this many frames, so that ffmpeg's start-up counts for little.
constexpr int kTapeFrames = 600;

const std::vector<std::uint8_t>& tape() {
    static const auto bytes = [] {
        std::ifstream in(std::string(KT_TESTDATA_DIR) + "/generated/ntsc_tape.dv",
                         std::ios::binary);
        const std::vector<std::uint8_t> once(std::istreambuf_iterator<char>(in), {});
        std::vector<std::uint8_t> all;
        const std::size_t frames = once.size() / kFrameBytes;
        for (int n = 0; frames > 0 && n < kTapeFrames; ++n) {
            const auto at = once.begin() + std::ptrdiff_t((std::size_t(n) % frames) * kFrameBytes);
            all.insert(all.end(), at, at + std::ptrdiff_t(kFrameBytes));
        }
        return all;
    }();
    return bytes;
}

/// Frames per second of the ffmpeg command on the tape, on one decoder thread (0 when ffmpeg
/// cannot be run).
double ffmpegFps() {
    static const double fps = [] {
        char path[] = "/tmp/kt-bench-dv-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return 0.0;
        const auto& bytes = tape();
        const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(fd);
        double result = 0.0;
        if (written) {
            std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-threads",
                                             "1",      "-f",       "dv", "-i",    path,
                                             "-f",     "null",     "-"};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const auto start = std::chrono::steady_clock::now();
            pid_t pid = 0;
            int status = 0;
            if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0 &&
                waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                result = kTapeFrames / took.count();
            }
        }
        unlink(path);
        return result;
    }();
    return fps;
}

void decode(benchmark::State& state, DvDecodeSize size) {
    const auto& bytes = tape();
    const std::size_t frames = bytes.size() / kFrameBytes;
    if (frames == 0) {
        state.SkipWithError("no test tape");
        return;
    }
    DvPictureDecoder decoder(1);  // one core
    const auto picture = DvPictureSize(size, false);
    const std::ptrdiff_t stride = ((picture.width * 3 + 3) / 4) * 4;
    std::vector<std::uint8_t> out(std::size_t(stride * picture.height));
    const RgbTarget target{out.data(), picture.width, picture.height, 24, stride, true};
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::span<const std::uint8_t> frame(bytes.data() + n * kFrameBytes, kFrameBytes);
        if (!decoder.Decode(frame, size, target)) {
            state.SkipWithError(decoder.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
        n = (n + 1) % frames;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double fps = double(state.iterations()) / took.count();
    state.counters["fps"] = fps;
    state.counters["x_realtime"] = fps / kRealTimeFps;
    if (const double peer = ffmpegFps(); peer > 0) state.counters["x_ffmpeg"] = fps / peer;
}

void ffmpegReference(benchmark::State& state) {
    for (auto _ : state) {
        const double fps = ffmpegFps();
        if (fps <= 0) {
            state.SkipWithError("ffmpeg could not be run");
            return;
        }
        state.SetIterationTime(kTapeFrames / fps);
        state.counters["fps"] = fps;
        state.counters["x_realtime"] = fps / kRealTimeFps;
    }
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("ffmpeg_f_dv_null", ffmpegReference)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const struct {
        const char* name;
        DvDecodeSize size;
    } sizes[] = {{"decode_full_720x480", DvDecodeSize::Full},
                 {"decode_half_360x240", DvDecodeSize::Half},
                 {"decode_quarter_180x120", DvDecodeSize::Quarter},
                 {"decode_dc_88x60", DvDecodeSize::Dc}};
    for (const auto& s : sizes)
        benchmark::RegisterBenchmark(s.name, decode, s.size)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
