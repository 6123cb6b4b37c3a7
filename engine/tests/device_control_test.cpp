/// Tests of device control and timecode: the seek command's bytes and range checks, the device's
/// answers and their debug texts, timecode text, and the transport modes by group on the virtual
/// deck through VideoCapture and VideoWrite.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"
#include "engine/video_capture.h"
#include "engine/video_write.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace streva {
namespace {

using kt::media::deck::DeckKind;
using kt::media::deck::TimecodeToBcd;
using kt::window::DebugCapture;
using kt::window::SimulatedClock;
using testing::Ret;

/// Ret for methods with arguments before ret.
template <class I, class Method, class... Args>
LONG RetOf(I* object, Method method, Args... args) {
    LONG ret = 0x7EADBEEF;
    EXPECT_EQ((object->*method)(args..., &ret), S_OK);
    return ret;
}

/// A transport that keeps the raw commands it is sent and answers with a set code.
class FakeTransport final : public IAMExtTransport {
public:
    HRESULT answer = S_OK;
    std::vector<std::vector<BYTE>> commands;

    STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
        if (iid != IID_IUnknown && iid != IID_IAMExtTransport) return E_NOINTERFACE;
        *object = static_cast<IAMExtTransport*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override { return --refs_; }
    STDMETHOD(GetCapability)(LONG, LONG*, double*) override { return E_NOTIMPL; }
    STDMETHOD(put_MediaState)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_MediaState)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_LocalControl)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_LocalControl)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetTransportBasicParameters)(LONG param, LONG* value, LPOLESTR* data) override {
        if (param != ED_RAW_EXT_DEV_CMD) return E_INVALIDARG;
        const BYTE* bytes = reinterpret_cast<const BYTE*>(data);
        commands.emplace_back(bytes, bytes + *value);
        return answer;
    }
    STDMETHOD(SetTransportBasicParameters)(LONG, LONG, LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHOD(put_Mode)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_Mode)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_Rate)(double) override { return E_NOTIMPL; }
    STDMETHOD(get_Rate)(double*) override { return E_NOTIMPL; }

private:
    ULONG refs_ = 1;
};

/// A timecode reader that answers with a set word, or fails.
class FakeTimecodeReader final : public IAMTimecodeReader {
public:
    DWORD word = 0;
    HRESULT answer = S_OK;
    DWORD flagsSeen = 0;

    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTCRMode)(LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHOD(SetTCRMode)(LONG, LONG) override { return E_NOTIMPL; }
    STDMETHOD(put_VITCLine)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_VITCLine)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetTimecode)(TIMECODE_SAMPLE* sample) override {
        flagsSeen = sample->dwFlags;
        sample->timecode.dwFrames = word;
        return answer;
    }
};

TEST(AtnSeek, SendsTheAbsoluteTrackNumberCommand) {
    // The track number of a target, and the low 24 bits sent, least significant first.
    const struct {
        LONG hour, minute, second, frame;
        BYTE low, mid, high;
    } cases[] = {
        {0, 1, 0, 0, 0x78, 0x8C, 0x00},      // N = 20 x 1798 = 35960
        {0, 0, 0, 30, 0x58, 0x02, 0x00},     // frame 30 is accepted: N = 600
        {0, 10, 0, 0, 0xD8, 0x7C, 0x05},     // N = 20 x (17980 + 2) = 359640
        {25, 59, 59, 29, 0x8C, 0x13, 0x58},  // N = 56103820, bit 24 and up not sent
        {0, 0, 0, 0, 0x00, 0x00, 0x00},
        {0, 1, -2, 0, 0xC8, 0x87, 0x00},  // a negative second counts back: N = 34760
    };
    for (const auto& c : cases) {
        FakeTransport transport;
        GraphContext context;
        context.transport = &transport;
        EXPECT_EQ(AtnSeek(context, c.hour, c.minute, c.second, c.frame), S_OK);
        ASSERT_EQ(transport.commands.size(), 1u);
        const std::vector<BYTE> want = {0x00, 0x20, 0x52, 0x20, c.low, c.mid, c.high, 0xFF};
        EXPECT_EQ(transport.commands[0], want)
            << c.hour << ":" << c.minute << ":" << c.second << ":" << c.frame;
        context.transport.Reset();
    }
}

