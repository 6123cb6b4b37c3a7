/// Reads the raw DV files that other programs and camcorders wrote, with the values they carry.
#include <gtest/gtest.h>

#include <optional>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "formats/scene_rule.h"
#include "formats/tests/dv_test_support.h"

namespace formats {
namespace {

using testing::readFile;
using testing::testdata;

/// What one frame says, as text, for compact expectations.
struct FrameValues {
    std::string recorded;  ///< "yy-mm-dd hh:mm:ss" or "none"
    std::string timecode;  ///< or "none"
};

// Turns a missing stamp into the same "none" that the expectation tables use, so one string
// comparison covers both cases.
std::string stampText(const std::optional<RecordingDateTime>& r) {
    if (!r) return "none";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d:%02d:%02d", r->year, r->month, r->day,
                  r->hour, r->minute, r->second);
    return buf;
}

// Does not check the size, so it also serves the fragment below that is shorter than a frame.
FrameValues valuesOf(std::span<const std::uint8_t> frame) {
    const auto tc = readTimecode(frame);
    return {stampText(readRecordingDateTime(frame)), tc ? tc->text() : "none"};
}

std::vector<FrameValues> readTape(const std::string& name, const DvSystem& system) {
    const auto file = readFile(testdata(name));
    // framesOf drops a short tail silently, so the remainder is checked here. A missing file reads
    // as empty and passes this line; the callers' ASSERT on the number of frames catches it.
    EXPECT_EQ(file.size() % system.frameBytes, 0u) << name;
    std::vector<FrameValues> values;
    for (auto frame : testing::framesOf(file, system.frameBytes)) {
        EXPECT_EQ(findDvSystem(frame), &system) << name;
        values.push_back(valuesOf(frame));
    }
    return values;
}

/// First frames of the scenes by the scene rule.
std::vector<int> sceneStarts(const std::string& name, const DvSystem& system, int threshold) {
    // Feeds the rule every frame in tape order, including those without a stamp, because it judges
    // each frame by what came before. The counter advances for every frame, so the results are
    // tape frame numbers.
    const auto file = readFile(testdata(name));
    std::vector<int> starts;
    SceneRule rule(threshold);
    int n = 0;
    for (auto frame : testing::framesOf(file, system.frameBytes)) {
        if (rule.add(readRecordingDateTime(frame))) starts.push_back(n);
        ++n;
    }
    return starts;
}

TEST(TestData, SingleCamcorderAndFillerFrames) {
    const struct {
        const char* name;
        const DvSystem* system;
        const char* recorded;
        const char* timecode;
    } cases[] = {
        {"real/sony_head_clog.dv", &kDv525, "00-12-03 10:15:57", "00:00:00;12"},
        {"real/sony_subcode_errors.dv", &kDv525, "00-12-03 10:15:59", "00:00:02;05"},
        {"real/sony_drop_frame.dv", &kDv525, "none", "none"},
        {"real/cinelerra_fake_pal.dv", &kDv625, "03-05-21 22:43:47", "22:43:47:00"},
        {"real/cinelerra_fake_ntsc.dv", &kDv525, "03-05-21 22:42:55", "22:42:55:00"},
    };
    // The ASSERT on the size guards the frames[0] accesses after it.
    for (const auto& c : cases) {
        const auto frames = readTape(c.name, *c.system);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].recorded, c.recorded) << c.name;
        EXPECT_EQ(frames[0].timecode, c.timecode) << c.name;
    }
}

TEST(TestData, SonyMultiFrameWithTwelveBitAudio) {
    const auto frames = readTape("real/sony_good_quality.dv", kDv525);
    ASSERT_EQ(frames.size(), 5u);
    const char* timecodes[] = {"00:00:02;17", "00:00:02;18", "00:00:02;19", "00:00:02;20",
                               "00:00:02;21"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[i].recorded, "24-07-08 19:55:58");
        EXPECT_EQ(frames[i].timecode, timecodes[i]);
    }
    const auto file = readFile(testdata("real/sony_good_quality.dv"));
    // Takes just the first frame: 10 sequences of 12000 bytes. first() needs at least that many
    // bytes, which the check for five frames above ensures.
    const auto info = readFrameInfo(std::span(file).first(120000));
    ASSERT_TRUE(info && info->audio);
    EXPECT_EQ(info->system, &kDv525);
    EXPECT_FALSE(info->wide);
    EXPECT_EQ(info->audio->sampleRate, 32000);
    EXPECT_EQ(info->audio->quantization, 12);
    EXPECT_EQ(info->audio->channels(), 4);
}

