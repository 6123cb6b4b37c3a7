// The DV file opener: the container probe, one refusal and message per kind of file it will not
// read, raw DV and DV AVI read alike, the damaged-frame rule and frame times.
#include "formats/dv_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "formats/riff.h"
#include "formats/tests/avi_test_support.h"
#include "formats/tests/refused_files.h"

namespace formats {
namespace {

using namespace avi_test;

// Follows a DV file from the probe of its first bytes through opening, reading frames and turning
// times into frame numbers. The inputs are sample files, or good data that the tests cut short,
// alter or extend. This helper puts such bytes on disk for the tests that open by path, and the
// stream is closed when the statement ends, so the file can be opened at once; the test of a
// wrongly sized AVI chunk works from memory instead.
void writeBytes(const std::string& path, ConstBytes bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(DvFileProbe, TellsAviFromRawDvByTheFirstBytes) {
    const Bytes& frame = ntscFrames()[0];
    // The form type at byte 8 separates AVI from other RIFF files. The size field is 0 here, and
    // the probe must not depend on it.
    const Bytes riffAvi = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    const Bytes riffWave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const struct {
        const char* what;
        Bytes head;
        DvContainer kind;
    } cases[] = {
        {"RIFF AVI", riffAvi, DvContainer::Avi},
        {"RIFF WAVE", riffWave, DvContainer::Unknown},
        {"RIFF AVI cut short", Bytes(riffAvi.begin(), riffAvi.begin() + 11), DvContainer::Unknown},
        {"DIF header block", Bytes(frame.begin(), frame.begin() + kDvProbeBytes),
         DvContainer::RawDv},
        {"a subcode block first", Bytes(frame.begin() + 80, frame.begin() + 92),
         DvContainer::Unknown},
        {"nothing", {}, DvContainer::Unknown},
    };
    // The head may be shorter than the probe needs: 11 bytes of a valid AVI start are still
    // Unknown, as is an empty head.
    for (const auto& c : cases) EXPECT_EQ(probeDvContainer(c.head), c.kind) << c.what;
}

TEST(DvFileOpen, RefusesWhatItCannotReadWithOneClearReason) {
    TempDir dir;
    // This also writes the refused files into the directory. The damaged.dv case added below uses
    // one of them.
    std::vector<testing::RefusedFile> cases =
        testing::makeRefusedFiles(dir.file(""), testdata("generated/ntsc_tape.dv"));
    const std::string text = "this is not a DV file, only some text";
    writeBytes(dir.file("text.dv"),
               {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // A DV AVI file cut inside its first frame.
    Bytes avi = readFile(testdata("generated/ntsc_tape_dvgrab_type1.avi"));
    // Half of a 120000-byte frame is more than the file has left, so the headers can be read but
    // no frame is whole.
    avi.resize(60000);
    writeBytes(dir.file("frameless.avi"), avi);
    cases.insert(cases.end(),
                 {
                     {"a missing file", dir.file("missing.dv"), DvRefusal::CannotOpen,
                      ": No such file or directory"},
                     {"text", dir.file("text.dv"), DvRefusal::NotDv, " is not a DV file"},
                     {"a frame cut short", dir.file("damaged.dv"), DvRefusal::NoWholeFrame,
                      " holds no whole DV frame (100000 bytes; a 525/60 frame has 120000)"},
                     {"an AVI file without frames", dir.file("frameless.avi"),
                      DvRefusal::NoWholeFrame, " holds no whole DV frame"},
                 });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as None, so a refusal that open() forgot to report would fail the comparison.
        DvRefusal refusal = DvRefusal::None;
        const auto opened = DvFile::open(c.path, &refusal);
        ASSERT_FALSE(opened);
        EXPECT_EQ(refusal, c.refusal);
        const std::string& message = opened.status().message();
        // The message must name the file, give the reason and stay on one line.
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

TEST(DvFileOpen, ReadsRawDvAndBothAviTypesAlike) {
    const struct {
        const char* file;
        DvFile::Kind kind;
        const DvSystem* system;
        std::int64_t frames;
    } cases[] = {
        {"generated/ntsc_tape.dv", DvFile::Kind::RawDv, &kDv525, 120},
        {"generated/ntsc_tape_dvgrab_type1.avi", DvFile::Kind::AviType1, &kDv525, 120},
        {"generated/pal_tape_dvgrab_type2.avi", DvFile::Kind::AviType2, &kDv625, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto opened = DvFile::open(testdata(c.file));
        ASSERT_TRUE(opened) << opened.status().message();
        const DvFile& dv = **opened;
        EXPECT_EQ(dv.kind(), c.kind);
        // Compares addresses: system() must return a reference to the shared constant itself, not
        // an equal copy.
        EXPECT_EQ(&dv.system(), c.system);
        EXPECT_EQ(dv.frameCount(), c.frames);
        Bytes frame(dv.frameBytes());
        // The last valid number is the count minus one. The count itself is refused below, and so
        // is a buffer one byte too small.
        for (std::int64_t n : {std::int64_t{0}, c.frames - 1}) {
            ASSERT_TRUE(dv.readFrame(n, frame)) << n;
            EXPECT_TRUE(checkDvFrame(frame));
        }
        EXPECT_FALSE(dv.readFrame(c.frames, frame));
        Bytes small(dv.frameBytes() - 1);
        EXPECT_FALSE(dv.readFrame(0, small));
    }
}

TEST(DvFileRead, ADamagedFrameIsAnErrorAndItsNeighboursRead) {
    TempDir dir;
    Bytes raw;
    for (int n = 0; n < 6; ++n)
        raw.insert(raw.end(), ntscFrames()[n].begin(), ntscFrames()[n].end());
    // Byte 300000 is the first byte of sequence 5. Flipping its top three bits changes the section
    // type in the block's id, while the frame's length and its header stay intact.
    raw[2 * 120000 + 5 * kDifSequenceSize] ^= 0xE0;  // frame 2: a block out of place
    raw[4 * 120000 + 3] |= 0x80;                     // frame 4: a 625/50 header
    raw.resize(raw.size() + 500);                    // and a frame cut short at the end
    writeBytes(dir.file("damaged.dv"), raw);
    const auto opened = DvFile::open(dir.file("damaged.dv"));
    ASSERT_TRUE(opened) << opened.status().message();
    // Damaged frames keep their numbers, so those after them do not move. The file has 720500
    // bytes, which makes six frames of 120000 and 500 bytes over.
    EXPECT_EQ((*opened)->frameCount(), 6);
    EXPECT_EQ((*opened)->trailingBytes(), 500u);
    Bytes frame(120000);
    for (int n = 0; n < 6; ++n) {
        const Status read = (*opened)->readFrame(n, frame);
        EXPECT_EQ(bool(read), n != 2 && n != 4) << n << ": " << read.message();
    }
    // The header's claim of 625/50 is set against the file's own frame size, and the message names
    // the frame so that the user can find it.
    EXPECT_NE((*opened)->readFrame(4, frame).message().find(
                  "frame 4: DV frame of 120000 bytes where 625/50 needs 144000"),
              std::string::npos);
    // The pack blocks of a damaged frame are still there to be read.
    Bytes aux(kSequenceAuxBytes);
    // Reading a part does not apply the check of the whole frame that made readFrame refuse frame
    // 2.
    EXPECT_TRUE((*opened)->readFramePart(2, 0, aux));
}

TEST(DvFileRead, AnAviChunkOfAnotherSizeIsNoFrame) {
    // A writer killed after three frames; a chunk of half a frame and a whole frame follow. The
    // file is read by scanning, which meets the short chunk.
    auto state = std::make_shared<TestSink::State>();
    auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type1);
    ASSERT_TRUE(w);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE((*w)->writeFrame(ntscFrames()[n], {}));
    // Copied while the writer is still open, so the headers and indexes are unfinished. What the
    // writer does when it is destroyed later does not reach this copy.
    Bytes file = state->bytes;
    const auto scanned = DvAviReader::open(std::make_unique<MemorySource>(file));
    ASSERT_TRUE(scanned);
    // The reader's offset points at the payload; the chunk's header lies just before it and starts
    // with the 4-byte id. Taking the id from a real chunk makes the added ones count as the same
    // stream.
    const std::uint64_t firstChunk = (*scanned)->frameChunk(0).offset - kChunkHeaderSize;
    const Bytes id(file.begin() + std::ptrdiff_t(firstChunk),
                   file.begin() + std::ptrdiff_t(firstChunk + 4));
    // Appends the id, the little-endian size and the payload. RIFF pads chunks of odd length, but
    // both payloads here are even, so no pad byte is needed.
    const auto appendChunk = [&](ConstBytes payload) {
        file.insert(file.end(), id.begin(), id.end());
        std::uint8_t size[4];
        storeLe32(size, std::uint32_t(payload.size()));
        file.insert(file.end(), size, size + 4);
        file.insert(file.end(), payload.begin(), payload.end());
    };
    appendChunk(ConstBytes(ntscFrames()[3]).first(60000));
    appendChunk(ntscFrames()[4]);

    const auto opened = DvFile::open(std::make_unique<MemorySource>(file), "short-chunk.avi");
    ASSERT_TRUE(opened) << opened.status().message();
    ASSERT_EQ((*opened)->frameCount(), 4);
    // The short chunk gets no frame number at all: frame 3 of the file is source frame 4, and
    // source frame 3, of which only half was stored, does not appear.
    const int expected[] = {0, 1, 2, 4};
    Bytes frame(120000);
    for (int n = 0; n < 4; ++n) {
        ASSERT_TRUE((*opened)->readFrame(n, frame)) << n;
        EXPECT_EQ(frame, ntscFrames()[std::size_t(expected[n])]) << n;
    }
}

TEST(DvFileTimes, MillisecondsAndFramesMeetExactly) {
    const auto ntsc = DvFile::open(testdata("generated/ntsc_tape.dv"));
    const auto pal = DvFile::open(testdata("generated/pal_tape.dv"));
    ASSERT_TRUE(ntsc && pal);
    for (const DvFile* dv : {ntsc->get(), pal->get()}) {
        for (std::int64_t n = 0; n < dv->frameCount(); ++n) {
            // A start time is rounded up to a whole millisecond, so it falls inside its own frame
            // and the millisecond before belongs to the previous one. NTSC frame 1 starts at 33.37
            // ms: 34 gives frame 1 and 33 gives frame 0.
            ASSERT_EQ(dv->frameAtMs(dv->frameStartMs(n)), n);
            if (n > 0) {
                ASSERT_EQ(dv->frameAtMs(dv->frameStartMs(n) - 1), n - 1);
            }
        }
        // False means that there is no frame at that time, which is different from frame 0, the
        // valid answer for time 0.
        EXPECT_FALSE(dv->frameAtMs(-1));
        EXPECT_FALSE(dv->frameAtMs(dv->lengthMs() + 1));
    }
    EXPECT_EQ((*ntsc)->frameStartMs(1), 34);  // 33.37 ms, the first whole millisecond after
    EXPECT_EQ((*ntsc)->lengthMs(), 4004);     // 120 frames at 30000/1001
    // At 25 frames a second each frame lasts exactly 40 ms, so nothing is rounded.
    EXPECT_EQ((*pal)->lengthMs(), (*pal)->frameCount() * 40);
}

}  // namespace
}  // namespace formats
