// Our DV AVI files as other tools see them: ffprobe, ffmpeg and mediainfo (skipped without them).
#include <gtest/gtest.h>

#include "formats/avi_reader.h"
#include "formats/avi_writer.h"
#include "formats/tests/avi_test_support.h"

namespace formats {
namespace {

using namespace avi_test;

// Writes each case's frames to a temporary AVI file, reopens it with our own reader and then
// passes the same path to expectPeersAgree. The options that went into the writer also go into
// audioRateFor, so the rate the tools are held to matches the file.
struct Case {
    const char* name;
    AviType type;
    bool pal;
    std::uint64_t segmentLimit;  ///< 0: the default (one segment here)
    int frames;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

const Case kCases[] = {
    {"type1_ntsc", AviType::Type1, false, 0, 120},
    {"type2_ntsc", AviType::Type2, false, 0, 120},
    {"type1_ntsc_segments", AviType::Type1, false, 2 * kMiB, 120},
    {"type2_ntsc_segments", AviType::Type2, false, 2 * kMiB, 120},
    {"type2_pal_segments", AviType::Type2, true, 2 * kMiB, 60},
};

TEST(DvAviPeerTools, FfprobeFfmpegAndMediainfoReadOurFiles) {
    if (!haveTool("ffprobe") || !haveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".avi");
        DvAviWriterOptions options;
        // A limit of 0 would not mean "unlimited" to the writer, so the field is set only when the
        // case gives one.
        if (c.segmentLimit) options.segmentLimitBytes = c.segmentLimit;
        const auto& frames = c.pal ? palFrames() : ntscFrames();
        ASSERT_TRUE(writeAvi(path, c.type, frames, c.frames, options));

        auto r = DvAviReader::open(path);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)->frameCount(), c.frames);
        // 120 NTSC frames are 14400000 bytes against a 2097152-byte limit, so at least seven
        // segments; 60 PAL frames need at least five.
        if (c.segmentLimit) {
            EXPECT_GT((*r)->layout().segments.size(), 2u);
        }
        expectPeersAgree(path, c.type, c.pal, c.frames, audioRateFor(frames, options));
    }
}

}  // namespace
}  // namespace formats
