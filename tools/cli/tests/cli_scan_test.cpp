// kinetape-cli scan and catalogue through the components, and the scene search's log text.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cli/engine/scene_search.h"
#include "tools/cli/tests/cli_test_support.h"

namespace kt::cli {
namespace {

using namespace kt::cli::support;

// Runs the scan and catalogue commands against small generated tapes and compares what comes out
// with fixed expectations. Most tests start the built program through cli(), which hands back its
// exit status, output and errors. Those are then checked as plain text, as parsed JSON, or by
// reading the index and thumbnails from disk. Timecode formatting and refused options are checked
// by calls within the test process. Each test that starts the program has its own temporary
// folder, and tapes to be catalogued are copied there first, because the catalogue is written
// beside its video.
const std::string kNtscTape = testdata("generated/ntsc_tape_dvgrab_type1.avi");
const std::string kPalTape = testdata("generated/pal_tape_dvgrab_type2.avi");

TEST(CliSceneSearch, LogTextOfAScene) {
    // The last field counts thirtieths of a second, rounded to the nearest: 83500 ms leaves 500
    // ms, and 500 * 30 / 1000 is 15. Rounding doesn't carry into the seconds, so 999 ms (29.97)
    // shows as frame 30 of second 0, not as 00:00:01:00.
    const struct {
        LONG ms;
        const char* shown;
    } positions[] = {
        {0, "00:00:00:00"},        {83500, "00:01:23:15"},   {999, "00:00:00:30"},
        {3337, "00:00:03:10"},     {3600000, "01:00:00:00"}, {3599999, "00:59:59:30"},
        {36000000, "10:00:00:00"},
    };
    for (const auto& p : positions) EXPECT_EQ(MsToTimecode(p.ms), p.shown) << p.ms;

    kt::catalogue::SceneRecord scene;
    scene.year = 5, scene.month = 3, scene.day = 12;
    scene.hour = 10, scene.minute = 15, scene.second = 30;
    // The tape's own timecode passes through as eight bare digits, while year 5 is padded to 05.
    // The word 撮影 is not part of this text; it appears only in the plain output of scan.
    EXPECT_EQ(SceneLogText(83500, "01234515", scene),
              "00:01:23:15 01234515 05年03月12日 10時15分30秒");
}

/// The scene positions and lengths of one file of `scan --json`.
std::vector<std::pair<int, int>> scenesOf(const QJsonObject& file) {
    std::vector<std::pair<int, int>> scenes;
    // Keeps the order of the JSON array. A missing or non-numeric field reads as 0, so it shows up
    // as a wrong pair rather than as an error.
    for (const auto& s : file["scenes"].toArray())
        scenes.emplace_back(s.toObject()["position_ms"].toInt(), s.toObject()["length_ms"].toInt());
    return scenes;
}

TEST(CliScan, WritesTheScenesAsTheSceneSearchLogsThem) {
    TempDir dir;
    const Outcome text = cli({"scan", kNtscTape, kPalTape}, dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // The closing line comes once, after the last file. Positions count thirtieths even for the
    // PAL tape: its second scene starts 1 s and 5 frames of 25 in, or 1200 ms, which shows as
    // 01:06 beside the tape's own 00100105.
    EXPECT_EQ(text.out, "--- " + kNtscTape +
                            " ---\n"
                            "00:00:00:00 00000000 04年05月06日 12時34分56秒 撮影\n"
                            "00:00:01:10 00000110 04年05月06日 12時41分07秒 撮影\n"
                            "00:00:02:20 00000220 04年05月06日 12時41分16秒 撮影\n"
                            "00:00:03:10 00000310 04年05月07日 08時00分00秒 撮影\n"
                            "--- " +
                            kPalTape +
                            " ---\n"
                            "00:00:00:00 00100000 10年02月16日 21時36分28秒 撮影\n"
                            "00:00:01:06 00100105 10年02月16日 21時50分03秒 撮影\n"
                            "00:00:01:24 00000000 10年02月17日 07時15分42秒 撮影\n"
                            "---処理終了---\n");

    // The same as JSON, on either clock: scenes at frames 0, 40, 80 and 100 of the NTSC tape,
    // each as long as the stretch to the next start or the end of the file.
    for (const std::vector<std::string>& clock :
         {std::vector<std::string>{}, std::vector<std::string>{"--real-time"}}) {
        SCOPED_TRACE(clock.empty() ? "simulated" : "real time");
        std::vector<std::string> args = {"scan", "--json"};
        args.insert(args.end(), clock.begin(), clock.end());
        args.push_back(kNtscTape);
        const Outcome json = cli(args, dir);
        ASSERT_EQ(json.status, 0) << json.err;
        const QJsonObject o = parseJson(json.out);
        // No --gap was passed, so this pins the default.
        EXPECT_EQ(o["gap_seconds"].toInt(), 5);
        const QJsonObject file = o["files"].toArray()[0].toObject();
        EXPECT_EQ(str(file["file"]), kNtscTape);
        EXPECT_EQ(file["length_ms"].toInt(), 4004);
        // A frame lasts 1001/30 ms, so frame 80 lies at 2669.33 ms and is expected as 2670;
        // rounding to the nearest would fail here. Lengths are differences of the rounded
        // positions, such as 4004 - 3337 = 667, so the scenes join without holes.
        EXPECT_EQ(scenesOf(file), (std::vector<std::pair<int, int>>{
                                      {0, 1335}, {1335, 1335}, {2670, 667}, {3337, 667}}));
        const QJsonObject third = file["scenes"].toArray()[2].toObject();
        EXPECT_EQ(str(third["timecode"]), "00:00:02:20");
        EXPECT_EQ(str(third["recorded"]), "2004-05-06 12:41:16");
        EXPECT_EQ(str(third["text"]), "00:00:02:20 00000220 04年05月06日 12時41分16秒");
    }

    // The gap decides: +4 s at frame 60 starts a scene with a gap of 4.
    const Outcome gap4 = cli({"scan", "--json", "--gap", "4", kNtscTape}, dir);
    ASSERT_EQ(gap4.status, 0) << gap4.err;
    const auto scenes = scenesOf(parseJson(gap4.out)["files"].toArray()[0].toObject());
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(scenes.size(), 5u);
    // The scene that was third with the default gap moves to fourth, behind the new one at frame
    // 60 (60 * 1001 / 30 = 2002 ms).
    EXPECT_EQ(scenes[3].first, 2670);
    EXPECT_EQ(scenes[2].first, 2002);
}

TEST(CliScan, EveryFileIsCheckedBeforeAnyIsScanned) {
    TempDir dir;
    const std::string text = dir.file("notes.avi");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // program starts.
    std::ofstream(text) << "not a video\n";
    const Outcome run =
        cli({"scan", kNtscTape, text, dir.file("missing.avi"), dir.path().string()}, dir);
    EXPECT_EQ(run.status, 1);
    // The first tape is valid, yet nothing of it may be printed once a later argument is bad.
    EXPECT_EQ(run.out, "");
    // One line for each of the three bad paths: checking goes on after the first failure.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
    for (const std::string& reason :
         {text + " is not a DV file", dir.file("missing.avi") + ": No such file",
          dir.path().string() + " is a folder"})
        EXPECT_NE(run.err.find(reason), std::string::npos) << reason << "\n" << run.err;

    // The same for the catalogue, which then writes nothing.
    const Outcome catalogue = cli({"catalogue", text}, dir);
    EXPECT_EQ(catalogue.status, 1);
    // names() lists hidden files too, but cli() has already removed its capture files, so anything
    // extra here would come from the catalogue.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"notes.avi"});
}

/// The clips and thumbnail times of a catalogue index.
struct Index {
    int clips = 0;
    std::vector<std::string> images;
};
// Collects the image texts in document order. A missing file reads as empty text, which the parser
// reports as an error, so the calling test fails for that too.
Index readIndex(const std::string& path) {
    Index index;
    QXmlStreamReader xml(QByteArray::fromStdString(readText(path)));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == u"clip") ++index.clips;
        // Reads on to the closing tag, so the loop resumes after this image.
        if (xml.name() == u"image") index.images.push_back(xml.readElementText().toStdString());
    }
    // atEnd() is also true after a parse error, so a broken index ends the loop early and is only
    // noticed here.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return index;
}

TEST(CliCatalogue, WritesTheThumbnailsTheIndexAndThePages) {
    TempDir dir;
    const std::string video = dir.file("holiday.avi");
    fs::copy_file(kNtscTape, video);
    const Outcome made = cli({"catalogue", video}, dir);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out, dir.file("holiday.htm") + "\n");
    EXPECT_NE(readText(dir.file("holiday.htm")).find("<html"), std::string::npos);

