// The engine on the Qt driver with the virtual deck streaming on its own thread: Type 1 and
// Type 2 captures, Stop while frames flow, a pulled cable, and the preview while the decode
// size changes under it.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/graph_context.h"
#include "engine/streva_constants.h"
#include "engine/tests/engine_testing.h"
#include "formats/avi_reader.h"
#include "formats/dv_packs.h"
#include "platform/window/surface.h"
#include "tests/realtime/realtime_support.h"

namespace streva::testing {
namespace {

using kt::realtime::WaitUntil;
using namespace std::chrono_literals;

/// The engine and the virtual deck on the real clock.
class RealTimeEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt::window::StartEventLoop(kt::window::Driver::Qt));
        captureVcrEnabled = writeVcrEnabled = 1;
        paused = 0;
        dropNotifyWindow = 0;
        imageWidth = imageHeight = 0;
        tape_ = dir_.file("tape.dv");
        // Ten seconds of tape: two shots of five.
        ASSERT_TRUE(formats::writeRawTape(TwoShotTape(150), tape_));
        kt::media::deck::DeckSettings settings;
        settings.tape = tape_;
        settings.recordTape = dir_.file("recorded.dv");
        kt::media::deck::OverrideDeckSettings(settings);
        kt::media::deck::ResetVirtualDeck();
        ASSERT_EQ(VideoCapture::CreateInstance(IID_IVideoCapture, cap_.PutVoid()), S_OK);
        kt::window::BindVideoSurface(window_.hWnd(), surface_);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::initialize), 0);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::SetVideoHwnd, LONG(window_.hWnd())), 0);
    }
    void TearDown() override {
        if (cap_) Ret(cap_.Get(), &IVideoCapture::Stop);
        kt::window::BindVideoSurface(window_.hWnd(), nullptr);
        cap_.Reset();
        kt::media::deck::OverrideDeckSettings(std::nullopt);
        kt::media::deck::ResetVirtualDeck();
    }

    /// Frames the deck's capture pin has sent since the graph started.
    static LONG Delivered() {
        LONG dropped = 0, delivered = 0;
        if (!captureContext || FAILED(QueryDroppedFrames(*captureContext, &dropped, &delivered)))
            return 0;
        return delivered;
    }
    void Record(const std::string& file, LONG dvType) {
        kt::com::BStr name = kt::com::BStr::FromAnsi(file);
        ASSERT_EQ(cap_->put_OutputFilename(name.Get()), S_OK);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::SetDvType, dvType), 0);
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::Record), 0);
    }
    /// Checks that a capture holds tape frames in order, each the tape's byte for byte, and
    /// answers how many it holds.
    std::int64_t CheckCapture(const std::string& file, formats::AviType type) {
        auto opened = formats::DvAviReader::open(file);
        EXPECT_TRUE(opened) << opened.status().message();
        if (!opened) return 0;
        const formats::DvAviReader& avi = **opened;
        EXPECT_EQ(avi.type(), type);
        std::ifstream tape(tape_, std::ios::binary);
        std::vector<char> want(avi.frameBytes());
        std::vector<std::uint8_t> got(avi.frameBytes());
        std::int64_t previous = -1;
        for (std::int64_t n = 0; n < avi.frameCount(); ++n) {
            EXPECT_TRUE(avi.readFrame(n, got)) << n;
            const auto tc = formats::readTimecode(got);
            EXPECT_TRUE(tc) << n;
            if (!tc) break;
            const std::int64_t at = formats::timecodeToFrames(*tc, avi.system());
            EXPECT_GT(at, previous) << "frame " << n << " is out of order";
            previous = at;
            tape.seekg(std::streamoff(at * std::int64_t(avi.frameBytes())));
            EXPECT_TRUE(tape.read(want.data(), std::streamsize(want.size())));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                                   [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
                << "frame " << n << " is not the tape's";
        }
        return avi.frameCount();
    }

    TempDir dir_;
    std::string tape_;
    ComPtr<IVideoCapture> cap_;
    MessageLog window_;
    std::shared_ptr<kt::window::TestSurface> surface_ = std::make_shared<kt::window::TestSurface>();
};

