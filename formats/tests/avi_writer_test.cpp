// Tests of the DV AVI writer: headers, chunk order, segments and indexes, bad input.
#include "formats/avi_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "formats/avi_headers.h"
#include "formats/avi_reader.h"
#include "formats/dv_packs.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using namespace avi;
using namespace avi_test;

// Drives the writer into a memory sink whose state the test shares, so bytes, write calls, syncs
// and closing can be looked at while the writer is still running and after it has gone. Tests open
// a writer, feed it frames and audio, usually close it, and then parse the same bytes with the
// reader or look at them at offsets the reader's layout gives. The refusal tests compare the
// sink's bytes before and after a call, and the capture-ending tests check that what was written
// still reads back.
struct Written {
    // Declared before the writer, so that it is destroyed after it: a writer dropped by a test can
    // still finish its file into this state.
    std::shared_ptr<TestSink::State> state = std::make_shared<TestSink::State>();
    std::unique_ptr<DvAviWriter> writer;
    // Parses whatever the sink holds at the moment, so it also works before close(). A failed open
    // is recorded as a non-fatal failure and gives null, which is why callers assert the result
    // before using it.
    std::unique_ptr<DvAviReader> read() const {
        auto r = DvAviReader::open(std::make_unique<MemorySource>(state->bytes));
        EXPECT_TRUE(r) << r.status().message();
        return r ? std::move(*r) : nullptr;
    }
    // Returns a view into the sink's bytes, not a copy: use it before the next write, which may
    // reallocate them. The range must lie inside the buffer, since subspan does not check it.
    ConstBytes at(std::uint64_t offset, std::size_t n) const {
        return ConstBytes(state->bytes).subspan(static_cast<std::size_t>(offset), n);
    }
};

// The sink and the returned object share one state through the shared_ptr, so returning the object
// does not separate them. If opening fails the writer stays null and the test carries on with a
// recorded failure.
Written openWriter(AviType type, const DvAviWriterOptions& options = {}) {
    Written w;
    auto opened = DvAviWriter::open(std::make_unique<TestSink>(w.state), type, options);
    EXPECT_TRUE(opened) << opened.status().message();
    if (opened) w.writer = std::move(*opened);
    return w;
}

// Joins bytes 1 to 4 of a pack, lowest first, and leaves out byte 0, the pack's id. The bytes d4
// 00 c0 80 after the id give 0x80c000d4. The optional must hold a pack, because it is dereferenced
// without a check.
std::uint32_t packWord(const std::optional<Pack>& p) {
    return static_cast<std::uint32_t>((*p)[1]) | static_cast<std::uint32_t>((*p)[2]) << 8 |
           static_cast<std::uint32_t>((*p)[3]) << 16 | static_cast<std::uint32_t>((*p)[4]) << 24;
}

