/// Tests of the tape builder: read back by our decoder and by ffprobe/ffmpeg.
#include <gtest/gtest.h>

#include "formats/av/tape_builder.h"
#include "formats/dv_audio.h"
#include "formats/tests/dv_test_support.h"

namespace formats {
namespace {

/// Three shots: 40 frames, 20 frames 370 s later (another picture), 10 frames without stamp.
TapePlan ntscPlan() {
    TapePlan plan;
    plan.system = &kDv525;
    plan.dropFrame = true;
    // Only ten seconds-frames short of a rollover: 20 frames later the count passes a full minute,
    // so the tape also exercises the drop-frame skip.
    plan.timecodeStart = {0, 0, 59, 10};
    // The shots cover tape frames 0-39, 40-59 and 60-69. The tests below index by these numbers,
    // so changing a length here moves their expectations.
    plan.shots = {{40, RecordingDateTime{4, 5, 6, 12, 34, 56}},
                  {20, RecordingDateTime{4, 5, 6, 12, 41, 7}},
                  {10, std::nullopt}};
    return plan;
}

/// PAL 16:9 at 32 kHz; the second shot restarts the timecode and crosses midnight.
TapePlan palPlan() {
    TapePlan plan;
    plan.system = &kDv625;
    plan.wide = true;
    plan.sampleRate = 32000;
    plan.timecodeStart = {0, 10, 0, 0};
    // The shots cover frames 0-29 and 30-89. At 25 frames a second the second shot's stamp passes
    // midnight at frame 55.
    plan.shots = {{30, RecordingDateTime{10, 2, 16, 21, 36, 28}, 3},
                  {60, RecordingDateTime{10, 12, 31, 23, 59, 59}, 5, Timecode{0, 0, 0, 0}}};
    return plan;
}

// Copies each frame inside the callback, so the result does not depend on the span once the
// callback returns. Uses EXPECT because ASSERT needs a void function; callers must therefore check
// the number of frames before indexing.
std::vector<std::vector<std::uint8_t>> build(const TapePlan& plan) {
    std::vector<std::vector<std::uint8_t>> frames;
    const TapeResult result = buildTape(plan, [&](std::span<const std::uint8_t> f) {
        frames.emplace_back(f.begin(), f.end());
        return true;
    });
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(result.frames, static_cast<std::int64_t>(frames.size()));
    return frames;
}

// Compares only the 80-byte video blocks, 135 in each sequence, so two frames with different
// stamps, timecodes or sound still count as equal. Both frames must be whole frames of `system`,
// since the sizes are not checked.
bool sameVideo(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
               const DvSystem& system) {
    for (int s = 0; s < system.difSequences; ++s)
        for (int v = 0; v < 135; ++v) {
            const std::size_t o = difBlockOffset(s, DifSection::Video, v);
            if (!std::equal(a.begin() + o, a.begin() + o + 80, b.begin() + o)) return false;
        }
    return true;
}

// Reads every built frame back with the decoder and compares it with what tapeFrameFacts predicts
// from the plan alone, so builder, prediction and reader have to agree.
TEST(TapeBuilder, FramesReadBackWithTheirStampsAndTimecodes) {
    for (const TapePlan& plan : {ntscPlan(), palPlan()}) {
        const DvSystem& system = *plan.system;
        const auto frames = build(plan);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), tapeFrameCount(plan));
        std::vector<std::int16_t> pcm;
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const auto& frame = frames[n];
            const TapeFrameFacts facts = tapeFrameFacts(plan, static_cast<std::int64_t>(n));
            ASSERT_TRUE(checkDvFrame(frame)) << checkDvFrame(frame).reason();
            EXPECT_EQ(readRecordingDateTime(frame), facts.recorded) << n;
            EXPECT_EQ(readTimecode(frame), facts.timecode) << n;
            const auto info = readFrameInfo(frame);
            ASSERT_TRUE(info && info->audio);
            // Compares addresses: the reader must return the very descriptor object the plan
            // points to.
            EXPECT_EQ(info->system, &system);
            EXPECT_EQ(info->wide, plan.wide);
            EXPECT_EQ(info->audio->sampleRate, plan.sampleRate);
            const DvAudio audio = extractDvAudio(frame, pcm);
            ASSERT_TRUE(audio);
            // The count depends on the frame number. At 30000/1001 frames a second, 48000 Hz would
            // give 1601.6 samples a frame, so whole counts have to vary from frame to frame.
            EXPECT_EQ(audio.samples, dvAudioSamplesForFrame(system, plan.sampleRate, n));
        }
    }
}