TEST(AtnSeek, RefusesTargetsOutOfRangeWithoutACommand) {
    const struct {
        LONG hour, minute, second, frame;
    } cases[] = {
        {0, 0, 0, 31},
        {26, 0, 0, 0},
        {-1, 0, 0, 0},
        {0, 60, 0, 0},
        {0, -1, 0, 0},
        {0, 0, 60, 0},
        {0, 0, 0, -1},
        {0, 1, 0, -1},
        // A negative second is taken, but not to a place before the start of the tape.
        {0, 0, -1, 0},
        {0, 0, -2147483647 - 1, 0},
    };
    FakeTransport transport;
    GraphContext context;
    context.transport = &transport;
    for (const auto& c : cases)
        EXPECT_EQ(AtnSeek(context, c.hour, c.minute, c.second, c.frame), E_FAIL)
            << c.hour << ":" << c.minute << ":" << c.second << ":" << c.frame;
    EXPECT_TRUE(transport.commands.empty());
    context.transport.Reset();

    // Without a transport nothing can be sent.
    EXPECT_EQ(AtnSeek(context, 0, 0, 0, 0), -1);
}

TEST(AtnSeek, ReportsTheDevicesRefusalsOnTheDebugOutput) {
    const struct {
        HRESULT answer;
        const char* text;  // null: nothing written
    } cases[] = {
        {1460, " ATN Seek returns ERROR_TIMEOUT"},
        {71, " ATN Seek returns ERROR_REQ_NOT_ACCEP"},
        {50, " ATN Seek returns ERROR_NOT_SUPPORTED"},
        {1235, " ATN Seek returns ERROR_REQUEST_ABORTED "},
        {S_OK, nullptr},
        {31, nullptr},
        {E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        FakeTransport transport;
        transport.answer = c.answer;
        GraphContext context;
        context.transport = &transport;
        DebugCapture debug;
        EXPECT_EQ(AtnSeek(context, 0, 0, 1, 0), c.answer);
        if (c.text)
            EXPECT_EQ(debug.Lines(), std::vector<std::string>{c.text});
        else
            EXPECT_TRUE(debug.Lines().empty()) << c.answer;
        context.transport.Reset();
    }
}

TEST(ReadTimecode, FormatsTheWordAsFourHexadecimalFields) {
    FakeTimecodeReader reader;
    GraphContext context;
    std::string text = "unchanged";
    EXPECT_FALSE(ReadTimecode(context, &text));  // no reader
    EXPECT_EQ(text, "unchanged");

    context.timecodeReader = &reader;
    const struct {
        DWORD word;
        const char* text;
    } cases[] = {
        {0x01234512, "01234512"},
        {0x00000000, "00000000"},
        {0x25595929, "25595929"},
        {0xABCDEF01, "abcdef01"},  // not BCD: lower-case hexadecimal as it comes
    };
    for (const auto& c : cases) {
        reader.word = c.word;
        ASSERT_TRUE(ReadTimecode(context, &text));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(reader.flagsSeen, DWORD(ED_DEVCAP_TIMECODE_READ));
    }
    reader.answer = E_FAIL;
    EXPECT_FALSE(ReadTimecode(context, &text));
    context.timecodeReader.Reset();
}

/// 180 frames of 525/60 with drop-frame timecode from 00:00:00;00, so that frame n carries the
/// timecode a seek by track number computes for it.
formats::TapePlan DropFrameTape() {
    formats::TapePlan plan;
    plan.dropFrame = true;
    plan.shots = {{.frames = 90, .recorded = testing::kShot1},
                  {.frames = 90, .recorded = testing::kShot2}};
    return plan;
}

/// The timecode text of tape frame n.
std::string TimecodeOfFrame(const formats::TapePlan& plan, std::int64_t n) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x",
                  unsigned(TimecodeToBcd(formats::tapeFrameFacts(plan, n).timecode)));
    return text;
}