TEST(DvAviWriter, HeadersDescribeTheStreams) {
    const struct {
        AviType type;
        bool pal;
        std::uint32_t usPerFrame, scale, rate, height, audioRate;
    } cases[] = {
        {AviType::Type1, false, 33367, 1001, 30000, 480, 0},
        {AviType::Type2, true, 40000, 1, 25, 576, 32000},  // the rate of the frames' AAUX
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pal ? "pal" : "ntsc");
        const auto& frames = c.pal ? palFrames() : ntscFrames();
        Written w = openWriter(c.type);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(writeNth(*w.writer, frames, i, 32000));
        ASSERT_TRUE(w.writer->close());
        auto r = w.read();
        ASSERT_TRUE(r);
        const AviLayout& l = r->layout();

        const MainHeader& m = l.mainHeader;
        // One NTSC frame lasts 1001/30000 s, or 33366.67 microseconds, which is rounded up to
        // 33367. The exact ratio is kept in the stream header's scale and rate below.
        EXPECT_EQ(m.microSecPerFrame, c.usPerFrame);
        EXPECT_EQ(m.flags, kAvifHasIndex | kAvifIsInterleaved | kAvifTrustCkType);
        EXPECT_EQ(m.totalFrames, 10u);
        // Type 1 carries sound inside the DV frames of a single interleaved stream; Type 2 adds a
        // separate audio stream.
        EXPECT_EQ(m.streams, c.type == AviType::Type1 ? 1u : 2u);
        EXPECT_EQ(m.width, 720u);
        EXPECT_EQ(m.height, c.height);

        const StreamHeader& v = l.streams[0].header;
        EXPECT_EQ(v.type, c.type == AviType::Type1 ? kIavs : kVids);
        EXPECT_EQ(v.handler, kDvsd);
        EXPECT_EQ(v.scale, c.scale);
        EXPECT_EQ(v.rate, c.rate);
        EXPECT_EQ(v.length, 10u);
        EXPECT_EQ(v.suggestedBufferSize, r->frameBytes());
        EXPECT_EQ(l.streams[0].indxCapacity, 1024u);
        ASSERT_EQ(l.streams[0].indexChunks.size(), 1u);
        EXPECT_EQ(l.streams[0].indexChunks[0].duration, 10u);
        // An offset of 0 means the chunk was not found, and reading there would compare the start
        // of the file instead.
        ASSERT_NE(l.dmlhAt, 0u);
        EXPECT_EQ(loadLe32(w.at(l.dmlhAt, 4).data()), 10u);

        if (c.type == AviType::Type1) {
            // DVINFO: PC1..PC4 of the AAUX source and control of both channel blocks (the
            // first and second half of the DIF sequences) and of the VAUX source and control.
            const Bytes& f = frames[0];
            const std::size_t second = 5 * 12000;  // sequence 5 of 10
            // The search is given only sequences 5 to 9, so it cannot return the first channel
            // block's pack, which it would meet earlier in the whole frame.
            const ConstBytes tail = ConstBytes(f).subspan(second);
            const DvInfo expected{packWord(findAauxPack(f, pack_id::kAauxSource)),
                                  packWord(findAauxPack(f, pack_id::kAauxSourceControl)),
                                  0x80c001d4,  // CHN bit set: the second block
                                  packWord(findAauxPack(tail, pack_id::kAauxSourceControl)),
                                  packWord(findVauxPack(f, pack_id::kVauxSource)),
                                  packWord(findVauxPack(f, pack_id::kVauxSourceControl)),
                                  {0, 0}};
            EXPECT_EQ(r->dvInfo(), expected);
            // The expected words come from packWord and the pack finders, so a literal pins one of
            // them down. The second block's word above is this one with bit 8 set: 0x80c000d4 |
            // 0x100 = 0x80c001d4.
            EXPECT_EQ(expected.aauxSrc, 0x80c000d4u);
        } else {
            const auto bih = parseBitmapInfoHeader(w.at(l.streams[0].strfAt, 40));
            ASSERT_TRUE(bih);
            EXPECT_EQ(bih->compression, kDvsd);
            EXPECT_EQ(bih->sizeImage, r->frameBytes());
            EXPECT_EQ(bih->height, static_cast<std::int32_t>(c.height));
            const StreamHeader& a = l.streams[1].header;
            EXPECT_EQ(a.type, kAuds);
            EXPECT_EQ(a.scale, 1u);
            EXPECT_EQ(a.rate, c.audioRate);
            EXPECT_EQ(a.sampleSize, 4u);
            // Audio lengths count samples across both channels together, not bytes or chunks:
            // 32000 / 25 = 1280 per frame, 12800 for ten frames. Each such sample takes 4 bytes,
            // hence 128000 bytes per second below.
            EXPECT_EQ(a.length, 10u * 1280);
            EXPECT_EQ(l.streams[1].strfSize, kWaveFormatExSize);
            EXPECT_EQ(r->audioFormat()->avgBytesPerSec, c.audioRate * 4);
            EXPECT_EQ(l.streams[1].indexChunks[0].duration, 10u * 1280);
        }
    }
}

