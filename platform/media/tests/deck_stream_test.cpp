/// Tests of the virtual deck streaming in a graph on the simulated clock: the picture of each
/// transport mode, drops (injected, a full graph, damaged tape), a pulled cable, pause, a
/// blocking sleep of the window thread, recording for transmit, and the camera's live picture.
#include <fstream>

#include "platform/media/tests/deck_test_support.h"
#include "platform/window/timers.h"

namespace kt::media::deck {
namespace {

using namespace testing;

// The cast assumes times is not negative. Repeat(90, 30) stands for a still picture sent on 30
// ticks.
std::vector<std::int64_t> Repeat(std::int64_t frame, int times) {
    return std::vector<std::int64_t>(std::size_t(times), frame);
}
// Lists count values starting at from, each written each times in a row. Steps(90, -1, 3, 10)
// gives ten 90s, ten 89s and ten 88s, which is what slow reverse sends; a count of 0 gives an
// empty list.
std::vector<std::int64_t> Steps(std::int64_t from, std::int64_t step, int count, int each = 1) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < each; ++k) out.push_back(from + i * step);
    return out;
}
// Takes the first list by value, so the caller's own list stays as it was while b is appended.
std::vector<std::int64_t> Join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// The frames of a raw DV file.
std::vector<std::vector<std::uint8_t>> ReadFrames(const std::string& path, std::int64_t first,
                                                  std::int64_t count) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::uint8_t>> out;
    // The seek counts in whole 525-line frames, so this reader fits only tapes of that system.
    in.seekg(std::streamoff(first * formats::kDv525.frameBytes));
    for (std::int64_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> frame(formats::kDv525.frameBytes);
        // A short read ends the loop and the partial frame is thrown away. A missing file or a
        // short tape therefore gives fewer frames than asked for, not an error, and callers check
        // the size of the result.
        if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()))) break;
        out.push_back(std::move(frame));
    }
    return out;
}

// The fixture does not make the deck by itself: each test first changes the tape file or the
// settings if it needs to, then calls Build or wires up its own graph.
class DeckStream : public DeckTest {
protected:
    /// The deck's capture pin into a frame recorder, in a graph.
    void Build() {
        deck = MakeDeckFilter();
        recorder = MakeObject<FrameRecorder>();
        ASSERT_EQ(graph.Add(deck.Get(), u"Filter"), S_OK);
        ASSERT_EQ(graph.Add(recorder.Get(), u"Recorder"), S_OK);
        // Linking needs both filters in the graph already, so the two Add calls come first.
        ASSERT_EQ(graph.Link(PinNamed(deck.Get(), u"DV Out").Get(), recorder->Input()), S_OK);
    }
    void SeekTo(std::int64_t frame) {
        // The tape position goes into the command as three bytes, lowest first, so only the low 24
        // bits of n are sent.
        const std::uint32_t n = avc::AtnOfFrame525(frame);
        std::vector<BYTE> cmd = {0x00,    0x20,         0x52,          0x20,
                                 BYTE(n), BYTE(n >> 8), BYTE(n >> 16), 0xFF};
        ASSERT_EQ(RawCommand(deck.Get(), cmd), S_OK);
    }
    /// The timecodes of tape frames, for comparing with what the recorder got.
    std::vector<DWORD> TimecodesOf(const std::vector<std::int64_t>& frames) const {
        // Frame numbers are turned into timecodes through the fixture's tape plan, so an expected
        // list stays right if the plan's starting timecode changes.
        std::vector<DWORD> out;
        for (std::int64_t f : frames) out.push_back(BcdOfFrame(plan, f));
        return out;
    }
    // Finds the drop counter the way a capture program does, through the graph builder and the
    // capture category. It uses EXPECT because a gtest ASSERT cannot be used in a function that
    // returns a value. The returned reference stays valid after the local builder is released.
    ComPtr<IAMDroppedFrames> CaptureCounts() {
        ComPtr<ICaptureGraphBuilder2> builder;
        EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, builder.PutVoid()),
                  S_OK);
        builder->SetFiltergraph(graph.graph.Get());
        ComPtr<IAMDroppedFrames> counts;
        EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, deck.Get(),
                                         IID_IAMDroppedFrames, counts.PutVoid()),
                  S_OK);
        return counts;
    }
    static std::pair<LONG, LONG> Counts(IAMDroppedFrames* counts) {
        // Starting at -1 keeps a getter that writes nothing from passing for a count of zero.
        LONG dropped = -1, delivered = -1;
        EXPECT_EQ(counts->GetNumDropped(&dropped), S_OK);
        EXPECT_EQ(counts->GetNumNotDropped(&delivered), S_OK);
        return {dropped, delivered};
    }

    // Members are destroyed in reverse order, so graph goes first, while deck and recorder still
    // hold their references.
    ComPtr<IBaseFilter> deck;
    ComPtr<FrameRecorder> recorder;
    TestGraph graph;
};

