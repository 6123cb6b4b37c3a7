/// SetOptions of both classes: the actions on the running graph, the snapshot and drop-frame
/// settings of the capture class only, and names that are not actions.
#include <gtest/gtest.h>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"
#include "platform/media/uuids.h"
#include "platform/window/surface.h"

namespace streva::testing {
namespace {

using kt::com::BStr;

// Drives SetOptions on a capture and a write object created over the same tape, and checks the
// effects from outside: on the surface bound to the window, on the engine's globals and contexts,
// and on the decoder in the graph. Option() makes nearly every call; it checks what must hold
// whatever the action is and hands back RetValue, so a test body looks only at the effect. Play()
// gives the capture object a running graph, and a test that skips it sees what an action does
// without one.
class OptionsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape(60));
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
        write_ = Create<IVideoWrite>(CLSID_VideoWrite);
        kt::window::BindVideoSurface(window_.hWnd(), surface_);
    }
    void TearDown() override {
        kt::window::BindVideoSurface(window_.hWnd(), nullptr);
        cap_.Reset();
        write_.Reset();
        EngineTest::TearDown();
    }
    /// SetOptions with a text that must come back untouched; returns RetValue.
    template <class I>
    static LONG Option(I* object, const char16_t* action, LONG value, LONG retValue = -77) {
        // RetValue starts at -77 unless the caller says otherwise, so getting -77 back means the
        // action did not write it.
        BStr text(action), valueStr(u"not read"), untouched(u"kept");
        BSTR retText = untouched.Get();
        LONG ret = -1;
        EXPECT_EQ(object->SetOptions(text.Get(), value, valueStr.Get(), &retValue, &retText, &ret),
                  S_OK);
        EXPECT_EQ(ret, 0) << "always 0";
        // This compares the pointers, so a replaced string would fail even if its text were the
        // same.
        EXPECT_EQ(retText, untouched.Get()) << "RetValueStr is never written";
        return retValue;
    }
    /// A running preview, as a played tape leaves it.
    void Play() {
        LONG ret = -1;
        ASSERT_EQ(cap_->initialize(&ret), S_OK);
        ASSERT_EQ(ret, 0);
        cap_->SetVideoHwnd(LONG(window_.hWnd()), &ret);
        ASSERT_EQ(cap_->DVCamMode(ED_MODE_PLAY, &ret), S_OK);
        // The clock is simulated: the graph gets its playing time from this call, not from
        // waiting.
        kt::window::SimulatedClock::Advance(200);
    }

    ComPtr<IVideoCapture> cap_;
    ComPtr<IVideoWrite> write_;
    MessageLog window_;
    std::shared_ptr<kt::window::TestSurface> surface_ = std::make_shared<kt::window::TestSurface>();
};

TEST_F(OptionsTest, FullScreenAndVolumeActOnTheRunningGraph) {
    Play();
    Option(cap_.Get(), u"fullscreen", 1);
    EXPECT_TRUE(surface_->FullScreen());
    Option(cap_.Get(), u"Fullscreen", 0);  // not the action's spelling: nothing happens
    EXPECT_TRUE(surface_->FullScreen());
    Option(cap_.Get(), u"fullscreen", 0);
    EXPECT_FALSE(surface_->FullScreen());

    Option(cap_.Get(), u"set_volume", -2500);
    // Reading back -2500 rules out both the untouched -77 and a fixed answer; the second round
    // with 0 shows that the getter follows the setter.
    EXPECT_EQ(Option(cap_.Get(), u"get_volume", 0), -2500);
    Option(cap_.Get(), u"set_volume", 0);
    EXPECT_EQ(Option(cap_.Get(), u"get_volume", 0), 0);
}

TEST_F(OptionsTest, WithoutAGraphTheGraphActionsDoNothing) {
    // Created, not initialised: no video window, no audio.
    EXPECT_EQ(Option(cap_.Get(), u"get_volume", 0), -77);
    // Without a graph these calls have no effect to look at, so the checks inside Option() are the
    // test: S_OK, ret 0 and an untouched string.
    Option(cap_.Get(), u"fullscreen", 1);
    Option(cap_.Get(), u"set_volume", -100);
    Option(cap_.Get(), u"dv_decode", DVRESOLUTION_FULL);
    EXPECT_EQ(captureContext->decodeSize, DVRESOLUTION_FULL) << "kept for the context";
    EXPECT_EQ(Option(write_.Get(), u"get_volume", 0), -77);
}

