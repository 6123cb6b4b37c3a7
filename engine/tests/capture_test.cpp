/// Capture through the engine created by class id: initialize, output file, DV type, Record,
/// Pause, Stop on the virtual deck, and the AVI files that come out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/graph_context.h"
#include "engine/streva_constants.h"
#include "engine/tests/engine_testing.h"
#include "formats/avi_reader.h"
#include "formats/dv_packs.h"
#include "platform/media/filters/file_writer.h"
#include "platform/media/tests/faulty_disk.h"
#include "platform/media/uuids.h"
#include "platform/window/surface.h"

namespace streva::testing {
namespace {

using kt::window::SimulatedClock;

using formats::testing::tapeFramesOf;

/// Frames the deck's capture pin has sent since the graph started.
LONG DeliveredFrames() {
    // Zero is what the caller gets if the query fails. The check is an EXPECT because gtest's
    // ASSERT macros need a function returning void.
    LONG dropped = 0, delivered = 0;
    EXPECT_EQ(QueryDroppedFrames(*captureContext, &dropped, &delivered), S_OK);
    return delivered;
}

// Gives each test a tape in the deck, a new capture object that is not yet initialised, and a
// window with a surface that records what is painted. Tests drive the engine through the COM
// interface, then check the engine's own captureContext, the deck and the finished file.
class CaptureTest : public EngineTest {
protected:
    // The tape goes in and the object is created first; initialize is left to each test, because
    // some of them check what happens without it.
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape());
        cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
        ASSERT_TRUE(cap_);
        kt::window::BindVideoSurface(window_.hWnd(), surface_);
    }
    // Undoes SetUp in reverse. The object is released by hand because fixture members are
    // destroyed only after TearDown, which would be later than the engine's own cleanup in the
    // base class.
    void TearDown() override {
        kt::window::BindVideoSurface(window_.hWnd(), nullptr);
        cap_.Reset();
        EngineTest::TearDown();
    }

    // Runs a method whose only parameter is `ret`, chosen by member pointer. The start value 12345
    // is no outcome a test expects, so a method that returns S_OK without writing `ret` is
    // noticed.
    LONG Call(HRESULT (IVideoCapture::*method)(LONG*)) {
        LONG ret = 12345;
        EXPECT_EQ((cap_.Get()->*method)(&ret), S_OK);
        return ret;
    }
    // A refused name still gives S_OK, so this helper cannot tell a test about a refusal; read the
    // name back with Output() for that.
    void SetOutput(const std::string& name) {
        kt::com::BStr text = kt::com::BStr::FromAnsi(name);
        EXPECT_EQ(cap_->put_OutputFilename(text.Get()), S_OK);
    }
    std::string Output() {
        kt::com::BStr text;
        EXPECT_EQ(cap_->get_OutputFilename(text.Put()), S_OK);
        return text.ToAnsi();
    }
    /// Ready for Record, as the capture window leaves it: initialised, window, name and type.
    void Prepare(const std::string& file, LONG dvType) {
        // An ASSERT in a helper leaves only the helper. If initialize fails here, the test itself
        // runs on without a window, name or type, and its later failures follow from this one.
        ASSERT_EQ(Call(&IVideoCapture::initialize), 0);
        LONG ret = -1;
        // The interface carries window handles as 32-bit integers, hence the cast.
        ASSERT_EQ(cap_->SetVideoHwnd(LONG(window_.hWnd()), &ret), S_OK);
        EXPECT_EQ(ret, 0);
        SetOutput(file);
        ASSERT_EQ(cap_->SetDvType(dvType, &ret), S_OK);
        EXPECT_EQ(ret, 0);
    }

    ComPtr<IVideoCapture> cap_;
    MessageLog window_;
    // Shared with the window binding, so a test can still count frames and look at the last
    // picture after the engine has painted them.
    std::shared_ptr<kt::window::TestSurface> surface_ = std::make_shared<kt::window::TestSurface>();
};

// One DV type to request and what the file must then look like.
struct TypeCase {
    // Becomes the suffix of the gtest name, so it may hold only letters, digits and underscores.
    const char* name;
    LONG dvType;
    formats::AviType expected;
    // Whether the AVI has a separate audio stream. Type 1 keeps the sound inside the interleaved
    // DV stream; Type 2 stores it a second time as a stream of its own.
    bool audioStream;
};
class CaptureTypeTest : public CaptureTest, public ::testing::WithParamInterface<TypeCase> {};