TEST(TapeBuilder, ShotsAndTimecodesAsPlanned) {
    const TapePlan ntsc = ntscPlan();
    // Drop frame from 00:00:59;10: a minute later ;00 and ;01 are skipped.
    EXPECT_EQ(tapeFrameFacts(ntsc, 0).timecode.text(), "00:00:59;10");
    // Frame 19 is 00:00:59;29. The next label would be 00:01:00;00, but the drop-frame count goes
    // straight to ;02.
    EXPECT_EQ(tapeFrameFacts(ntsc, 20).timecode.text(), "00:01:00;02");
    // Frames 29 and 30 lie on either side of the first full second of the shot, where the stamp
    // moves from 56 to 57.
    EXPECT_EQ(tapeFrameFacts(ntsc, 29).recorded, (RecordingDateTime{4, 5, 6, 12, 34, 56}));
    EXPECT_EQ(tapeFrameFacts(ntsc, 30).recorded, (RecordingDateTime{4, 5, 6, 12, 34, 57}));
    EXPECT_EQ(tapeFrameFacts(ntsc, 40).shot, 1);
    EXPECT_EQ(tapeFrameFacts(ntsc, 40).recorded, (RecordingDateTime{4, 5, 6, 12, 41, 7}));
    EXPECT_FALSE(tapeFrameFacts(ntsc, 69).recorded);

    const TapePlan pal = palPlan();
    // 29 frames are one second and four frames at 25 a second. Frame 30 then takes the second
    // shot's own timecode instead of counting on.
    EXPECT_EQ(tapeFrameFacts(pal, 29).timecode.text(), "00:10:01:04");
    EXPECT_EQ(tapeFrameFacts(pal, 30).timecode.text(), "00:00:00:00");
    // Frame 55 is 25 frames into the second shot, one second after 23:59:59 on 31 December, so
    // day, month and year all roll over.
    EXPECT_EQ(tapeFrameFacts(pal, 55).recorded, (RecordingDateTime{11, 1, 1, 0, 0, 0}));

    // A 60-minute tape: the facts of its last frame without building it.
    TapePlan hour;
    hour.system = &kDv525;
    hour.dropFrame = true;
    // An hour of 30-frame seconds has 108000 labels. Drop frame skips two in each of 54 minutes,
    // which leaves 108000 - 108 = 107892 frames.
    hour.shots = {{107892, RecordingDateTime{24, 1, 2, 3, 4, 5}}};
    EXPECT_EQ(tapeFrameCount(hour), 107892);
    EXPECT_EQ(tapeFrameFacts(hour, 107891).timecode.text(), "00:59:59;29");
    // Taking a single frame moves the position to 1, while the frame count already covers the
    // whole plan.
    TapeBuilder builder(hour);
    std::vector<std::uint8_t> frame;
    ASSERT_TRUE(builder.next(frame)) << builder.error();
    EXPECT_EQ(builder.position(), 1);
    EXPECT_EQ(builder.frameCount(), 107892);
}

