/// Tests of video surfaces: the newest-picture mailbox (rows normalised top-down, pictures
/// replaced before they were taken counted as dropped) and the binding of surfaces to windows.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/surface.h"
#include "platform/window/tests/simulated_loop.h"
#include "platform/window/window.h"

namespace kt::window {
namespace {

using Surfaces = testing::SimulatedLoop;

/// A 3 x 2 picture whose pixel (x, y from the top) has blue x, green y and red `seed`, stored
/// bottom-up or top-down with `padding` bytes after each row.
struct Source {
    Source(int bits, bool bottomUp, int padding, BYTE seed) {
        const int bytes = bits / 8;
        stride = 3 * bytes + padding;
        data.assign(std::size_t(stride) * 2, 0xEE);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                BYTE* p = &data[std::size_t(bottomUp ? 1 - y : y) * stride + x * bytes];
                p[0] = BYTE(x);
                p[1] = BYTE(y);
                p[2] = seed;
            }
        frame = {3, 2, bits, LONG(stride), bottomUp, data.data(), 100 * seed};
    }
    int stride;
    std::vector<BYTE> data;
    VideoFrame frame;
};

TEST_F(Surfaces, MailboxKeepsTheNewestPictureTopDownAndCountsWhatWasNeverShown) {
    const struct {
        int bits;
        bool bottomUp;
        int padding;
    } cases[] = {{24, true, 3}, {24, false, 0}, {32, true, 0}, {32, false, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.bits << (c.bottomUp ? " bottom-up " : " top-down ") << c.padding);
        FrameMailbox box;
        Picture shown;
        EXPECT_FALSE(box.Take(&shown));
        Source first(c.bits, c.bottomUp, c.padding, 1), second(c.bits, c.bottomUp, c.padding, 2);
        second.frame.aspect = PictureAspect::Wide;
        EXPECT_TRUE(box.Put(first.frame));    // empty: the caller asks for a repaint
        EXPECT_FALSE(box.Put(second.frame));  // one is already waiting: no second request
        ASSERT_TRUE(box.Take(&shown));
        EXPECT_FALSE(box.Take(&shown));  // nothing new since
        EXPECT_EQ(shown.width, 3);
        EXPECT_EQ(shown.height, 2);
        EXPECT_EQ(shown.bitsPerPixel, c.bits);
        EXPECT_EQ(shown.stride, DibStride(3, c.bits));
        EXPECT_EQ(shown.time, 200);
        EXPECT_EQ(shown.aspect, PictureAspect::Wide);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const BYTE* p = shown.Line(y) + x * (c.bits / 8);
                EXPECT_EQ(p[0], x);
                EXPECT_EQ(p[1], y);
                EXPECT_EQ(p[2], 2);
            }
        EXPECT_TRUE(box.Put(first.frame));  // taken: the next one asks again
        const FrameMailbox::Stats stats = box.Statistics();
        EXPECT_EQ(stats.presented, 3);
        EXPECT_EQ(stats.shown, 1);
        EXPECT_EQ(stats.dropped, 1);
    }

    // Pictures the mailbox cannot keep are ignored, not counted.
    FrameMailbox box;
    Source picture(24, true, 0, 1);
    for (VideoFrame bad : {VideoFrame{}, VideoFrame{3, 2, 16, 6, true, picture.data.data()},
                           VideoFrame{0, 2, 24, 9, true, picture.data.data()}})
        EXPECT_FALSE(box.Put(bad));
    EXPECT_EQ(box.Statistics().presented, 0);
}

TEST_F(Surfaces, AWindowShowsItsBoundSurfaceElseTheProvidersUntilItIsDestroyed) {
    auto bound = std::make_shared<TestSurface>();
    auto provided = std::make_shared<TestSurface>();
    const HWND window = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT(0); });
    EXPECT_EQ(VideoSurfaceFor(window), nullptr);
    SetVideoSurfaceProvider([&](HWND) { return provided; });
    EXPECT_EQ(VideoSurfaceFor(window), provided);
    EXPECT_EQ(VideoSurfaceFor(0), nullptr);
    BindVideoSurface(window, bound);
    EXPECT_EQ(VideoSurfaceFor(window), bound);
    SetVideoSurfaceProvider(nullptr);
    EXPECT_EQ(bound.use_count(), 2);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(VideoSurfaceFor(window), nullptr);
    EXPECT_EQ(bound.use_count(), 1);  // the binding let go of it

    EXPECT_EQ(bound->Demand(), SurfaceDemand{});  // shown, any size, until told otherwise
    bound->SetDemand({.shown = false});
    EXPECT_FALSE(bound->Demand().shown);
}

}  // namespace
}  // namespace kt::window