TEST(DvAviWriter, ChunksGoInArrivalOrderOneWriteEach) {
    const auto& frames = ntscFrames();
    Written w = openWriter(AviType::Type2);
    const Bytes a0 = tone(0, 48000, kDv525);
    ASSERT_TRUE(w.writer->writeAudio(a0));  // before any frame: held for the headers
    EXPECT_TRUE(w.state->bytes.empty());
    ASSERT_TRUE(w.writer->writeFrame(frames[0]));
    // Counted after the first frame, so the headers and the held audio do not enter the sum. The
    // four chunks that follow must then cost exactly four calls, with header and data in one
    // write.
    const int calls = w.state->writeCalls;
    ASSERT_TRUE(w.writer->writeAudio(tone(1, 48000, kDv525)));
    ASSERT_TRUE(w.writer->writeAudio(tone(2, 48000, kDv525)));
    ASSERT_TRUE(w.writer->writeFrame(frames[1]));
    ASSERT_TRUE(w.writer->writeFrame(frames[2]));
    EXPECT_EQ(w.state->writeCalls, calls + 4);
    ASSERT_TRUE(w.writer->close());

    auto r = w.read();
    ASSERT_TRUE(r);
    std::vector<std::pair<std::uint64_t, char>> order;
    for (std::int64_t i = 0; i < r->frameCount(); ++i)
        order.push_back({r->frameChunk(i).offset, 'v'});
    for (const auto& c : r->audioChunks()) order.push_back({c.chunk.offset, 'a'});
    // The reader lists video and audio separately; sorting by offset restores their order in the
    // file. Two chunks cannot share an offset, so the letter does not affect the result.
    std::sort(order.begin(), order.end());
    std::string kinds;
    for (const auto& o : order) kinds += o.second;
    // The held a0 goes in ahead of the first frame, then a1 and a2 side by side, then the two
    // remaining frames: the writer does not rearrange audio to alternate with video.
    EXPECT_EQ(kinds, "avaavv");
    Bytes got(a0.size());
    ASSERT_TRUE(r->readAudio(0, got));
    EXPECT_EQ(got, a0);
}

TEST(DvAviWriter, LongCapturesGoIntoSegmentsWithTheirIndexes) {
    const auto& frames = ntscFrames();
    DvAviWriterOptions options;
    // A frame of 120000 bytes with about 6400 bytes of audio fits at most eight times into 1048576
    // bytes, so 90 frames need at least twelve segments.
    options.segmentLimitBytes = 1024 * 1024;
    Written w = openWriter(AviType::Type2, options);
    std::size_t memoryAfterTwo = 0;
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(writeNth(*w.writer, frames, i, 48000));
        // Sampled once, when the third segment first shows up. The test for 0 keeps later frames
        // from replacing the value, which is then compared with the one after all 90 frames.
        if (w.writer->segments() == 3 && memoryAfterTwo == 0)
            memoryAfterTwo = w.writer->pendingIndexBytes();
    }
    EXPECT_GE(w.writer->segments(), 10);
    EXPECT_EQ(w.writer->pendingIndexBytes(), memoryAfterTwo);  // does not grow with the file
    ASSERT_TRUE(w.writer->close());

    auto r = w.read();
    ASSERT_TRUE(r);
    const AviLayout& l = r->layout();
    ASSERT_EQ(static_cast<int>(l.segments.size()), w.writer->segments());
    for (std::size_t i = 0; i < l.segments.size(); ++i) {
        const AviSegment& seg = l.segments[i];
        EXPECT_TRUE(seg.finished);
        // The limit applies to the whole segment, its indexes included, so the writer has to leave
        // room for them before it accepts another chunk.
        EXPECT_LE(seg.end - seg.offset, options.segmentLimitBytes);
        // A RIFF chunk starts with a 4-byte id and a 4-byte size, so the form type sits 8 bytes
        // in.
        EXPECT_EQ(FourCC{loadLe32(w.at(seg.offset + 8, 4).data())}, i == 0 ? kAvi : kAvix);
    }
    // idx1 in the first segment only; a standard index per stream per segment.
    ASSERT_NE(l.idx1At, 0u);
    EXPECT_LT(l.idx1At, l.segments[0].end);
    for (const auto& s : l.streams) EXPECT_EQ(s.indexChunks.size(), l.segments.size());
    EXPECT_TRUE(r->notes().openDmlIndex);
    // Zero here means that the frames were found through the indexes; without this check a file
    // with broken indexes could still pass by being scanned.
    EXPECT_EQ(r->notes().scannedSegments, 0);
    // Counts: all frames in dmlh and strh; avih holds the first segment's, as AVI 1.0 sees it.
    EXPECT_EQ(loadLe32(w.at(l.dmlhAt, 4).data()), 90u);
    EXPECT_EQ(l.streams[0].header.length, 90u);
    EXPECT_EQ(l.mainHeader.totalFrames, l.streams[0].indexChunks[0].duration);
    // The equality above would also hold if both fields held the full total; being below 90 shows
    // that the header counts the first segment alone.
    EXPECT_LT(l.mainHeader.totalFrames, 90u);

    ASSERT_EQ(r->frameCount(), 90);
    Bytes frame(r->frameBytes());
    for (std::int64_t i = 0; i < 90; ++i) {
        ASSERT_TRUE(r->readFrame(i, frame));
        ASSERT_EQ(frame, frames[static_cast<std::size_t>(i)]) << i;
    }
    // The audio of each frame is what was written with it, across segment boundaries.
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < 90; ++i) {
        const auto range = r->audioForFrame(i);
        // Each range must begin where the one before ended, so no sample is skipped or given to
        // two frames. Together with the final total this covers the whole stream.
        EXPECT_EQ(range.first, total);
        total += range.count;
        const Bytes expected = tone(i, 48000, kDv525);
        Bytes got(static_cast<std::size_t>(range.count) * 4);
        ASSERT_TRUE(r->readAudio(range.first, got));
        ASSERT_EQ(got, expected) << i;
    }
    EXPECT_EQ(total, r->audioSampleCount());
}