    // Ten thumbnails for each of the four scenes (the program's defaults), every one a file.
    Index index = readIndex(dir.file("holiday/_video.xml"));
    EXPECT_EQ(index.clips, 4);
    ASSERT_EQ(index.images.size(), 40u);
    EXPECT_EQ(index.images[1], "134");  // 1335 ms in ten: R(133.5) is 134
    // An image's text in the index is also the base name of its file.
    for (const std::string& t : index.images)
        EXPECT_TRUE(fs::is_regular_file(dir.file("holiday/_images/" + t + ".jpg"))) << t;

    // Counts in proportion to the scene lengths, and the playback page set.
    const Outcome again = cli({"catalogue", "--json", "--page-set", "2", "--max", "3", "--min", "1",
                               "--width", "60", "--height", "40", video},
                              dir);
    ASSERT_EQ(again.status, 0) << again.err;
    const QJsonObject file = parseJson(again.out)["files"].toArray()[0].toObject();
    EXPECT_EQ(str(file["page"]), dir.file("holiday.htm"));
    EXPECT_EQ(file["scenes"].toInt(), 4);
    // The longest scenes (1335 ms) get the maximum of 3. The 667 ms ones get 3 * 667 / 1335, just
    // under 1.5, hence 1.
    EXPECT_EQ(file["thumbnails"].toInt(), 3 + 3 + 1 + 1);
    index = readIndex(dir.file("holiday/_video.xml"));
    // Eight instead of the earlier 40: the second run replaced the index.
    EXPECT_EQ(index.images.size(), 8u);
    for (const char* page : {"holiday/_video.htm", "holiday/_video.asx"})
        EXPECT_TRUE(fs::is_regular_file(dir.file(page))) << page;

