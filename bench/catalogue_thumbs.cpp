/// Benchmark: the thumbnails of a catalogue of a ten-minute DV AVI (ten scenes, ten thumbnails
/// each, 90 x 60) made by the frame grabber as the catalogue makes them, against ffmpeg making
/// the same thumbnails (same times, same size) one run per thumbnail, in the same process run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ten_minute_tape.h"
#include "components/framegrabber.h"
#include "platform/com/combase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kThumbsPerScene = 10;
constexpr LONG kWidth = 90, kHeight = 60;

/// The catalogue's plan: scene i starts at frame 1800 i (its first whole millisecond), and its
/// thumbnails follow at a tenth of its length, rounded half to even.
std::vector<LONG> ThumbnailTimes() {
    std::vector<LONG> times;
    const auto start = [](int scene) {
        return static_cast<LONG>((std::int64_t{scene} * bench::kFramesPerScene * 1001 + 29) / 30);
    };
    for (int i = 0; i < bench::kScenes; ++i) {
        const LONG begin = start(i), end = start(i + 1);
        const auto interval =
            static_cast<LONG>(std::nearbyint(double(end - begin) / kThumbsPerScene));
        for (int j = 0; j < kThumbsPerScene; ++j) times.push_back(begin + j * interval);
    }
    return times;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// The frame grabber's run: OpenMedia, then a GrabToFile and SeekMedia pair per thumbnail.
bool GrabOurs(IFrameGrabber& grabber, const std::string& video, const std::vector<LONG>& times,
              const fs::path& folder) {
    LONG status = -1;
    if (FAILED(grabber.OpenMedia(1, kt::com::BStr::FromUtf8(video).Get(), &status)) || status)
        return false;
    const kt::com::BStr empty(u"");
    for (LONG j : times) {
        const auto path = kt::com::BStr::FromUtf8((folder / (std::to_string(j) + ".jpg")).string());
        if (FAILED(grabber.GrabToFile(path.Get(), empty.Get(), empty.Get(), kWidth, kHeight, 30, 0,
                                      60, &status)) ||
            FAILED(grabber.SeekMedia(j + 33, -1, -1, 0, &status)) || status)
            return false;
    }
    return true;
}

/// ffmpeg's run: one process per thumbnail, seeking by the index before it opens the input.
bool GrabFfmpeg(const std::string& video, const std::vector<LONG>& times, const fs::path& folder) {
    for (LONG j : times) {
        char at[32];
        std::snprintf(at, sizeof at, "%d.%03d", j / 1000, j % 1000);
        const std::string out = (folder / (std::to_string(j) + ".jpg")).string();
        const char* argv[] = {KT_FFMPEG, "-nostdin",    "-v",        "error",     "-ss",  at,
                              "-i",      video.c_str(), "-frames:v", "1",         "-s",   "90x60",
                              "-q:v",    "5",           "-y",        out.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return false;
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
            return false;
    }
    return true;
}

void BM_CatalogueThumbnails(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    std::string error;
    const std::string video = bench::TenMinuteAvi(&error);
    if (video.empty()) return state.SkipWithError(error.c_str());
    if (std::string(KT_FFMPEG).empty()) return state.SkipWithError("ffmpeg is not installed");
    ComPtr<IFrameGrabber> grabber;
    if (FAILED(kt::com::CreateInstance(CLSID_FrameGrabber, &grabber)))
        return state.SkipWithError("the frame grabber is not registered");
    const std::vector<LONG> times = ThumbnailTimes();
    const bench::RunDir run("thumbs");
    const fs::path& root = run.path();
    fs::create_directories(root / "ours");
    fs::create_directories(root / "ffmpeg");

    double ours = 0, ffmpeg = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!GrabOurs(*grabber, video, times, root / "ours"))
            return state.SkipWithError("the frame grabber failed");
        ours += Seconds(start);
        const auto peer = Clock::now();
        if (!GrabFfmpeg(video, times, root / "ffmpeg")) return state.SkipWithError("ffmpeg failed");
        ffmpeg += Seconds(peer);
        state.SetIterationTime(Seconds(start));
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["thumbnails"] = static_cast<double>(times.size());
    state.counters["ours_ms"] = ours / runs * 1000;
    state.counters["ffmpeg_ms"] = ffmpeg / runs * 1000;
    // Target: at most 0.25 (a quarter of ffmpeg's time).
    state.counters["ours_per_ffmpeg"] = ours / ffmpeg;
}
BENCHMARK(BM_CatalogueThumbnails)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
