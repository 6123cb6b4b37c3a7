// The preview holds each picture back by the sound output's latency, keeps only the newest
// when several fall due at once, and counts what it showed and dropped for display.
#include <gtest/gtest.h>

#include <chrono>

#include "app/capture/preview_widget.h"
#include "platform/media/renderers.h"
#include "tests/realtime/realtime_support.h"

namespace kt::app {
namespace {

using namespace std::chrono_literals;
using kt::realtime::WaitUntil;

/// A sound output that only lags.
class LaggingOutput final : public kt::media::AudioOutput {
public:
    explicit LaggingOutput(REFERENCE_TIME latency) : latency_(latency) {}
    bool Open(const kt::media::AudioFormat&) override { return true; }
    std::size_t Write(std::span<const BYTE> pcm) override { return pcm.size(); }
    REFERENCE_TIME Latency() const override { return latency_; }

private:
    REFERENCE_TIME latency_;
};

/// A 720 x 480 picture whose first pixel is `mark`.
struct TestFrame {
    std::vector<BYTE> pixels = std::vector<BYTE>(720 * 480 * 3);
    kt::window::VideoFrame Frame(BYTE mark) {
        pixels[0] = mark;
        kt::window::VideoFrame f;
        f.width = 720;
        f.height = 480;
        f.stride = 720 * 3;
        f.bottomUp = false;
        f.data = pixels.data();
        return f;
    }
};

class PreviewDelayTest : public ::testing::Test {
protected:
    void TearDown() override { kt::media::SetAudioOutput(nullptr); }
    PreviewWidget widget_;
    TestFrame frame_;
};

TEST_F(PreviewDelayTest, APictureWaitsForItsSound) {
    kt::media::SetAudioOutput(std::make_shared<LaggingOutput>(150 * 10'000));  // 150 ms
    const auto start = std::chrono::steady_clock::now();
    widget_.Surface()->Present(frame_.Frame(7));
    EXPECT_TRUE(widget_.CurrentPicture().empty()) << "not before its sound";
    EXPECT_EQ(widget_.Surface()->Delayed(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return !widget_.CurrentPicture().empty(); }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 149ms);
    EXPECT_EQ(widget_.CurrentPicture().pixels[0], 7);
    const auto stats = widget_.Surface()->Statistics();
    EXPECT_EQ(stats.presented, 1);
    EXPECT_EQ(stats.shown, 1);
    EXPECT_EQ(stats.dropped, 0);
}

TEST_F(PreviewDelayTest, AWindowThatFallsBehindShowsTheNewestAndCountsTheRest) {
    kt::media::SetAudioOutput(std::make_shared<LaggingOutput>(50 * 10'000));
    // Twelve pictures while the window thread is busy: the line keeps ten, and once they are
    // all due only the newest is painted.
    for (BYTE n = 1; n <= 12; ++n) widget_.Surface()->Present(frame_.Frame(n));
    EXPECT_EQ(widget_.Surface()->Delayed(), 10u);
    ASSERT_TRUE(WaitUntil([&] { return widget_.Surface()->Delayed() == 0; }, 10s));
    // Its one timer may have released them in more than one step: the last one shows.
    EXPECT_EQ(widget_.CurrentPicture().pixels[0], 12);
    const auto stats = widget_.Surface()->Statistics();
    EXPECT_EQ(stats.presented, 12);
    EXPECT_EQ(stats.shown + stats.dropped, 12);
    EXPECT_GE(stats.dropped, 2);
}

TEST_F(PreviewDelayTest, WithoutLatencyPicturesGoStraightToTheWidget) {
    widget_.Surface()->Present(frame_.Frame(3));
    EXPECT_EQ(widget_.Surface()->Delayed(), 0u);
    EXPECT_EQ(widget_.CurrentPicture().pixels[0], 3);
}

}  // namespace
}  // namespace kt::app