// Records two seconds, pauses for one, records two more, then compares the file with the tape
// frame by frame.
TEST_P(CaptureTypeTest, FileHoldsExactlyTheFramesPlayedWhileRunning) {
    const TypeCase& c = GetParam();
    const std::string file = File("capture1");
    Prepare(file, c.dvType);

    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    SimulatedClock::Advance(2000);
    EXPECT_EQ(Call(&IVideoCapture::Pause), 1);
    // The deck plays on during this second while the graph is paused, which makes the single gap
    // looked for below.
    SimulatedClock::Advance(1000);
    EXPECT_EQ(Call(&IVideoCapture::Pause), 0);
    SimulatedClock::Advance(2000);
    // Read before Stop, which tears down the graph whose counters this asks for.
    const LONG delivered = DeliveredFrames();
    LONG mode = 0;
    EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
    // Shows that the tape is still running here, so the stopped deck seen afterwards is the work
    // of Stop.
    ASSERT_EQ(mode, ED_MODE_PLAY);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_STOP) << "Stop stops the tape";
    EXPECT_GT(surface_->FrameCount(), 0) << "the preview showed the tape";

    auto opened = formats::DvAviReader::open(file);
    ASSERT_TRUE(opened) << opened.status().message();
    const formats::DvAviReader& avi = **opened;
    EXPECT_EQ(avi.type(), c.expected);
    EXPECT_EQ(avi.hasAudio(), c.audioStream);
    EXPECT_EQ(avi.frameCount(), delivered);
    // About four seconds of running at 29.97 frames a second.
    EXPECT_NEAR(double(avi.frameCount()), 4.0 * 30000 / 1001, 3);

    // Tape frames in order, one gap: the second the tape played on while paused.
    const std::vector<std::int64_t> frames = tapeFramesOf(avi);
    ASSERT_EQ(std::int64_t(frames.size()), avi.frameCount());
    int gaps = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_GT(frames[i], frames[i - 1]) << i;
        if (frames[i] != frames[i - 1] + 1) {
            ++gaps;
            // The missing frames are the difference less one: a step from 59 to 90 lacks 30. One
            // second is 29.97 frames, so 28 to 31 pass.
            EXPECT_NEAR(double(frames[i] - frames[i - 1] - 1), 30000.0 / 1001, 2);
        }
    }
    EXPECT_EQ(gaps, 1);

    // Every frame is the tape's, byte for byte, VauxTap or not on the way.
    std::ifstream tape(TapePath(), std::ios::binary);
    std::vector<char> want(avi.frameBytes());
    std::vector<std::uint8_t> got(avi.frameBytes());
    for (std::int64_t n = 0; n < avi.frameCount(); ++n) {
        ASSERT_TRUE(avi.readFrame(n, got));
        // The tape file is raw DV with frames of equal size, so tape frame n starts at n *
        // frameBytes. Widening to 64 bits before multiplying keeps long tapes from overflowing.
        tape.seekg(std::streamoff(frames[std::size_t(n)] * std::int64_t(avi.frameBytes())));
        ASSERT_TRUE(tape.read(want.data(), std::streamsize(want.size())));
        // The stream reads into char, which may be signed: byte 0xFF would then be -1 and differ
        // from 255. The cast makes both sides unsigned.
        ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(),
                               [](std::uint8_t a, char b) { return a == std::uint8_t(b); }))
            << "frame " << n;
    }

    // A second opinion from a reader outside this project, skipped where the tool is not
    // installed. With p=0 the csv line has no section name, so 120 frames give "dvvideo,120".
    if (haveTool("ffprobe")) {
        const auto probe =
            runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                     "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0", file});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, "dvvideo," + std::to_string(avi.frameCount()) + "\n");
    }
}

