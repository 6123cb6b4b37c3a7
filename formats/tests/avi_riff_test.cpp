// Tests of the RIFF layer under the AVI code: the chunk writer, field readers, files and sinks.
#include <gtest/gtest.h>

#include "formats/riff.h"
#include "formats/riff_io.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using avi_test::Bytes;
using avi_test::TestSink;

// Checks the layer that turns chunks into bytes and back. RiffWriter leaves a size open at each
// begin call, appends fields and payloads, and fills the size in at the matching end(), inner
// chunks before outer ones. The tests compare its output with bytes worked out by hand, count the
// writes that reach a TestSink and make that sink fail. ByteReader and the file sink and source
// are then tried at and beyond the end of their data.
TEST(RiffWriter, BeginEndPatchesSizesAndPadsToEven) {
    MemorySink sink;
    RiffWriter w(sink);
    auto riff = w.beginRiff(fourcc("AVI "));
    auto list = w.beginList(fourcc("hdrl"));
    const std::uint8_t three[] = {1, 2, 3};
    w.chunk(fourcc("abcd"), three);  // odd: one pad byte
    auto c = w.beginChunk(fourcc("xyz "));
    w.u16(0x0102);
    w.u32(0x03040506);
    w.u8(7);  // odd again: end() pads
    w.end(c);
    w.end(list);
    w.end(riff);
    ASSERT_TRUE(w.flush());
    // The last chunk says 7 (2 + 4 + 1 bytes) although it takes 8 with its pad. The list holds 4 +
    // 12 + 16 = 32 bytes, and the RIFF 4 + 8 + 32 = 44.
    const Bytes expected = {
        'R', 'I', 'F', 'F', 44, 0, 0, 0, 'A', 'V', 'I', ' ',  // the pads count in lists
        'L', 'I', 'S', 'T', 32, 0, 0, 0, 'h', 'd', 'r', 'l', 'a', 'b', 'c', 'd',
        3,   0,   0,   0,   1,  2, 3, 0,                                        // 3 bytes and a pad
        'x', 'y', 'z', ' ', 7,  0, 0, 0, 2,   1,   6,   5,   4,   3,   7,   0,  // little-endian
                                                                                // fields, pad
    };
    EXPECT_EQ(sink.bytes(), expected);
    EXPECT_EQ(w.position(), expected.size());
}

TEST(RiffWriter, APayloadLeavesWithTheBufferInOneWriteAndSizesArePatchedAfter) {
    auto state = std::make_shared<TestSink::State>();
    TestSink sink(state);
    RiffWriter w(sink);
    auto list = w.beginList(fourcc("movi"));
    const Bytes frame(120000, 0xAB);
    w.chunk(fourcc("00dc"), frame);
    EXPECT_EQ(state->writeCalls, 1);  // list header, chunk header and payload together
    EXPECT_EQ(loadLe32(state->bytes.data() + 4), 0u);  // not patched yet
    w.end(list);
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(state->writeCalls, 2);  // the size, in place
    EXPECT_EQ(loadLe32(state->bytes.data() + 4), 4u + 8 + 120000);
    // The patch overwrites the size field, so the file does not grow beyond 12 + 8 + 120000 bytes.
    EXPECT_EQ(state->bytes.size(), 12u + 8 + 120000);
}

TEST(RiffWriter, AFailedWriteSticksUntilRecovered) {
    auto state = std::make_shared<TestSink::State>();
    // The sink stores the first 100 bytes and then reports a full disk, so the failure falls in
    // the middle of the chunk.
    state->failAfter = 100;
    TestSink sink(state);
    RiffWriter w(sink);
    const Bytes frame(5000, 1);
    w.chunk(fourcc("00dc"), frame);
    ASSERT_FALSE(w.status());
    EXPECT_EQ(w.status().errnum(), ENOSPC);
    const int calls = state->writeCalls;
    w.chunk(fourcc("00dc"), frame);
    EXPECT_FALSE(w.flush());
    EXPECT_EQ(state->writeCalls, calls);  // nothing more was tried
    // The sink counts bytes over its whole life, so the old limit would refuse the next write even
    // after recover().
    state->failAfter = UINT64_MAX;
    w.recover(0);
    w.chunk(fourcc("00dc"), frame);
    EXPECT_TRUE(w.flush());
}

TEST(ByteReader, ReadsLittleEndianAndFlagsAnOverrun) {
    const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteReader r(b);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0x06050403u);
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.u32(), 0u);  // only one byte left
    EXPECT_TRUE(r.overrun());
    // One byte is still unread, but after an overrun the reader goes on returning zero.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(FourCC{0x00636430}.str(), "0dc\\x00");
    EXPECT_TRUE(sameFourCCIgnoringCase(fourcc("DVSD"), fourcc("dvsd")));
}

TEST(FileSinkAndSource, GatherWritesReadBackAndErrorsNameTheFile) {
    avi_test::TempDir dir;
    const std::string path = dir.file("f.bin");
    {
        auto sink = FileSink::open(path, FileSink::Mode::Create);
        ASSERT_TRUE(sink);
        const Bytes a = {1, 2, 3};
        const Bytes b(70000, 9);
        const ConstBytes parts[] = {a, b, a};
        // The three parts take 70006 bytes and end at 70016; truncating to 70005 cuts off the last
        // 11.
        ASSERT_TRUE((*sink)->writeAt(10, parts));
        ASSERT_TRUE((*sink)->truncate(70005));
        ASSERT_TRUE((*sink)->sync());
        ASSERT_TRUE((*sink)->close());
        EXPECT_FALSE((*sink)->writeAt(0, a));  // closed
    }
    auto src = FileSource::open(path);
    ASSERT_TRUE(src);
    EXPECT_EQ((*src)->size(), 70005u);
    Bytes got(5);
    // Bytes 8 and 9 lie before the first write and read as zeros.
    ASSERT_TRUE((*src)->readAt(8, got));
    EXPECT_EQ(got, (Bytes{0, 0, 1, 2, 3}));
    // Five bytes from 70001 would end one past the size: the read fails and is not cut short.
    EXPECT_FALSE((*src)->readAt(70001, got));

    auto missing = FileSink::open(dir.file("no/such/dir/f.avi"), FileSink::Mode::Create);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().errnum(), ENOENT);
    // The message must carry the path, since ENOENT alone does not say which file was meant.
    EXPECT_NE(missing.status().message().find("no/such/dir/f.avi"), std::string::npos);
    EXPECT_FALSE(FileSource::open(dir.file("none")));
    EXPECT_FALSE(FileSource::open("/dev/null"));  // not a regular file
}

}  // namespace
}  // namespace formats
