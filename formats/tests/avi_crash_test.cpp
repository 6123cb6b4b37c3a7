// Captures cut short: a killed writer, a file cut at any byte, a full disk, and repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "formats/avi_reader.h"
#include "formats/avi_repair.h"
#include "formats/avi_writer.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using namespace avi_test;

constexpr std::uint64_t kSegment = 1024 * 1024;  // a few frames a segment

/// Opens `bytes` with the reader and checks its frames against `expected` frame for frame.
void expectFrames(const Bytes& bytes, const std::vector<Bytes>& source, std::int64_t expected) {
    auto r = DvAviReader::open(std::make_unique<MemorySource>(bytes));
    ASSERT_TRUE(r) << r.status().message();
    ASSERT_EQ((*r)->frameCount(), expected);
    Bytes frame((*r)->frameBytes());
    for (std::int64_t i = 0; i < expected; ++i) {
        ASSERT_TRUE((*r)->readFrame(i, frame));
        ASSERT_EQ(frame, source[static_cast<std::size_t>(i) % source.size()]) << "frame " << i;
    }
}

/// Frames of `chunks` wholly inside the first `size` bytes.
std::int64_t completeFrames(const std::vector<AviChunkRef>& chunks, std::uint64_t size) {
    return std::count_if(chunks.begin(), chunks.end(),
                         [&](const AviChunkRef& c) { return c.offset + c.size <= size; });
}

/// Repairs a copy of `bytes` and checks that the result is a finished, indexed file with the
/// `expected` frames.
void expectRepairs(const Bytes& bytes, const std::vector<Bytes>& source, std::int64_t expected,
                   const TempDir& dir) {
    const std::string copy = dir.file("copy.avi");
    writeFile(copy, bytes);
    auto repaired = repairDvAvi(copy);
    if (expected == 0) {
        // Nothing to keep: refused, and the file is left as it was.
        EXPECT_FALSE(repaired);
        EXPECT_EQ(readFile(copy), bytes);
        return;
    }
    ASSERT_TRUE(repaired) << repaired.status().message();
    expectFrames(readFile(copy), source, expected);
    auto r = DvAviReader::open(copy);
    ASSERT_TRUE(r);
    if (expected > 0) {
        EXPECT_EQ((*r)->notes().scannedSegments, 0);  // indexed now
    }
    EXPECT_FALSE((*r)->notes().unfinished);
    EXPECT_FALSE((*r)->notes().truncated);
}

TEST(DvAviCrash, KilledWriterLosesNoFrameAndRepairFinishesTheFile) {
    TempDir dir;
    const auto& frames = ntscFrames();
    const struct {
        const char* name;
        AviType type;
        int frames;
    } cases[] = {
        {"type1.avi", AviType::Type1, 5},   // within the first segment
        {"type2.avi", AviType::Type2, 30},  // in the fourth segment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        DvAviWriterOptions options;
        options.segmentLimitBytes = kSegment;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The writer is never closed: the process dies as a capture killed mid-way.
            auto w = DvAviWriter::open(path, c.type, options);
            for (int i = 0; w && i < c.frames; ++i) (void)writeNth(**w, frames, i, 48000);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        {
            auto r = DvAviReader::open(path);
            ASSERT_TRUE(r) << r.status().message();
            EXPECT_TRUE((*r)->notes().unfinished);
            EXPECT_GE((*r)->notes().scannedSegments, 1);
            EXPECT_EQ((*r)->frameCount(), c.frames);
        }
        auto repaired = repairDvAvi(path);
        ASSERT_TRUE(repaired) << repaired.status().message();
        EXPECT_TRUE(repaired->changed);
        EXPECT_EQ(repaired->frames, c.frames);

        expectFrames(readFile(path), frames, c.frames);
        auto r = DvAviReader::open(path);
        ASSERT_TRUE(r);
        EXPECT_FALSE((*r)->notes().unfinished);
        EXPECT_EQ((*r)->notes().scannedSegments, 0);
        EXPECT_TRUE((*r)->notes().openDmlIndex);
        if (c.type == AviType::Type2) {
            std::int64_t samples = 0;
            for (int i = 0; i < c.frames; ++i) samples += samplesForFrame(i, 48000, kDv525);
            EXPECT_EQ((*r)->audioSampleCount(), samples);
        }
        // A finished file is left as it is.
        auto again = repairDvAvi(path);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->changed);

        if (haveTool("ffprobe") && haveTool("ffmpeg"))
            expectPeersAgree(path, c.type, false, c.frames, 48000);
    }
}

