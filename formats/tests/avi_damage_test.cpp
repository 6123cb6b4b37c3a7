// The DV AVI reader on damaged and hostile files: clear errors or every frame still found.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "formats/avi_headers.h"
#include "formats/avi_reader.h"
#include "formats/avi_writer.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using namespace avi;
using namespace avi_test;

// Damages copies of a small AVI held in memory and checks that DvAviReader either refuses them
// with EINVAL and a message or still delivers the frames. sample() builds the file once closed and
// once unclosed, and sampleLayout() parses the closed one to learn where its headers and indexes
// lie. The tests overwrite bytes at those offsets in a copy, open the copy from a MemorySource and
// compare what is read with the DV frames that went in.
constexpr int kFrames = 6;

/// Six NTSC frames with audio in two segments, finished, or as a killed writer leaves them.
const Bytes& sample(bool finished) {
    // Both forms are built on the first call and kept for the whole run. Callers get a reference
    // to shared bytes, so a test must copy them before it damages anything.
    static const auto make = [](bool close) {
        auto state = std::make_shared<TestSink::State>();
        DvAviWriterOptions options;
        options.segmentLimitBytes = 512 * 1024;  // three frames a segment
        auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type2, options);
        for (int i = 0; i < kFrames; ++i) (void)writeNth(**w, ntscFrames(), i, 48000);
        if (close) (void)(*w)->close();
        Bytes bytes = state->bytes;  // a snapshot before the destructor closes it
        return bytes;
    };
    static const Bytes closed = make(true);
    static const Bytes open = make(false);
    return finished ? closed : open;
}

const AviLayout& sampleLayout() {
    // The layout is returned by value, because the reader it comes from is gone when the lambda
    // ends. Its offsets hold for copies of the closed sample, not for the unclosed one.
    static const AviLayout layout = [] {
        auto r = DvAviReader::open(std::make_unique<MemorySource>(sample(true)));
        return (*r)->layout();
    }();
    return layout;
}

// Overwrites in place in RIFF's little-endian order. Nothing is resized or bounds-checked, so the
// four bytes at `at` must already exist.
void put32(Bytes& b, std::uint64_t at, std::uint32_t v) { storeLe32(b.data() + at, v); }
void put64(Bytes& b, std::uint64_t at, std::uint64_t v) { storeLe64(b.data() + at, v); }

TEST(DvAviDamage, BrokenStructureIsAClearError) {
    const AviLayout& l = sampleLayout();
    const struct {
        const char* what;
        // The fixed offsets below follow from the start of a RIFF file: "RIFF" at 0, its size at
        // 4, the form type at 8, the first LIST at 12 and that list's size at 16.
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"cut inside the headers", [](Bytes& b) { b.resize(100); }},
        {"not RIFF", [](Bytes& b) { std::copy_n("RIFX", 4, b.begin()); }},
        {"not AVI", [](Bytes& b) { std::copy_n("WAVE", 4, b.begin() + 8); }},
        {"header list past the end", [](Bytes& b) { put32(b, 16, 0xFFFFFF00u); }},
        {"no main header",
         [&](Bytes& b) {
             // avihAt is where the payload starts, so the chunk's id lies 8 bytes before it, ahead
             // of the 4-byte size. The size stays intact.
             std::copy_n("xxxx", 4, b.begin() + static_cast<std::ptrdiff_t>(l.avihAt - 8));
         }},
        {"no DV stream",
         [&](Bytes& b) {
             // No 8 is taken off here: the stream type is the first field inside the strh payload,
             // not the chunk's id.
             std::copy_n("txts", 4, b.begin() + static_cast<std::ptrdiff_t>(l.streams[0].strhAt));
         }},
        {"garbage",
         [](Bytes& b) {
             // The fixed seed gives the same garbage on each run.
             std::mt19937 rng(7);
             for (auto& x : b) x = static_cast<std::uint8_t>(rng());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = sample(true);
        c.damage(b);
        auto r = DvAviReader::open(std::make_unique<MemorySource>(b));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.status().errnum(), EINVAL);
        EXPECT_FALSE(r.status().message().empty());
    }
}