// The value 7 covers the rule that only 1 selects Type 1. The lambda turns each case's name into
// the test name.
INSTANTIATE_TEST_SUITE_P(
    DvTypes, CaptureTypeTest,
    ::testing::Values(TypeCase{"Type1", 1, formats::AviType::Type1, false},
                      TypeCase{"Type2", 2, formats::AviType::Type2, true},
                      TypeCase{"AnyOtherValueIsType2", 7, formats::AviType::Type2, true}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ARecordingFromAStandingDeckBeginsAtTheFrameUnderTheHead) {
    // As a batch capture cues the tape: sought, frozen there, then Record.
    Prepare(File("cued"), 2);
    LONG ret = -1;
    // Timecode counts 30 frames to the second, so 0:00:02:10 is 2 * 30 + 10 = frame 70, the
    // position expected below.
    ASSERT_EQ(cap_->SeekDV(0, 0, 2, 10, &ret), S_OK);
    ASSERT_EQ(ret, 0);
    ASSERT_EQ(cap_->DVCamMode(ED_MODE_FREEZE, &ret), S_OK);
    // Transport commands take time on the virtual deck; three seconds let the seek finish and the
    // still picture settle before Record.
    SimulatedClock::Advance(3000);
    ASSERT_EQ(Deck()->Position(), 70);
    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    SimulatedClock::Advance(1000);
    // Taken while the deck still plays, because the next call stops it. It is the last frame the
    // file should hold.
    const std::int64_t playedTo = Deck()->Position();
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);

    auto opened = formats::DvAviReader::open(File("cued"));
    ASSERT_TRUE(opened) << opened.status().message();
    const std::vector<std::int64_t> frames = tapeFramesOf(**opened);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), 70) << "no frame the deck played is lost before the graph runs";
    EXPECT_EQ(frames.back(), playedTo);
    // Both ends count, hence the + 1: playing from 70 to 99 gives 30 frames. With the first and
    // last frame also checked, nothing may be missing or doubled.
    EXPECT_EQ(std::int64_t(frames.size()), playedTo - 70 + 1);
}

TEST_F(CaptureTest, PauseThreeTimesLeavesTheGraphPaused) {
    Prepare(File("capture"), 1);
    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    EXPECT_EQ(Call(&IVideoCapture::Pause), 1);
    EXPECT_EQ(Call(&IVideoCapture::Pause), 0);
    EXPECT_EQ(Call(&IVideoCapture::Pause), 1);
    OAFilterState state = State_Running;
    // The timeout of 0 asks for the state without waiting. GetState may answer with success codes
    // other than S_OK, so SUCCEEDED is tested.
    EXPECT_TRUE(SUCCEEDED(captureContext->control->GetState(0, &state)));
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
}

TEST_F(CaptureTest, StopWithoutRecordRebuildsAReadyContext) {
    ASSERT_EQ(Call(&IVideoCapture::initialize), 0);
    const GraphContext* before = captureContext.get();
    // This reference keeps the old graph alive past Stop. Without it a new graph could be
    // allocated at the same address, and the comparison below would prove nothing.
    ComPtr<IGraphBuilder> oldGraph = before->graph;
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    ASSERT_TRUE(captureContext);
    EXPECT_NE(captureContext->graph, oldGraph) << "a new graph";
    EXPECT_TRUE(captureContext->device);
    // The rebuilt context starts from the engine's default decoder size.
    EXPECT_EQ(captureContext->decodeSize, DVRESOLUTION_QUARTER);
    LONG mode = 0;
    EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_STOP);
    // Ready again: a recording works without another initialize.
    LONG ret = -1;
    cap_->SetVideoHwnd(LONG(window_.hWnd()), &ret);
    SetOutput(File("after-stop"));
    EXPECT_EQ(Call(&IVideoCapture::Record), 0);
    SimulatedClock::Advance(500);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    EXPECT_TRUE(std::filesystem::exists(File("after-stop")));
}

TEST_F(CaptureTest, InitializeTwiceReplacesTheGraphAndDevice) {
    ASSERT_EQ(Call(&IVideoCapture::initialize), 0);
    // Held so that the old graph can still be compared and searched after the second initialize
    // has replaced it.
    ComPtr<IGraphBuilder> first = captureContext->graph;
    ASSERT_EQ(Call(&IVideoCapture::initialize), 0);
    EXPECT_NE(captureContext->graph, first);
    // The old graph was emptied: it holds no device any more.
    ComPtr<IBaseFilter> device;
    EXPECT_NE(first->FindFilterByName(u"Filter", device.Put()), S_OK);
}