// Checks fixed byte offsets in the first frame, so a pack in the wrong slot fails even if our own
// reader would still find it. A sequence is 150 blocks of 80 bytes, or 12000 bytes. Offset 458 is
// thus block 5 (400), 3 ID bytes and 11 packs of 5 bytes; 12253 is sequence 1, block 3 (240), 3 ID
// bytes and 2 packs.
TEST(TapeBuilder, PacksWhereACamcorderWritesThem) {
    const auto frames = build(ntscPlan());
    const auto& f = frames[0];
    const struct {
        std::size_t offset;
        std::uint8_t id;
    } places[] = {
        {458, 0x62},
        {463, 0x63},
        {448, 0x60},
        {453, 0x61},  // even sequence: VA2 packs 9-12
        {12253, 0x62},
        {12258, 0x63},  // odd sequence: VA0 packs 0-3
        {86, 0x13},
        {60094, 0x62},
        {60102, 0x63},  // subcode halves
        {aauxPackOffset(0, 3), 0x50},
        {aauxPackOffset(0, 4), 0x51},
        {aauxPackOffset(0, 5), 0x52},
        {aauxPackOffset(1, 0), 0x50},
        {aauxPackOffset(1, 3), 0x53},
    };
    for (const auto& p : places) EXPECT_EQ(f[p.offset], p.id) << p.offset;
    // This is the same slot that holds a pack in sequence 1 at 12253, which is 12000 bytes further
    // on.
    EXPECT_EQ(f[253], 0xFF) << "sequence 0 VA0 stays empty, as on a camcorder frame";
    EXPECT_EQ(f[3], 0x3F);
    EXPECT_EQ(f[4] & 7, 0) << "APT 0";
    // Shots without a stamp leave the slots empty; the timecode stays.
    const auto& unstamped = frames[65];
    EXPECT_TRUE(isAbsent(detail::packAt(unstamped, 458)));
    EXPECT_TRUE(isAbsent(detail::packAt(unstamped, 60094)));
    EXPECT_TRUE(readTimecode(unstamped));
    // One picture per shot, reused within it.
    EXPECT_TRUE(sameVideo(frames[0], frames[39], kDv525));
    EXPECT_FALSE(sameVideo(frames[0], frames[40], kDv525));
    EXPECT_FALSE(sameVideo(frames[40], frames[65], kDv525));
}

TEST(TapeBuilder, RefusesBadPlansAndReportsSinkAndWriteFailures) {
    const struct {
        const char* what;
        void (*change)(TapePlan&);
    } cases[] = {
        {"sample rate", [](TapePlan& s) { s.sampleRate = 22050; }},
        {"timecode start",
         [](TapePlan& s) {
             // Drop frame skips labels ;00 and ;01 at each minute not divisible by ten, so
             // 00:01:00;00 names no frame.
             s.timecodeStart = {0, 1, 0, 0};
         }},  // dropped ;00
        {"recording date", [](TapePlan& s) { s.shots[0].recorded->month = 13; }},
        {"frames", [](TapePlan& s) { s.shots[1].frames = -1; }},
        {"shot timecode",
         [](TapePlan& s) {
             // Frame numbers run from 0 to 29 in this system, so 30 is the first one out of range.
             s.shots[2].timecode = Timecode{0, 0, 0, 30};
         }},
    };
    // Each case breaks a fresh copy of a valid plan in one place. The zero frame count shows that
    // the refusal comes before the sink is called, even when the flaw sits in a later shot.
    for (const auto& c : cases) {
        TapePlan plan = ntscPlan();
        c.change(plan);
        int frames = 0;
        const TapeResult result = buildTape(plan, [&](auto) { return ++frames, true; });
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(frames, 0) << c.what;
    }
    int taken = 0;
    // The sink accepts two frames and refuses the third. The result counts accepted frames only,
    // hence 2 although the sink ran three times.
    const TapeResult stopped = buildTape(ntscPlan(), [&](auto) { return ++taken < 3; });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.frames, 2);

    const TapeResult unwritable = writeRawTape(ntscPlan(), "/nonexistent-dir/tape.dv");
    EXPECT_FALSE(unwritable);
    EXPECT_NE(unwritable.error.find("/nonexistent-dir/tape.dv"), std::string::npos);
    // On Linux this device opens normally but fails writes with "no space left", which tests the
    // write path, whereas the missing directory above fails at opening. Systems without the device
    // skip the check.
    if (access("/dev/full", W_OK) == 0) {
        const TapeResult full = writeRawTape(ntscPlan(), "/dev/full");
        EXPECT_FALSE(full) << "a full disk is an error";
    }
}

