// Frames lost by a real-time capture while the disk is busy with other writes: the engine
// records 20 s of DV (the ten-minute tape on the virtual deck, Type 2, on the real clock)
// while two threads each write a large file beside it (KT_BENCH_LOAD_MB each, 3072 by default,
// in 8 MiB writes through the page cache, as a copy does). Run twice under the same load: with
// the file writer writing on the streaming thread (no queue, as it did before it had one), and
// with its queue of kFileWriterQueueBytes. Reports the frames each capture wrote, the frames the
// deck counted as dropped, and the load's write rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ten_minute_tape.h"
#include "engine/streva.h"
#include "engine/streva_constants.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/deck/virtual_deck.h"
#include "platform/media/filters/file_writer.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace deck = kt::media::deck;

constexpr int kCaptureMs = 20000;
constexpr std::size_t kWriteBlock = std::size_t{8} << 20;

/// Two writers of `bytes` each into `dir`, from construction until done or destruction.
class DiskLoad {
public:
    DiskLoad(const bench::RunDir& dir, std::uint64_t bytes) : start_(Clock::now()) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this, bytes, path = dir.File("load" + std::to_string(i))] {
                std::vector<char> block(kWriteBlock, char(0x5A));
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                for (std::uint64_t done = 0; fd >= 0 && done < bytes && !stop_;
                     done += kWriteBlock) {
                    if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
                    written_ += kWriteBlock;
                }
                if (fd >= 0) ::close(fd);
                ::unlink(path.c_str());
            });
    }
    ~DiskLoad() { Stop(); }
    /// Megabytes a second written until now.
    double Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        const double s = std::chrono::duration<double>(Clock::now() - start_).count();
        return double(written_) / 1e6 / s;
    }

private:
    Clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> written_{0};
    std::vector<std::thread> threads_;
};

struct Capture {
    std::string error;
    LONG frames = 0;
    LONG dropped = 0;
    double loadMBs = 0;
};

LONG Option(IVideoCapture* cap, const char* action, LONG value = 0) {
    LONG ret = 0, answer = 0;
    cap->SetOptions(kt::com::BStr::FromAnsi(action).Get(), value, nullptr, &answer, nullptr, &ret);
    return answer;
}

Capture CaptureUnderLoad(const bench::RunDir& run, std::uint64_t loadBytes) {
    Capture out;
    deck::ResetVirtualDeck();  // the tape back at its start
    LONG dropped = 0;
    kt::window::MessageWindow drops([&](HWND, UINT message, WPARAM count, LPARAM) {
        if (message == WM_USER) dropped = std::max(dropped, LONG(count));
        return LRESULT(0);
    });
    ComPtr<IVideoCapture> cap;
    LONG ret = -1;
    if (FAILED(kt::com::CreateInstance(CLSID_VideoCapture, &cap)) ||
        FAILED(cap->initialize(&ret)) || ret != 0) {
        out.error = "the capture engine is not registered or finds no device";
        return out;
    }
    const std::string file = run.File("capture.avi");
    cap->put_OutputFilename(kt::com::BStr::FromAnsi(file).Get());
    cap->SetDvType(2, &ret);
    Option(cap.Get(), streva::kOptionSetDropframeNotifyHwnd, LONG(drops.hWnd()));
    cap->Stop(&ret);
    cap->DVCamMode(streva::ED_MODE_FREEZE, &ret);
    cap->SetVideoDecodeSize(streva::DVRESOLUTION_HALF, &ret);
    DiskLoad load(run, loadBytes);
    if (FAILED(cap->Record(&ret)) || ret != 0) {
        out.error = "the capture did not start";
        return out;
    }
    QEventLoop loop;
    QTimer::singleShot(kCaptureMs, &loop, &QEventLoop::quit);
    loop.exec();
    out.frames = Option(cap.Get(), streva::kOptionGetCapturedFrames);
    cap->Stop(&ret);
    out.loadMBs = load.Stop();
    out.dropped = dropped;
    std::filesystem::remove(file);
    return out;
}

void BM_CaptureUnderDiskLoad(benchmark::State& state) {
    setenv("KT_REGISTRY_DIR", KT_BUILD_REGISTRY, 0);
    std::string error;
    const std::string tapeFile = bench::TenMinuteAvi(&error);
    if (tapeFile.empty()) return state.SkipWithError(error.c_str());
    const char* mb = std::getenv("KT_BENCH_LOAD_MB");
    const std::uint64_t loadBytes = std::uint64_t(mb ? std::atoll(mb) : 3072) << 20;
    const bench::RunDir run("capture-load");
    deck::DeckSettings settings;
    settings.tape = tapeFile;
    settings.recordTape = run.File("record.dv");
    deck::OverrideDeckSettings(settings);
    CoInitialize(nullptr);
    for (auto _ : state) {
        for (const std::size_t queue : {std::size_t{0}, kt::media::kFileWriterQueueBytes}) {
            kt::media::SetFileWriterQueueBytes(queue);
            const Capture c = CaptureUnderLoad(run, loadBytes);
            if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
            const std::string name = queue ? "queued" : "unqueued";
            state.counters["frames_" + name] = c.frames;
            state.counters["dropped_" + name] = c.dropped;
            state.counters["load_MBps_" + name] = c.loadMBs;
        }
    }
    kt::media::SetFileWriterQueueBytes(kt::media::kFileWriterQueueBytes);
    state.counters["queue_MiB"] = double(kt::media::kFileWriterQueueBytes >> 20);
    deck::OverrideDeckSettings(std::nullopt);
}
BENCHMARK(BM_CaptureUnderDiskLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The real clock: the program's Qt driver, streaming on threads of its own.
    QCoreApplication app(argc, argv);
    kt::window::StartEventLoop(kt::window::Driver::Qt);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
