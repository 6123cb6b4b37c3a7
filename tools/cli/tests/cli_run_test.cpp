// kinetape-cli run as a user runs it: make-tape, info, repair and the errors of wrong use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <fstream>
#include <string>
#include <vector>

#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"
#include "formats/dv_audio.h"
#include "tools/cli/cli.h"
#include "tools/cli/tests/cli_test_support.h"

namespace kt::cli {
namespace {

using namespace kt::cli::support;

/// What info is expected to say of a file.
struct Shape {
    // The JSON value itself, "avi" or "dv", not the file name's extension.
    const char* container;
    int aviType;  // 0 for raw DV
    // The two spellings used are "525/60" for NTSC and "625/50" for PAL.
    const char* system;
    std::int64_t frames;
};
struct Audio {
    // In the order they are filled below, {48000, 16, 2} is 48 kHz, 16-bit stereo.
    int sampleRate, bits, channels;
};
/// First and last values; null for none.
struct Span {
    // Both pointers are null in an empty initialiser, so {} in a case means that info must report
    // no value at either end.
    const char *first, *last;
};

// Uses EXPECT and not ASSERT, so one wrong field still lets the others be checked and the caller
// carry on.
void expectShape(const QJsonObject& o, const Shape& e) {
    EXPECT_EQ(str(o["container"]), e.container);
    // Raw DV must carry the key with an explicit null. A missing key reads as undefined, for which
    // isNull() is false, and toInt() would turn null into 0 and hide the difference.
    if (e.aviType)
        EXPECT_EQ(o["avi_type"].toInt(), e.aviType);
    else
        EXPECT_TRUE(o["avi_type"].isNull());
    EXPECT_EQ(str(o["system"]), e.system);
    EXPECT_EQ(o["frames"].toInteger(), e.frames);
}

// If "audio" is null, toObject() yields an empty object and each number reads as 0, so the
// comparison fails instead of crashing. A file without audio is therefore checked with isNull() by
// the caller.
void expectAudio(const QJsonObject& o, const Audio& e) {
    const QJsonObject audio = o["audio"].toObject();
    EXPECT_EQ(audio["sample_rate"].toInt(), e.sampleRate);
    EXPECT_EQ(audio["bits"].toInt(), e.bits);
    EXPECT_EQ(audio["channels"].toInt(), e.channels);
}

// Checks a pair of keys that share a suffix: "timecode" leads to first_timecode and last_timecode,
// "recorded" to first_recorded and last_recorded.
void expectSpan(const QJsonObject& o, const char* key, const Span& e) {
    // A null pointer must not reach std::string, so it becomes the text "null", which is compared
    // with what str() gives for the JSON value.
    const auto orNull = [](const char* s) { return s ? std::string(s) : "null"; };
    // The key is added to the message because the same helper checks both timecodes and recording
    // times within one case.
    EXPECT_EQ(str(o[QString("first_") + key]), orNull(e.first)) << key;
    EXPECT_EQ(str(o[QString("last_") + key]), orNull(e.last)) << key;
}

// A round trip: each case builds a tape from options, then reads it back with info, first as JSON
// and then as text. The expected values follow from the options alone.
TEST(CliMakeTape, InfoShowsTheTapeThatWasAskedFor) {
    TempDir dir;
    const struct {
        const char* name;
        // Options only; the command name goes in front of them and the output path behind them
        // when the case runs.
        std::vector<std::string> options;
        Shape shape;
        // Frames divided by the frame rate: 90 NTSC frames last 90 * 1001 / 30000 = 3.003 s, and
        // 60 PAL frames last 60 / 25 = 2.4 s.
        double seconds;
        bool wide;
        Audio audio;
        // The last value belongs to the last frame, not to the one after it: 90 frames from
        // 00:10:00:00 end at 00:10:02:29, which is 89 frames on.
        Span timecode, recorded;
        // Frames that carry a recording date. The PAL case has 60 frames, 5 of them from the
        // "none" shot, which leaves 55.
        std::int64_t datedFrames;
        // The frame number at which each scene starts, counted from 0. Shots of 40 frames, 1 s (30
        // frames) and 20 frames give 0, 40 and 70.
        std::vector<std::int64_t> scenes;
        // The timecode at each scene start, in the same order as scenes. Frame 40 of a tape that
        // begins at 00:10:00:00 is 00:10:01:10.
        std::vector<std::string> sceneTimecodes;
    } cases[] = {
        {"ntsc.avi",
         {"--shot", "2004-05-06 12:34:56,40", "--shot", "2004-05-06 12:41:07,1s", "--shot",
          "2004-05-07 08:00:00,20", "--timecode", "00:10:00:00"},
         {"avi", 2, "525/60", 90},
         3.003,
         false,
         {48000, 16, 2},
         {"00:10:00:00", "00:10:02:29"},
         {"2004-05-06 12:34:56", "2004-05-07 08:00:00"},
         90,
         {0, 40, 70},
         {"00:10:00:00", "00:10:01:10", "00:10:02:10"}},
        // +5 s starts a scene, +4 s does not, a stretch without date is skipped, -7 s starts
        // one; the last shot restarts the timecode.
        {"pal.dv",
         {"--system", "pal", "--wide", "--audio", "32000", "--timecode", "01:00:00:00", "--shot",
          "2010-02-16 21:36:28,1s", "--shot", "2010-02-16 21:36:33,10", "--shot",
          "2010-02-16 21:36:37,10", "--shot", "none,5", "--shot",
          "2010-02-16 21:36:30,10,00:00:00:00"},
         {"dv", 0, "625/50", 60},
         2.4,
         true,
         {32000, 16, 2},
         {"01:00:00:00", "00:00:00:09"},
         {"2010-02-16 21:36:28", "2010-02-16 21:36:30"},
         55,
         {0, 25, 50},
         {"01:00:00:00", "01:00:01:00", "00:00:00:00"}},
        // Drop-frame across a minute, a recording across midnight (one scene), Type 1 in
        // OpenDML segments of 1 MiB.
        {"ntsc_type1.avi",
         {"--type", "1", "--segment-size", "1M", "--timecode", "00:00:59;28", "--shot",
          "1999-12-31 23:59:58,90"},
         {"avi", 1, "525/60", 90},
         3.003,
         false,
         {48000, 16, 2},
         {"00:00:59;28", "00:01:02;29"},
         {"1999-12-31 23:59:58", "2000-01-01 00:00:00"},
         90,
         {0},
         {"00:00:59;28"}},
    };
    // The cases share one folder and have distinct names, so none overwrites another, and the NTSC
    // Type 1 file is still there for the segment check after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"make-tape"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        const Outcome made = cli(args, dir);
        // Stops the test here on failure, since without a file the checks below would only add
        // noise.
        ASSERT_EQ(made.status, 0) << made.err;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // output begins with this text.
        EXPECT_EQ(made.out.rfind("wrote " + path + ": ", 0), 0u) << made.out;
        EXPECT_NE(made.out.find(std::to_string(c.shape.frames) + " frames"), std::string::npos);

        const QJsonObject o = info(path, dir);
        expectShape(o, c.shape);
        // Index and OpenDML apply to AVI only. Raw DV has no container structure, so it must
        // report zero segments instead.
        if (c.shape.aviType) {
            EXPECT_TRUE(o["opendml"].toBool());
            EXPECT_EQ(str(o["index"]), "opendml");
        } else {
            EXPECT_EQ(o["segments"].toInt(), 0);
        }
        EXPECT_TRUE(o["closed"].toBool());
        EXPECT_FALSE(o["needs_repair"].toBool());
        EXPECT_DOUBLE_EQ(o["duration_seconds"].toDouble(), c.seconds);
        EXPECT_EQ(o["wide"].toBool(), c.wide);
        expectAudio(o, c.audio);
        expectSpan(o, "timecode", c.timecode);
        expectSpan(o, "recorded", c.recorded);
        EXPECT_EQ(o["dated_frames"].toInteger(), c.datedFrames);
        EXPECT_EQ(sceneFrames(o), c.scenes);
        // Gathered into a vector so that a missing or extra scene fails the comparison as well as
        // a wrong timecode does.
        std::vector<std::string> timecodes;
        for (const auto& s : o["scenes"].toArray())
            timecodes.push_back(str(s.toObject()["timecode"]));
        EXPECT_EQ(timecodes, c.sceneTimecodes);

        // The text form says the same.
        const Outcome text = cli({"info", path}, dir);
        ASSERT_EQ(text.status, 0) << text.err;
        // Each string holds the label with its padding, so the column layout is checked too. The
        // last one looks for the final scene's timecode between double spaces, as a row of the
        // scene list. The timecode and date pointers are used without a null test, so the cases
        // above must give all of them.
        for (const std::string& line :
             {"Frames:     " + std::to_string(c.shape.frames) + "\n",
              "Timecode:   " + std::string(c.timecode.first) + " to " + c.timecode.last + "\n",
              "Recorded:   " + std::string(c.recorded.first) + " to " + c.recorded.last + "\n",
              "Scenes:     " + std::to_string(c.scenes.size()) + " ",
              "  " + c.sceneTimecodes.back() + "  "})
            EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    }
    // Type 1 at 1 MiB a segment: about 11 segments.
    EXPECT_GE(info(dir.file("ntsc_type1.avi"), dir)["segments"].toInt(), 10);
}

// Reads stored sample files in place of tapes made by make-tape, so a mistake shared by this
// program's writer and reader cannot cancel itself out.
TEST(CliInfo, ReadsFilesOtherToolsWrote) {
    TempDir dir;
    const struct {
        // Path below the test data folder, resolved by testdata().
        const char* file;
        Shape shape;
        // "opendml" or "idx1". The empty string in the raw DV cases is never compared.
        const char* index;  // AVI only
        // A case with {} for both, such as the single drop-frame sample, expects null for the
        // first and last values and also an empty scene list.
        Span timecode, recorded;
        std::vector<std::int64_t> scenes;
    } cases[] = {
        {"generated/ntsc_tape_dvgrab_type1.avi",
         {"avi", 1, "525/60", 120},
         "opendml",
         {"00:00:00;00", "00:00:03;29"},
         {"2004-05-06 12:34:56", "2004-05-07 08:00:00"},
         {0, 40, 80, 100}},
        {"generated/ntsc_tape.dv",
         {"dv", 0, "525/60", 120},
         "",
         {"00:00:00;00", "00:00:03;29"},
         {"2004-05-06 12:34:56", "2004-05-07 08:00:00"},
         {0, 40, 80, 100}},
        {"generated/pal_tape_dvgrab_type2.avi",
         {"avi", 2, "625/50", 60},
         "opendml",
         {"00:10:00:00", "00:00:00:14"},
         {"2010-02-16 21:36:28", "2010-02-17 07:15:42"},
         {0, 30, 45}},
        {"generated/pal_tape_ffmpeg_type2.avi",
         {"avi", 2, "625/50", 60},
         "idx1",
         {"00:10:00:00", "00:00:00:14"},
         {"2010-02-16 21:36:28", "2010-02-17 07:15:42"},
         {0, 30, 45}},
        // Frame 0 is a head-clog frame with its packs in later sequences only, frame 2 has
        // none at all.
        {"generated/sony_tape.dv",
         {"dv", 0, "525/60", 8},
         "",
         {"00:00:00;12", "00:00:02;21"},
         {"2000-12-03 10:15:57", "2024-07-08 19:55:58"},
         {0, 3}},
        {"generated/sony_tape_dvgrab_type2.avi",
         {"avi", 2, "525/60", 6},
         "opendml",
         {"00:00:02;05", "00:00:02;21"},
         {"2000-12-03 10:15:59", "2024-07-08 19:55:58"},
         {0, 1}},
        {"real/sony_drop_frame.dv", {"dv", 0, "525/60", 1}, "", {}, {}, {}},
        {"real/cinelerra_fake_pal.dv",
         {"dv", 0, "625/50", 1},
         "",
         {"22:43:47:00", "22:43:47:00"},
         {"2003-05-21 22:43:47", "2003-05-21 22:43:47"},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QJsonObject o = info(testdata(c.file), dir);
        expectShape(o, c.shape);
        // A raw DV stream has no AVI index, so these two checks are left out for it.
        if (c.shape.aviType) {
            EXPECT_EQ(str(o["index"]), c.index);
            EXPECT_TRUE(o["closed"].toBool());
        }
        expectSpan(o, "timecode", c.timecode);
        expectSpan(o, "recorded", c.recorded);
        EXPECT_EQ(sceneFrames(o), c.scenes);
    }

    // The audio as recorded (12-bit four channels), and a Type 2 file's PCM stream.
    expectAudio(info(testdata("generated/sony_tape_dvgrab_type1.avi"), dir), {32000, 12, 4});
    // The same recording gives different answers by file type: 12-bit four channels from the Type
    // 1 file, but 16-bit stereo here, where the separate stream is what is reported.
    expectAudio(info(testdata("generated/sony_tape_dvgrab_type2.avi"), dir), {32000, 16, 2});
    // A file without audio must give null, not an object filled with zeros.
    EXPECT_TRUE(info(testdata("real/cinelerra_fake_ntsc.dv"), dir)["audio"].isNull());

    // The gap decides which jumps start scenes: +4 s at frame 60, +5 s at frame 80.
    const std::string tape = testdata("generated/ntsc_tape.dv");
    // A jump equal to the gap counts. With 4, frame 60 joins the four starts found without the
    // option; those include the +5 s jump but not the +4 s one, so the default behaves as 5.
    EXPECT_EQ(sceneFrames(info(tape, dir, {"--gap", "4"})),
              (std::vector<std::int64_t>{0, 40, 60, 80, 100}));
    // With 6, both the +4 s and the +5 s jump fall below the gap, which leaves the larger jumps at
    // frames 40 and 100.
    EXPECT_EQ(sceneFrames(info(tape, dir, {"--gap", "6"})),
              (std::vector<std::int64_t>{0, 40, 100}));
    // Covers the --gap=6 spelling beside the two-argument form, and that the gap in use is
    // reported back in the JSON.
    EXPECT_EQ(info(tape, dir, {"--gap=6"})["scene_gap_seconds"].toInt(), 6);
}

/// Frames of a small NTSC tape.
std::vector<std::vector<std::uint8_t>> tapeFrames(int count) {
    // Builds the frames in memory through the library, not through make-tape, because the repair
    // test has to feed a writer itself and stop it at a chosen frame.
    formats::TapePlan plan;
    // Starts at 00:20:00:00 without drop-frame. The repair test computes its expected last
    // timecode from this value, so the two must change together.
    plan.timecodeStart = {0, 20, 0, 0, false};
    plan.shots.push_back({count, formats::RecordingDateTime{4, 5, 6, 12, 0, 0}});
    std::vector<std::vector<std::uint8_t>> frames;
    // The builder hands out one frame at a time as a span, which owns nothing, so the bytes are
    // copied into frames. Returning true asks for the next one.
    const auto built = formats::buildTape(plan, [&](std::span<const std::uint8_t> f) {
        frames.emplace_back(f.begin(), f.end());
        return true;
    });
    // ASSERT macros return without a value and so cannot be used in a function that returns one. A
    // failed build is recorded here and whatever frames exist are still returned.
    EXPECT_TRUE(built) << built.error;
    return frames;
}

// Produces a truly unfinished file by killing a process that is writing it, then follows it
// through info, repair, info again and a second repair.
TEST(CliRepair, FinishesACaptureWhoseWriterWasKilled) {
    TempDir dir;
    // Made once, before any fork, so that each child finds the frames in its own copy of the
    // memory. Twenty is the most that a case asks for.
    const auto frames = tapeFrames(20);
    const struct {
        const char* name;
        formats::AviType type;
        // Frames written before the kill. All of them must be counted before the repair and kept
        // by it.
        int frames;
        // With a limit of 1 MiB (1048576 bytes), 6 Type 1 frames of 120000 bytes take 720000 and
        // fit in one segment. Type 2 frames take about 126400 bytes with their audio, so some 8
        // fit and 20 need three.
        int segments;
    } cases[] = {
        {"type1.avi", formats::AviType::Type1, 6, 1},   // killed in the first segment
        {"type2.avi", formats::AviType::Type2, 20, 3},  // killed in the third
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // A fork without exec lets the child drive the writer class directly and stop after an
        // exact number of frames, which timing a signal to the real program could not ensure.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The process dies with the writer open, as a capture killed mid-way.
            formats::DvAviWriterOptions options;
            // A small limit makes the writer start new segments after a few frames, so a kill in a
            // later segment can be tested with little data.
            options.segmentLimitBytes = 1 << 20;
            auto w = formats::DvAviWriter::open(path, c.type, options);
            for (int i = 0; w && i < c.frames; ++i) {
                const auto& f = frames[static_cast<std::size_t>(i)];
                // One frame's worth of 16-bit stereo silence: 4 bytes per sample pair. The number
                // of samples depends on the frame index, because 48000 Hz does not divide evenly
                // into NTSC frames.
                const std::vector<std::uint8_t> silence(
                    4 * static_cast<std::size_t>(
                            formats::dvAudioSamplesForFrame(formats::kDv525, 48000, i)),
                    0);
                // Type 1 is written from the DV frame alone, while Type 2 also needs PCM for its
                // separate stream. A failed write leaves through _exit, so the child neither
                // returns into the test framework nor runs destructors that could close the file.
                if (c.type == formats::AviType::Type1 ? !(*w)->writeFrame(f)
                                                      : !(*w)->writeFrame(f, silence))
                    ::_exit(3);
            }
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tells the intended SIGKILL from the exit with status 3 after a failed write. SIGKILL
        // cannot be caught, so no cleanup in the child has finished the file.
        ASSERT_TRUE(WIFSIGNALED(status));

        // info must be able to read the file before the repair: it counts each frame written and
        // reports the open state without failing.
        QJsonObject o = info(path, dir);
        EXPECT_FALSE(o["closed"].toBool());
        EXPECT_TRUE(o["needs_repair"].toBool());
        EXPECT_EQ(o["frames"].toInteger(), c.frames);
        EXPECT_NE(cli({"info", path}, dir).out.find("never closed (needs repair)"),
                  std::string::npos);

        const Outcome repaired = cli({"repair", path}, dir);
        ASSERT_EQ(repaired.status, 0) << repaired.err;
        // Compares the whole line, including singular and plural, for example ": 6 frames kept in
        // 1 segment" against ": 20 frames kept in 3 segments".
        EXPECT_EQ(repaired.out, "repaired " + path + ": " + std::to_string(c.frames) +
                                    " frames kept in " + std::to_string(c.segments) +
                                    (c.segments == 1 ? " segment\n" : " segments\n"));

        // Read afresh from disk, so these checks see what the repair wrote and not only what it
        // printed.
        o = info(path, dir);
        EXPECT_TRUE(o["closed"].toBool());
        EXPECT_FALSE(o["needs_repair"].toBool());
        EXPECT_EQ(str(o["index"]), "opendml");
        EXPECT_EQ(o["frames"].toInteger(), c.frames);
        // The last frame is number frames - 1, so 20 frames from 00:20:00:00 end at 00:20:00:19.
        // Putting the count straight into the frame field works only while a case stays within one
        // second, at most 30 frames.
        EXPECT_EQ(str(o["last_timecode"]),
                  formats::Timecode({0, 20, 0, c.frames - 1, false}).text());

        // Repair must be repeatable: on a finished file it succeeds and says that there was
        // nothing to do.
        const Outcome again = cli({"repair", path}, dir);
        EXPECT_EQ(again.status, 0);
        EXPECT_NE(again.out.find("already finished: nothing to do"), std::string::npos);
    }
}

// Here the file loses its end, index included, and the cut falls inside a chunk, so repair also
// has to discard a partial frame.
TEST(CliRepair, KeepsEveryCompleteFrameOfAFileCutShort) {
    TempDir dir;
    const std::string whole = dir.file("whole.avi"), cut = dir.file("cut.avi");
    ASSERT_EQ(cli({"make-tape", "--shot", "2004-05-06 12:00:00,30", whole}, dir).status, 0);
    // Cut in the middle of frame 12's chunk (frames and audio alternate, each frame about
    // 126 KB with its audio).
    const std::string bytes = readText(whole);
    // Twelve thirtieths of the file passes about 12 whole frames with their audio, and 60000 more
    // bytes reach the middle of the next 120000-byte frame.
    const std::size_t at = bytes.size() * 12 / 30 + 60000;
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(at));

    // The count is taken before the repair and becomes the figure that repair must match. Headers
    // and index shift the cut a little against the frame positions, hence a range of 11 to 13 and
    // not an exact 12.
    const std::int64_t complete = info(cut, dir)["frames"].toInteger();
    EXPECT_GE(complete, 11);
    EXPECT_LE(complete, 13);
    const Outcome repaired = cli({"repair", "--json", cut}, dir);
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    const QJsonObject r = parseJson(repaired.out);
    EXPECT_TRUE(r["changed"].toBool());
    EXPECT_EQ(r["frames"].toInteger(), complete);
    // The part of the chunk left by the cut cannot be kept, so the number of dropped bytes must be
    // above zero.
    EXPECT_GT(r["dropped_bytes"].toInteger(), 0);
    const QJsonObject o = info(cut, dir);
    EXPECT_TRUE(o["closed"].toBool());
    EXPECT_FALSE(o["needs_repair"].toBool());
    EXPECT_EQ(o["frames"].toInteger(), complete);
}

// Each wrong call must give the right status, nothing on standard output and a single line on
// standard error. Status 2 stands for wrong usage, 1 for a file that cannot be read, repaired or
// created.
TEST(CliErrors, ExitStatusAndAOneLineReason) {
    TempDir dir;
    const std::string raw = dir.file("raw.dv"), text = dir.file("text.txt"),
                      riff = dir.file("riff.avi"), missing = dir.file("missing.dv"),
                      out = dir.file("out.avi"), wav = dir.file("sound.wav"),
                      empty = dir.file("empty.dv");
    fs::copy_file(testdata("real/sony_good_quality.dv"), raw);
    std::ofstream(text) << "not a video\n";
    // Creates a file of zero bytes. The braces matter: with parentheses the statement would
    // declare a stream variable named empty.
    std::ofstream{empty};
    // The explicit length of 16 is needed because the header holds zero bytes, at which a plain C
    // string would end. The file stops right after the LIST tag, so it starts like an AVI but has
    // no content.
    std::ofstream(riff, std::ios::binary) << std::string("RIFF\x10\0\0\0AVI LIST", 16);
    // A valid RIFF start with another form type, to show that RIFF alone is not taken for AVI.
    std::ofstream(wav, std::ios::binary) << std::string("RIFF\x04\0\0\0WAVE", 12);
    // Taken after the last fixture is written and before the first command runs, so the comparison
    // at the end reveals any file that a failed command created or removed.
    const std::vector<std::string> fixtures = dir.names();

    const std::vector<std::string> shot = {"--shot", "none,10"};
    // Adds a valid shot to each call, so that the option or output path under test is the only
    // thing wrong and the message cannot be about a missing shot.
    const auto makeTape = [&](std::vector<std::string> options, const std::string& output) {
        std::vector<std::string> args = {"make-tape"};
        args.insert(args.end(), shot.begin(), shot.end());
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(output);
        return args;
    };
    // Many values sit just past a limit: 60 NTSC frames from 2069-12-31 23:59:59 last about two
    // seconds and leave the year, 00:01:00;00 is a number that drop-frame skips, and PAL frames
    // end at 24, so 00:00:00:25 does not exist.
    const struct {
        std::vector<std::string> args;
        int status;
        // A part of the message that must appear, not the whole line.
        std::string reason;
    } cases[] = {
        {{}, 2, "kinetape-cli: no command given"},
        {{"frob"}, 2, "kinetape-cli: unknown command frob"},
        {{"info"}, 2, "kinetape-cli info: needs one file name"},
        {{"info", "--bogus", raw}, 2, "unknown option --bogus"},
        {{"info", raw, raw}, 2, "unexpected argument"},
        {{"info", "--gap", "0", raw}, 2, "--gap 0"},
        {{"info", "--gap"}, 2, "needs a value"},
        {{"info", missing}, 1, "No such file or directory"},
        {{"info", dir.path().string()}, 1, "is a folder, not a file"},
        {{"info", text}, 1, "is not a DV file"},
        {{"info", empty}, 1, "is empty"},
        {{"info", riff}, 1, riff + ":"},
        {{"info", wav}, 1, "is not a DV file"},
        {{"repair", raw}, 1, "is raw DV, not an AVI file"},
        {{"repair", text}, 1, "is not an AVI file"},
        {{"repair", missing}, 1, "No such file or directory"},
        {{"repair", riff}, 1, "cannot repair"},
        {{"repair"}, 2, "needs one file name"},
        {{"make-tape", out}, 2, "no shot given"},
        {{"make-tape", "--shot"}, 2, "--shot needs a value"},
        {{"make-tape", "--shot", "2004-13-01 00:00:00,10", out}, 2, "is not a date and time"},
        {{"make-tape", "--shot", "none,0", out}, 2, "is not a length"},
        {{"make-tape", "--shot", "2069-12-31 23:59:59,60", out}, 2, "runs past 2069"},
        {makeTape({"--system", "secam"}, out), 2, "give ntsc or pal"},
        {makeTape({"--system", "pal", "--drop-frame"}, out), 2, "drop-frame timecode exists in"},
        {makeTape({"--timecode", "00:01:00;00"}, out), 2, "does not exist in NTSC drop-frame"},
        {makeTape({"--timecode", "00:00:00:25", "--system", "pal"}, out), 2,
         "does not exist in PAL"},
        {makeTape({"--timecode", "1:00"}, out), 2, "give HH:MM:SS:FF"},
        {makeTape({"--audio", "22050"}, out), 2, "--audio 22050"},
        {makeTape({"--type", "3"}, out), 2, "--type 3"},
        {makeTape({"--type", "1"}, dir.file("out.dv")), 2, "applies to AVI output only"},
        {makeTape({"--format", "mov"}, out), 2, "give dv or avi"},
        {makeTape({}, dir.file("out.mov")), 2, "cannot tell the format"},
        {makeTape({"--segment-size", "1k"}, out), 2, "segment limit out of range"},
        {makeTape({"--segment-size", "big"}, out), 2, "--segment-size big"},
        {makeTape({}, dir.file("no-such-folder/out.dv")), 1, "cannot create a file in"},
        {makeTape({"--format", "dv"}, dir.path().string()), 1, "is a folder"},
        {makeTape({}, raw), 1, "already exists (--force replaces it)"},
    };
    for (const auto& c : cases) {
        // The arguments joined into one string name the failing case in the test output.
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome run = cliHere(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        // Exactly one newline means one line of reason, with no usage text or second message after
        // it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    // The program exits with the status the dispatcher gives.
    EXPECT_EQ(cli({"frob"}, dir).status, 2);
    EXPECT_EQ(cli({"info", missing}, dir).status, 1);
    // Nothing was made, nothing left behind, and the files given are as they were.
    EXPECT_EQ(dir.names(), fixtures);
    // Several cases name this file, among them a repair and a make-tape without --force, so its
    // bytes are compared with the sample it was copied from.
    EXPECT_EQ(readText(raw), readText(testdata("real/sony_good_quality.dv")));
}

// The second tape differs from the first in system and length, so the content shows whether the
// file was replaced.
TEST(CliMakeTape, ReplacesAnExistingFileOnlyWithForce) {
    TempDir dir;
    const std::string path = dir.file("tape.dv");
    ASSERT_EQ(cli({"make-tape", "--shot", "none,3", path}, dir).status, 0);
    const std::string before = readText(path);
    // An NTSC frame is 120000 bytes and raw DV adds nothing around it, so 3 frames make exactly
    // 360000.
    EXPECT_EQ(before.size(), 3u * 120000);

    const Outcome refused = cli({"make-tape", "--system", "pal", "--shot", "none,2", path}, dir);
    EXPECT_EQ(refused.status, 1);
    // A refusal must come before the file is opened for writing, or its old content would already
    // be gone.
    EXPECT_EQ(readText(path), before);

    const Outcome forced =
        cli({"make-tape", "--force", "--json", "--system", "pal", "--shot", "none,2", path}, dir);
    ASSERT_EQ(forced.status, 0) << forced.err;
    const QJsonObject o = parseJson(forced.out);
    EXPECT_EQ(str(o["system"]), "625/50");
    EXPECT_EQ(o["frames"].toInteger(), 2);
    // A PAL frame is 144000 bytes, so 2 frames make 288000. This is less than the old 360000, so
    // leftover bytes from the earlier tape would show.
    EXPECT_EQ(o["bytes"].toInteger(), 2 * 144000);
    EXPECT_EQ(str(info(path, dir)["system"]), "625/50");
    // Neither the refused nor the forced run may leave a temporary file beside the tape.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"tape.dv"});
}

TEST(CliMakeTape, AnInterruptedBuildLeavesNothingBehind) {
    TempDir dir;
    TempDir work;  // the folder watched holds only what make-tape creates
    // IN_CLOEXEC keeps the descriptor from passing to a program started later with exec.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch has to be in place before the program starts, or the creation could be missed and
    // the read below would wait for ever.
    ASSERT_GE(::inotify_add_watch(watch, work.path().c_str(), IN_CREATE), 0);
    const std::string path = work.file("long.avi");
    // 3000 frames come to several hundred megabytes, which gives the signal time to arrive while
    // the build is still running.
    const pid_t pid = start({"make-tape", "--shot", "none,3000", path}, dir);
    ASSERT_GT(pid, 0);
    // Wait for the temporary file to appear, then interrupt the build.
    alignas(inotify_event) char events[4096];
    // Blocks until something is created in the folder, so the signal is tied to a real event and
    // not to a guessed delay. The buffer is aligned for inotify_event, as the kernel writes such
    // records into it.
    ASSERT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
    ::kill(pid, SIGTERM);
    const Outcome run = finish(pid, dir);
    // The build can still win the race on a fast machine. Then nothing was interrupted, so the
    // test is skipped and not failed.
    if (run.status == 0) GTEST_SKIP() << "the build finished before the signal came";
    // Follows the shell's convention for death by signal: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(run.status, 128 + SIGTERM);
    // front() is evaluated only when the check fails, and then the list has at least one name.
    EXPECT_TRUE(work.names().empty()) << work.names().front();
}

TEST(CliHelp, EveryCommandExplainsItself) {
    TempDir dir;
    const Outcome overview = cli({"--help"}, dir);
    EXPECT_EQ(overview.status, 0);
    // Walks the program's own command table, so a command added there is covered without a change
    // here.
    for (const Command* c : commands()) {
        SCOPED_TRACE(std::string(c->name));
        // The two spaces on each side match a row of the command list and not a chance mention of
        // the name in running text.
        EXPECT_NE(overview.out.find("  " + std::string(c->name) + "  "), std::string::npos);
        const std::string usage = "usage: kinetape-cli " + std::string(c->name) + " ";
        // Both spellings, "info --help" and "help info", must print the usage at the start of
        // standard output with status 0 and leave standard error empty.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{std::string(c->name), "--help"},
              std::vector<std::string>{"help", std::string(c->name)}}) {
            const Outcome run = cli(args, dir);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
        }
    }
    // Only the name in front is checked, so the test does not depend on the version number.
    EXPECT_EQ(cli({"--version"}, dir).out.rfind("kinetape-cli ", 0), 0u);
}

}  // namespace
}  // namespace kt::cli
