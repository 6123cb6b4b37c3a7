/// Tests of the DV pack codecs, timecode arithmetic and the engine's recording-date area.
#include "formats/dv_packs.h"

#include <gtest/gtest.h>

#include "formats/tests/dv_test_support.h"

namespace formats {
namespace {

using testing::readFile;
using testing::testdata;

TEST(RecDatePack, DecodesWithTheMasks) {
    const struct {
        Pack pack;
        int year, month, day, weekday;
    } cases[] = {
        {{0x62, 0xFF, 0xC8, 0xE7, 0x24}, 24, 7, 8, 7},   // Sony: week bits 111 above month 7
        {{0x62, 0xFF, 0xC3, 0xF2, 0x00}, 0, 12, 3, 7},   // month tens bit under the week bits
        {{0x62, 0xFF, 0xD6, 0xE2, 0x10}, 10, 2, 16, 7},  // 625/50 camcorder
        {{0x62, 0xFF, 0x21, 0x05, 0x03}, 3, 5, 21, 0},   // reserved bits 0
        {{0x62, 0xFF, 0x31, 0x12, 0x07}, 7, 12, 31, 0},
        {{0x62, 0xFF, 0xF1, 0x31, 0x99}, 99, 11, 31, 1},   // day 0xF1 is 31, month 0x31 is 11
        {{0x52, 0xFF, 0x05, 0x01, 0x08}, 8, 1, 5, 0},      // the AAUX copy
        {{0x62, 0xFF, 0xFF, 0xFF, 0xFF}, 165, 25, 45, 7},  // nothing recorded, as the engine reads
    };
    // Tens digits are masked before use: 0xF2 has week bits 111, tens bit 1 and units 2, giving
    // month 12. With 0xFF in each byte the same sums give day 3 * 10 + 15 = 45, month 25 and year
    // 165.
    for (const auto& c : cases) {
        const auto d = decodeRecDate(c.pack);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->year, c.year);
        EXPECT_EQ(d->month, c.month);
        EXPECT_EQ(d->day, c.day);
        EXPECT_EQ(d->weekday, c.weekday);
        // Decoding succeeds even for impossible values; valid() is what separates them. The row of
        // 0xFF data is the one here with a year above 99.
        EXPECT_EQ(d->valid(), c.year <= 99);
    }
    // The header decides first: a REC TIME header and an empty slot are both refused, whatever the
    // data bytes are.
    EXPECT_FALSE(decodeRecDate({0x63, 0xFF, 0xC8, 0xE7, 0x24}));
    EXPECT_FALSE(decodeRecDate({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RecTimePack, DecodesWithTheMasks) {
    const struct {
        Pack pack;
        int hour, minute, second, frames;
    } cases[] = {
        {{0x63, 0xFF, 0xD8, 0xD5, 0xD9}, 19, 55, 58, -1},
        {{0x63, 0xFF, 0xD9, 0x95, 0xD0}, 10, 15, 59, -1},
        {{0x63, 0xFF, 0xA8, 0xB6, 0xE1}, 21, 36, 28, -1},
        {{0x63, 0xFF, 0x47, 0x43, 0x22}, 22, 43, 47, -1},
        {{0x63, 0xC5, 0x59, 0x59, 0x23}, 23, 59, 59, 5},
        {{0x63, 0xFF, 0xFF, 0xFF, 0xFF}, 45, 85, 85, -1},  // nothing recorded
    };
    // Seconds and minutes keep three tens bits and hours two: 0xD8 is 58 seconds, while 0xFF gives
    // 7 * 10 + 15 = 85 for the first two and 45 for the hour.
    for (const auto& c : cases) {
        const auto t = decodeRecTime(c.pack);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->hour, c.hour);
        EXPECT_EQ(t->minute, c.minute);
        EXPECT_EQ(t->second, c.second);
        // The frames byte reads as -1 when it is 0xFF, meaning no frame count; 0xC5 has its top
        // two bits masked off and gives 5.
        EXPECT_EQ(t->frames, c.frames);
        EXPECT_EQ(t->valid(), c.hour < 24);
    }
}

TEST(RecDatePack, EncodesAsACamcorderDoes) {
    // Bits that carry no digit are written as ones: day 8 becomes 0xC8, and month 7 with no
    // weekday given becomes 0xE7.
    EXPECT_EQ(encodeRecDate({24, 7, 8}), (Pack{0x62, 0xFF, 0xC8, 0xE7, 0x24}));
    EXPECT_EQ(encodeRecTime({19, 55, 58}), (Pack{0x63, 0xFF, 0xD8, 0xD5, 0xD9}));
    for (int y : {0, 9, 99})
        for (int m = 1; m <= 12; ++m)
            for (int d : {1, 10, 29, 31}) {
                // m % 8 takes the weekday through 1 to 7 and 0, so each value of its three bits is
                // packed next to a month and must not disturb it.
                const RecDate date{y, m, d, m % 8, 0x12};
                EXPECT_EQ(decodeRecDate(encodeRecDate(date)), date);
                // The AAUX copy differs from the VAUX one in its header, and the decoder must
                // accept both.
                EXPECT_EQ(decodeRecDate(encodeRecDate(date, pack_id::kAauxRecDate)), date);
            }
    for (int h : {0, 9, 19, 23})
        for (int m : {0, 9, 59})
            for (int s : {0, 30, 59}) {
                // The -1 has to come back as well, which means that a missing frame count is
                // written as 0xFF and not as frame 0.
                const RecTime time{h, m, s, -1};
                EXPECT_EQ(decodeRecTime(encodeRecTime(time)), time);
            }
}

TEST(TimecodePack, DecodesWorkedExamples) {
    const struct {
        Pack pack;
        const DvSystem* system;
        const char* text;
        bool colourFrame;
    } cases[] = {
        {{0x13, 0xD7, 0x82, 0x80, 0xC0}, &kDv525, "00:00:02;17", true},
        {{0x13, 0xC5, 0x82, 0x80, 0xC0}, &kDv525, "00:00:02;05", true},
        {{0x13, 0x40, 0x80, 0x80, 0xC0}, &kDv525, "00:00:00;00", false},
        // 625/50 has no drop frame: bit 6 is set here yet means nothing.
        {{0x13, 0x64, 0x84, 0x80, 0xC0}, &kDv625, "00:00:04:24", false},
        {{0x13, 0x00, 0x80, 0x90, 0xC0}, &kDv625, "00:10:00:00", false},
        {{0x13, 0x00, 0x47, 0x43, 0x22}, &kDv625, "22:43:47:00", false},
        {{0x13, 0x29, 0xD9, 0xD9, 0xE3}, &kDv525, "23:59:59:29", false},
    };
    // In the first frames byte, 0xD7, bit 7 is the colour frame flag, bit 6 is drop frame, and the
    // rest is BCD 17. The text puts a semicolon before the frames for drop frame and a colon
    // otherwise.
    for (const auto& c : cases) {
        const auto tc = decodeTimecode(c.pack, *c.system);
        ASSERT_TRUE(tc) << c.text;
        EXPECT_EQ(tc->text(), c.text);
        // The colour frame flag is read from the raw pack, since the decoded timecode is built
        // without it.
        EXPECT_EQ(timecodeColourFrame(c.pack), c.colourFrame) << c.text;
    }
    const Pack rejected[] = {
        {0x13, 0xFF, 0xFF, 0xFF, 0xFF},  // header, nothing recorded
        {0x13, 0x30, 0x80, 0x80, 0xC0},  // frame 30
        {0x13, 0x00, 0x80, 0x80, 0xE4},  // hour 24
        {0x13, 0x40, 0x80, 0x81, 0xC0},  // 00:01:00;00 does not exist with drop frame
        {0x13, 0x41, 0x80, 0x81, 0xC0},  // nor does 00:01:00;01
        {0x13, 0x41, 0x80, 0x89, 0xC0},  // nor 00:09:00;01
        {0x62, 0x40, 0x80, 0x80, 0xC0},  // another pack
    };
    // Unlike a date or time, a timecode out of range is refused by the decoder itself, so callers
    // get no value to check.
    for (const Pack& p : rejected) EXPECT_FALSE(decodeTimecode(p, kDv525));
    // The first frame after a minute is ;02, except at every tenth minute.
    const struct {
        Pack pack;
        const char* text;
    } firstFrames[] = {
        {{0x13, 0x42, 0x80, 0x81, 0xC0}, "00:01:00;02"},
        {{0x13, 0x40, 0x80, 0x90, 0xC0}, "00:10:00;00"},
        {{0x13, 0x41, 0x80, 0x90, 0xC0}, "00:10:00;01"},
        {{0x13, 0x41, 0x81, 0x81, 0xC0}, "00:01:01;01"},
        {{0x13, 0x01, 0x80, 0x81, 0xC0}, "00:01:00:01"},  // no drop frame: every frame exists
    };
    // The skip applies to second 0 alone, so 00:01:01;01 exists although 00:01:00;01 does not.
    for (const auto& f : firstFrames) {
        const auto tc = decodeTimecode(f.pack, kDv525);
        ASSERT_TRUE(tc) << f.text;
        EXPECT_EQ(tc->text(), f.text);
    }
    // Bit 6 is clear in 0x25, so no drop-frame rule applies; what differs between the two calls is
    // the frame limit, 0 to 24 against 0 to 29.
    const Pack frame25{0x13, 0x25, 0x80, 0x81, 0xC0};
    EXPECT_FALSE(decodeTimecode(frame25, kDv625)) << "25 fps has no frame 25";
    EXPECT_EQ(decodeTimecode(frame25, kDv525)->text(), "00:01:00:25");
}

TEST(TimecodePack, RoundTripsAndCountsDropFrames) {
    for (const DvSystem* system : {&kDv525, &kDv625})
        for (bool drop : {false, true})
            for (std::int64_t n : {0, 1, 1799, 1800, 17981, 17982, 107892, 2159999, 2589407}) {
                // Counts past the day would wrap and could not come back as n. At 25 fps this
                // drops 2589407; at 525/60 with drop frame that count is exactly the last of the
                // day and is kept.
                if (n > timecodeToFrames({23, 59, 59, system->timecodeRate - 1, drop}, *system))
                    continue;  // past a day
                const Timecode tc = timecodeFromFrames(n, *system, drop);
                ASSERT_TRUE(isValidTimecode(tc, *system)) << tc.text();
                EXPECT_EQ(timecodeToFrames(tc, *system), n) << tc.text();
                // The last argument sets the colour frame bit, which must not leak into the
                // decoded frame number or flags.
                EXPECT_EQ(decodeTimecode(encodeTimecode(tc, *system, true), *system), tc);
            }
    // Drop frame skips ;00 and ;01 after every minute except each tenth.
    EXPECT_EQ(timecodeFromFrames(1800, kDv525, true).text(), "00:01:00;02");
    // Frame 17982 starts the tenth minute, where nothing is skipped, so it is ;00, whereas frame
    // 1800 has to jump to ;02.
    EXPECT_EQ(timecodeFromFrames(17982, kDv525, true).text(), "00:10:00;00");
    EXPECT_EQ(timecodeFromFrames(107892, kDv525, true).text(), "01:00:00;00");
    EXPECT_EQ(timecodeFromFrames(1800, kDv525, false).text(), "00:01:00:00");
    EXPECT_EQ(timecodeFromFrames(90000, kDv625, true).text(), "01:00:00:00") << "no drop in 625";
    // 24 * 107892 = 2589408 is one frame past the last of the day.
    EXPECT_EQ(timecodeFromFrames(2589408, kDv525, true).text(), "00:00:00;00") << "wraps a day";
    // Colour frame and drop frame set the top two bits above BCD 17: 0x80 + 0x40 + 0x17 = 0xD7.
    EXPECT_EQ(encodeTimecode({0, 0, 2, 17, true}, kDv525, true),
              (Pack{0x13, 0xD7, 0x82, 0x80, 0xC0}));
    // A drop-frame request is ignored for 625/50: bit 6 of the frames byte stays clear.
    EXPECT_EQ(encodeTimecode({0, 10, 0, 0, true}, kDv625), (Pack{0x13, 0x00, 0x80, 0x90, 0xC0}));
}

TEST(SourcePacks, DecodeRealPacksAndRoundTrip) {
    const auto sony = decodeVauxSource({0x60, 0xFF, 0xFF, 0x00, 0xFF});
    ASSERT_TRUE(sony);
    EXPECT_FALSE(sony->is625);
    EXPECT_EQ(sony->stype, 0);
    // This pack differs from the one above in bit 5 of its fourth byte alone, 0x20 against 0x00,
    // and that bit selects 625/50.
    EXPECT_EQ(decodeVauxSource({0x60, 0xFF, 0xFF, 0x20, 0xFF})->is625, true);

    const struct {
        Pack pack;
        int apt;
        bool wide;
    } controls[] = {
        {{0x61, 0x03, 0x80, 0xFC, 0xFF}, 0, false},  // Sony 4:3
        {{0x61, 0x03, 0x07, 0xFD, 0xFF}, 0, true},   // 16:9 full format, consumer DV
        {{0x61, 0x03, 0x07, 0xFD, 0xFF}, 1, false},  // the same display code under APT 1
        {{0x61, 0x3F, 0xCA, 0xFC, 0xFF}, 1, true},   // 16:9 letterbox
        {{0x61, 0x3F, 0xC8, 0xFC, 0xFF}, 1, false},  // ffmpeg 4:3
    };
    for (const auto& c : controls) {
        // The display code means nothing by itself: its reading depends on the APT, which is not
        // part of this pack and has to be passed in. Code 7 is wide under APT 0 but not under APT
        // 1, where 2 is wide.
        const auto control = decodeVauxSourceControl(c.pack);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->isWide(c.apt), c.wide);
    }
    const auto exif = decodeVauxSourceControl({0x61, 0x03, 0x07, 0xFD, 0xFF});
    EXPECT_TRUE(exif->recordStart);
    EXPECT_EQ(exif->bcsys, 1);

    VauxSource source{true, 0, true, 3};
    // Comparing the whole struct after a round trip catches a field that the encoder and the
    // decoder place differently.
    EXPECT_EQ(decodeVauxSource(encodeVauxSource(source)), source);
    VauxSourceControl control;
    control.display = 7;
    control.recordStart = true;
    control.cgms = 2;
    EXPECT_EQ(decodeVauxSourceControl(encodeVauxSourceControl(control)), control);
}

TEST(AudioPacks, DecodeRealPacksAndRoundTrip) {
    const auto sony = decodeAauxSource({0x50, 0xCF, 0x30, 0xC0, 0xD1});
    ASSERT_TRUE(sony);
    EXPECT_EQ(sony->sampleRate, 32000);
    EXPECT_EQ(sony->quantization, 12);
    // The pack stores the samples above a minimum in the low six bits: 0xCF gives 15 on top of
    // 1053, the minimum for 32 kHz at 525/60.
    EXPECT_EQ(sony->samples, 1053 + 15);
    EXPECT_EQ(sony->channels(), 4);
    EXPECT_FALSE(sony->locked);
    EXPECT_FALSE(sony->is625);
    const auto pal = decodeAauxSource({0x50, 0xD0, 0x30, 0xE0, 0xD1});
    ASSERT_TRUE(pal);
    // At 625/50 the minimum for this rate is 1264, so the system bit has to be known before the
    // count can be worked out.
    EXPECT_EQ(pal->samples, 1264 + 16);
    EXPECT_TRUE(pal->is625);

    const Pack bad[] = {
        {0x50, 0xFF, 0x00, 0xC0, 0xC0},  // 1580 + 63 samples: more than a 525/60 frame holds
        {0x50, 0xC0, 0x00, 0xC0, 0xD8},  // sample-rate code 3
        {0x50, 0xC0, 0x00, 0xC0, 0xC3},  // quantisation code 3
        {0x51, 0xC0, 0x00, 0xC0, 0xC0},
    };
    // Each row breaks one condition. In 0xD8 bits 3 to 5 are the rate code, 3, and in 0xC3 the low
    // three bits are the quantisation code, 3; neither is one that the decoder knows.
    for (const Pack& p : bad) EXPECT_FALSE(decodeAauxSource(p));

    for (const DvAudioRate& rate : kDvAudioRates)
        for (bool is625 : {false, true}) {
            AauxSource a;
            a.sampleRate = rate.sampleRate;
            a.is625 = is625;
            // The largest count is the edge case: its excess over the minimum must still fit in
            // six bits, and the decoder must not reject it as too many samples.
            a.samples = rate.maxSamples(dvSystem(is625));
            EXPECT_EQ(decodeAauxSource(encodeAauxSource(a)), a);
        }
    // The channels a pack announces: by its signal type (audio blocks per frame), and 12-bit
    // 32 kHz in two blocks carrying four channels.
    const struct {
        Pack pack;
        int stype, channels;
    } channels[] = {
        {{0x50, 0xC0, 0x30, 0xC0, 0xC0}, 0, 2},  // 48 kHz 16-bit, two blocks
        {{0x50, 0xCF, 0x30, 0xC0, 0xD1}, 0, 4},  // 32 kHz 12-bit, two blocks
        {{0x50, 0xC0, 0x30, 0xC2, 0xC0}, 2, 4},  // four blocks (50 Mb/s)
        {{0x50, 0xC0, 0x30, 0xC3, 0xC0}, 3, 8},  // eight blocks
    };
    // The signal type is in the low bits of the fourth byte, 0xC2 giving 2. It is not enough by
    // itself: the first two rows both have type 0, yet the 12-bit 32 kHz one carries four
    // channels.
    for (const auto& c : channels) {
        const auto a = decodeAauxSource(c.pack);
        ASSERT_TRUE(a) << c.stype;
        EXPECT_EQ(a->stype, c.stype);
        EXPECT_EQ(a->channels(), c.channels) << c.stype;
    }

    const auto control = decodeAauxSourceControl({0x51, 0x03, 0xCF, 0xA0, 0xFF});
    ASSERT_TRUE(control);
    // The mode is in bits 3 to 5 of the third byte: 0xCF gives 1. All ones, as in 0xFF, is passed
    // on as 7 and does not make the pack fail.
    EXPECT_EQ(control->recordMode, 1);
    EXPECT_FALSE(control->recordStart);
    EXPECT_EQ(decodeAauxSourceControl({0x51, 0x03, 0xFF, 0xA0, 0xFF})->recordMode, 7);
    AauxSourceControl c;
    c.recordStart = true;
    EXPECT_EQ(decodeAauxSourceControl(encodeAauxSourceControl(c)), c);
}

TEST(RecordingDateTime, CivilSecondsMeasureJumps) {
    const RecordingDateTime a{4, 5, 6, 12, 41, 11}, b{4, 5, 6, 12, 41, 16};
    EXPECT_EQ(b.civilSeconds() - a.civilSeconds(), 5);
    const RecordingDateTime lateEvening{4, 12, 31, 23, 59, 59}, newYear{5, 1, 1, 0, 0, 0};
    EXPECT_EQ(newYear.civilSeconds() - lateEvening.civilSeconds(), 1);
    // Years have two digits, so 99 must count as 1999 and 0 as 2000; read within one century, the
    // difference would be almost a hundred years backwards.
    const RecordingDateTime y2k{0, 1, 1, 0, 0, 0}, before{99, 12, 31, 23, 59, 59};
    EXPECT_EQ(y2k.civilSeconds() - before.civilSeconds(), 1);
    // The way back has to restore the two-digit year, 99 for 1999, and land on 29 February in a
    // leap year.
    for (const RecordingDateTime& r : {a, newYear, before, RecordingDateTime{24, 2, 29, 7, 8, 9}})
        EXPECT_EQ(RecordingDateTime::fromCivilSeconds(r.civilSeconds()), r);
}

/// An NTSC frame header with every pack slot empty, for placing packs by hand.
std::vector<std::uint8_t> stampedFrame() {
    // Apart from the first header, the block IDs stay 0xFF too. That is enough for the pack
    // readers, which go by offsets, but checkDvFrame would not accept this frame.
    std::vector<std::uint8_t> frame(120000, 0xFF);
    frame[0] = 0x1F;
    frame[1] = 0x07;
    frame[2] = 0x00;
    frame[3] = 0x3F;
    return frame;
}
// Overwrites five bytes in place. The offset must come from one of the pack offset functions and
// lie inside the frame, as the copy neither checks nor grows the buffer.
void put(std::vector<std::uint8_t>& frame, std::size_t offset, const Pack& p) {
    std::copy(p.begin(), p.end(), frame.begin() + offset);
}

TEST(FrameStamps, PreferVauxThenSubcodeAndPacksWithData) {
    const Pack date{0x62, 0xFF, 0xC8, 0xE7, 0x24}, time{0x63, 0xFF, 0xD8, 0xD5, 0xD9};
    const Pack otherDate{0x62, 0xFF, 0xC3, 0xF2, 0x00}, otherTime{0x63, 0xFF, 0xD9, 0x95, 0xD0};
    const Pack noDate{0x62, 0xFF, 0xFF, 0xFF, 0xFF}, noTime{0x63, 0xFF, 0xFF, 0xFF, 0xFF};
    // These are the decoded forms of the packs above: first is date with time, second is otherDate
    // with otherTime, so the result shows which copy was used.
    const RecordingDateTime first{24, 7, 8, 19, 55, 58}, second{0, 12, 3, 10, 15, 59};

    {  // VAUX beats the subcode copy even when the subcode comes earlier in the stream.
        auto f = stampedFrame();
        put(f, subcodePackOffset(0, 0, 1), otherDate);
        put(f, subcodePackOffset(0, 0, 2), otherTime);
        // Sequence 4 lies far behind the subcode packs at 94 and 102, so a scan that took the
        // first pack it met would return second.
        put(f, vauxPackOffset(4, 2, 11), date);
        put(f, vauxPackOffset(4, 2, 12), time);
        EXPECT_EQ(readRecordingDateTime(f), first);
    }
    {  // Only the subcode copy.
        auto f = stampedFrame();
        put(f, subcodePackOffset(7, 1, 4), otherDate);
        put(f, subcodePackOffset(7, 1, 5), otherTime);
        EXPECT_EQ(readRecordingDateTime(f), second);
    }
    {  // A VAUX header with 0xFF data loses to a later VAUX pack and to the subcode copy.
        auto f = stampedFrame();
        put(f, vauxPackOffset(0, 2, 11), noDate);
        put(f, vauxPackOffset(0, 2, 12), noTime);
        put(f, subcodePackOffset(5, 0, 1), otherDate);
        put(f, vauxPackOffset(3, 0, 3), time);
        put(f, subcodePackOffset(5, 0, 2), otherTime);
        FrameStampScan scan(kDv525);
        scan.addFrame(f);
        // Date and time are chosen separately. VAUX has no usable date, so the subcode one wins,
        // while the VAUX time from sequence 3 beats the subcode time.
        EXPECT_EQ(scan.datePack(), otherDate);
        EXPECT_EQ(scan.timePack(), time);
        // The result therefore mixes sources: the date of otherDate with the time of time.
        EXPECT_EQ(scan.recordingDateTime(), (RecordingDateTime{0, 12, 3, 19, 55, 58}));
    }
    {  // Headers without data everywhere: no stamp, the packs still reported.
        auto f = stampedFrame();
        put(f, vauxPackOffset(0, 2, 11), noDate);
        put(f, vauxPackOffset(0, 2, 12), noTime);
        FrameStampScan scan(kDv525);
        scan.addFrame(f);
        // With nothing better found, the pack without data is still returned, so a caller can tell
        // a header without data from no header at all.
        EXPECT_EQ(scan.datePack(), noDate);
        EXPECT_FALSE(scan.recordingDateTime());
    }
    {  // A damaged header block: the whole frame's size still names the system.
        auto f = readFile(testdata("real/sony_subcode_errors.dv"));
        // Without a header the flag cannot be trusted to name the system, so 120000 bytes, the
        // size of a 525/60 frame, must do it. The 100000 bytes tried below match neither size.
        f[0] = 0x9F;
        EXPECT_EQ(readRecordingDateTime(f), (RecordingDateTime{0, 12, 3, 10, 15, 59}));
        EXPECT_EQ(readTimecode(f)->text(), "00:00:02;05");
        EXPECT_FALSE(readRecordingDateTime(std::span(f).first(100000))) << "not a whole frame";
    }
    // Empty slots, and a buffer with no bytes at all, yield an empty result and not an error.
    EXPECT_FALSE(readRecordingDateTime(stampedFrame()));
    EXPECT_FALSE(readRecordingDateTime({}));
    EXPECT_FALSE(readTimecode(stampedFrame()));
}

TEST(FrameStamps, SequenceBySequenceStopsWhenComplete) {
    const auto frame = readFile(testdata("real/sony_good_quality.dv"));
    FrameStampScan scan(kDv525);
    // The leading part of sequence 0 is enough for an undamaged frame: it already holds the date,
    // the time and the timecode.
    scan.addSequence(0, std::span(frame).first(kSequenceAuxBytes));
    EXPECT_TRUE(scan.complete());
    EXPECT_EQ(scan.recordingDateTime(), (RecordingDateTime{24, 7, 8, 19, 55, 58}));
    ASSERT_TRUE(scan.timecode());
    EXPECT_EQ(scan.timecode()->text(), "00:00:02;17");

    const auto clog = readFile(testdata("real/sony_head_clog.dv"));
    FrameStampScan lazy(kDv525);
    int fetched = 0;
    // complete() is asked before each fetch, so fetched counts the sequences really read. The
    // first VAUX date of this frame is in sequence 2, which makes the reads 0, 1 and 2.
    for (int s = 0; s < 10 && !lazy.complete(false); ++s, ++fetched)
        lazy.addSequence(s, std::span(clog).subspan(kDifSequenceSize * s, kSequenceAuxBytes));
    EXPECT_EQ(fetched, 3) << "sequences 0 and 1 lost their VAUX";
    EXPECT_EQ(lazy.recordingDateTime(), (RecordingDateTime{0, 12, 3, 10, 15, 57}));
}

/// GetDVDate and GetDVTime as the engine reads the area.
struct EngineReading {
    int year, month, day, hour, minute, second;
    std::uint32_t timeRet;
};
// Stands in for the consumer of the area, so the tests check what would be read from it and not
// merely where the bytes lie.
EngineReading readArea(const std::array<std::uint8_t, kVauxAreaSize>& a) {
    const auto data = [&](std::uint8_t id) {
        // A pack that is not in the area yields three zero bytes, which later decode to a date and
        // time of all zeros. A pack found without data yields 0xFF bytes and so values such as
        // 45:85:85.
        const std::optional<Pack> p = vauxAreaPack(a, id);
        return p ? std::array<std::uint8_t, 3>{(*p)[2], (*p)[3], (*p)[4]}
                 : std::array<std::uint8_t, 3>{};
    };
    const auto d = data(pack_id::kRecDate), t = data(pack_id::kRecTime);
    // Four bytes of the timecode pack, lowest first. The last one is widened before the shift
    // because a byte is promoted to int, where 0x80 or more shifted by 24 would reach the sign
    // bit.
    const std::uint32_t ret = a[21] | a[22] << 8 | a[23] << 16 | std::uint32_t{a[24]} << 24;
    // The packs store day, month, year and second, minute, hour, so the indexes run backwards. The
    // second argument masks the tens digit: month 0xE7 with mask 1 loses its week bits and gives
    // 7.
    return {bcdField(d[2], 0xF),
            bcdField(d[1], 1),
            bcdField(d[0], 3),
            bcdField(t[2], 3),
            bcdField(t[1], 7),
            bcdField(t[0], 7),
            ret};
}

TEST(VauxArea, FilledInTheLayoutTheEngineReads) {
    std::array<std::uint8_t, kVauxAreaSize> area{};
    const auto sony = readFile(testdata("real/sony_good_quality.dv"));
    fillVauxArea(std::span(sony).first(120000), area);
    EXPECT_EQ((Pack{area[0], area[1], area[2], area[3], area[4]}),
              (Pack{0x60, 0xFF, 0xFF, 0x00, 0xFF}));
    // The VAUX copies are five bytes apart, REC DATE at 10 and REC TIME at 15. The subcode copies
    // from 21 on are eight apart, as they are in the subcode blocks.
    EXPECT_EQ(area[10], 0x62);
    EXPECT_EQ(area[15], 0x63);
    EXPECT_EQ(area[21], 0x13) << "the timecode pack of the subcode block";
    EXPECT_EQ(area[29], 0x62);
    EXPECT_EQ(area[37], 0x63);
    const EngineReading r = readArea(area);
    EXPECT_EQ((std::array{r.year, r.month, r.day, r.hour, r.minute, r.second}),
              (std::array{24, 7, 8, 19, 55, 58}));
    // The area holds 0x13, 0xD7, 0x82, 0x80 from offset 21, which read lowest byte first give this
    // value, the timecode 00:00:02;17.
    EXPECT_EQ(r.timeRet, 0x8082D713u);

    // Only the subcode copy (Cinelerra, sequences 6 and up, VAUX removed): the engine's second
    // place has it.
    auto cinelerra = readFile(testdata("real/cinelerra_fake_ntsc.dv"));
    // 237 is 3 * 80 - 3: the fill starts behind the ID of the first VAUX block and runs to the end
    // of the third.
    for (int s = 0; s < 10; ++s)
        std::fill_n(cinelerra.begin() + difBlockOffset(s, DifSection::Vaux, 0) + 3, 237, 0xFF);
    fillVauxArea(cinelerra, area);
    // The area still held the Sony packs before this call, so the check also shows that old
    // contents do not survive a refill.
    EXPECT_NE(area[10], 0x62);
    const EngineReading c = readArea(area);
    EXPECT_EQ((std::array{c.year, c.month, c.day, c.hour, c.minute, c.second}),
              (std::array{3, 5, 21, 22, 42, 55}));

    // A VAUX header with no data must not hide a good subcode copy.
    auto blank = stampedFrame();
    put(blank, vauxPackOffset(0, 2, 11), {0x62, 0xFF, 0xFF, 0xFF, 0xFF});
    put(blank, vauxPackOffset(0, 2, 12), {0x63, 0xFF, 0xFF, 0xFF, 0xFF});
    put(blank, subcodePackOffset(5, 0, 1), {0x62, 0xFF, 0x05, 0x01, 0x08});
    // Here the date exists with data in the subcode alone, and the time nowhere, so the two must
    // be resolved separately, as in FrameStampScan.
    fillVauxArea(blank, area);
    const EngineReading b = readArea(area);
    EXPECT_EQ((std::array{b.year, b.month, b.day}), (std::array{8, 1, 5}));
    EXPECT_EQ(b.hour, 45) << "the time has only a header without data: 45:85:85";
    EXPECT_EQ(b.minute, 85);

    // Nothing recorded: no header in either place, the engine reads zeros.
    fillVauxArea(readFile(testdata("real/sony_drop_frame.dv")), area);
    const EngineReading z = readArea(area);
    // These zeros come from the missing headers. Had a header without data been copied, the hour
    // would read 45 as in the case above.
    EXPECT_EQ((std::array{z.year, z.month, z.day, z.hour, z.minute, z.second}),
              (std::array{0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace formats
