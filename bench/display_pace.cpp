// The preview's display over a minute of tape: the program's preview widget, shown in a real X
// server (Xvfb, started here when there is no display), on the engine's preview graph at full
// decode size with the virtual deck playing on the real clock. Reports the pictures presented,
// shown and dropped for display, the share shown at full size (720 x 480), and the core count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/preview_widget.h"
#include "bench/bench_support.h"
#include "engine/streva.h"
#include "engine/streva_constants.h"
#include "formats/av/tape_builder.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/window/eventloop.h"

namespace {

constexpr int kTapeSeconds = 60;

void BM_PreviewDisplayOverAMinute(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    bench::RunDir run("display_pace");
    const std::string tape = run.File("tape.dv");
    formats::TapePlan plan;
    plan.shots = {{.frames = 30 * kTapeSeconds}};
    if (!formats::writeRawTape(plan, tape)) return state.SkipWithError("no tape");
    setenv("KT_VIRTUAL_DECK", "on", 1);
    setenv("KT_VIRTUAL_DECK_TYPE", "vcr", 1);
    setenv("KT_VIRTUAL_DECK_TAPE", tape.c_str(), 1);
    for (auto _ : state) {
        kt::app::PreviewWidget widget;
        widget.resize(720, 540);
        widget.show();
        ComPtr<IVideoCapture> cap;
        LONG ret = -1;
        if (FAILED(kt::com::CreateInstance(CLSID_VideoCapture, &cap)) ||
            FAILED(cap->initialize(&ret)) || ret != 0)
            return state.SkipWithError("the capture engine is not registered or finds no device");
        cap->SetVideoHwnd(LONG(widget.hWnd()), &ret);
        cap->SetVideoDecodeSize(streva::DVRESOLUTION_FULL, &ret);
        cap->DVCamMode(streva::ED_MODE_PLAY, &ret);
        LONG answer = 0;
        cap->SetOptions(kt::com::BStr::FromAnsi(streva::kOptionDvDecode).Get(),
                        streva::DVRESOLUTION_FULL, nullptr, &answer, nullptr, &ret);
        // Full-size pictures among those painted: sampled as the widget paints them.
        LONGLONG fullSize = 0, sampled = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] {
            const kt::window::Picture& p = widget.CurrentPicture();
            if (p.empty()) return;
            ++sampled;
            if (p.width == 720 && p.height == 480) ++fullSize;
        });
        sample.start(100);
        QEventLoop loop;
        QTimer::singleShot((kTapeSeconds + 2) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        cap->Stop(&ret);
        const auto stats = widget.Surface()->Statistics();
        state.counters["presented"] = double(stats.presented);
        state.counters["shown"] = double(stats.shown);
        state.counters["dropped_for_display"] = double(stats.dropped);
        state.counters["shown_share"] =
            stats.presented > 0 ? double(stats.shown) / double(stats.presented) : 0;
        state.counters["full_size_share"] = sampled > 0 ? double(fullSize) / double(sampled) : 0;
        state.counters["tape_frames"] = 30.0 * kTapeSeconds;
        state.counters["cores"] = double(std::thread::hardware_concurrency());
    }
}
BENCHMARK(BM_PreviewDisplayOverAMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // A real X server: this program again under xvfb-run when there is no display.
    if (!std::getenv("DISPLAY") && !std::getenv("KT_BENCH_IN_XVFB")) {
        setenv("KT_BENCH_IN_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        return 1;
    }
    QApplication app(argc, argv);
    if (!kt::window::StartEventLoop(kt::window::Driver::Qt)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