TEST(DvAviDamage, DamagedIndexesFallBackToTheData) {
    const AviLayout& l = sampleLayout();
    // indxAt points at the payload of the super index, past its chunk header, while ix0 and ix1
    // point at the headers of the standard index chunks. Hence indx - 8 below for the super
    // index's own header, but ix1 + 8 for a payload.
    const std::uint64_t indx = l.streams[0].indxAt;
    const std::uint64_t ix0 = l.streams[0].indexChunks[0].offset;
    const std::uint64_t ix1 = l.streams[0].indexChunks[1].offset;
    // With zero entries in use in the super index of each stream, audio as well as video, idx1 is
    // the one index left.
    const auto noOpenDml = [&](Bytes& b) {
        for (const auto& s : l.streams) put32(b, s.indxAt + kIndexEntriesInUseAt, 0);
    };
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool usesIndex;  ///< false: every frame is found by scanning
    } cases[] = {
        {"super index past the end",
         [&](Bytes& b) { put64(b, indx + kIndexHeaderSize, 1ull << 40); }, true},
        {"super index lists a chunk twice",
         [&](Bytes& b) { put64(b, indx + kIndexHeaderSize + 16, ix0); }, true},
        {"super index points at itself",
         [&](Bytes& b) { put64(b, indx + kIndexHeaderSize, indx - 8); }, true},
        {"huge entry count",
         [&](Bytes& b) { put32(b, ix1 + 8 + kIndexEntriesInUseAt, 0xFFFFFFFFu); }, true},
        {"standard index points at no chunk", [&](Bytes& b) { put32(b, ix0 + 32, 1000); }, true},
        // A read piece holds no entry of this size: the reader once spun on it forever.
        {"standard index entries of 20000 longs",
         [&](Bytes& b) {
             // An entry of 20000 longs takes 80000 bytes. The chunk size is raised to 1 MiB as
             // well, so that the chunk claims room for 13 such entries after its 24-byte header.
             storeLe16(b.data() + ix0 + 8, 20000);
             put32(b, ix0 + 4, 0x100000);
         },
         true},
        {"huge super index count",
         [&](Bytes& b) { put32(b, indx + kIndexEntriesInUseAt, 0xFFFFFFFFu); }, true},
        {"idx1 only, entries repeat",
         [&](Bytes& b) {
             noOpenDml(b);
             // idx1 entries are 16 bytes and start 8 bytes after the chunk header, so this copies
             // entry 0 over entry 2.
             std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(l.idx1At + 8), 16,
                         b.begin() + static_cast<std::ptrdiff_t>(l.idx1At + 8 + 32));
         },
         false},
        {"idx1 only, past the end",
         [&](Bytes& b) {
             noOpenDml(b);
             // The offset is the third field of an idx1 entry, 8 bytes in, after the id and the
             // flags.
             put32(b, l.idx1At + 8 + 8, 0xFFFFFFF0u);
         },
         false},
        {"no index at all",
         [&](Bytes& b) {
             noOpenDml(b);
             // idx1At is the chunk's header, so this renames the chunk and leaves its size valid
             // for stepping over it.
             std::copy_n("JUNK", 4, b.begin() + static_cast<std::ptrdiff_t>(l.idx1At));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = sample(true);
        c.damage(b);
        auto r = DvAviReader::open(std::make_unique<MemorySource>(b));
        ASSERT_TRUE(r) << r.status().message();
        ASSERT_EQ((*r)->frameCount(), kFrames);
        EXPECT_EQ((*r)->audioChunks().size(), static_cast<std::size_t>(kFrames));
        if (c.usesIndex) {
            // The file has two segments, so this allows one to be scanned in place of its broken
            // index, but not both.
            EXPECT_LT((*r)->notes().scannedSegments, 2);
        } else {
            EXPECT_EQ((*r)->notes().scannedSegments, 2);
        }
        Bytes frame((*r)->frameBytes());
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE((*r)->readFrame(i, frame)) << i;
            // The count alone would not show a frame listed twice or out of order; comparing the
            // bytes with the source does.
            EXPECT_EQ(frame, ntscFrames()[static_cast<std::size_t>(i)]);
        }
    }
}

TEST(DvAviDamage, DamagedDataCostsOnlyTheDamagedFrame) {
    // A finished file: the index still lists a frame whose chunk header was overwritten.
    {
        Bytes b = sample(true);
        auto r0 = DvAviReader::open(std::make_unique<MemorySource>(b));
        const std::uint64_t header = (*r0)->frameChunk(1).offset - 8;
        // Both the id and the size are lost, but the index is untouched, so opening succeeds and
        // the damage shows when frame 1 is read.
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(header), 8, 0xEE);
        auto r = DvAviReader::open(std::make_unique<MemorySource>(b));
        ASSERT_TRUE(r);
        Bytes frame((*r)->frameBytes());
        const Status s = (*r)->readFrame(1, frame);
        EXPECT_FALSE(s);
        EXPECT_NE(s.message().find("frame 1"), std::string::npos) << s.message();
        EXPECT_TRUE((*r)->readFrame(2, frame));
    }
    // An unfinished file is scanned: the scan steps over the damage to the next chunk.
    {
        Bytes b = sample(false);
        auto r0 = DvAviReader::open(std::make_unique<MemorySource>(b));
        ASSERT_TRUE(r0);
        ASSERT_EQ((*r0)->frameCount(), kFrames);
        // Frame 4 is in the second segment, the one being written.
        const std::uint64_t header = (*r0)->frameChunk(4).offset - 8;
        // Without a size the scan cannot step over this payload and has to look for the next chunk
        // header.
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(header), 8, 0xEE);
        auto r = DvAviReader::open(std::make_unique<MemorySource>(b));
        ASSERT_TRUE(r);
        EXPECT_TRUE((*r)->notes().unfinished);
        ASSERT_EQ((*r)->frameCount(), kFrames - 1);
        Bytes frame((*r)->frameBytes());
        // With no index to hold its place, the lost frame leaves no gap: source frame 5 moves down
        // to number 4.
        ASSERT_TRUE((*r)->readFrame(4, frame));
        EXPECT_EQ(frame, ntscFrames()[5]);
    }
}

}  // namespace
}  // namespace formats
