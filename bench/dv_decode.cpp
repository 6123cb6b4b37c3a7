// Decoding NTSC DV for the preview on one core, against ffmpeg decoding the same tape on one
// thread, in paired rounds of the same run.
//
// Each round times our decode of the tape (with the colour conversion into a preview buffer,
// by the thread's CPU time) and ffmpeg's (`ffmpeg -threads 1 -f dv -i tape.dv -an -f null -` at
// the same lowres level, by its CPU time less that of a one-frame run, so that its start-up
// counts for nothing). Reports frames per second at full, half, quarter and DC size, as a
// multiple of real time, and the median over the rounds of ours as a multiple of ffmpeg's
// (x_ffmpeg; target at full size: 0.95 or more).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/av/dv_picture.h"

namespace {

using formats::DvDecodeSize;
using formats::DvPictureDecoder;
using formats::DvPictureSize;
using formats::RgbTarget;

constexpr std::size_t kFrameBytes = 120000;
constexpr double kRealTimeFps = 30000.0 / 1001.0;
/// The test tape is repeated to this many frames.
constexpr int kTapeFrames = 600;
constexpr int kRounds = 5;

struct Tape {
    std::vector<std::uint8_t> bytes;
    std::string file;  ///< the tape on disk, for ffmpeg
    std::string error;
};

const Tape& tape() {
    static bench::RunDir dir("dv-decode");
    static const Tape t = [] {
        Tape out;
        const std::vector<std::uint8_t> once =
            bench::ReadTestTape("generated/ntsc_tape.dv", &out.error);
        const std::size_t frames = once.size() / kFrameBytes;
        if (frames == 0) {
            if (out.error.empty()) out.error = "the test tape holds no whole frame";
            return out;
        }
        for (int n = 0; n < kTapeFrames; ++n) {
            const auto at = once.begin() + std::ptrdiff_t((std::size_t(n) % frames) * kFrameBytes);
            out.bytes.insert(out.bytes.end(), at, at + std::ptrdiff_t(kFrameBytes));
        }
        out.file = dir.File("tape.dv");
        std::ofstream file(out.file, std::ios::binary);
        file.write(reinterpret_cast<const char*>(out.bytes.data()),
                   std::streamsize(out.bytes.size()));
        if (!file.flush()) out.error = "cannot write " + out.file;
        return out;
    }();
    return t;
}

/// ffmpeg's CPU seconds for decoding `frames` frames of the tape at lowres level, or the error.
bench::ProcessRun Ffmpeg(int lowres, int frames) {
    return bench::RunProcess({KT_FFMPEG, "-nostdin", "-v", "error", "-threads", "1", "-lowres",
                              std::to_string(lowres), "-f", "dv", "-i", tape().file, "-an",
                              "-frames:v", std::to_string(frames), "-f", "null", "-"});
}

void Decode(benchmark::State& state, DvDecodeSize size) {
    const Tape& t = tape();
    if (!t.error.empty()) return state.SkipWithError(t.error.c_str());
    if (std::string(KT_FFMPEG).empty()) return state.SkipWithError("ffmpeg is not installed");
    DvPictureDecoder decoder(1);  // one core
    // A preview buffer: bottom-up rows padded to 4 bytes, with the decoder's slack after them.
    const auto picture = DvPictureSize(size, false);
    const std::ptrdiff_t stride = ((picture.width * 3 + 3) / 4) * 4;
    std::vector<std::uint8_t> out(std::size_t(stride * picture.height) +
                                  formats::kDvConversionSlack);
    const RgbTarget target{
        out.data(), picture.width, picture.height, 24, stride, true, formats::kDvConversionSlack};
    const int lowres = static_cast<int>(size);

    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double start = bench::ThreadCpuSeconds();
            for (int n = 0; n < kTapeFrames; ++n) {
                const std::span<const std::uint8_t> frame(t.bytes.data() + n * kFrameBytes,
                                                          kFrameBytes);
                if (!decoder.Decode(frame, size, target))
                    return state.SkipWithError(decoder.error().c_str());
                benchmark::DoNotOptimize(out.data());
            }
            const double ourFps = kTapeFrames / (bench::ThreadCpuSeconds() - start);
            const bench::ProcessRun whole = Ffmpeg(lowres, kTapeFrames);
            const bench::ProcessRun one = Ffmpeg(lowres, 1);
            if (!whole.ok || !one.ok)
                return state.SkipWithError((whole.ok ? one : whole).error.c_str());
            const double peerFps = (kTapeFrames - 1) / (whole.cpuSeconds - one.cpuSeconds);
            ours.push_back(ourFps);
            theirs.push_back(peerFps);
            ratios.push_back(ourFps / peerFps);
        }
    }
    const double fps = bench::Median(ours);
    state.counters["fps"] = fps;
    state.counters["x_realtime"] = fps / kRealTimeFps;
    state.counters["ffmpeg_fps"] = bench::Median(theirs);
    state.counters["x_ffmpeg"] = bench::Median(ratios);
}

const int kRegistered = [] {
    const struct {
        const char* name;
        DvDecodeSize size;
    } sizes[] = {{"decode_full_720x480", DvDecodeSize::Full},
                 {"decode_half_360x240", DvDecodeSize::Half},
                 {"decode_quarter_180x120", DvDecodeSize::Quarter},
                 {"decode_dc_88x60", DvDecodeSize::Dc}};
    for (const auto& s : sizes)
        benchmark::RegisterBenchmark(s.name, Decode, s.size)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