TEST(TapeBuilder, OtherToolsReadTheTape) {
    if (!testing::haveTool("ffprobe") || !testing::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe/ffmpeg are not installed";
    const testing::TempDir dir;
    for (const TapePlan& plan : {ntscPlan(), palPlan()}) {
        const std::string path = dir.file(plan.system->is625 ? "pal.dv" : "ntsc.dv");
        ASSERT_TRUE(writeRawTape(plan, path));
        const auto probe =
            testing::runTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=codec_name,nb_read_frames,display_aspect_ratio,sample_rate:"
                              "format_tags=timecode",
                              "-of", "default=noprint_wrappers=1", path});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.err, "");
        const std::string frames = "nb_read_frames=" + std::to_string(tapeFrameCount(plan));
        EXPECT_NE(probe.out.find("codec_name=dvvideo"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find(frames), std::string::npos) << probe.out;
        EXPECT_NE(
            probe.out.find(plan.wide ? "display_aspect_ratio=16:9" : "display_aspect_ratio=4:3"),
            std::string::npos)
            << probe.out;
        EXPECT_NE(probe.out.find("sample_rate=" + std::to_string(plan.sampleRate)),
                  std::string::npos);
        // Only the first eight characters, hh:mm:ss, are compared, which leaves out the frame
        // number and the separator before it.
        EXPECT_NE(probe.out.find("TAG:timecode=" + plan.timecodeStart.text().substr(0, 8)),
                  std::string::npos)
            << probe.out;

        // Decodes the whole tape and discards the output. At log level "error" a clean run prints
        // nothing, so text on standard error means a damaged frame even when the exit code is 0.
        const auto decode =
            testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.err, "") << "ffmpeg found errors in the tape";

        // ffmpeg finds the tone where we put it.
        const auto audio =
            testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "s16le", "-"});
        std::vector<std::int16_t> ours, pcm;
        const auto file = testing::readFile(path);
        for (auto frame : testing::framesOf(file, plan.system->frameBytes)) {
            ASSERT_TRUE(extractDvAudio(frame, pcm));
            ours.insert(ours.end(), pcm.begin(), pcm.end());
        }
        // Compares the complete sample streams, so a difference in length, channel order or a
        // single value fails.
        EXPECT_TRUE(testing::pcmFromBytes(audio.out) == ours);

        // mediainfo is optional: without it the loop goes on to the next plan, and the ffmpeg
        // checks still count.
        if (!testing::haveTool("mediainfo")) continue;
        const auto info = testing::runTool({"mediainfo", "--Output=JSON", path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const RecordingDateTime& first = *plan.shots[0].recorded;
        char recorded[64];
        // The stamp holds a two-digit year, so "20" is put in front. The closing quote is left out
        // so that text after the seconds does not matter.
        std::snprintf(recorded, sizeof recorded,
                      "\"Recorded_Date\": \"20%02d-%02d-%02d %02d:%02d:%02d", first.year,
                      first.month, first.day, first.hour, first.minute, first.second);
        // The flag is set on a copy because the plan keeps it apart from the start timecode, and
        // it decides whether text() writes ";" or ":" before the frames.
        Timecode start = plan.timecodeStart;
        start.dropFrame = plan.dropFrame;
        for (const std::string& expected :
             {std::string(recorded), "\"TimeCode_FirstFrame\": \"" + start.text() + "\"",
              "\"FrameCount\": \"" + std::to_string(tapeFrameCount(plan)) + "\"",
              std::string(plan.wide ? "\"DisplayAspectRatio\": \"1.778\""
                                    : "\"DisplayAspectRatio\": \"1.333\"")})
            EXPECT_NE(info.out.find(expected), std::string::npos) << "mediainfo: " << expected;
    }
}

}  // namespace
}  // namespace formats