/// The virtual deck with the drop-frame tape, and an initialised VideoCapture created by class
/// id.
class DeviceControlTest : public testing::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(plan);
        capture = Create<IVideoCapture>(CLSID_VideoCapture);
        ASSERT_TRUE(capture);
        ASSERT_EQ(Ret(capture.Get(), &IVideoCapture::initialize), 0);
    }
    void TearDown() override {
        write.Reset();
        capture.Reset();
        EngineTest::TearDown();
    }

    LONG Mode(LONG mode) { return RetOf(capture.Get(), &IVideoCapture::DVCamMode, mode); }
    LONG Seek(LONG h, LONG m, LONG s, LONG f) {
        return RetOf(capture.Get(), &IVideoCapture::SeekDV, h, m, s, f);
    }
    template <class I>
    static std::optional<std::string> Timecode(I* object) {
        kt::com::BStr text;
        EXPECT_EQ(object->GetTimecode(text.Put()), S_OK);
        if (!text.Get()) return std::nullopt;
        return text.ToAnsi();
    }
    static LONG DeckMode() {
        LONG mode = 0;
        Deck()->GetMode(&mode);
        return mode;
    }
    static OAFilterState GraphState(GraphContext& context) {
        OAFilterState state = -1;
        if (context.control) context.control->GetState(0, &state);
        return state;
    }

    formats::TapePlan plan = DropFrameTape();
    ComPtr<IVideoCapture> capture;
    ComPtr<IVideoWrite> write;
};

TEST_F(DeviceControlTest, SeekLandsWhereTheTrackNumberSays) {
    // Drop-frame timecode from 00:00:00;00: frame n carries the timecode n frames on.
    const struct {
        LONG hour, minute, second, frame;
        std::int64_t tapeFrame;
    } cases[] = {
        {0, 0, 5, 15, 165},
        {0, 0, 1, 0, 30},
        {0, 0, 0, 30, 30},  // frame 30 is the next second's frame 0
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Seek(c.hour, c.minute, c.second, c.frame), S_OK);
        SimulatedClock::Advance(100);
        EXPECT_EQ(Deck()->Position(), c.tapeFrame);
        EXPECT_EQ(Timecode(capture.Get()), TimecodeOfFrame(plan, c.tapeFrame));
    }
}

TEST_F(DeviceControlTest, SeekPassesTheDevicesAnswersOn) {
    DebugCapture debug;
    // Past the end of the tape the deck refuses the command.
    EXPECT_EQ(Seek(0, 10, 0, 0), ERROR_REQ_NOT_ACCEP);
    Deck()->FailNextCommands(ERROR_REQUEST_ABORTED);
    // An out-of-range target sends nothing: the failure set up above is still waiting.
    EXPECT_EQ(Seek(0, 0, 0, -1), E_FAIL);
    EXPECT_EQ(Seek(0, 0, 0, 31), E_FAIL);
    EXPECT_EQ(Seek(26, 0, 0, 0), E_FAIL);
    EXPECT_EQ(Seek(0, 0, 1, 0), ERROR_REQUEST_ABORTED);
    const auto lines = debug.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), " ATN Seek returns ERROR_REQ_NOT_ACCEP"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), " ATN Seek returns ERROR_REQUEST_ABORTED "),
              lines.end());

    // A pulled cable: the device does not answer.
    Deck()->PullCableAt(kt::window::NowMs());
    EXPECT_EQ(Seek(0, 0, 1, 0), ERROR_TIMEOUT);
    EXPECT_EQ(Timecode(capture.Get()), std::nullopt);
    EXPECT_EQ(Ret(capture.Get(), &IVideoCapture::GetCameraMode), 0);
}