TEST_F(DeckStream, PlaySendsEveryFrameOnceInOrderAtTheTapesRate) {
    Build();
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);  // 30 frame ticks
    const std::vector<FrameRecorder::Got> got = recorder->Frames();
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Steps(0, 1, 30)));
    ASSERT_EQ(got.size(), 30u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Media times count frames from 0, while the stream times below start one frame period
        // after the run began.
        EXPECT_EQ(got[i].mediaStart, LONGLONG(i));
        EXPECT_FALSE(got[i].discontinuity);
        // Stream times on the exact 30000/1001 grid, one frame apart.
        EXPECT_EQ(got[i].start, (LONGLONG(i + 1) * 10'010'000 + 29) / 30);
    }
    // This date was recorded on the tape. The simulated clock starts at 12:00:00, so a stamp taken
    // from the clock would not match 12:34:56.
    EXPECT_EQ(got[0].recorded, (formats::RecordingDateTime{4, 5, 6, 12, 34, 56}));
    EXPECT_EQ(Counts(CaptureCounts().Get()), std::make_pair(LONG(0), LONG(30)));
}

TEST_F(DeckStream, EachModeShowsThePictureADeckShows) {
    // From frame 90, the frames sent in the first 1001 ms (30 ticks).
    const struct {
        // The lists hold what is sent, not what passes under the head: the fastest modes send ten
        // pictures in 30 ticks, ten tape frames apart, while the slowest send each frame ten
        // times.
        LONG mode;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {ED_MODE_PLAY, Steps(90, 1, 30)},
        {ED_MODE_FREEZE, Repeat(90, 30)},
        {ED_MODE_STOP, {}},
        {ED_MODE_FF, {}},
        {ED_MODE_REW, {}},
        {ED_MODE_RECORD, {}},
        {ED_MODE_STEP_FWD, Repeat(91, 30)},
        {ED_MODE_STEP_REV, Repeat(89, 30)},
        {ED_MODE_PLAY_FASTEST_FWD, Join(Steps(90, 10, 9), {179})},  // then the end of tape
        {ED_MODE_PLAY_SLOWEST_FWD, Steps(90, 1, 3, 10)},
        {ED_MODE_PLAY_FASTEST_REV, Steps(90, -10, 10)},  // down to the start
        {ED_MODE_PLAY_SLOWEST_REV, Steps(90, -1, 3, 10)},
    };
    // All cases share one graph and one deck, so each must first clear what the last one left
    // behind.
    Build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        graph.control->Stop();
        recorder->Clear();
        // The seek comes before the mode is set, because the step modes count from this position:
        // 90 becomes 91 or 89.
        SeekTo(90);
        ASSERT_EQ(PutMode(deck.Get(), c.mode), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
        SimulatedClock::Advance(1001);  // 30 ticks of the deck's own frame clock
        EXPECT_EQ(recorder->Timecodes(), TimecodesOf(c.frames));
        // Stopping the graph does not set the transport mode, so the deck is stopped here before
        // the next case seeks.
        PutMode(deck.Get(), ED_MODE_STOP);
    }
}

TEST_F(DeckStream, KeepsStreamingWhileTheWindowThreadSleeps) {
    Build();
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    // Sleep moves the simulated time here in place of Advance. No messages are handled meanwhile,
    // so the stream must not depend on this thread's message loop.
    Sleep(1001);  // blocks the window thread; the deck streams on
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Steps(0, 1, 30)));
}

