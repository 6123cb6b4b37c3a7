// Tests of the DV AVI reader: files written by other tools, media time, audio, files past 4 GiB.
#include "formats/avi_reader.h"

#include <gtest/gtest.h>

#include "formats/avi_writer.h"
#include "formats/dv_packs.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using namespace avi_test;

// Checks DvAviReader on AVI files that other tools wrote and on one large file written here. Each
// PeerFile row pairs an AVI with the raw DV file its frames came from, so the first test can
// compare them byte for byte as well as check type, indexes and audio. The later tests use the
// same material for timecodes, for the mapping between media time and frame numbers and for PCM
// that crosses chunk borders. The last one goes through a SparseStore, which keeps pointers to the
// frames, so that offsets beyond 32 bits can be reached without holding the file in memory.
struct PeerFile {
    const char* avi;
    AviType type;
    bool is625;
    const char* raw;
    std::vector<int> rawFrames;  ///< frame i of the AVI is this frame of the raw file
    bool openDml;
    int audioRate;  ///< 0: no PCM stream
};

// Gives 0 to n - 1, for an AVI that holds the raw file's frames from the start without a gap.
std::vector<int> iota(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
}

TEST(DvAviReaderPeers, ReadsFilesOfOtherToolsBitForBit) {
    // The lists {1, 3, 4, 5, 6, 7} mean that raw frames 0 and 2 are not in the AVI: its frame 1
    // must equal raw frame 3.
    const PeerFile files[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi", AviType::Type1, false, "generated/ntsc_tape.dv",
         iota(120), true, 0},
        {"generated/pal_tape_dvgrab_type2.avi", AviType::Type2, true, "generated/pal_tape.dv",
         iota(60), true, 32000},
        {"generated/pal_tape_ffmpeg_type2.avi", AviType::Type2, true, "generated/pal_tape.dv",
         iota(60), false, 32000},
        {"generated/sony_tape_dvgrab_type1.avi",
         AviType::Type1,
         false,
         "generated/sony_tape.dv",
         {1, 3, 4, 5, 6, 7},
         true,
         0},
        {"generated/sony_tape_dvgrab_type2.avi",
         AviType::Type2,
         false,
         "generated/sony_tape.dv",
         {1, 3, 4, 5, 6, 7},
         true,
         32000},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.avi);
        auto r = DvAviReader::open(testdata(f.avi));
        ASSERT_TRUE(r) << r.status().message();
        const DvAviReader& reader = **r;
        EXPECT_EQ(reader.type(), f.type);
        EXPECT_EQ(reader.system().is625, f.is625);
        EXPECT_EQ(reader.notes().openDmlIndex, f.openDml);
        // Each of these files is read through one kind of index, so the two notes must be
        // opposites.
        EXPECT_EQ(reader.notes().legacyIndex, !f.openDml);
        EXPECT_EQ(reader.notes().scannedSegments, 0);
        EXPECT_FALSE(reader.notes().truncated);
        // A Type 1 file carries its sound inside the DV frames and has no PCM stream, so
        // hasAudio() is false there although the tape has sound.
        EXPECT_EQ(reader.hasAudio(), f.audioRate != 0);
        if (f.audioRate) {
            EXPECT_EQ(reader.audioFormat()->samplesPerSec, static_cast<std::uint32_t>(f.audioRate));
        }
        EXPECT_EQ(reader.dvInfo().has_value(), f.type == AviType::Type1);
        ASSERT_EQ(reader.frameCount(), static_cast<std::int64_t>(f.rawFrames.size()));

        // rawFrames caches by name alone: the frame size counts on the first load of a name and is
        // ignored afterwards.
        const auto& raw = rawFrames(f.raw, reader.frameBytes());
        Bytes frame(reader.frameBytes());
        for (std::size_t i = 0; i < f.rawFrames.size(); ++i) {
            ASSERT_TRUE(reader.readFrame(static_cast<std::int64_t>(i), frame));
            EXPECT_EQ(frame, raw[static_cast<std::size_t>(f.rawFrames[i])]) << "frame " << i;
        }
    }
}