TEST_F(CaptureTest, WithoutADeviceInitializeFails) {
    // The object made in SetUp is released before the deck goes, and a new one is created
    // afterwards, so it meets a machine without a device from its start.
    cap_.Reset();
    UnplugDeck();
    cap_ = Create<IVideoCapture>(CLSID_VideoCapture);
    EXPECT_EQ(Call(&IVideoCapture::initialize), -1);
    SetOutput(File("nothing"));
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    EXPECT_FALSE(std::filesystem::exists(File("nothing")));
    // Stop gives the re-initialisation's failure code (no device at all: S_FALSE).
    EXPECT_EQ(Call(&IVideoCapture::Stop), S_FALSE);
}

TEST_F(CaptureTest, EmptyNamePreviewsWithoutWritingOrDeleting) {
    Prepare("", 1);
    std::ofstream(File("keep")) << "old";
    // Nothing to show yet: without a file and without a preview nothing can be bound.
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    // With the preview of a played tape in the graph, Record runs it (preview only).
    LONG ret = -1;
    ASSERT_EQ(cap_->DVCamMode(ED_MODE_PLAY, &ret), S_OK);
    // Playing builds the preview, and freezing leaves it in the graph, so the next Record has
    // something to run although no file is named.
    ASSERT_EQ(cap_->DVCamMode(ED_MODE_FREEZE, &ret), S_OK);
    EXPECT_EQ(Call(&IVideoCapture::Record), 0) << "preview only";
    SimulatedClock::Advance(500);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    EXPECT_TRUE(std::filesystem::exists(File("keep")));
    // File("") is the test's folder itself. Counting its entries catches a stray file under any
    // name, which a check for one particular name would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(File("")),
                            std::filesystem::directory_iterator()),
              2)
        << "tape.dv, keep and nothing else";
}

TEST_F(CaptureTest, RecordReplacesAnOldFileOfTheSameName) {
    const std::string file = File("again");
    std::ofstream(file) << "an old capture";
    Prepare(file, 2);
    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    SimulatedClock::Advance(300);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    auto avi = formats::DvAviReader::open(file);
    ASSERT_TRUE(avi) << avi.status().message();
    // The old content was plain text, so a file that opens as AVI and holds frames must have been
    // written anew.
    EXPECT_GT((*avi)->frameCount(), 0);
}

TEST_F(CaptureTest, LongNamesAreRefusedNeverCut) {
    ASSERT_EQ(Call(&IVideoCapture::initialize), 0);
    // Fills the path up to exactly 259 characters, whatever the length of the test folder, which
    // must itself be shorter than that.
    const std::string fits = File(std::string(259 - File("").size(), 'a'));
    ASSERT_EQ(fits.size(), 259u);
    SetOutput(fits);
    EXPECT_EQ(Output(), fits);

    // One more character: refused, never cut to the 259 that would name another file.
    std::ofstream(fits) << "the file a cut name would overwrite";
    SetOutput(fits + "b");
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    // 35 is the length of the text written above. Another size would mean that the refused Record
    // had opened or replaced the file with the shortened name.
    EXPECT_EQ(std::filesystem::file_size(fits), 35u) << "nothing deleted";
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);

    // Characters, not bytes: 259 Japanese characters fit.
    std::u16string japanese(259, u'撮');
    // Each of these characters takes more than one byte in a multibyte ANSI set, so a limit
    // counted in bytes would refuse this name. The comparison is made in UTF-16 after the round
    // trip through the engine's ANSI text.
    EXPECT_EQ(cap_->put_OutputFilename(kt::com::BStr(japanese).Get()), S_OK);
    EXPECT_EQ(kt::com::AnsiToUtf16(Output()), japanese);
    // A character the ANSI set cannot hold would change the name: refused as well.
    const std::u16string unpaired = u"capture\xD800";
    // A lone high surrogate is not a character and has no ANSI form. The call still returns S_OK;
    // only the empty name and the failing Record show the refusal.
    EXPECT_EQ(cap_->put_OutputFilename(kt::com::BStr(unpaired).Get()), S_OK);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    // A new name lifts the refusal.
    SetOutput(File("short"));
    EXPECT_EQ(Output(), File("short"));
}