TEST(DvAviCrash, EveryStateOnDiskDuringACaptureReadsAndRepairs) {
    // A kill can come between any two writes: inside a frame, a segment change or close.
    // After every write the bytes must read as the frames complete so far, and repair them.
    const auto& frames = ntscFrames();
    constexpr int kCount = 12;
    DvAviWriterOptions options;
    options.segmentLimitBytes = 512 * 1024;  // four segments
    const auto capture = [&](std::function<void(const Bytes&)> afterWrite) {
        auto state = std::make_shared<TestSink::State>();
        state->afterWrite = std::move(afterWrite);
        auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type2, options);
        for (int i = 0; i < kCount; ++i) EXPECT_TRUE(writeNth(**w, frames, i, 48000));
        EXPECT_TRUE((*w)->close());
        return state->bytes;
    };
    std::vector<AviChunkRef> chunks;  // where the frames end up: the writer is deterministic
    {
        auto r = DvAviReader::open(std::make_unique<MemorySource>(capture(nullptr)));
        ASSERT_TRUE(r);
        for (std::int64_t i = 0; i < kCount; ++i) chunks.push_back((*r)->frameChunk(i));
    }
    TempDir dir;
    int states = 0;
    capture([&](const Bytes& bytes) {
        ++states;
        const auto expected = completeFrames(chunks, bytes.size());
        if (expected == 0) return;  // headers only
        SCOPED_TRACE(::testing::Message()
                     << "state " << states << ", " << bytes.size() << " bytes");
        expectFrames(bytes, frames, expected);
        expectRepairs(bytes, frames, expected, dir);
    });
    EXPECT_GT(states, 2 * kCount);
}

TEST(DvAviCrash, AFinishedFileCutAnywhereKeepsEveryCompleteFrame) {
    const auto& frames = ntscFrames();
    TempDir dir;
    const std::string path = dir.file("full.avi");
    DvAviWriterOptions options;
    options.segmentLimitBytes = kSegment;
    ASSERT_TRUE(writeAvi(path, AviType::Type2, frames, 24, options));
    const Bytes full = readFile(path);
    std::vector<AviChunkRef> chunks;
    std::uint64_t firstData = 0;
    // Cuts inside every structure that a copy or a crash can end in: the headers, each
    // segment's RIFF and movi headers, standard indexes and idx1, and a stride through the data.
    std::vector<std::uint64_t> cuts = {7, 2000};
    {
        auto r = DvAviReader::open(path);
        ASSERT_TRUE(r);
        for (std::int64_t i = 0; i < (*r)->frameCount(); ++i) chunks.push_back((*r)->frameChunk(i));
        firstData = chunks.front().offset - 8;
        const AviLayout& l = (*r)->layout();
        for (const AviSegment& seg : l.segments) {
            cuts.insert(cuts.end(), {seg.offset + 5, seg.moviOffset + 10, seg.end - 1});
        }
        for (const auto& s : l.streams) {
            for (const auto& ix : s.indexChunks)
                cuts.insert(cuts.end(), {ix.offset + 20, ix.offset + ix.size});
        }
        cuts.push_back(l.idx1At + 20);
        for (std::uint64_t at = 3; at < full.size(); at += 250007) cuts.push_back(at);
    }

    std::erase_if(cuts, [&](std::uint64_t c) { return c >= full.size(); });
    for (const std::uint64_t cut : cuts) {
        SCOPED_TRACE(cut);
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto expected = completeFrames(chunks, cut);
        auto r = DvAviReader::open(std::make_unique<MemorySource>(part));
        if (cut < firstData) {
            // Inside the headers: refused, or read as an empty capture once hdrl is whole.
            if (r) {
                EXPECT_EQ((*r)->frameCount(), 0);
            }
            continue;
        }
        ASSERT_TRUE(r) << r.status().message();
        EXPECT_EQ((*r)->frameCount(), expected);
        EXPECT_TRUE((*r)->notes().truncated);
        expectRepairs(part, frames, expected, dir);
    }
}