TEST(DvAviReaderPeers, FramesCarryTheStatedTimecodesAndDates) {
    auto r = DvAviReader::open(testdata("generated/pal_tape_dvgrab_type2.avi"));
    ASSERT_TRUE(r);
    Bytes frame((*r)->frameBytes());
    const struct {
        int frame;
        const char* timecode;
        // Timecode and date are stored separately. From frame 0 to 30 the timecode runs on by 30
        // frames, which at 25 a second is 1 second and 5 frames, while the date jumps by minutes;
        // at frame 45 the timecode starts again from zero.
        RecordingDateTime date;
    } cases[] = {
        {0, "00:10:00:00", {10, 2, 16, 21, 36, 28}},
        {30, "00:10:01:05", {10, 2, 16, 21, 50, 3}},
        {45, "00:00:00:00", {10, 2, 17, 7, 15, 42}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE((*r)->readFrame(c.frame, frame));
        const auto tc = readTimecode(frame);
        ASSERT_TRUE(tc);
        EXPECT_EQ(tc->text(), c.timecode) << c.frame;
        EXPECT_EQ(readRecordingDateTime(frame), c.date) << c.frame;
    }
}

TEST(DvAviReader, MediaTimeMapsToTheFrameOnScreen) {
    auto r = DvAviReader::open(testdata("generated/ntsc_tape_dvgrab_type1.avi"));
    ASSERT_TRUE(r);
    const DvAviReader& reader = **r;
    EXPECT_EQ(reader.duration(), MediaTime(40'040'000));  // 120 frames of 1001/30000 s
    // A frame owns the ticks from its own start up to the one before the next start. Frame 30
    // begins on a whole tick of 100 ns (10010000), frames 1 and 29 between two ticks, so both
    // kinds of border are tried.
    for (const std::int64_t n : {0, 1, 29, 30, 119}) {
        EXPECT_EQ(reader.frameAt(reader.frameTime(n)), n);
        EXPECT_EQ(reader.frameAt(reader.frameTime(n + 1) - MediaTime(1)), n);
    }
    // The exact start is 333666.67 ticks. Rounded down, tick 333666 would still lie in frame 0,
    // and frameAt(frameTime(1)) would not give 1.
    EXPECT_EQ(reader.frameTime(1), MediaTime(333'667));  // 33.3667 ms, rounded up
    EXPECT_EQ(reader.frameAt(MediaTime(-1)), std::nullopt);
    // The end is exclusive: the duration is the start of a frame 120 that does not exist.
    EXPECT_EQ(reader.frameAt(reader.duration()), std::nullopt);
}

TEST(DvAviReader, AudioOfAType2FileFollowsTheFrames) {
    auto r = DvAviReader::open(testdata("generated/pal_tape_ffmpeg_type2.avi"));
    ASSERT_TRUE(r);
    const DvAviReader& reader = **r;
    ASSERT_TRUE(reader.hasAudio());
    EXPECT_EQ(reader.audioChunks().size(), 60u);
    // 32000 Hz at 25 frames a second gives 1280 samples a frame, so frame 10 starts at sample
    // 12800.
    EXPECT_EQ(reader.audioSampleCount(), 60 * 1280);
    const auto range = reader.audioForFrame(10);
    EXPECT_EQ(range.first, 12800);
    EXPECT_EQ(range.count, 1280);

    // Samples straddling two chunks read as the two chunks' bytes, and silence past the end.
    const auto& c9 = reader.audioChunks()[9].chunk;
    const auto& c10 = reader.audioChunks()[10].chunk;
    Bytes expected(8 + 8);
    // A stereo 16-bit sample takes 4 bytes, so these 8 bytes are the last two samples of chunk 9.
    ASSERT_TRUE(reader.source().readAt(c9.offset + c9.size - 8, MutableBytes(expected).first(8)));
    ASSERT_TRUE(reader.source().readAt(c10.offset, MutableBytes(expected).subspan(8)));
    Bytes got(16);
    // Starts two samples before the border at 12800 and reads four, two from either chunk.
    ASSERT_TRUE(reader.readAudio(12800 - 2, got));
    EXPECT_EQ(got, expected);
    // Filled with 0xAA so that the silence must have been written by readAudio and not left over
    // from the vector.
    Bytes tail(16, 0xAA);
    ASSERT_TRUE(reader.readAudio(reader.audioSampleCount() - 2, tail));
    EXPECT_EQ(std::vector<std::uint8_t>(tail.begin() + 8, tail.end()), Bytes(8, 0));
    Bytes odd(3);
    EXPECT_FALSE(reader.readAudio(0, odd));  // not whole samples
}

TEST(DvAviReader, ReadsFramesPastFourGibibytes) {
    // 40000 NTSC frames make 4.8 GB; the store keeps the frame bytes by reference.
    const auto& frames = ntscFrames();
    // The store recognises a frame by a part of exactly 120000 bytes and keeps its pointer. The
    // frames must therefore outlive the store, which holds here because rawFrames keeps them in a
    // static cache.
    SparseStore store;
    constexpr int kFrames = 40000;
    {
        auto w = DvAviWriter::open(std::make_unique<StoreSink>(store), AviType::Type1);
        ASSERT_TRUE(w);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE((*w)->writeFrame(frames[static_cast<std::size_t>(i) % frames.size()]));
        ASSERT_TRUE((*w)->close());
        EXPECT_EQ((*w)->segments(), 5);
    }
    ASSERT_GT(store.size(), std::uint64_t{1} << 32);
    auto r = DvAviReader::open(std::make_unique<StoreSource>(store));
    ASSERT_TRUE(r) << r.status().message();
    const DvAviReader& reader = **r;
    EXPECT_TRUE(reader.notes().openDmlIndex);
    EXPECT_EQ(reader.notes().scannedSegments, 0) << reader.notes().indexProblem;
    EXPECT_EQ(reader.layout().segments.size(), 5u);
    ASSERT_EQ(reader.frameCount(), kFrames);
    // avih counts the first segment, as an AVI 1.0 reader sees it.
    const auto inFirst = static_cast<std::uint32_t>(reader.layout().segments[0].end / 120008);
    // 120008 is a frame with its chunk header. The segment's end also covers headers, so the
    // quotient is an estimate and one frame of difference is allowed.
    EXPECT_NEAR(reader.layout().mainHeader.totalFrames, inFirst, 1);
    Bytes frame(reader.frameBytes());
    for (const int n : {0, 9000, kFrames - 1}) {
        ASSERT_TRUE(reader.readFrame(n, frame));
        EXPECT_EQ(frame, frames[static_cast<std::size_t>(n) % frames.size()]) << n;
    }
    // Shows that the last read really used an offset that does not fit in 32 bits.
    EXPECT_GT(reader.frameChunk(kFrames - 1).offset, std::uint64_t{1} << 32);
}

}  // namespace
}  // namespace formats
