// The preview's sound through a real sound server: the engine plays a tape of a known tone on
// the virtual deck, the program's sound output plays it, and the null sink's monitor, recorded
// with parec, holds the tone at the slider's level and at the tape's pitch. Run by
// sound_test.sh, which starts the server with a null sink; without one these tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/capture/main_form.h"
#include "app/capture/sound/audio_sink.h"
#include "engine/streva_constants.h"
#include "engine/tests/engine_testing.h"
#include "tests/realtime/realtime_support.h"

extern char** environ;

namespace streva::testing {
namespace {

using kt::realtime::WaitUntil;
using namespace std::chrono_literals;

constexpr int kRecordRate = 48000;  // what the monitor is recorded at, stereo 16-bit
constexpr double kToneRms = 8000 / std::sqrt(2.0);  // the tape builder's tone, amplitude 8000
constexpr double kToneHz = 440;                     // its left channel in the first shot

/// parec on the null sink's monitor, writing raw PCM to a file.
class Recorder {
public:
    explicit Recorder(std::string file) : file_(std::move(file)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::string rate = "--rate=" + std::to_string(kRecordRate);
        const char* argv[] = {"parec",      "-d",           "null.monitor", "--format=s16le",
                              rate.c_str(), "--channels=2", "--raw",        "--latency-msec=20",
                              nullptr};
        if (posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Recorder() { Stop(); }
    bool Started() const { return pid_ > 0; }
    std::uintmax_t Bytes() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        return ec ? 0 : size;
    }
    /// Ends the recording and returns its samples, interleaved left and right.
    std::vector<std::int16_t> Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

/// The left channel's level and pitch over a stretch of a recording.
struct Measure {
    double rms = 0;   // left channel
    double peak = 0;  // either channel
    double hz = 0;    // from the left channel's zero crossings (their median spacing, so that
                      // a dropout on a busy machine does not move it)
};
Measure MeasureLeft(const std::vector<std::int16_t>& stereo, std::size_t first, std::size_t count) {
    Measure m;
    double sum = 0;
    std::vector<std::size_t> crossings;
    for (std::size_t i = first; i < first + count; ++i) {
        const double left = stereo[2 * i];
        sum += left * left;
        m.peak = std::max({m.peak, std::abs(left), std::abs(double(stereo[2 * i + 1]))});
        if (i > first && (stereo[2 * i - 2] < 0) != (left < 0)) crossings.push_back(i);
    }
    m.rms = std::sqrt(sum / double(count));
    // Half periods in samples, averaged over a few at a time to undo the rounding to samples.
    constexpr std::size_t kSpan = 8;
    std::vector<double> spans;
    for (std::size_t k = kSpan; k < crossings.size(); ++k)
        spans.push_back(double(crossings[k] - crossings[k - kSpan]) / kSpan);
    if (!spans.empty()) {
        std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
        m.hz = kRecordRate / (2 * spans[spans.size() / 2]);
    }
    return m;
}

struct SoundCase {
    const char* name;
    int sampleRate;
    int sliderPosition;
    std::optional<double> expectedDb;  // relative to the tape's tone; none: silence
};

class SoundTest : public EngineTest, public ::testing::WithParamInterface<SoundCase> {
protected:
    void SetUp() override {
        if (!std::getenv("KT_SOUND_SERVER")) GTEST_SKIP() << "no sound server (run sound_test.sh)";
        ASSERT_TRUE(kt::window::StartEventLoop(kt::window::Driver::Qt));
        captureVcrEnabled = writeVcrEnabled = 1;
        paused = 0;
        formats::TapePlan plan;
        plan.sampleRate = GetParam().sampleRate;
        plan.shots = {{.frames = 30 * 6}};  // longer than a case plays
        InsertTape(plan);
        output_ = std::make_shared<kt::app::QtAudioOutput>();
        ASSERT_TRUE(output_->HasDevice());
        kt::media::SetAudioOutput(output_);
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
        kt::window::BindVideoSurface(window_.hWnd(), surface_);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::initialize), 0);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::SetVideoHwnd, LONG(window_.hWnd())), 0);
    }
    void TearDown() override {
        if (cap_) Ret(cap_.Get(), &IVideoCapture::Stop);
        kt::window::BindVideoSurface(window_.hWnd(), nullptr);
        cap_.Reset();
        kt::media::SetAudioOutput(nullptr);
        output_.reset();
        EngineTest::TearDown();
    }
    void SetVolume(LONG value) {
        kt::com::BStr action = kt::com::BStr::FromAnsi(kOptionSetVolume);
        LONG retValue = 0;
        EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::SetOptions, action.Get(), value, BSTR(nullptr),
                      &retValue, static_cast<BSTR*>(nullptr)),
                  0);
    }

    std::shared_ptr<kt::app::QtAudioOutput> output_;
    ComPtr<IVideoCapture> cap_;
    MessageLog window_;
    std::shared_ptr<kt::window::TestSurface> surface_ = std::make_shared<kt::window::TestSurface>();
};

TEST_P(SoundTest, ThePreviewPlaysTheToneAtTheSlidersLevel) {
    const SoundCase& c = GetParam();
    Recorder recorder(File("monitor.raw"));
    ASSERT_TRUE(recorder.Started());
    // The recording runs before anything plays.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Bytes() > 0; }, 20s));

    // The play command, then the slider's volume (the preview graph has just been rebuilt).
    ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::DVCamMode, ED_MODE_PLAY), S_OK);
    SetVolume(kt::app::VolumeForPosition(c.sliderPosition));
    // Two seconds of the tape's sound handed to the sound server.
    const LONGLONG twoSeconds = 2LL * c.sampleRate * 4;
    ASSERT_TRUE(WaitUntil([&] { return output_->BytesPlayed() >= twoSeconds; }, 30s))
        << "played " << output_->BytesPlayed() << " bytes";
    // And heard: the monitor has recorded past it.
    const std::uintmax_t wanted = recorder.Bytes() + kRecordRate * 4 / 5;
    ASSERT_TRUE(WaitUntil([&] { return recorder.Bytes() >= wanted; }, 20s));
    const std::vector<std::int16_t> recorded = recorder.Stop();
    EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::DVCamMode, ED_MODE_STOP), S_OK);

    // The last second but the newest fifth of a second: well after the start and the volume.
    const std::size_t frames = recorded.size() / 2;
    ASSERT_GE(frames, std::size_t(kRecordRate * 2));
    const Measure m = MeasureLeft(recorded, frames - kRecordRate * 6 / 5, kRecordRate);
    if (!c.expectedDb) {
        EXPECT_LE(m.peak, 1) << "silence";
        return;
    }
    const double db = 20 * std::log10(m.rms / kToneRms);
    EXPECT_NEAR(db, *c.expectedDb, 1.0) << "rms " << m.rms;
    EXPECT_NEAR(m.hz, kToneHz, kToneHz * 0.02) << "played at the tape's own rate";
}

// Positions 99 and 100 give 0 dB; 60 gives -2000 (-20 dB); 0 silence.
const SoundCase kSoundCases[] = {
    {"At48kFullLevel", 48000, 100, 0.0},     {"At48kMinus20dB", 48000, 60, -20.0},
    {"At48kSilent", 48000, 0, std::nullopt}, {"At44kFullLevel", 44100, 99, 0.0},
    {"At32kMinus20dB", 32000, 60, -20.0},
};
INSTANTIATE_TEST_SUITE_P(Levels, SoundTest, ::testing::ValuesIn(kSoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streva::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