TEST_F(CaptureTest, RecordFailsWhenTheFileCannotBeWritten) {
    // The folder does not exist, so the name is accepted but the file cannot be created.
    Prepare(File("no-such-folder/capture"), 1);
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    EXPECT_EQ(dropTimerId, 0u) << "no monitor for a recording that did not start";
    LONG mode = 0;
    EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_STOP) << "the tape does not play on after a failed Record";
    // The device is still there, so Stop can build a ready context again after the failure.
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
}

TEST_F(CaptureTest, RecordBeforeInitializeFails) {
    SetOutput(File("early"));
    EXPECT_EQ(Call(&IVideoCapture::Record), -1);
    // Differs from the pause tests above in that initialize was never called; the answer is -1,
    // not a toggled state.
    EXPECT_EQ(Call(&IVideoCapture::Pause), -1) << "a context without a graph has nothing to pause";
}

TEST_F(CaptureTest, RecordAppliesTheObjectsDecodeSizeNotTheDvDecodeValue) {
    Prepare(File("decode"), 1);
    LONG ret = -1;
    ASSERT_EQ(cap_->SetVideoDecodeSize(DVRESOLUTION_FULL, &ret), S_OK);
    EXPECT_EQ(ret, 0);
    LONG retValue = 0;
    kt::com::BStr action(u"dv_decode");
    // This option changes the running context at once, while SetVideoDecodeSize leaves its value
    // with the object until a graph is built. The two now disagree, DC against full, and Record
    // must settle it in favour of the object's.
    ASSERT_EQ(cap_->SetOptions(action.Get(), DVRESOLUTION_DC, nullptr, &retValue, nullptr, &ret),
              S_OK);
    EXPECT_EQ(captureContext->decodeSize, DVRESOLUTION_DC);
    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    EXPECT_EQ(captureContext->decodeSize, DVRESOLUTION_FULL);
    auto decoder =
        FindFilterByClass(captureContext->graph.Get(), CLSID_DVVideoCodec).As<IIPDVDec>();
    ASSERT_TRUE(decoder);
    int size = 0;
    // Asks the decoder filter itself, so the size is known to have reached the graph and not just
    // the context's field.
    EXPECT_EQ(decoder->get_IPDisplay(&size), S_OK);
    EXPECT_EQ(size, DVRESOLUTION_FULL);
    SimulatedClock::Advance(200);
    // 200 ms are about six frames, enough for one to be painted. A width of 720 means full size;
    // DC would give 88.
    EXPECT_EQ(surface_->LastPicture().width, 720);
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
}

TEST_F(CaptureTest, DeckLinkOffSendsNoTransportCommand) {
    Prepare(File("nodeck"), 1);
    LONG ret = -1;
    ASSERT_EQ(cap_->setVCREnabled(0, &ret), S_OK);
    // Record still succeeds with deck control off: the graph runs and waits for a tape that
    // someone starts by hand.
    ASSERT_EQ(Call(&IVideoCapture::Record), 0);
    LONG mode = 0;
    EXPECT_EQ(Deck()->GetMode(&mode), S_OK);
    EXPECT_EQ(mode, ED_MODE_STOP) << "the tape was not started";
    EXPECT_EQ(Call(&IVideoCapture::Stop), 0);
    cap_->setVCREnabled(1, &ret);
}

using kt::media::testing::DiskFaults;
using kt::media::testing::FaultyDisk;

