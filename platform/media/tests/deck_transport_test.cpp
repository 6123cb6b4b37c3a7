/// Tests of the virtual deck's transport (positions and modes tick by tick, the tape's ends)
/// and of its AV/C frames and track numbering.
#include <gtest/gtest.h>

#include "platform/media/deck/avc.h"
#include "platform/media/deck/transport.h"

namespace kt::media::deck {
namespace {

constexpr std::int64_t kFrames = 1000;
constexpr std::int64_t kStart = 500;  // where each case starts, frozen

// A moving mode shows its starting frame at the tick after the command, so at tick T the tape has
// moved T - 11 ticks' worth: play is at 500 + 29 = 529 at tick 40, and the fastest play at 500 +
// 29 * 10 = 790. A step is different: it has moved by tick 11 already and then stays.
TEST(DeckTransport, EachModeMovesTheTapeAsADeckDoes) {
    // Mode set at tick 10 with the head on frame 500; the state at ticks 11, 12 and 40.
    const struct {
        LONG mode;
        // The slowest plays go a tenth of a frame a tick, and only whole frames covered count: 29
        // ticks make 2.9 frames, which gives 502 forward and 498, not 497, in reverse.
        std::int64_t at11, at12, at40;
        DeckPicture picture;
    } cases[] = {
        {ED_MODE_PLAY, 500, 501, 529, DeckPicture::Moving},
        {ED_MODE_STOP, 500, 500, 500, DeckPicture::None},
        {ED_MODE_FREEZE, 500, 500, 500, DeckPicture::Still},
        {ED_MODE_FF, 500, 530, 1000 - 1, DeckPicture::None},  // at the end by tick 40
        {ED_MODE_REW, 500, 470, 0, DeckPicture::None},
        {ED_MODE_RECORD, 500, 500, 500, DeckPicture::None},
        {ED_MODE_STEP_FWD, 501, 501, 501, DeckPicture::Still},
        {ED_MODE_STEP_REV, 499, 499, 499, DeckPicture::Still},
        {ED_MODE_PLAY_FASTEST_FWD, 500, 510, 790, DeckPicture::Moving},
        {ED_MODE_PLAY_SLOWEST_FWD, 500, 500, 502, DeckPicture::Moving},
        {ED_MODE_PLAY_FASTEST_REV, 500, 490, 210, DeckPicture::Moving},
        {ED_MODE_PLAY_SLOWEST_REV, 500, 500, 498, DeckPicture::Moving},
    };
    for (const auto& c : cases) {
        DeckTransport t(kFrames);
        t.Seek(kStart, 0);
        ASSERT_TRUE(t.SetMode(c.mode, 10)) << c.mode;
        EXPECT_EQ(t.At(11).position, c.at11) << c.mode;
        EXPECT_EQ(t.At(11).picture, c.picture) << c.mode;
        EXPECT_EQ(t.At(12).position, c.at12) << c.mode;
        EXPECT_EQ(t.At(40).position, c.at40) << c.mode;
    }
}

// The end frame is shown for one tick with the mode still running, and the tick after it reports
// stop without a picture. Rewind from 45 goes 45, 15 and then to 0 instead of -15, so tick 13 is
// its last.
TEST(DeckTransport, StopsAtEitherEndAfterShowingTheLastFrame) {
    const struct {
        LONG mode;
        std::int64_t from;
        // Tick 11 shows the starting frame, so the value is written as 11 plus the ticks needed to
        // reach the end. The slowest reverse from 1 needs ten: after nine it has covered 0.9
        // frames and still shows frame 1.
        std::int64_t lastTick;  // the tick that shows the end frame
        std::int64_t end;
    } cases[] = {
        {ED_MODE_PLAY, 997, 11 + 2, 999},
        {ED_MODE_PLAY, 999, 11, 999},
        {ED_MODE_PLAY_FASTEST_FWD, 985, 11 + 2, 999},  // 985, 995, then clamped to 999
        {ED_MODE_PLAY_SLOWEST_REV, 1, 11 + 10, 0},
        {ED_MODE_REW, 45, 11 + 2, 0},
        {ED_MODE_FF, 999, 11, 999},
    };
    for (const auto& c : cases) {
        DeckTransport t(kFrames);
        t.Seek(c.from, 0);
        t.SetMode(c.mode, 10);
        EXPECT_EQ(t.At(c.lastTick).mode, c.mode) << c.mode << " from " << c.from;
        EXPECT_EQ(t.At(c.lastTick).position, c.end) << c.mode << " from " << c.from;
        const DeckTransport::State after = t.At(c.lastTick + 1);
        EXPECT_EQ(after.mode, ED_MODE_STOP) << c.mode << " from " << c.from;
        EXPECT_EQ(after.position, c.end);
        EXPECT_EQ(after.picture, DeckPicture::None);
        EXPECT_EQ(t.At(c.lastTick + 500).position, c.end);
    }
}

// A new mode takes over the position the previous one reached at that same tick, so the calls must
// stay in rising tick order and the numbers build on each other.
TEST(DeckTransport, StepsFreezeThawAndModeChangesCarryThePositionOver) {
    DeckTransport t(kFrames);
    t.SetMode(ED_MODE_PLAY, 0);
    EXPECT_EQ(t.At(21).position, 20);
    t.SetMode(ED_MODE_FREEZE, 21);
    EXPECT_EQ(t.At(60).position, 20);
    t.SetMode(ED_MODE_STEP_FWD, 60);
    t.SetMode(ED_MODE_STEP_FWD, 61);
    t.SetMode(ED_MODE_STEP_REV, 62);
    // From frame 20, two steps forward and one back give 21, 22, 21.
    EXPECT_EQ(t.At(63).position, 21);
    EXPECT_EQ(t.At(63).mode, ED_MODE_STEP_REV);
    t.SetMode(ED_MODE_THAW, 63);  // resumes play from the still picture
    EXPECT_EQ(t.At(64).mode, ED_MODE_PLAY);
    EXPECT_EQ(t.At(66).position, 23);
    t.SetMode(ED_MODE_THAW, 66);  // nothing to thaw while playing
    // Had the thaw restarted play at tick 66, frame 23 would show once more here; 24 proves that
    // play ran on undisturbed.
    EXPECT_EQ(t.At(67).position, 24);

    // Stepping stays on the tape.
    t.Seek(0, 70);
    t.SetMode(ED_MODE_STEP_REV, 70);
    EXPECT_EQ(t.At(71).position, 0);
    t.Seek(5000, 80);
    EXPECT_EQ(t.At(81).position, kFrames - 1);
    EXPECT_EQ(t.At(81).mode, ED_MODE_FREEZE);
}

TEST(DeckTransport, RefusesUnknownModesAndHandlesAnEmptyTape) {
    DeckTransport t(kFrames);
    EXPECT_FALSE(t.SetMode(4303, 0));  // not a transport mode
    EXPECT_FALSE(t.SetMode(0, 0));
    EXPECT_EQ(t.At(5).mode, ED_MODE_STOP);

    // With no frames the modes are still accepted, but there is nothing to show: play reads back
    // as stopped, and even a freeze has no picture.
    DeckTransport empty(0);
    EXPECT_TRUE(empty.SetMode(ED_MODE_PLAY, 0));
    EXPECT_EQ(empty.At(3).mode, ED_MODE_STOP);
    EXPECT_EQ(empty.At(3).picture, DeckPicture::None);
    EXPECT_TRUE(empty.SetMode(ED_MODE_FREEZE, 4));
    EXPECT_EQ(empty.At(5).picture, DeckPicture::None);
}

TEST(DeckTransport, Rate) {
    DeckTransport t(kFrames);
    t.SetMode(ED_MODE_PLAY_SLOWEST_REV, 0);
    // Reverse play from frame 0 keeps its rate for the one tick that shows that frame, before the
    // end of the tape stops it.
    EXPECT_DOUBLE_EQ(t.Rate(1), -0.1);
    t.SetMode(ED_MODE_REW, 1);
    EXPECT_DOUBLE_EQ(t.Rate(3), 0.0);  // rewound to the start: stopped
    t.Seek(100, 3);
    t.SetMode(ED_MODE_PLAY, 3);
    EXPECT_DOUBLE_EQ(t.Rate(4), 1.0);
}

TEST(DeckAvc, TrackNumbersOf525Tape) {
    // The engine's arithmetic: 20 units per drop-frame frame count; examples from the engine.
    const struct {
        std::uint32_t atn;
        std::int64_t frame;
        // The number is stored low byte first in three bytes: 35960 is 0x008C78, so 0x78, 0x8C,
        // 0x00. The last case does not fit in 24 bits; its low 24 bits are 5772172, and dividing
        // by 20 drops the remainder to give frame 288608.
        std::uint8_t b4, b5, b6;
    } cases[] = {
        {35960, 1798, 0x78, 0x8C, 0x00},                                      // 00:01:00:00
        {600, 30, 0x58, 0x02, 0x00},                                          // 00:00:00 frame 30
        {359640, 17982, 0xD8, 0x7C, 0x05},                                    // 00:10:00:00
        {56103820 & 0xFFFFFF, (56103820 & 0xFFFFFF) / 20, 0x8C, 0x13, 0x58},  // 25:59:59:29
    };
    for (const auto& c : cases) {
        std::uint8_t frame[8] = {0x00, 0x20, 0x52, 0x20, 0, 0, 0, 0xFF};
        avc::PutAtn(frame, c.atn);
        EXPECT_EQ(frame[4], c.b4);
        EXPECT_EQ(frame[5], c.b5);
        EXPECT_EQ(frame[6], c.b6);
        EXPECT_EQ(avc::AtnOf(frame), c.atn);
        EXPECT_EQ(avc::FrameOfAtn525(c.atn), c.frame);
    }
    EXPECT_EQ(avc::AtnOfFrame525(1798), 35960u);
}

TEST(DeckAvc, ParsesCommandFramesOnly) {
    // Command type, subunit and opcode take one byte each, so eight bytes leave five operands,
    // with the closing 0xFF counted among them.
    const std::uint8_t atn[] = {0x00, 0x20, 0x52, 0x20, 0x78, 0x8C, 0x00, 0xFF};
    auto c = avc::ParseCommand(atn);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ctype, avc::kControl);
    EXPECT_EQ(c->subunit, avc::kTapeSubunit);
    EXPECT_EQ(c->opcode, avc::kOpcodeAbsoluteTrackNumber);
    EXPECT_EQ(c->operands.size(), 5u);

    const std::uint8_t response[] = {0x09, 0x20, 0x52};  // a response, not a command
    EXPECT_FALSE(avc::ParseCommand(response));
    EXPECT_FALSE(avc::ParseCommand(std::span(atn).first(2)));
    std::vector<std::uint8_t> huge(513, 0);
    EXPECT_FALSE(avc::ParseCommand(huge));
}

}  // namespace
}  // namespace kt::media::deck
