// The capture path on the simulated clock: the virtual deck plays 60 s of NTSC tape into a DV
// AVI file (under $TMPDIR, else the build folder), as a Type 1 and as a Type 2 capture, through the
// graph the engine builds (device, Smart Tee, [DV Splitter,] AVI Mux, file writer), with no preview
// and so no decoding.
//
// Reports frames of tape captured per second of real time and the multiple of real time, for the
// whole capture (Run to the end of Stop, which finishes the file and makes it durable) and for
// the streaming alone (Run to the end of the tape).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "formats/av/tape_builder.h"
#include "formats/avi_reader.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/media/media.h"
#include "platform/window/eventloop.h"

namespace {

using formats::AviType;
using kt::window::SimulatedClock;
namespace deck = kt::media::deck;

constexpr double kRealTimeFps = 30000.0 / 1001.0;
/// One minute of 525/60 tape, in three shots.
constexpr int kShotFrames = 600;

/// Files of this run, removed at exit.
struct Scratch {
    bench::RunDir run{"capture"};
    std::filesystem::path dir = run.path();
    Scratch() {
        std::filesystem::create_directories(dir / "registry");
        // The class lookups read the registry store: a private, empty one.
        ::setenv("KT_REGISTRY_DIR", (dir / "registry").c_str(), 0);
    }
    std::string File(const char* name) const { return (dir / name).string(); }
};

const Scratch& scratch() {
    static const Scratch s;
    return s;
}

/// The tape, written once: empty when the tape builder failed.
const std::string& tapePath() {
    static const std::string path = [] {
        formats::TapePlan plan;
        plan.dropFrame = true;
        for (int shot = 0; shot < 3; ++shot)
            plan.shots.push_back({.frames = kShotFrames,
                                  .recorded = formats::RecordingDateTime{4, 5, 6, 10, shot, 0}});
        const std::string file = scratch().File("tape.dv");
        return formats::writeRawTape(plan, file) ? file : std::string();
    }();
    return path;
}

/// One capture of the whole tape: the frames the device delivered and dropped.
struct Captured {
    HRESULT hr = E_FAIL;
    LONG delivered = 0;
    LONG dropped = 0;
    double streamSeconds = 0;  ///< real time from Run to the end of the tape
    double stopSeconds = 0;    ///< real time of the Stop that finishes the file
};

Captured captureTape(AviType type, const std::string& file) {
    using namespace kt::media;
    Captured out;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> device, splitter, mux;
    ComPtr<IFileSinkFilter> sink;
    const std::u16string name = kt::com::Utf8ToUtf16(file);
    HRESULT& hr = out.hr;
    if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGraphBuilder, graph.PutVoid())) ||
        FAILED(hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, builder.PutVoid())) ||
        FAILED(hr = builder->SetFiltergraph(graph.Get())) ||
        FAILED(hr = CreateFilter(deck::CLSID_KtVirtualDeck, device.Put())) ||
        FAILED(hr = graph->AddFilter(device.Get(), u"Filter")))
        return out;
    if (type == AviType::Type2 && (FAILED(hr = CreateFilter(CLSID_DVSplitter, splitter.Put())) ||
                                   FAILED(hr = graph->AddFilter(splitter.Get(), u"DV Splitter"))))
        return out;
    if (FAILED(hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, name.c_str(), mux.Put(),
                                               sink.Put())) ||
        FAILED(hr = mux.As<IConfigAviMux>()->SetOutputCompatibilityIndex(TRUE)) ||
        FAILED(hr = mux.As<IConfigInterleaving>()->put_Mode(INTERLEAVE_NONE)) ||
        FAILED(hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                          device.Get(), splitter.Get(), mux.Get())) ||
        (splitter &&
         FAILED(hr = builder->RenderStream(nullptr, nullptr, splitter.Get(), nullptr, mux.Get()))))
        return out;

    ComPtr<IAMExtTransport> transport = device.As<IAMExtTransport>();
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ComPtr<IAMDroppedFrames> counts;
    if (FAILED(hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                           device.Get(), IID_IAMDroppedFrames, counts.PutVoid())) ||
        FAILED(hr = transport->put_Mode(ED_MODE_PLAY)) || FAILED(hr = control->Run()))
        return out;
    // The tape plays to its end, where the deck stops.
    const int tapeFrames = 3 * kShotFrames;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    SimulatedClock::Advance(DWORD(tapeFrames / kRealTimeFps * 1000) + 200);
    counts->GetNumNotDropped(&out.delivered);
    counts->GetNumDropped(&out.dropped);
    const Clock::time_point streamed = Clock::now();
    hr = control->Stop();  // the file's indexes and headers, and the flush to the disk
    out.streamSeconds = std::chrono::duration<double>(streamed - start).count();
    out.stopSeconds = std::chrono::duration<double>(Clock::now() - streamed).count();
    return out;
}

void CapturePath(benchmark::State& state, AviType type) {
    if (tapePath().empty()) {
        state.SkipWithError("the tape builder failed");
        return;
    }
    CoInitialize(nullptr);
    deck::DeckSettings settings;
    settings.tape = tapePath();
    settings.recordTape = scratch().File("record.dv");
    deck::OverrideDeckSettings(settings);
    const std::string file = scratch().File("capture.avi");

    std::int64_t frames = 0, dropped = 0;
    double streamSeconds = 0, stopSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SimulatedClock::Reset();  // a fresh session: the tape back at its start
        deck::ResetVirtualDeck();
        state.ResumeTiming();
        const Captured c = captureTape(type, file);
        if (FAILED(c.hr)) {
            state.SkipWithError("the capture graph failed");
            break;
        }
        frames += c.delivered;
        dropped += c.dropped;
        streamSeconds += c.streamSeconds;
        stopSeconds += c.stopSeconds;
    }
    deck::ResetVirtualDeck();
    deck::OverrideDeckSettings(std::nullopt);
    if (frames == 0) return;

    // The last file holds every frame the deck delivered.
    auto reader = formats::DvAviReader::open(file);
    if (!reader || (*reader)->frameCount() < 3 * kShotFrames - 2) {
        state.SkipWithError("the file does not hold the tape");
        return;
    }
    const double tapeSeconds = double(frames) / kRealTimeFps;
    const double captureSeconds = streamSeconds + stopSeconds;
    // From Run to the end of Stop: every frame into the file, then the file finished and
    // flushed to the disk (which the disk's write speed dominates).
    state.counters["tape_fps"] = double(frames) / captureSeconds;
    state.counters["x_realtime"] = tapeSeconds / captureSeconds;
    // From Run to the end of the tape: the per-frame path alone.
    state.counters["x_realtime_streaming"] = tapeSeconds / streamSeconds;
    state.counters["stop_ms"] = 1000 * stopSeconds / double(state.iterations());
    state.counters["dropped"] = double(dropped);
    state.SetBytesProcessed(frames * std::int64_t(formats::kDv525.frameBytes));
}

BENCHMARK_CAPTURE(CapturePath, Type1, AviType::Type1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CapturePath, Type2, AviType::Type2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
