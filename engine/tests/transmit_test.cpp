/// Tests of DV transmit: Type 1 and Type 2 DV AVI files sent through VideoWrite to the virtual
/// deck in record mode end up on its tape image; the source name and the failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/graph_context.h"
#include "engine/tests/engine_testing.h"
#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"
#include "formats/dv_audio.h"
#include "formats/dv_frame.h"
#include "platform/window/surface.h"

namespace streva::testing {
namespace {

using kt::window::SimulatedClock;
using Frame = std::vector<std::uint8_t>;

constexpr UINT kGraphEvent = WM_APP + 7;

/// The frames of a one-shot tape whose picture differs from the deck's cassette.
std::vector<Frame> SourceFrames(int count) {
    formats::TapePlan plan;
    plan.shots = {{.frames = count, .recorded = kShot2, .picture = 5}};
    formats::TapeBuilder builder(plan);
    std::vector<Frame> frames;
    for (Frame f; builder.next(f);) frames.push_back(f);
    EXPECT_EQ(int(frames.size()), count) << builder.error();
    return frames;
}

/// The frame's PCM as 16-bit little-endian bytes, for a Type 2 file.
std::vector<std::uint8_t> PcmBytes(const Frame& frame) {
    std::vector<std::int16_t> pcm;
    EXPECT_TRUE(formats::extractDvAudio(frame, pcm));
    std::vector<std::uint8_t> bytes(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        bytes[2 * i] = std::uint8_t(pcm[i]);
        bytes[2 * i + 1] = std::uint8_t(std::uint16_t(pcm[i]) >> 8);
    }
    return bytes;
}

void WriteAvi(const std::string& path, formats::AviType type, const std::vector<Frame>& frames) {
    auto writer = formats::DvAviWriter::open(path, type);
    ASSERT_TRUE(writer) << writer.status().message();
    for (const Frame& f : frames) {
        const auto pcm =
            type == formats::AviType::Type2 ? PcmBytes(f) : std::vector<std::uint8_t>{};
        ASSERT_TRUE((*writer)->writeFrame(f, pcm).ok());
    }
    ASSERT_TRUE((*writer)->close().ok());
}

/// The frames of a raw DV file.
std::vector<Frame> RawFrames(const std::string& path) {
    const auto bytes = formats::testing::readFile(path);
    std::vector<Frame> frames;
    for (std::size_t at = 0; at + formats::kDv525.frameBytes <= bytes.size();
         at += formats::kDv525.frameBytes)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at),
                            bytes.begin() + std::ptrdiff_t(at + formats::kDv525.frameBytes));
    return frames;
}

/// The video DIF blocks of a frame, in frame order.
Frame VideoBlocks(const Frame& frame) {
    Frame video;
    for (std::size_t at = 0; at + formats::kDifBlockSize <= frame.size();
         at += formats::kDifBlockSize) {
        const auto id =
            formats::parseDifBlockId(std::span<const std::uint8_t, 3>(frame.data() + at, 3));
        if (id.section() == formats::DifSection::Video)
            video.insert(video.end(), frame.begin() + std::ptrdiff_t(at),
                         frame.begin() + std::ptrdiff_t(at + formats::kDifBlockSize));
    }
    return video;
}

std::vector<std::int16_t> Audio(const Frame& frame) {
    std::vector<std::int16_t> pcm;
    (void)formats::extractDvAudio(frame, pcm);
    return pcm;
}

class TransmitTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InsertTape(TwoShotTape(30));
        write = Create<IVideoWrite>(CLSID_VideoWrite);
        ASSERT_TRUE(write);
        ASSERT_EQ(Ret(write.Get(), &IVideoWrite::initialize), 0);
        kt::window::BindVideoSurface(window.hWnd(), surface);
    }
    void TearDown() override {
        kt::window::BindVideoSurface(window.hWnd(), nullptr);
        write.Reset();
        EngineTest::TearDown();
    }

    template <class Method, class... Args>
    LONG Call(Method method, Args... args) {
        LONG ret = 0x7EADBEEF;
        EXPECT_EQ((write.Get()->*method)(args..., &ret), S_OK);
        return ret;
    }
    void SetSource(const std::string& path) {
        EXPECT_EQ(write->put_SourceFilename(kt::com::BStr::FromAnsi(path).Get()), S_OK);
    }
    std::string Source() {
        kt::com::BStr text;
        EXPECT_EQ(write->get_SourceFilename(text.Put()), S_OK);
        return text.ToAnsi();
    }
    /// Source file, type, window and notification set, the deck recording.
    void Prepare(const std::string& path, LONG dvType) {
        SetSource(path);
        EXPECT_EQ(Call(&IVideoWrite::SetDvType, dvType), 0);
        EXPECT_EQ(Call(&IVideoWrite::SetVideoHwnd, LONG(window.hWnd())), 0);
        EXPECT_EQ(Call(&IVideoWrite::SetNotify, LONG(window.hWnd()), LONG(kGraphEvent)), 0);
        EXPECT_EQ(Call(&IVideoWrite::DVCamMode, ED_MODE_RECORD), S_OK);
        SimulatedClock::Advance(100);
    }
    /// Runs until the deck has recorded `frames` frames, and a moment more.
    bool RecordUntil(std::int64_t frames) {
        const bool done =
            SimulatedClock::RunUntil([&] { return Deck()->RecordedFrames() >= frames; }, 30'000);
        SimulatedClock::Advance(500);
        return done;
    }
    static LONG DeckMode() {
        LONG mode = 0;
        Deck()->GetMode(&mode);
        return mode;
    }
    /// Sends the frames as a DV AVI file of `type` onto the deck, stops, and gives what the deck
    /// recorded.
    std::vector<Frame> Send(formats::AviType type, const std::vector<Frame>& frames) {
        const std::string avi = File("send.avi");
        WriteAvi(avi, type, frames);
        const bool type1 = type == formats::AviType::Type1;
        Prepare(avi, type1 ? 1 : 2);
        EXPECT_GE(Call(&IVideoWrite::Transmit), 0);
        EXPECT_EQ(writeContext->graphKind, type1 ? kGraphType1Transmit : kGraphType2Transmit);
        EXPECT_TRUE(RecordUntil(std::int64_t(frames.size())));
        EXPECT_EQ(Deck()->RecordedFrames(), std::int64_t(frames.size())) << "no frame twice";
        EXPECT_EQ(Call(&IVideoWrite::Stop), 0);
        return RawFrames(Deck()->RecordPath());
    }
    std::size_t GraphEvents() const {
        std::size_t n = 0;
        for (const auto& m : window.Messages())
            if (m.message == kGraphEvent && m.lParam == 100) ++n;
        return n;
    }

    ComPtr<IVideoWrite> write;
    MessageLog window;
    std::shared_ptr<kt::window::TestSurface> surface = std::make_shared<kt::window::TestSurface>();
};

TEST_F(TransmitTest, Type1FileLandsOnTheTapeFrameForFrame) {
    const auto frames = SourceFrames(45);
    const auto recorded = Send(formats::AviType::Type1, frames);
    EXPECT_EQ(recorded, frames);
    EXPECT_GT(surface->FrameCount(), 0) << "the preview showed the file";
    EXPECT_GT(GraphEvents(), 0u) << "the end of the file was notified";
    // Stop paused the deck on its picture: freeze, never stop.
    EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
}