TEST_F(DeviceControlTest, ModesByGroup) {
    // Play: the preview graph runs and the deck plays.
    EXPECT_EQ(Mode(ED_MODE_PLAY), S_OK);
    SimulatedClock::Advance(500);
    EXPECT_EQ(DeckMode(), ED_MODE_PLAY);
    EXPECT_EQ(GraphState(*captureContext), State_Running);
    EXPECT_GT(Deck()->Position(), 0);

    // Wind: only the deck moves.
    EXPECT_EQ(Mode(ED_MODE_FF), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(DeckMode(), ED_MODE_FF);
    EXPECT_EQ(GraphState(*captureContext), State_Running);

    // Freeze: the graph stops with its filters in place, the deck holds the picture.
    EXPECT_EQ(Mode(ED_MODE_FREEZE), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
    EXPECT_EQ(GraphState(*captureContext), State_Stopped);
    EXPECT_TRUE(FindFilterByClass(captureContext->graph.Get(), CLSID_VideoMixingRenderer));

    // Record and thaw are no modes of VideoCapture: nothing happens.
    for (LONG mode : {ED_MODE_RECORD, ED_MODE_THAW, LONG(0), LONG(-1)}) {
        EXPECT_EQ(Mode(mode), S_FALSE) << mode;
        SimulatedClock::Advance(50);
        EXPECT_EQ(DeckMode(), ED_MODE_FREEZE) << mode;
    }

    // Steps show one frame each and leave the graph running.
    const std::int64_t at = Deck()->Position();
    EXPECT_EQ(Mode(ED_MODE_STEP_FWD), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(Deck()->Position(), at + 1);
    EXPECT_EQ(Mode(ED_MODE_STEP_REV), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(Deck()->Position(), at);
    EXPECT_EQ(GraphState(*captureContext), State_Running);

    EXPECT_EQ(Mode(ED_MODE_STOP), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(DeckMode(), ED_MODE_STOP);
    EXPECT_EQ(GraphState(*captureContext), State_Stopped);
}

TEST_F(DeviceControlTest, DeckCommandsSwitchedOff) {
    EXPECT_EQ(Mode(ED_MODE_FREEZE), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(RetOf(capture.Get(), &IVideoCapture::setVCREnabled, 0), 0);

    // Winding and seeking send nothing; play still runs the graph, the deck stays put.
    EXPECT_EQ(Mode(ED_MODE_FF), S_FALSE);
    EXPECT_EQ(Seek(0, 0, 3, 0), S_FALSE);
    EXPECT_EQ(Mode(ED_MODE_PLAY), S_OK);
    SimulatedClock::Advance(300);
    EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
    EXPECT_EQ(Deck()->Position(), 0);
    EXPECT_EQ(GraphState(*captureContext), State_Running);

    // VideoWrite has its own flag, and its seek does not ask it.
    write = Create<IVideoWrite>(CLSID_VideoWrite);
    ASSERT_TRUE(write);
    EXPECT_EQ(Ret(write.Get(), &IVideoWrite::initialize), 0);
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::setVCREnabled, 0), 0);
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::SeekDV, 0, 0, 3, 0), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(Deck()->Position(), 90);
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::DVCamMode, ED_MODE_RECORD), S_FALSE);

    // Switched on again, VideoWrite sends record mode.
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::setVCREnabled, 7), 0);
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::DVCamMode, ED_MODE_RECORD), S_OK);
    SimulatedClock::Advance(100);
    EXPECT_EQ(DeckMode(), ED_MODE_RECORD);
    EXPECT_EQ(RetOf(write.Get(), &IVideoWrite::DVCamMode, ED_MODE_STOP), S_OK);
    EXPECT_EQ(Timecode(write.Get()), std::string("00000300"));
}

TEST_F(DeviceControlTest, CameraModeAndTimecodeByDevice) {
    EXPECT_EQ(Ret(capture.Get(), &IVideoCapture::GetCameraMode), 2);  // the deck is a VCR
    EXPECT_EQ(Timecode(capture.Get()), std::string("00000000"));

    const struct {
        DeckKind kind;
        LONG ret;
    } cases[] = {{DeckKind::Camera, 1}, {DeckKind::None, 0}, {DeckKind::Vcr, 2}};
    for (const auto& c : cases) {
        capture.Reset();
        InsertTape(plan, c.kind);
        capture = Create<IVideoCapture>(CLSID_VideoCapture);
        // Before initialize the context has no device to ask.
        EXPECT_EQ(Ret(capture.Get(), &IVideoCapture::GetCameraMode), 0);
        EXPECT_EQ(Timecode(capture.Get()), std::nullopt);
        ASSERT_EQ(Ret(capture.Get(), &IVideoCapture::initialize), 0);
        EXPECT_EQ(Ret(capture.Get(), &IVideoCapture::GetCameraMode), c.ret) << int(c.kind);
    }
}

}  // namespace
}  // namespace streva