TEST_F(OptionsTest, SnapshotAndDropFrameSettingsBelongToTheCaptureClass) {
    const struct {
        const char16_t* action;
        LONG* target;
    } settings[] = {
        {u"set_image_width", &imageWidth},
        {u"set_image_height", &imageHeight},
        {u"set_dropframe_notify_hwnd", reinterpret_cast<LONG*>(&dropNotifyWindow)},
    };
    // The window handle's global is written and read through a LONG pointer in the table, which
    // works only while both types have the same size.
    static_assert(sizeof(HWND) == sizeof(LONG));
    for (const auto& s : settings) {
        *s.target = 0;
        // The write class goes first, while the target is still 0. After the capture call it holds
        // 321, and an ignored call could no longer be told from one that stored the value.
        Option(write_.Get(), s.action, 321);
        EXPECT_EQ(*s.target, 0) << "VideoWrite does nothing";
        Option(cap_.Get(), s.action, 321);
        EXPECT_EQ(*s.target, 321);
    }
}

TEST_F(OptionsTest, NamesThatAreNoActionsDoNothing) {
    Play();
    const int before = surface_->FullScreen();
    // Each name misses a real action by case, by a trailing space or by an ideographic space, or
    // is simply unknown, so matching must be exact, with no trimming.
    for (const char16_t* name :
         {u"", u"FULLSCREEN", u"fullscreen ", u"set_volume\u3000", u"unknown"}) {
        // A wrong match would show: the value 1 would switch full screen on or set the volume to
        // 1, and the checks after the loop expect neither.
        Option(cap_.Get(), name, 1);
        Option(write_.Get(), name, 1);
    }
    EXPECT_EQ(surface_->FullScreen(), before);
    EXPECT_EQ(Option(cap_.Get(), u"get_volume", 0), 0);
    // A null action is an empty one.
    LONG retValue = 5, ret = -1;
    EXPECT_EQ(cap_->SetOptions(nullptr, 0, nullptr, &retValue, nullptr, &ret), S_OK);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(retValue, 5);
    // A long action is kept in part and matches nothing.
    Option(cap_.Get(), std::u16string(1000, u'f').c_str(), 1);
}

TEST_F(OptionsTest, DvDecodeAppliesAtOnceOnTheWriteClassToo) {
    LONG ret = -1;
    ASSERT_EQ(write_->initialize(&ret), S_OK);
    ASSERT_EQ(ret, 0);
    write_->SetVideoHwnd(LONG(window_.hWnd()), &ret);
    ASSERT_EQ(write_->SetVideoDecodeSize(DVRESOLUTION_FULL, &ret), S_OK);
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(write_->DVCamMode(ED_MODE_PLAY, &ret), S_OK);
    kt::window::SimulatedClock::Advance(200);
    // The decoder is looked up only after the play mode has built the graph, and the same pointer
    // is kept for both size checks.
    auto decoder = FindFilterByClass(writeContext->graph.Get(), CLSID_DVVideoCodec).As<IIPDVDec>();
    ASSERT_TRUE(decoder);
    int size = 0;
    EXPECT_EQ(decoder->get_IPDisplay(&size), S_OK);
    EXPECT_EQ(size, DVRESOLUTION_FULL) << "the object's size at the graph build";
    // A second, different size shows that the action reaches the decoder already in the graph,
    // with no rebuild between the two reads.
    Option(write_.Get(), u"dv_decode", DVRESOLUTION_DC);
    EXPECT_EQ(writeContext->decodeSize, DVRESOLUTION_DC);
    EXPECT_EQ(decoder->get_IPDisplay(&size), S_OK);
    EXPECT_EQ(size, DVRESOLUTION_DC);
}

}  // namespace
}  // namespace streva::testing