TEST_F(DeckStream, InjectedDropsAppearInIAMDroppedFrames) {
    Build();
    // Ticks are about 33.37 ms apart: the 14th falls at 467.1 ms and the 15th at 500.5 ms. The
    // first frame lost from 500 ms on is therefore number 14, counting from 0.
    CurrentVirtualDeck()->DropFramesAt(500, 3);
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);

    ComPtr<IAMDroppedFrames> counts = CaptureCounts();
    EXPECT_EQ(Counts(counts.Get()), std::make_pair(LONG(3), LONG(27)));
    LONG frames[8] = {}, copied = 0;
    EXPECT_EQ(counts->GetDroppedInfo(8, frames, &copied), S_OK);
    // Only the first copied entries are compared, as the array has room for more than the three
    // drops.
    EXPECT_EQ(std::vector<LONG>(frames, frames + copied), (std::vector<LONG>{14, 15, 16}));
    LONG size = 0;
    EXPECT_EQ(counts->GetAverageFrameSize(&size), S_OK);
    EXPECT_EQ(size, 120000);

    // The frames after the gap come marked as a discontinuity.
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Join(Steps(0, 1, 14), Steps(17, 1, 13))));
    // Index 14 counts received frames: 0 to 13 came before the gap, so this one is tape frame 17.
    EXPECT_TRUE(recorder->Frames()[14].discontinuity);

    // The device's first input pin counts the transmit side: nothing came in, nothing lost.
    ComPtr<IPin> input = PinsOf(deck.Get(), PINDIR_INPUT).at(0);
    ComPtr<IAMDroppedFrames> inputCounts = input.As<IAMDroppedFrames>();
    ASSERT_TRUE(inputCounts);
    EXPECT_EQ(Counts(inputCounts.Get()), std::make_pair(LONG(0), LONG(0)));

    // Counted since the graph started: a new run starts from zero.
    graph.control->Stop();
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    // The same counter object is read again before any time passes, so both numbers must already
    // have been reset by the new run.
    EXPECT_EQ(Counts(counts.Get()), std::make_pair(LONG(0), LONG(0)));
}

TEST_F(DeckStream, AFrameTheGraphCannotTakeInTimeIsDropped) {
    Build();
    recorder->Hold(true);  // keeps every sample: the deck's pool runs dry
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);
    ComPtr<IAMDroppedFrames> counts = CaptureCounts();
    const auto [dropped, delivered] = Counts(counts.Get());
    EXPECT_EQ(delivered, 8);  // the pool: memory stays bounded
    // 30 ticks less the 8 samples held by the recorder.
    EXPECT_EQ(dropped, 22);
    recorder->Hold(false);
    SimulatedClock::Advance(101);  // three ticks
    // The next ticks fall at about 1034.4, 1067.7 and 1101.1 ms, all before 1102 ms. Once the
    // samples are returned, delivery goes from 8 to 11 and the drops stay at 22.
    EXPECT_EQ(Counts(counts.Get()), std::make_pair(LONG(22), LONG(11)));
    // Received frame 8 is the first one after the 22 lost.
    EXPECT_TRUE(recorder->Frames()[8].discontinuity);
}

TEST_F(DeckStream, DamagedTapeIsCountedAndSkipped) {
    {
        // Frame 10 loses its block structure in the middle (a dropout of the tape).
        std::fstream f(tapePath, std::ios::in | std::ios::out | std::ios::binary);
        // Opening with both in and out keeps the rest of the tape; out alone would empty the file.
        // The inner block closes the file, so the damage is written out before the deck is made.
        f.seekp(std::streamoff(10 * formats::kDv525.frameBytes + 5 * formats::kDifSequenceSize));
        const std::string junk(4000, '\x55');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    Build();
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);
    // The damaged frame still uses up its tick: 10 frames before it and 19 after make 29, and the
    // tape does not run one frame late.
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Join(Steps(0, 1, 10), Steps(11, 1, 19))));
    EXPECT_EQ(Counts(CaptureCounts().Get()), std::make_pair(LONG(1), LONG(29)));
    EXPECT_EQ(CurrentVirtualDeck()->DamagedFrames(), 1);
}

