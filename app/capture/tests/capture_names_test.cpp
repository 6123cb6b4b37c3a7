/// The capture's final names, moves that never replace a file, the capture log's bytes and the
/// timecode helpers.
#include "app/capture/capture_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "formats/tests/dv_test_support.h"

namespace kt::app {
namespace {

namespace fs = std::filesystem;
using formats::testing::TempDir;
using kt::catalogue::SceneRecord;

SceneRecord Scene(LONG y, LONG mo, LONG d, LONG h, LONG mi, LONG s) {
    SceneRecord scene;
    scene.year = y;
    scene.month = mo;
    scene.day = d;
    scene.hour = h;
    scene.minute = mi;
    scene.second = s;
    return scene;
}

void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CaptureName, EachOptionNamesTheCapture) {
    const std::vector<SceneRecord> two = {Scene(4, 5, 6, 12, 34, 56), Scene(4, 5, 6, 13, 0, 0)};
    const std::vector<SceneRecord> none;
    const struct {
        const char* base;
        int option;
        const char* start;
        const char* end;
        const std::vector<SceneRecord>* scenes;
        const char* name;
    } cases[] = {
        {"/c/capture1", kNameAsTyped, "", "", &two, "/c/capture1.avi"},
        {"/Video/dv", kNameDateTime, "", "", &two,
         "/Video/dv 04年05月06日12時34分56秒-04年05月06日13時00分00秒 撮影.avi"},
        {"/Video/dv", kNameTimecode, "00123015", "00453210", &two,
         "/Video/dv 00123015-00453210.avi"},
        {"/Video/dv", kNameTimecode, "(12:34:56", "13:00:00)", &two,
         "/Video/dv (123456-130000).avi"},
        {"/Video/dv", kNameDate, "", "", &two, "/Video/dv 04年05月06日-04年05月06日 撮影.avi"},
        // No scene found: the first-scene parts read zeros, the last-scene parts are empty.
        {"/Video/dv", kNameDateTime, "", "", &none, "/Video/dv 00年00月00日00時00分00秒- 撮影.avi"},
        {"/Video/dv", kNameDate, "", "", &none, "/Video/dv 00年00月00日- 撮影.avi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureName(c.base, c.option, c.start, c.end, *c.scenes), c.name) << c.name;
}

TEST(CaptureName, TakenNamesGetTheMarksThenNumbers) {
    EXPECT_EQ(CaptureNameCandidates("/v/dv.avi", "00123015", "00453210", 4),
              (std::vector<std::string>{"/v/dv.avi", "/v/dv(00123015-00453210).avi",
                                        "/v/dv(00123015-00453210) (2).avi",
                                        "/v/dv(00123015-00453210) (3).avi"}));
}

TEST(CaptureName, AMoveNeverReplacesAFileHoweverDeepTheCollision) {
    TempDir dir;
    const std::string engine = dir.file("dv");
    const auto candidates = CaptureNameCandidates(dir.file("dv.avi"), "(1:2:3", "4:5:6)", 10);
    // The marks of a camera in camera mode bring their own brackets.
    const std::vector<std::string> expected = {dir.file("dv.avi"), dir.file("dv((123-456)).avi"),
                                               dir.file("dv((123-456)) (2).avi"),
                                               dir.file("dv((123-456)) (3).avi")};
    // Free, then one, two and three names taken: each capture lands on the next free name and
    // every earlier file keeps its contents.
    for (std::size_t taken = 0; taken < expected.size(); ++taken) {
        Touch(engine, "capture " + std::to_string(taken));
        EXPECT_EQ(MoveToFreeName(engine, candidates), expected[taken]) << taken;
        EXPECT_FALSE(fs::exists(engine));
        for (std::size_t k = 0; k <= taken; ++k)
            EXPECT_EQ(Contents(expected[k]), "capture " + std::to_string(k));
    }
    // A move that cannot happen (no source) says so.
    EXPECT_EQ(MoveToFreeName(dir.file("gone"), candidates), std::nullopt);
    EXPECT_FALSE(MoveWithoutReplacing(expected[0], expected[1]));
    EXPECT_EQ(Contents(expected[0]), "capture 0");
}

TEST(CaptureName, ALeftoverGoesBesideItsName) {
    TempDir dir;
    Touch(dir.file("avi"), "RIFF....AVI ");
    Touch(dir.file("other"), "text");
    EXPECT_EQ(
        LeftoverCandidates(dir.file("avi"), 2),
        (std::vector<std::string>{dir.file("avi") + " (2).avi", dir.file("avi") + " (3).avi"}));
    EXPECT_EQ(LeftoverCandidates(dir.file("other"), 1),
              (std::vector<std::string>{dir.file("other") + " (2)"}));
}

TEST(CaptureLog, LinesAreOffsetAndTextInTheLocalesCharactersWithCrLf) {
    TempDir dir;
    const std::string log = dir.file("dv.log");
    std::vector<SceneRecord> scenes(2);
    scenes[0].text = "00:10:00:09 04年05月06日 12時34分56秒";
    scenes[1].text = "00:10:03:00 04年05月06日 12時41分07秒";
    scenes[1].mediaTime = 172345;
    Touch(log, "before\r\n");
    WriteCaptureLog(log, scenes);
    // The tests run in the C locale, whose ANSI character set is taken as UTF-8.
    EXPECT_EQ(Contents(log),
              "before\r\n00000000 00:10:00:09 04年05月06日 12時34分56秒\r\n"
              "00172345 00:10:03:00 04年05月06日 12時41分07秒\r\n");
    WriteCaptureLog(dir.file("none.log"), {});
    EXPECT_FALSE(fs::exists(dir.file("none.log")));
}

TEST(Timecode, ToMilliseconds) {
    // 15 frames of 33.3 ms are 499.49999... in floating point, which rounds down.
    const struct {
        const char* text;
        LONG ms;
    } cases[] = {{"00000029", 966}, {"00000100", 1000}, {"01000000", 3600000},
                 {"", 0},           {"00000015", 499},  {"00000001", 33},
                 {"0012341a", 0},   {"001234", 0},      {"23595929", 86399966}};
    for (const auto& c : cases) EXPECT_EQ(TimecodeToMs(c.text), c.ms) << c.text;
    EXPECT_EQ(kt::catalogue::FormatTimecode("01234515"), "01:23:45:15");
}

}  // namespace
}  // namespace kt::app