    const struct {
        std::vector<std::string> options;
        const char* reason;
    } wrong[] = {
        {{"--max", "102"}, "--max 102: give a whole number from 1 to 101"},
        {{"--max", "3", "--min", "4"}, "--min 4 is above --max 3"},
        {{"--page-set", "3"}, "--page-set 3"},
        {{"--width", "0"}, "--width 0"},
    };
    for (const auto& w : wrong) {
        std::vector<std::string> args = {"catalogue"};
        args.insert(args.end(), w.options.begin(), w.options.end());
        args.push_back(video);
        const Outcome refused = cliHere(args);
        // Refused options exit with 2, whereas unusable input files exit with 1.
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(w.reason), std::string::npos) << refused.err;
    }
}

TEST(CliCatalogue, RawDvFilesCatalogueLikeAnAvi) {
    // A raw DV tape (as ffmpeg and dvgrab write them), and camcorder frames one of which is
    // damaged by a clogged head: the catalogue lies beside each, named without ".dv", and the
    // damaged picture is concealed without a word on standard error.
    TempDir dir;
    const struct {
        const char* source;
        const char* name;
        int clips;
    } tapes[] = {{"generated/ntsc_tape.dv", "tape", 4}, {"generated/sony_tape.dv", "sony", 2}};
    for (const auto& t : tapes) {
        SCOPED_TRACE(t.source);
        const std::string video = dir.file(std::string(t.name) + ".dv");
        fs::copy_file(testdata(t.source), video);
        const Outcome made = cli({"catalogue", video}, dir);
        // A failure here leaves the whole test, so the second tape is then not tried.
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.err, "");
        EXPECT_EQ(made.out, dir.file(std::string(t.name) + ".htm") + "\n");
        const Index index = readIndex(dir.file(std::string(t.name) + "/_video.xml"));
        EXPECT_EQ(index.clips, t.clips);
        // The number of thumbnails isn't fixed for these tapes, but without this check an empty
        // list would let the loop below pass having tested nothing.
        ASSERT_FALSE(index.images.empty());
        for (const std::string& time : index.images)
            EXPECT_TRUE(
                fs::is_regular_file(dir.file(std::string(t.name) + "/_images/" + time + ".jpg")))
                << time;
        EXPECT_TRUE(fs::is_regular_file(video)) << "the tape stays as it was";
    }
}

}  // namespace
}  // namespace kt::cli