TEST_F(TransmitTest, Type2FileKeepsItsVideoAndAudio) {
    // A capture starts anywhere in the tape's 1601/1602 sample pattern: this file starts one
    // frame into it, so neither the audio chunks' times nor a pattern counted from the file's
    // first frame give each frame its own chunk.
    auto frames = SourceFrames(42);
    frames.erase(frames.begin());
    ASSERT_NE(Audio(frames[0]).size(), Audio(SourceFrames(1)[0]).size());
    const auto recorded = Send(formats::AviType::Type2, frames);
    // The DV Muxer makes the frames anew: the same picture blocks and the same sound, every
    // sample in the frame it came with.
    ASSERT_EQ(recorded.size(), frames.size());
    std::size_t sent = 0, landed = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(VideoBlocks(recorded[i]), VideoBlocks(frames[i])) << "frame " << i;
        ASSERT_EQ(Audio(recorded[i]), Audio(frames[i])) << "frame " << i;
        sent += Audio(frames[i]).size();
        landed += Audio(recorded[i]).size();
    }
    EXPECT_EQ(landed, sent);
    EXPECT_FALSE(Audio(recorded[0]).empty());
}

TEST_F(TransmitTest, TransmitAgainStartsOverFromTheBeginning) {
    const auto frames = SourceFrames(30);
    const std::string avi = File("again.avi");
    WriteAvi(avi, formats::AviType::Type1, frames);
    Prepare(avi, 1);
    // No window told: the transmission runs without messages.
    EXPECT_EQ(Call(&IVideoWrite::SetNotify, LONG(0), LONG(0)), 0);

    EXPECT_GE(Call(&IVideoWrite::Transmit), 0);
    SimulatedClock::Advance(300);
    const std::int64_t first = Deck()->RecordedFrames();
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 30);
    EXPECT_GE(Call(&IVideoWrite::Transmit), 0);
    ASSERT_TRUE(RecordUntil(first + 30));
    EXPECT_EQ(Call(&IVideoWrite::Stop), 0);
    EXPECT_EQ(GraphEvents(), 0u);

    const auto recorded = RawFrames(Deck()->RecordPath());
    ASSERT_EQ(std::int64_t(recorded.size()), first + 30);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.begin() + first, frames.begin()));
    EXPECT_TRUE(std::equal(recorded.begin() + first, recorded.end(), frames.begin()));
}

TEST_F(TransmitTest, WhatCannotBeSent) {
    // No file name: nothing is torn down.
    GraphContext* before = writeContext.get();
    EXPECT_EQ(Call(&IVideoWrite::Transmit), -1);
    EXPECT_EQ(writeContext.get(), before);

    // A name longer than the engine holds is refused, never cut to one naming another file.
    const std::string fits = File(std::string(259 - File("").size(), 'a'));
    ASSERT_EQ(fits.size(), 259u);
    WriteAvi(fits, formats::AviType::Type1, SourceFrames(5));
    SetSource(fits);
    EXPECT_EQ(Source(), fits);
    SetSource(fits + "b");
    EXPECT_EQ(Source(), "");
    EXPECT_EQ(Call(&IVideoWrite::Transmit), -1);
    EXPECT_EQ(writeContext.get(), before);

    // A file that is missing, or not DV AVI, gives -1 once the graph cannot be built.
    const struct {
        std::string path;
        LONG dvType;
    } cases[] = {{File("missing.avi"), 1}, {File("missing.avi"), 2}, {TapePath(), 1}};
    for (const auto& c : cases) {
        SetSource(c.path);
        EXPECT_EQ(Call(&IVideoWrite::SetDvType, c.dvType), 0);
        EXPECT_EQ(Call(&IVideoWrite::Transmit), -1) << c.path << " type " << c.dvType;
        ASSERT_TRUE(writeContext);
    }
    EXPECT_EQ(Deck()->RecordedFrames(), 0);

    // Without a device the re-initialisation fails and reports why.
    UnplugDeck();
    SetSource(fits);
    EXPECT_EQ(Call(&IVideoWrite::SetDvType, 1), 0);
    const LONG ret = Call(&IVideoWrite::Transmit);
    EXPECT_NE(ret, 0);
    EXPECT_NE(ret, -1);
    EXPECT_EQ(Call(&IVideoWrite::Stop), ret);
}

}  // namespace
}  // namespace streva::testing