TEST(DvAviWriter, RefusesBadInputAndWritesNothing) {
    const Bytes& ntsc = ntscFrames()[0];
    const Bytes& pal = palFrames()[0];
    const Bytes shortFrame(1000, 0);
    // One and a half samples: a stereo 16-bit sample takes 4 bytes.
    const Bytes oddAudio(6, 0);
    const Bytes audio(64, 0);
    Written t1 = openWriter(AviType::Type1);
    Written t2 = openWriter(AviType::Type2);
    // One good frame first settles the file as NTSC, which gives the PAL case something to
    // conflict with. It also gets the headers written, so the byte comparison is not between two
    // empty buffers.
    ASSERT_TRUE(t1.writer->writeFrame(ntsc));
    ASSERT_TRUE(t2.writer->writeFrame(ntsc));
    const struct {
        const char* what;
        Written* w;
        std::function<Status(DvAviWriter&)> call;
    } cases[] = {
        {"not a DV frame", &t1, [&](DvAviWriter& w) { return w.writeFrame(shortFrame); }},
        {"PAL into NTSC", &t1, [&](DvAviWriter& w) { return w.writeFrame(pal); }},
        {"audio into Type 1", &t1, [&](DvAviWriter& w) { return w.writeAudio(audio); }},
        {"frame and audio into Type 1", &t1,
         [&](DvAviWriter& w) { return w.writeFrame(ntsc, audio); }},
        {"half a sample", &t2, [&](DvAviWriter& w) { return w.writeAudio(oddAudio); }},
        {"frame with half a sample", &t2,
         [&](DvAviWriter& w) { return w.writeFrame(ntsc, oddAudio); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A full copy, so that a refusal that had already written a chunk header or patched an
        // earlier field would show up.
        const Bytes before = c.w->state->bytes;
        const Status s = c.call(*c.w->writer);
        EXPECT_FALSE(s);
        EXPECT_EQ(s.errnum(), EINVAL);
        EXPECT_EQ(c.w->state->bytes, before);
    }
    // Refusals do not spoil the file.
    for (Written* w : {&t1, &t2}) {
        ASSERT_TRUE(w->writer->writeFrame(ntsc));
        ASSERT_TRUE(w->writer->close());
        auto r = w->read();
        ASSERT_TRUE(r);
        // One frame from before the refusals and one from after them.
        EXPECT_EQ(r->frameCount(), 2);
    }
    EXPECT_FALSE(t1.writer->writeFrame(ntsc));  // closed

    DvAviWriterOptions tiny;
    tiny.segmentLimitBytes = 1000;
    DvAviWriterOptions noIndex;
    noIndex.superIndexEntries = 0;
    DvAviWriterOptions noChannels;
    noChannels.audioChannels = 0;
    // Each set of options differs from the defaults in one field, and the refusal comes from
    // open() itself, before any frame is offered.
    for (const auto& o : {tiny, noIndex, noChannels}) {
        auto w = DvAviWriter::open(std::make_unique<MemorySink>(), AviType::Type2, o);
        EXPECT_FALSE(w);
        EXPECT_EQ(w.status().errnum(), EINVAL);
    }
}

TEST(DvAviWriter, DvInfoComesFromTheFirstFrameThatCarriesThePacks) {
    // A frame from a blank stretch of tape has no packs at all; the next one has them.
    const Bytes blank = readFile(testdata("real/sony_drop_frame.dv"));
    ASSERT_EQ(blank.size(), 120000u);
    Written w = openWriter(AviType::Type1);
    ASSERT_TRUE(w.writer->writeFrame(blank));
    {
        // Reads the file while the writer is still open. The header already exists after the blank
        // frame, so the packs of the next frame have to be put into it afterwards.
        auto r = w.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dvInfo()->aauxSrc, 0xFFFFFFFFu);  // nothing known yet
    }
    ASSERT_TRUE(w.writer->writeFrame(ntscFrames()[0]));
    ASSERT_TRUE(w.writer->close());
    auto r = w.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dvInfo()->aauxSrc, 0x80c000d4u);
    EXPECT_EQ(r->dvInfo()->vauxCtl, 0xfffcc83fu);
}