TEST_F(DeckStream, APulledCableStopsTheStreamAndTheTimecode) {
    Build();
    CurrentVirtualDeck()->PullCableAt(500);
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);
    // The 14th tick, at 467.1 ms, is the last before the cable goes, so frames 0 to 13 arrive.
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Steps(0, 1, 14)));
    EXPECT_EQ(Timecode(deck.Get()), 0xFFFFFFFFu);  // the read fails
    // Ticks without a cable are not counted as drops, unlike injected drops or damaged frames.
    EXPECT_EQ(Counts(CaptureCounts().Get()), std::make_pair(LONG(0), LONG(14)));

    ComPtr<IMediaEvent> events = graph.graph.As<IMediaEvent>();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = -1;
    bool lost = false;
    // The zero timeout makes GetEvent fail at once when the queue is empty, which ends the loop.
    // For EC_DEVICE_LOST, p1 is the device's filter and p2 is 0 for a removal; p2 starts at -1 so
    // that an unset value does not match.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
        if (code == EC_DEVICE_LOST) lost = p2 == 0 && p1 == LONG_PTR(deck.Get());
    EXPECT_TRUE(lost);

    // Plugged back in: the picture comes again, the tape having played on meanwhile.
    CurrentVirtualDeck()->ReconnectCable();
    recorder->Clear();
    SimulatedClock::Advance(101);
    // The tape had moved on 30 frames by 1001 ms, so the three ticks in the next 101 ms show 30,
    // 31 and 32.
    EXPECT_EQ(recorder->Timecodes(), TimecodesOf(Steps(30, 1, 3)));
}

TEST_F(DeckStream, SendsNothingWhilePausedAndCountsNoDrops) {
    Build();
    // Freeze sends the same picture on each tick, so the sizes below count ticks alone.
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_FREEZE), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(501);  // ticks 1 to 15
    graph.control->Pause();
    SimulatedClock::Advance(500);
    EXPECT_EQ(recorder->Frames().size(), 15u);
    graph.control->Run();
    SimulatedClock::Advance(500);
    // The frame grid follows stream time, which stands still during the pause. It resumes at 501
    // ms and reaches 1001 ms, exactly the 30th tick; the 500 ms of pause add neither frames nor
    // drops.
    EXPECT_EQ(recorder->Frames().size(), 30u);
    EXPECT_EQ(Counts(CaptureCounts().Get()), std::make_pair(LONG(0), LONG(30)));
}

TEST_F(DeckStream, RecordModeRecordsTheIncomingFramesOntoTheRecordTape) {
    const auto frames = ReadFrames(tapePath, 50, 10);
    ASSERT_EQ(frames.size(), 10u);
    deck = MakeDeckFilter();
    ComPtr<FramePusher> pusher = MakeObject<FramePusher>(frames);
    ASSERT_EQ(graph.Add(pusher.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph.Add(deck.Get(), u"Filter"), S_OK);
    ASSERT_EQ(graph.Link(pusher->Output(), PinNamed(deck.Get(), u"DV In").Get()), S_OK);

    // Not in record mode: the frames are shown and let go.
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(500);
    // Recording is what creates the file, so frames arriving in another mode must leave no trace
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(settings.recordTape));
    graph.control->Stop();

    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_EQ(PutMode(deck.Get(), ED_MODE_RECORD), S_OK);
        ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
        SimulatedClock::Advance(500);
        graph.control->Stop();
        ASSERT_EQ(PutMode(deck.Get(), ED_MODE_FREEZE), S_OK);  // ends the recording
        // The deck's total runs on over both passes, 10 and then 20, while the pin's counts below
        // start again with each run.
        EXPECT_EQ(CurrentVirtualDeck()->RecordedFrames(), 10 * pass);
        ComPtr<IAMDroppedFrames> counts = PinNamed(deck.Get(), u"DV In").As<IAMDroppedFrames>();
        EXPECT_EQ(Counts(counts.Get()), std::make_pair(LONG(0), LONG(10)));
    }
    // Each recording went on after the last: the frames twice over, bit for bit.
    const auto recorded = ReadFrames(settings.recordTape, 0, 30);
    ASSERT_EQ(recorded.size(), 20u);
    for (std::size_t i = 0; i < recorded.size(); ++i)
        EXPECT_TRUE(recorded[i] == frames[i % 10]) << i;
}