TEST(DvAviCrash, RepairsConvergeOnFilesEveryReaderOpens) {
    // An unfinished Type 2 capture of 12 frames in three segments, damaged in the ways a
    // crash, a bad copy or a bad sector leaves it.
    TempDir dir;
    auto state = std::make_shared<TestSink::State>();
    {
        DvAviWriterOptions options;
        options.segmentLimitBytes = 512 * 1024;
        auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type2, options);
        ASSERT_TRUE(w);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(writeNth(**w, ntscFrames(), i, 48000));
        ASSERT_TRUE((*w)->close());
    }
    const Bytes full = state->bytes;
    auto r = DvAviReader::open(std::make_unique<MemorySource>(full));
    ASSERT_TRUE(r);
    const std::uint64_t firstFrame = (*r)->frameChunk(0).offset;
    const std::uint64_t ix0 = (*r)->layout().streams[0].indexChunks.at(0).offset;
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::int64_t frames;  // 0: nothing to keep, refused
    } cases[] = {
        {"cut inside the first frame", [&](Bytes& b) { b.resize(firstFrame + 1000); }, 0},
        {"cut inside the sixth frame", [&](Bytes& b) { b.resize((*r)->frameChunk(5).offset + 7); },
         5},
        {"cut inside the first index", [&](Bytes& b) { b.resize(ix0 + 30); }, 3},
        {"a flipped index entry", [&](Bytes& b) { b[ix0 + 32 + 2] ^= 0x40; }, 12},
        {"the headers' sizes zeroed",
         [&](Bytes& b) {
             std::fill_n(b.begin() + 4, 4, 0);
             std::fill_n(b.begin() + std::ptrdiff_t((*r)->layout().segments[0].moviOffset + 4), 4,
                         0);
         },
         12},
    };
    const bool peers = haveTool("ffprobe") && haveTool("ffmpeg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = full;
        c.damage(b);
        const std::string path = dir.file("damaged.avi");
        writeFile(path, b);
        auto first = repairDvAvi(path);
        if (c.frames == 0) {
            EXPECT_FALSE(first);
            EXPECT_EQ(readFile(path), b) << "left as it was";
            EXPECT_FALSE(repairDvAvi(path)) << "the same answer again";
            continue;
        }
        ASSERT_TRUE(first) << first.status().message();
        EXPECT_EQ(first->frames, c.frames);
        const Bytes repaired = readFile(path);
        auto second = repairDvAvi(path);
        ASSERT_TRUE(second) << second.status().message();
        EXPECT_FALSE(second->changed) << "a second repair changes nothing";
        EXPECT_EQ(readFile(path), repaired);
        auto reader = DvAviReader::open(path);
        ASSERT_TRUE(reader);
        EXPECT_FALSE((*reader)->notes().unfinished);
        EXPECT_FALSE((*reader)->notes().truncated);
        EXPECT_EQ((*reader)->frameCount(), c.frames);
        if (peers) {
            auto p = probe(path);
            EXPECT_EQ(p["exit"], "0");
            EXPECT_EQ(p["stderr"], "");
            EXPECT_EQ(p["streams.stream.0.nb_read_packets"], std::to_string(c.frames));
            const auto decode = runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
            EXPECT_EQ(decode.exitCode, 0);
            EXPECT_EQ(decode.err, "");
        }
    }
}

TEST(DvAviCrash, DiskFullKeepsEveryFrameReportedWritten) {
    // Fail the disk at many points of a capture, including inside headers, frames, audio and
    // segment changes; every frame whose write succeeded must be in the file, finished or not.
    const auto& frames = ntscFrames();
    const std::uint64_t fileBytes = 16 * (120008 + 6416) + 60000;
    for (std::uint64_t limit = 100; limit < fileBytes; limit += 31337) {
        for (const bool spaceFreedBeforeClose : {false, true}) {
            SCOPED_TRACE(::testing::Message() << limit << (spaceFreedBeforeClose ? " freed" : ""));
            auto state = std::make_shared<TestSink::State>();
            state->failAfter = limit;
            DvAviWriterOptions options;
            options.segmentLimitBytes = kSegment;
            auto w = DvAviWriter::open(std::make_unique<TestSink>(state), AviType::Type2, options);
            ASSERT_TRUE(w);
            int written = 0;
            Status failure;
            for (int i = 0; i < 16 && failure; ++i) {
                failure = (*w)->writeFrame(frames[static_cast<std::size_t>(i)]);
                if (failure) {
                    ++written;
                    failure = (*w)->writeAudio(tone(i, 48000, kDv525));
                }
            }
            if (failure) {
                ASSERT_TRUE((*w)->close());
                expectFrames(state->bytes, frames, 16);
                continue;
            }
            EXPECT_EQ(failure.errnum(), ENOSPC);
            EXPECT_NE(failure.message(), "");
            EXPECT_FALSE((*w)->writeFrame(frames[0]));  // the writer stays failed
            if (written > 0) {
                // No part of the failed chunk is left: the file ends on a whole chunk.
                auto cut = DvAviReader::open(std::make_unique<MemorySource>(state->bytes));
                ASSERT_TRUE(cut) << cut.status().message();
                EXPECT_FALSE((*cut)->notes().truncated);
                EXPECT_EQ((*cut)->frameCount(), written);
            }
            if (spaceFreedBeforeClose) state->failAfter = UINT64_MAX;
            const Status closed = (*w)->close();
            EXPECT_FALSE(closed);  // reports what cut the capture short
            if (written == 0) {
                EXPECT_TRUE(state->bytes.empty() ||
                            !DvAviReader::open(std::make_unique<MemorySource>(state->bytes)) ||
                            (*DvAviReader::open(std::make_unique<MemorySource>(state->bytes)))
                                    ->frameCount() == 0);
                continue;
            }
            expectFrames(state->bytes, frames, written);
            if (spaceFreedBeforeClose) {
                auto r = DvAviReader::open(std::make_unique<MemorySource>(state->bytes));
                EXPECT_FALSE((*r)->notes().unfinished);
                EXPECT_EQ((*r)->notes().scannedSegments, 0);
            }
        }
    }
}

TEST(DvAviCrash, DevFullIsAClearError) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto w = DvAviWriter::open("/dev/full", AviType::Type1);
    ASSERT_TRUE(w) << w.status().message();
    const Status s = (*w)->writeFrame(ntscFrames()[0]);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.errnum(), ENOSPC);
    EXPECT_NE(s.message().find("/dev/full"), std::string::npos) << s.message();
    EXPECT_FALSE((*w)->close());
}

}  // namespace
}  // namespace formats
