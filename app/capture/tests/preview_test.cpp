/// The preview: the volume formula, the keys, full screen through the engine, and the picture
/// the renderer draws reaching the widget at its aspect.
#include <QScrollBar>
#include <set>

#include "app/capture/tests/capture_test_support.h"
#include "engine/streva_constants.h"
#include "platform/window/gdi.h"

namespace kt::app::testing {
namespace {

// Each position is worth half a step of 100, and halves round to the even hundred: 3 gives -48.5,
// so -4800, 5 gives -47.5, also -4800, and 51 gives -24.5, so -2400. That is why neighbouring
// positions can share a value. Position 0 leaves the line: it would be -5000 but must give -10000,
// the renderer's silence.
TEST(Volume, PositionsGiveTheRenderersAttenuation) {
    const struct {
        int position;
        LONG value;
    } cases[] = {{0, -10000}, {1, -5000}, {2, -4900},  {3, -4800},  {4, -4800},
                 {5, -4800},  {6, -4700}, {50, -2500}, {51, -2400}, {97, -200},
                 {98, -100},  {99, 0},    {100, 0}};
    for (const auto& c : cases) EXPECT_EQ(VolumeForPosition(c.position), c.value) << c.position;
}

// The picture takes the largest 4:3 or 16:9 rectangle that fits, and the space left over is split
// evenly. At 800x300 the height limits it: 300 * 4 / 3 = 400 wide, so (800 - 400) / 2 = 200 is
// left on each side. In wide aspect 640x480 is limited by its width: 640 * 9 / 16 = 360 high, 60
// from the top. A widget without size gives an empty rectangle.
TEST(PreviewPlacement, ThePictureKeepsItsAspectCentred) {
    using kt::window::PictureAspect;
    const PictureAspect standard = PictureAspect::Standard, wide = PictureAspect::Wide;
    EXPECT_EQ(PreviewWidget::PictureRect(QSize(400, 300), standard), QRect(0, 0, 400, 300));
    EXPECT_EQ(PreviewWidget::PictureRect(QSize(800, 300), standard), QRect(200, 0, 400, 300));
    EXPECT_EQ(PreviewWidget::PictureRect(QSize(400, 600), standard), QRect(0, 150, 400, 300));
    EXPECT_EQ(PreviewWidget::PictureRect(QSize(640, 480), wide), QRect(0, 60, 640, 360));
    EXPECT_EQ(PreviewWidget::PictureRect(QSize(1000, 360), wide), QRect(180, 0, 640, 360));
    EXPECT_TRUE(PreviewWidget::PictureRect(QSize(0, 0), standard).isEmpty());
}

class PreviewTest : public CaptureWindowTest {
protected:
    /// The window with the tape playing, so that a preview graph with its renderers runs.
    MainForm& Playing() {
        // The tape goes in before the window opens, and play is sent before the clock moves,
        // because the simulated time that follows is what lets pictures arrive.
        InsertTape(TwoShotTape(300));
        MainForm& f = OpenWindow();
        f.resize(1000, 700);
        LONG ret = 0;
        f.Engine()->DVCamMode(streva::ED_MODE_PLAY, &ret);
        kt::window::SimulatedClock::Advance(500);
        return f;
    }
    LONG EngineVolume(MainForm& f) {
        const kt::com::BStr action = kt::com::BStr::FromAnsi(streva::kOptionGetVolume);
        // Attenuations are never positive, so a starting value of 1 shows up as a mismatch if the
        // engine leaves the output untouched.
        LONG value = 1, ret = 0;
        kt::com::BStr text;
        f.Engine()->SetOptions(action.Get(), 0, nullptr, &value, text.Put(), &ret);
        return value;
    }
};

TEST_F(PreviewTest, PageUpAndDownMoveByStepsOfTwoWithinTheEnds) {
    MainForm& f = Playing();
    const struct {
        int from;
        int key;
        int position;
        LONG volume;
    } cases[] = {{99, 33, 100, 0},   {100, 33, 100, 0},  {50, 33, 52, -2400},
                 {1, 34, 0, -10000}, {0, 34, 0, -10000}, {51, 34, 49, -2600}};
    // Key 33 is Page Up and 34 is Page Down. Setting the slider only prepares the start; the key
    // handler has to move it and tell the engine as well, so both are compared. From 99 a step of
    // 2 stops at 100, and from 1 it stops at 0.
    for (const auto& c : cases) {
        f.VolSlider->setValue(c.from);
        f.picPreview_KeyDown(c.key);
        EXPECT_EQ(f.VolSlider->value(), c.position) << c.from << " key " << c.key;
        EXPECT_EQ(EngineVolume(f), c.volume) << c.from << " key " << c.key;
    }
    // Other keys are ignored.
    f.VolSlider->setValue(10);
    f.picPreview_KeyDown(65);
    EXPECT_EQ(f.VolSlider->value(), 10);
}

TEST_F(PreviewTest, RestoringTheSliderSendsNothingUntilItIsDragged) {
    MainForm& f = Playing();
    const LONG before = EngineVolume(f);
    f.VolSlider->setValue(3);  // what loading the settings does
    EXPECT_EQ(EngineVolume(f), before);
    f.VolSlider_Scroll();
    EXPECT_EQ(EngineVolume(f), -4800);
}

TEST_F(PreviewTest, FullScreenOnAndOffReachTheEngine) {
    MainForm& f = Playing();
    // The surface shows what reached the engine's side, and the widget's own flag is checked
    // beside it, so a switch made on one side only fails.
    const auto surface = f.picPreview->Surface();
    EXPECT_FALSE(surface->FullScreen());
    f.cmdFullscreen_Click();
    EXPECT_TRUE(surface->FullScreen());
    EXPECT_TRUE(f.picPreview->IsFullScreenShown());
    f.picPreview_KeyDown(27);
    EXPECT_FALSE(surface->FullScreen());
    EXPECT_FALSE(f.picPreview->IsFullScreenShown());
    f.picPreview_DblClick();
    EXPECT_TRUE(surface->FullScreen());
    f.picPreview_KeyDown(27);
    f.picPreview_KeyDown(27);  // Esc out of full screen sends 0 all the same
    EXPECT_FALSE(surface->FullScreen());
}

TEST_F(PreviewTest, TheRenderersPicturesReachTheWidget) {
    MainForm& f = Playing();
    EXPECT_GT(f.picPreview->Surface()->Statistics().presented, 5);
    const kt::window::Picture& picture = f.picPreview->CurrentPicture();
    // The sampling below reads pixel memory, so an empty picture has to end the test here.
    ASSERT_FALSE(picture.empty());
    EXPECT_GE(picture.width, 360);
    EXPECT_EQ(picture.aspect, kt::window::PictureAspect::Standard);
    // Not one flat colour: the tape builder's pictures have detail.
    std::set<std::vector<BYTE>> colours;
    // Three bytes are compared per sample, which takes at least 24 bits a pixel; the fourth byte
    // of a 32-bit pixel is left out. A 360x240 picture gives 23 * 15 = 345 samples.
    const int bytes = picture.bitsPerPixel / 8;
    for (int y = 0; y < picture.height; y += 16)
        for (int x = 0; x < picture.width; x += 16)
            colours.insert(
                std::vector<BYTE>(picture.Line(y) + x * bytes, picture.Line(y) + x * bytes + 3));
    EXPECT_GT(colours.size(), 4u);
    // The engine was given the widget's window, sized as the widget.
    RECT client{};
    // A client rectangle starts at 0,0, so its right and bottom are the window's width and height.
    ASSERT_TRUE(GetClientRect(f.picPreview->hWnd(), &client));
    EXPECT_EQ(client.right, f.picPreview->width());
    EXPECT_EQ(client.bottom, f.picPreview->height());
}

}  // namespace
}  // namespace kt::app::testing
