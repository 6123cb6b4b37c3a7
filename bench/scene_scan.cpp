/// Benchmark: the scene scanner on a ten-minute DV AVI on the real clock (its own thread, the
/// messages through the Qt event loop), in frames per second and against reading the whole file
/// once (as `cat file >/dev/null` does) in the same run; both from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <string>
#include <vector>

#include "bench/ten_minute_tape.h"
#include "components/scenescanner.h"
#include "platform/com/combase.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

/// Reads the whole file in 1 MiB pieces; the bytes read.
std::uint64_t ReadWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += std::uint64_t(n);
    ::close(fd);
    return total;
}

/// One scan as the scene search runs it, polling the position every 10 ms; the scenes found,
/// or -1 when the scan could not run.
int Scan(const std::string& path) {
    ComPtr<ISceneScanner> scanner;
    if (FAILED(kt::com::CreateInstance(CLSID_SceneScanner, &scanner))) return -1;
    int scenes = 0;
    QEventLoop loop;
    kt::window::RelayWindow gap([&](WPARAM, LPARAM) { ++scenes; }, 1026);
    kt::window::RelayWindow stop([&](WPARAM, LPARAM) { loop.quit(); }, 1025);
    LONG status = -1;
    scanner->OpenScanFile(kt::com::BStr::FromUtf8(path).Get(), &status);
    if (status) return -1;
    scanner->SetEndNotify(LONG(stop.hWnd()), 1025, &status);
    scanner->SetGapNotify(LONG(gap.hWnd()), 1026, 5, &status);
    scanner->StartScan(&status);
    const UINT_PTR timer = kt::window::SetCallbackTimer(0, 0, 10, [&](HWND, UINT, UINT_PTR, DWORD) {
        LONG position = 0, s = 0;
        scanner->GetScanPosition(&position, &s);
    });
    loop.exec();
    KillTimer(0, timer);
    scanner->StopScan(&status);
    return scenes;
}

void BM_SceneScan(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    int argc = 1;
    char name[] = "bench_scene_scan";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    if (!kt::window::StartEventLoop(kt::window::Driver::Qt))
        return state.SkipWithError("the Qt driver did not start");
    std::string error;
    const std::string video = bench::TenMinuteAvi(&error);
    if (video.empty()) return state.SkipWithError(error.c_str());
    ReadWhole(video);  // into the page cache

    double scan = 0, whole = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int scenes = Scan(video);
        const double took = Seconds(start);
        if (scenes != bench::kScenes)
            return state.SkipWithError(("found " + std::to_string(scenes) + " scenes").c_str());
        scan += took;
        const auto read = Clock::now();
        if (ReadWhole(video) == 0) return state.SkipWithError("cannot read the file");
        whole += Seconds(read);
        state.SetIterationTime(took);
    }
    const double runs = static_cast<double>(state.iterations());
    const double frames = double(bench::kScenes) * bench::kFramesPerScene;
    state.counters["frames_per_s"] = frames * runs / scan;
    state.counters["scan_ms"] = scan / runs * 1000;
    state.counters["read_whole_ms"] = whole / runs * 1000;
    // Target: above 1 (the scan is faster than reading the whole file).
    state.counters["x_faster_than_read"] = whole / scan;
}
BENCHMARK(BM_SceneScan)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