struct TypeCase {
    const char* name;
    LONG dvType;
    formats::AviType expected;
};
class RealTimeCaptureTest : public RealTimeEngineTest,
                            public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RealTimeCaptureTest, CapturesTheTapeWhileThePreviewRuns) {
    const std::string file = dir_.file("capture.avi");
    Record(file, GetParam().dvType);
    ASSERT_TRUE(WaitUntil([] { return Delivered() >= 60; }, 30s));
    EXPECT_TRUE(WaitUntil([this] { return surface_->FrameCount() > 0; }, 10s));
    EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::Stop), 0);
    EXPECT_GE(CheckCapture(file, GetParam().expected), 60);
}

INSTANTIATE_TEST_SUITE_P(DvTypes, RealTimeCaptureTest,
                         ::testing::Values(TypeCase{"Type1", DV_TYPE_1, formats::AviType::Type1},
                                           TypeCase{"Type2", DV_TYPE_2, formats::AviType::Type2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealTimeEngineTest, StopWhileFramesFlowLeavesWholeFiles) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string file = dir_.file("stop" + std::to_string(round) + ".avi");
        Record(file, round % 2 ? DV_TYPE_1 : DV_TYPE_2);
        ASSERT_TRUE(WaitUntil([] { return Delivered() >= 10; }, 30s));
        EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::Stop), 0);
        EXPECT_GE(CheckCapture(file, round % 2 ? formats::AviType::Type1 : formats::AviType::Type2),
                  10);
    }
}

TEST_F(RealTimeEngineTest, APulledCableEndsTheFramesAndStopKeepsTheCapture) {
    const std::string file = dir_.file("cable.avi");
    Record(file, DV_TYPE_2);
    ASSERT_TRUE(WaitUntil([] { return Delivered() >= 20; }, 30s));
    kt::media::deck::AcquireVirtualDeck()->PullCableAt(kt::window::NowMs());
    // The deck filter reports the device lost on its streaming thread; the engine reads the
    // graph's events (its dropped-frame timer may have read this one already) into how the
    // recording ended.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!captureContext) return false;
            ReadCaptureEvents(*captureContext);
            return captureContext->captureEnd == kCaptureDeviceLost;
        },
        30s));
    const LONG before = Delivered();
    kt::com::BStr timecode;
    EXPECT_EQ(cap_->GetTimecode(timecode.Put()), S_OK);
    EXPECT_FALSE(timecode.Get()) << "the device does not answer without its cable";
    // Stop closes the file; the graph it builds again finds no device (its answer says so).
    Ret(cap_.Get(), &IVideoCapture::Stop);
    const std::int64_t frames = CheckCapture(file, formats::AviType::Type2);
    EXPECT_GE(frames, 20);
    EXPECT_LE(frames, before);
    // With the cable back, the device is found again.
    kt::media::deck::AcquireVirtualDeck()->ReconnectCable();
    EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::initialize), 0);
}

TEST_F(RealTimeEngineTest, PreviewFollowsDecodeSizeChangesWhileRunning) {
    ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::DVCamMode, ED_MODE_PLAY), S_OK);
    const struct {
        LONG size;
        int width, height;
    } sizes[] = {
        {DVRESOLUTION_FULL, 720, 480}, {DVRESOLUTION_DC, 88, 60},
        {DVRESOLUTION_HALF, 360, 240}, {DVRESOLUTION_QUARTER, 180, 120},
        {DVRESOLUTION_FULL, 720, 480},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.width);
        kt::com::BStr action = kt::com::BStr::FromAnsi(kOptionDvDecode);
        LONG retValue = 0;
        ASSERT_EQ(Ret(cap_.Get(), &IVideoCapture::SetOptions, action.Get(), s.size, BSTR(nullptr),
                      &retValue, static_cast<BSTR*>(nullptr)),
                  0);
        EXPECT_TRUE(WaitUntil(
            [&] {
                const kt::window::Picture picture = surface_->LastPicture();
                return picture.width == s.width && picture.height == s.height;
            },
            30s));
    }
    EXPECT_EQ(Ret(cap_.Get(), &IVideoCapture::DVCamMode, ED_MODE_STOP), S_OK);
}

}  // namespace
}  // namespace streva::testing
