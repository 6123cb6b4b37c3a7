/// Tests of FFmpeg's log set-up: damaged frames decode without a word on standard error,
/// counted as concealed; other FFmpeg messages reach the sink one whole line each.
#include "formats/av/ffmpeg_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "formats/av/dv_picture.h"
#include "formats/dv_frame.h"
#include "formats/tests/dv_test_support.h"

extern "C" {
#include <libavutil/log.h>
}

namespace formats {
namespace {

std::mutex sinkMutex;
std::vector<std::string> sunk;

void TestSink(const char* line) {
    std::lock_guard lock(sinkMutex);
    sunk.emplace_back(line);
}

/// Standard error sent to a file while it lives; what was written there.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    std::string Text() {
        std::fflush(stderr);
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text += char(c);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST(FfmpegLog, DamagedFramesAreCountedNotPrinted) {
    setFfmpegLogSink(&TestSink);
    {
        std::lock_guard lock(sinkMutex);
        sunk.clear();
    }
    // A frame from a tape played with a clogged head, then five good camcorder frames, decoded
    // on slice threads at every size.
    const auto clogged = testing::readFile(testing::testdata("real/sony_head_clog.dv"));
    const auto good = testing::readFile(testing::testdata("real/sony_good_quality.dv"));
    ASSERT_EQ(clogged.size(), kDv525.frameBytes);
    ASSERT_EQ(good.size(), 5 * kDv525.frameBytes);
    StderrCapture err;
    DvPictureDecoder decoder(4);
    std::vector<std::uint8_t> rgb(720 * 480 * 3);
    for (const DvDecodeSize size : {DvDecodeSize::Full, DvDecodeSize::Quarter}) {
        const PictureSize picture = DvPictureSize(size, false);
        const RgbTarget target{rgb.data(), picture.width,     picture.height,
                               24,         picture.width * 3, true};
        ASSERT_TRUE(decoder.Decode(clogged, size, target)) << decoder.error();
        EXPECT_TRUE(decoder.lastFrameConcealed());
        for (std::size_t at = 0; at < good.size(); at += kDv525.frameBytes) {
            ASSERT_TRUE(
                decoder.Decode(std::span(good).subspan(at, kDv525.frameBytes), size, target));
            EXPECT_FALSE(decoder.lastFrameConcealed()) << at;
        }
    }
    EXPECT_EQ(decoder.concealedFrames(), 2);
    EXPECT_EQ(err.Text(), "");
    std::lock_guard lock(sinkMutex);
    EXPECT_TRUE(sunk.empty()) << sunk.front();
}

TEST(FfmpegLog, OtherMessagesReachTheSinkAsWholeLines) {
    setUpFfmpegLog();
    setFfmpegLogSink(&TestSink);
    {
        std::lock_guard lock(sinkMutex);
        sunk.clear();
    }
    StderrCapture err;
    // A line written in pieces, a warning, and chatter below a warning.
    av_log(nullptr, AV_LOG_ERROR, "first part, ");
    av_log(nullptr, AV_LOG_ERROR, "second part %d\n", 2);
    av_log(nullptr, AV_LOG_WARNING, "a warning\n");
    av_log(nullptr, AV_LOG_INFO, "information\n");
    av_log(nullptr, AV_LOG_DEBUG, "detail\n");
    EXPECT_EQ(err.Text(), "");
    std::lock_guard lock(sinkMutex);
    EXPECT_EQ(sunk,
              (std::vector<std::string>{"ffmpeg: first part, second part 2", "ffmpeg: a warning"}));
}

}  // namespace
}  // namespace formats
