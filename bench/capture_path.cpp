// A ten-minute capture on the simulated clock through the engine, as the program records: the
// engine (VideoCapture, created by class id) builds its own graph (the virtual deck, Smart Tee,
// DV Splitter, the tap, AVI Mux and file writer, and the preview branch: DV Video Decoder and
// renderer at half size), plays the tape and records a DV AVI Type 2 file, as fast as the work
// allows.
//
// Each round, paired in the same run: the capture without a preview surface, `cp` of the tape
// file, the capture with a surface that shows the preview at half size, and decoding the same
// frames at half size alone (the preview's decoder, as many threads). Reports the medians over
// the rounds of
//   - no_preview_over_cp: the capture without a surface against cp (target: 1.5 or less);
//   - preview_over_parts: the capture with the surface against the capture without it plus
//     the decode alone (target: 1.2 or less: the preview adds its decode and nothing else).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ten_minute_tape.h"
#include "engine/streva.h"
#include "formats/av/dv_picture.h"
#include "formats/dv_file.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/window/eventloop.h"
#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using kt::window::SimulatedClock;
namespace deck = kt::media::deck;

constexpr int kRounds = 3;
constexpr LONG kDecodeHalf = 1001;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Capture {
    std::string error;
    double seconds = 0;  ///< Record to the end of Stop
    LONGLONG shown = 0;  ///< pictures the surface got
};

/// One capture of the whole tape into file, as the program's Record and Stop make it; with a
/// surface bound to the preview window when `surface` is given.
Capture CaptureTape(const std::string& file,
                    const std::shared_ptr<kt::window::TestSurface>& surface, int tapeFrames) {
    Capture out;
    SimulatedClock::Reset();  // a fresh session: the tape back at its start
    deck::ResetVirtualDeck();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    kt::window::MessageWindow window([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    if (surface) kt::window::BindVideoSurface(window.hWnd(), surface);
    {
        ComPtr<IVideoCapture> cap;
        LONG ret = -1;
        if (FAILED(kt::com::CreateInstance(CLSID_VideoCapture, &cap)) ||
            FAILED(cap->initialize(&ret)) || ret != 0) {
            out.error = "the capture engine is not registered or finds no device";
            return out;
        }
        if (surface) cap->SetVideoHwnd(LONG(window.hWnd()), &ret);
        cap->put_OutputFilename(kt::com::BStr::FromAnsi(file).Get());
        cap->SetDvType(2, &ret);
        cap->Stop(&ret);
        cap->DVCamMode(ED_MODE_FREEZE, &ret);
        cap->SetVideoDecodeSize(kDecodeHalf, &ret);
        const Clock::time_point start = Clock::now();
        if (FAILED(cap->Record(&ret)) || ret != 0) {
            out.error = "the capture did not start";
            return out;
        }
        // The tape plays to its end (less the frames that pass while the graph starts), where
        // the deck stops; then the engine's Stop finishes the file.
        SimulatedClock::Advance(DWORD(tapeFrames * 1001LL / 30) + 2000);
        cap->Stop(&ret);
        out.seconds = Seconds(start);
    }
    if (surface) {
        out.shown = surface->FrameCount();
        kt::window::BindVideoSurface(window.hWnd(), nullptr);
    }
    auto written = formats::DvFile::open(file);
    if (!written || (*written)->frameCount() < tapeFrames - 30)
        out.error = "the capture does not hold the tape: " +
                    (written ? std::to_string((*written)->frameCount()) + " frames of " +
                                   std::to_string(tapeFrames)
                             : written.status().message());
    return out;
}

/// Decodes every frame of the tape at half size as the preview's decoder does; seconds, or a
/// negative number when a frame does not decode.
double DecodeHalf(const formats::DvFile& tape) {
    formats::DvPictureDecoder decoder(0);  // as many threads as the preview's
    const auto size = formats::DvPictureSize(formats::DvDecodeSize::Half, false);
    const std::ptrdiff_t stride = size.width * 3;
    std::vector<std::uint8_t> picture(std::size_t(stride * size.height) +
                                      formats::kDvConversionSlack);
    const formats::RgbTarget target{
        picture.data(), size.width, size.height, 24, stride, true, formats::kDvConversionSlack};
    std::vector<std::uint8_t> frame(tape.frameBytes());
    const Clock::time_point start = Clock::now();
    for (std::int64_t n = 0; n < tape.frameCount(); ++n)
        if (!tape.readFrame(n, frame) ||
            !decoder.Decode(frame, formats::DvDecodeSize::Half, target))
            return -1;
    return Seconds(start);
}

void BM_TenMinuteCapture(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    std::string error;
    const std::string tapeFile = bench::TenMinuteAvi(&error);
    if (tapeFile.empty()) return state.SkipWithError(error.c_str());
    auto tape = formats::DvFile::open(tapeFile);
    if (!tape) return state.SkipWithError(tape.status().message().c_str());
    const int tapeFrames = int((*tape)->frameCount());
    const bench::RunDir run("capture");
    deck::DeckSettings settings;
    settings.tape = tapeFile;
    settings.recordTape = run.File("record.dv");
    deck::OverrideDeckSettings(settings);
    CoInitialize(nullptr);
    const std::string file = run.File("capture.avi"), copy = run.File("copy.avi");
    bench::RunProcess({"cat", tapeFile});  // into the page cache

    std::vector<double> overCp, overParts, bare, copied, previewed, decoded;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Capture without = CaptureTape(file, nullptr, tapeFrames);
            if (!without.error.empty()) return state.SkipWithError(without.error.c_str());
            std::filesystem::remove(file);
            const bench::ProcessRun cp = bench::RunProcess({"cp", tapeFile, copy});
            if (!cp.ok) return state.SkipWithError(cp.error.c_str());
            std::filesystem::remove(copy);
            auto surface = std::make_shared<kt::window::TestSurface>();
            surface->SetDemand({true, 360, 240});
            const Capture with = CaptureTape(file, surface, tapeFrames);
            if (!with.error.empty()) return state.SkipWithError(with.error.c_str());
            if (with.shown < tapeFrames / 2)
                return state.SkipWithError("the preview showed too few pictures");
            std::filesystem::remove(file);
            const double decode = DecodeHalf(**tape);
            if (decode < 0) return state.SkipWithError("a frame does not decode");
            bare.push_back(without.seconds);
            copied.push_back(cp.seconds);
            previewed.push_back(with.seconds);
            decoded.push_back(decode);
            overCp.push_back(without.seconds / cp.seconds);
            overParts.push_back(with.seconds / (without.seconds + decode));
        }
    }
    deck::OverrideDeckSettings(std::nullopt);
    state.counters["capture_s"] = bench::Median(bare);
    state.counters["cp_s"] = bench::Median(copied);
    state.counters["preview_capture_s"] = bench::Median(previewed);
    state.counters["decode_half_s"] = bench::Median(decoded);
    state.counters["no_preview_over_cp"] = bench::Median(overCp);
    state.counters["preview_over_parts"] = bench::Median(overParts);
}
BENCHMARK(BM_TenMinuteCapture)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