TEST(TestData, PalFragmentOfOneSequence) {
    // Read directly and not through readTape, whose whole-frame check a fragment would fail.
    // Stamp, timecode and frame info must all come from the one sequence present.
    const auto file = readFile(testdata("real/exiftool_DV.dv"));
    EXPECT_EQ(valuesOf(file).recorded, "10-02-16 21:36:28");
    EXPECT_EQ(valuesOf(file).timecode, "00:00:04:24") << "no drop frame in 625/50";
    const auto info = readFrameInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->system, &kDv625);
    EXPECT_TRUE(info->wide);
    ASSERT_TRUE(info->audio);
    EXPECT_EQ(info->audio->sampleRate, 32000);
    EXPECT_EQ(info->audio->quantization, 12);
    EXPECT_FALSE(readFrameInfo(readFile(testdata("real/cinelerra_fake_pal.dv")))->audio)
        << "the filler frames carry no audio";
}

TEST(TestData, FfmpegNtscTapeWithFiveRecordings) {
    const auto frames = readTape("generated/ntsc_tape.dv", kDv525);
    ASSERT_EQ(frames.size(), 120u);
    // The runs are inclusive and cover frames 0-119 without a gap. Between them the recorded time
    // jumps by 1 s, 370 s, 4 s, 5 s and then to the next day, chosen around the thresholds tested
    // below.
    const struct {
        int first, last;
        const char* recorded;
    } runs[] = {
        {0, 29, "04-05-06 12:34:56"},  {30, 39, "04-05-06 12:34:57"},
        {40, 59, "04-05-06 12:41:07"}, {60, 79, "04-05-06 12:41:11"},
        {80, 99, "04-05-06 12:41:16"}, {100, 119, "04-05-07 08:00:00"},
    };
    for (const auto& run : runs)
        for (int n = run.first; n <= run.last; ++n)
            EXPECT_EQ(frames[n].recorded, run.recorded) << n;
    for (int n = 0; n < 120; ++n)
        EXPECT_EQ(frames[n].timecode, timecodeFromFrames(n, kDv525, true).text()) << n;
    // Checks one label as plain text, independent of timecodeFromFrames: 119 is 3 * 30 + 29, and
    // nothing is dropped within the first minute.
    EXPECT_EQ(frames[119].timecode, "00:00:03;29");
    // A jump equal to the threshold starts a scene. With 5, the 4 s jump at frame 60 is passed
    // over and the 5 s jump at frame 80 counts; with 4, both do.
    EXPECT_EQ(sceneStarts("generated/ntsc_tape.dv", kDv525, 5), (std::vector<int>{0, 40, 80, 100}));
    EXPECT_EQ(sceneStarts("generated/ntsc_tape.dv", kDv525, 4),
              (std::vector<int>{0, 40, 60, 80, 100}));
}

TEST(TestData, FfmpegPalTapeWithTimecodeRestart) {
    const auto frames = readTape("generated/pal_tape.dv", kDv625);
    ASSERT_EQ(frames.size(), 60u);
    for (int n = 0; n < 60; ++n) {
        const char* recorded = n < 25   ? "10-02-16 21:36:28"
                               : n < 30 ? "10-02-16 21:36:29"
                               : n < 45 ? "10-02-16 21:50:03"
                                        : "10-02-17 07:15:42";
        EXPECT_EQ(frames[n].recorded, recorded) << n;
        // 15000 frames are ten minutes at 25 a second. The timecode runs on through the new
        // recording at frame 30 and restarts from zero at frame 45.
        const Timecode tc = n < 45 ? timecodeFromFrames(15000 + n, kDv625, false)
                                   : timecodeFromFrames(n - 45, kDv625, false);
        EXPECT_EQ(frames[n].timecode, tc.text()) << n;
    }
    // Frame 44 has count 15044: ten minutes, one second and 19 frames.
    EXPECT_EQ(frames[44].timecode, "00:10:01:19");
    // Frame 30 starts a scene although its timecode is continuous, since the rule sees only the
    // recorded date and time. The one-second step at frame 25 does not.
    EXPECT_EQ(sceneStarts("generated/pal_tape.dv", kDv625, 5), (std::vector<int>{0, 30, 45}));
}

TEST(TestData, JoinedSonyTape) {
    const auto frames = readTape("generated/sony_tape.dv", kDv525);
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].recorded, "00-12-03 10:15:57") << "the clogged-head frame keeps its date";
    EXPECT_EQ(frames[1].recorded, "00-12-03 10:15:59");
    EXPECT_EQ(frames[2].recorded, "none");
    EXPECT_EQ(frames[2].timecode, "none");
    for (int n = 3; n < 8; ++n) EXPECT_EQ(frames[n].recorded, "24-07-08 19:55:58");
    EXPECT_EQ(frames[7].timecode, "00:00:02;21");
    // Frame 1 is 2 s after frame 0, below the threshold of 5, and frame 2 has no stamp, so neither
    // starts a scene. Frame 3 does, with a date years later, and the equal stamps after it add
    // none.
    EXPECT_EQ(sceneStarts("generated/sony_tape.dv", kDv525, 5), (std::vector<int>{0, 3}));
}

}  // namespace
}  // namespace formats
