/// Benchmark: the ten-minute DV AVI scanned and catalogued from the scene search window, as a
/// user starts it there (ten scenes, ten thumbnails each), on the simulated clock: the time the
/// whole run takes against the ten minutes the file plays. Target: under a tenth (60 s).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/capture/main_form.h"
#include "app/scenesearch/gap_search_form.h"
#include "app/services/scripted_dialogs.h"
#include "bench/ten_minute_tape.h"
#include "platform/window/eventloop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kt::window::SimulatedClock;

constexpr double kFileSeconds = bench::kScenes * bench::kFramesPerScene * 1001.0 / 30000.0;

void BM_SceneSearchWindow(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string error;
    const std::string video = bench::TenMinuteAvi(&error);
    if (video.empty()) return state.SkipWithError(error.c_str());
    int argc = 1;
    char name[] = "bench_scene_search_window";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The dialogs answer themselves; the browser is only noted.
    auto dialogs = std::make_shared<kt::services::ScriptedDialogs>();
    kt::services::SetDialogService(dialogs);

    double wall = 0, simulated = 0;
    for (auto _ : state) {
        // The catalogue goes beside the file: a link to it in a folder of this run.
        const bench::RunDir run("scene-search");
        const std::string listed = run.File("ten_minutes.avi");
        fs::create_symlink(video, listed);
        SimulatedClock::Reset();
        auto main = std::make_unique<kt::app::MainForm>();
        kt::app::GapSearchForm::Attach(*main);
        if (!main->Form_Load()) return state.SkipWithError("the capture window did not load");
        kt::app::GapSearchForm& form = kt::app::GapSearchForm::Of(*main);
        form.txtSource->setPlainText(QString::fromStdString(listed + "\n"));
        const auto ended = [&] {
            return main->LogText->toPlainText().contains(QString::fromUtf8("---処理終了---"));
        };
        const auto start = Clock::now();
        const ULONGLONG simulatedStart = SimulatedClock::Now();
        form.cmdConvert->click();
        if (!SimulatedClock::RunUntil(ended, 3'600'000))
            return state.SkipWithError("the run did not end");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        wall += seconds;
        simulated += static_cast<double>(SimulatedClock::Now() - simulatedStart) / 1000.0;
        state.SetIterationTime(seconds);
        if (!fs::exists(run.File("ten_minutes.htm")))
            return state.SkipWithError("no catalogue page was made");
        std::ptrdiff_t thumbnails = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::directory_iterator(run.File("ten_minutes/_images")))
            ++thumbnails;
        if (thumbnails != bench::kScenes * 10)
            return state.SkipWithError("the catalogue lacks thumbnails");
        main.reset();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["file_s"] = kFileSeconds;
    state.counters["run_s"] = wall / runs;
    state.counters["simulated_s"] = simulated / runs;
    // Target: below 0.1 (the run takes less than a tenth of the file's playing time).
    state.counters["run_per_file"] = wall / runs / kFileSeconds;
    kt::services::SetDialogService(nullptr);
}
BENCHMARK(BM_SceneSearchWindow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