TEST_F(DeckStream, RecordModeRefusesWhatItCannotRecord) {
    // A record tape that is not DV is never written over.
    std::ofstream(settings.recordTape) << "precious notes";
    ComPtr<IBaseFilter> filter = MakeDeckFilter();
    EXPECT_TRUE(FAILED(PutMode(filter.Get(), ED_MODE_RECORD)));
    // A refused mode change leaves the deck in the mode it had.
    EXPECT_EQ(GetMode(filter.Get()), ED_MODE_STOP);

    // Frames that are not DV, or of the other system, are lost, and counted at the input.
    std::filesystem::remove(settings.recordTape);
    // The same filter now accepts record mode, so the earlier refusal does not stick.
    ASSERT_EQ(PutMode(filter.Get(), ED_MODE_RECORD), S_OK);
    // The frames go straight to the device, with no graph, so that the result and the reason of
    // each call can be checked.
    VirtualDeck& device = Deck(filter.Get()).deck();
    const auto ntsc = ReadFrames(tapePath, 0, 1);
    std::vector<std::uint8_t> pal;
    formats::buildTape(ThreeShotPlan(formats::kDv625), [&](std::span<const std::uint8_t> f) {
        // Each call overwrites pal, so it holds a single 625/50 frame.
        pal.assign(f.begin(), f.end());
        return false;
    });
    std::string why;
    EXPECT_TRUE(device.TakeInput(ntsc[0], &why));
    EXPECT_FALSE(device.TakeInput(pal, &why));
    EXPECT_NE(why.find("625/50"), std::string::npos) << why;
    EXPECT_FALSE(device.TakeInput(std::vector<std::uint8_t>(1000, 0), &why));
    // Only the 525 frame was recorded; the two refused inputs must not raise the count.
    EXPECT_EQ(device.RecordedFrames(), 1);
}

TEST_F(DeckStream, CameraModeShowsALivePictureStampedWithTheClock) {
    DeckSettings s = settings;
    s.kind = DeckKind::Camera;
    // The settings must be in place before Build makes the deck. No transport mode is set
    // afterwards: the camera streams as soon as the graph runs.
    UseSettings(s);
    Build();
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);
    const auto got = recorder->Frames();
    ASSERT_EQ(got.size(), 30u);
    // The simulated wall clock starts at 2004-05-06 12:00:00.
    EXPECT_EQ(got.front().recorded, (formats::RecordingDateTime{4, 5, 6, 12, 0, 0}));
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_NE(got[i].timecode, got[i - 1].timecode);  // a running camera timecode
    EXPECT_EQ(Timecode(deck.Get()), got.back().timecode);
    SimulatedClock::Advance(3000);
    const auto later = recorder->Frames().back().recorded;
    ASSERT_TRUE(later);
    // The clock stands at 4001 ms, but the last tick came at about 3970 ms, so a stamp of second 3
    // is as good as 4.
    EXPECT_NEAR(later->second, 4, 1);
}

// Build is not used here, because it would link the capture pin straight to a recorder and leave
// nothing for the tee to split.
TEST_F(DeckStream, HasNoPreviewPinSoAPreviewGoesThroughASmartTee) {
    deck = MakeDeckFilter();
    recorder = MakeObject<FrameRecorder>();
    ComPtr<FrameRecorder> capture = MakeObject<FrameRecorder>();
    graph.Add(deck.Get(), u"Filter");
    graph.Add(recorder.Get(), u"Preview");
    graph.Add(capture.Get(), u"Capture");
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()),
              S_OK);
    builder->SetFiltergraph(graph.graph.Get());
    // The preview is rendered first. VFW_S_NOPREVIEWPIN is a success code: the builder put a Smart
    // Tee behind the capture pin and took the preview from it.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, deck.Get(),
                                    nullptr, recorder.Get()),
              VFW_S_NOPREVIEWPIN);
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, deck.Get(),
                                    nullptr, capture.Get()),
              S_OK);
    ASSERT_EQ(PutMode(deck.Get(), ED_MODE_PLAY), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    SimulatedClock::Advance(1001);
    EXPECT_EQ(capture->Timecodes(), TimecodesOf(Steps(0, 1, 30)));
    // A Smart Tee may leave out preview frames to protect the capture, so only the capture side is
    // checked frame by frame.
    EXPECT_FALSE(recorder->Frames().empty());
}

}  // namespace
}  // namespace kt::media::deck