TEST_F(CaptureTest, TheRecordingSaysHowItEndedAndCountsWhatWasLost) {
    // Tape length in frames; the last frame is therefore number 299.
    constexpr std::int64_t kTape = 300;  // ten seconds
    const struct {
        const char* name;
        // 0 sets no limit and also skips the length checks at the end of the loop.
        LONG frames;  // "set_capture_frames"
        DiskFaults faults;
        bool unplug;  // the cable is pulled 3 s in
        // The expected answer of "get_capture_end"; a negative value is the HRESULT of a failed
        // write.
        LONG end;
    } cases[] = {
        {"to the end", 0, {}, false, kCaptureEndOfTape},
        {"a set length", 40, {}, false, kCaptureLengthReached},
        {"unplugged", 0, {}, true, kCaptureDeviceLost},
        {"disk full", 0, {.room = 4'000'000}, false, LONG(HRESULT_FROM_WIN32(112))},
        // A disk that stalls for a second: the writer's queue takes what comes meanwhile.
        {"a stalled disk", 0, {.stallAt = 30, .stallMs = 1000}, false, kCaptureEndOfTape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument is the length of one shot, so 150 gives 300 frames in all. Each case gets a
        // tape of its own, since an earlier one may have run to its end.
        InsertTape(TwoShotTape(int(kTape / 2)));
        const std::string file = File(std::string(c.name) + ".avi");
        Prepare(file, 2);
        LONG end = -1, frames = -1;
        // Sends one named option and checks that it was taken. A null `answer` is replaced by a
        // local, so that the engine gets a valid RetValue pointer even when the test has no use
        // for it.
        const auto option = [&](const char* action, LONG value, LONG* answer) {
            LONG ret = -1, unused = 0;
            kt::com::BStr name = kt::com::BStr::FromAnsi(action);
            ASSERT_EQ(cap_->SetOptions(name.Get(), value, nullptr, answer ? answer : &unused,
                                       nullptr, &ret),
                      S_OK);
            EXPECT_EQ(ret, 0);
        };
        // Must come before Record, as the limit applies from the next Record on. Sending 0 matters
        // too: it clears the 40 frames left by the case before.
        option("set_capture_frames", c.frames, nullptr);
        // Lives in an optional so that the faults can be ended by hand before the file is read
        // back.
        std::optional<FaultyDisk> disk(std::in_place, c.faults);
        ASSERT_EQ(Call(&IVideoCapture::Record), 0);
        // The time is absolute, so it is set after Record to fall three seconds into the
        // recording.
        if (c.unplug) Deck()->PullCableAt(kt::window::NowMs() + 3000);
        // Advances simulated time until the recording reports an end. 20 seconds leave room for
        // the ten-second tape and the one-second stall; running out of them fails the check.
        EXPECT_TRUE(SimulatedClock::RunUntil(
            [&] {
                option("get_capture_end", 0, &end);
                return end != kCaptureGoingOn;
            },
            20000));
        // Both counts are read before Stop, which tears down the graph they come from.
        option("get_captured_frames", 0, &frames);
        LONG dropped = -1, delivered = -1;
        EXPECT_EQ(QueryDroppedFrames(*captureContext, &dropped, &delivered), S_OK);
        // The device that went stays away: the context cannot be made again.
        const LONG stopped = Call(&IVideoCapture::Stop);
        if (!c.unplug) {
            EXPECT_EQ(stopped, 0);
        }
        // Comes after Stop, so the file is also closed on the faulty disk, and before the reader
        // opens it on a normal one.
        disk.reset();
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(dropped, 0);

        // Every frame counted is in the file, in tape order, and the reader reads it all.
        auto avi = formats::DvAviReader::open(file);
        ASSERT_TRUE(avi) << avi.status().message();
        const std::vector<std::int64_t> tape = tapeFramesOf(**avi);
        ASSERT_EQ(std::int64_t(tape.size()), (*avi)->frameCount());
        ASSERT_FALSE(tape.empty());
        // A step of exactly one allows neither a lost frame nor a repeated one, even in the case
        // where the disk stalled.
        for (std::size_t i = 1; i < tape.size(); ++i) ASSERT_EQ(tape[i], tape[i - 1] + 1) << i;
        if (c.frames) {
            EXPECT_EQ(frames, c.frames);
            EXPECT_EQ((*avi)->frameCount(), c.frames);
        }
        if (c.end == kCaptureEndOfTape) {
            // Together with the unbroken order above, this shows that the recording ran through to
            // the last frame of the tape.
            EXPECT_EQ(tape.back(), kTape - 1);
            EXPECT_EQ((*avi)->frameCount(), frames);
        }
        if (c.end < 0) {
            // Only the full disk ends with a negative value. At 120000 bytes a frame, 4000000
            // bytes hold 33.3 frames; the wide bounds leave room for headers, index and the Type 2
            // audio stream.
            EXPECT_GT(tape.size(), 20u);
            EXPECT_LT(tape.size(), 40u);  // four million bytes hold about 33 frames
        }
    }
}

}  // namespace
}  // namespace streva::testing