TEST(DvAviWriter, AFullSuperIndexEndsTheCaptureCleanly) {
    DvAviWriterOptions options;
    // Two frames are 240000 bytes and fit into 262144; a third would make 360000. With three index
    // entries that gives 3 * 2 = 6 frames, and the seventh is refused.
    options.segmentLimitBytes = 256 * 1024;  // two frames a segment
    options.superIndexEntries = 3;
    Written w = openWriter(AviType::Type1, options);
    int written = 0;
    Status s;
    // A new Status counts as success, which lets the loop start. The bound of 20 ends it if the
    // refusal does not come.
    while (s && written < 20) {
        s = w.writer->writeFrame(ntscFrames()[0]);
        if (s) ++written;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.errnum(), EFBIG);
    EXPECT_EQ(written, 6);
    EXPECT_FALSE(w.writer->close());  // reports what ended the capture
    auto r = w.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frameCount(), 6);
    // Although close() returned the error, the file was finished: its segments are found through
    // their indexes.
    EXPECT_EQ(r->notes().scannedSegments, 0);
}

TEST(DvAviWriter, SyncsAtTheIntervalAndOnClose) {
    DvAviWriterOptions options;
    // Four frames are 480000 bytes and five are 600000, so a sync falls due about every fifth
    // frame, four times in 20 frames. Closing adds one more even when little has been written
    // since.
    options.syncIntervalBytes = 500 * 1000;
    Written w = openWriter(AviType::Type1, options);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.writer->writeFrame(ntscFrames()[0]));
    EXPECT_EQ(w.state->syncs, 4);  // every five frames or so
    ASSERT_TRUE(w.writer->close());
    EXPECT_EQ(w.state->syncs, 5);
    EXPECT_TRUE(w.state->closed);
}

TEST(DvAviWriter, AudioThatNeverGotAFrameIsReportedAtClose) {
    Written w = openWriter(AviType::Type2);
    ASSERT_TRUE(w.writer->writeAudio(tone(0, 48000, kDv525)));
    // The headers wait for the first frame, so audio on its own has nowhere to go. Nothing reaches
    // the sink, and close() must fail rather than lose the sound silently.
    const Status s = w.writer->close();
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("audio"), std::string::npos);
    EXPECT_TRUE(w.state->bytes.empty());
}

TEST(DvAviWriter, DroppingTheWriterFinishesTheFile) {
    auto state = std::make_shared<TestSink::State>();
    {
        // The inner scope destroys the writer without a call to close(). The state is held outside
        // it, so the bytes can still be read afterwards.
        auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type1);
        ASSERT_TRUE(w);
        ASSERT_TRUE((*w)->writeFrame(ntscFrames()[0]));
    }
    auto r = DvAviReader::open(std::make_unique<MemorySource>(state->bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->frameCount(), 1);
    EXPECT_FALSE((*r)->notes().unfinished);
    EXPECT_TRUE((*r)->notes().legacyIndex || (*r)->notes().openDmlIndex);
}

}  // namespace
}  // namespace formats
