/// Tests of the scene search run: files scanned one after the other, scene records and log
/// lines, a catalogue and a page per file, the stop button, and the same scenes as
/// kinetape-cli scan finds.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QToolButton>

#include "app/scenesearch/scene_search_text.h"
#include "app/scenesearch/tests/scene_search_test_support.h"

namespace kt::app::testing {
namespace {

namespace cat = kt::catalogue;
using formats::RecordingDateTime;
using formats::Timecode;
using kt::window::SimulatedClock;

/// Three recordings: one just before midnight, one at midnight exactly (a scene of its own),
/// and one in the morning with the timecode restarted.
formats::TapePlan MidnightTape() {
    formats::TapePlan plan;
    plan.timecodeStart = Timecode{1, 0, 0, 0};
    plan.shots = {{.frames = 45, .recorded = RecordingDateTime{4, 12, 31, 23, 59, 50}},
                  {.frames = 45, .recorded = RecordingDateTime{5, 1, 1, 0, 0, 0}},
                  {.frames = 45,
                   .recorded = RecordingDateTime{5, 1, 1, 10, 15, 30},
                   .timecode = Timecode{1, 23, 45, 15}}};
    return plan;
}

/// The scenes kinetape-cli scan --json gives for the files, one list per file.
std::vector<QJsonArray> CliScenes(const std::vector<std::string>& files) {
    QStringList args{"scan", "--json"};
    for (const std::string& f : files) args << QString::fromStdString(f);
    QProcess cli;
    cli.start(KT_CLI, args);
    EXPECT_TRUE(cli.waitForFinished(120000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    std::vector<QJsonArray> scenes;
    for (const QJsonValue file : out["files"].toArray())
        scenes.push_back(file.toObject()["scenes"].toArray());
    return scenes;
}

QString Recorded(const cat::SceneRecord& s) {
    return QString::asprintf("20%02d-%02d-%02d %02d:%02d:%02d", int(s.year), int(s.month),
                             int(s.day), int(s.hour), int(s.minute), int(s.second));
}

class SceneSearchRunTest : public SceneSearchTest {};

TEST_F(SceneSearchRunTest, ScansEachFileLogsItsScenesAndOpensItsCatalogue) {
    GapSearchForm& form = OpenSceneSearch();
    const std::vector<std::string> files = {
        CopyTestdata("generated/ntsc_tape_dvgrab_type1.avi"),
        CopyTestdata("generated/pal_tape_dvgrab_type2.avi"),
        BuildAvi("midnight.avi", MidnightTape()),
    };
    SetList(form, files);
    form.cmdConvert->click();
    ASSERT_TRUE(dialogs_->Messages().empty());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(dialogs_->Messages().empty());

    // The log: each file's line, its scenes, and the end.
    const QStringList expected = {
        QString::fromStdString("--- " + files[0] + " ---"),
        "00:00:00:00 00000000 04年05月06日 12時34分56秒 撮影",
        "00:00:01:10 00000110 04年05月06日 12時41分07秒 撮影",
        "00:00:02:20 00000220 04年05月06日 12時41分16秒 撮影",
        "00:00:03:10 00000310 04年05月07日 08時00分00秒 撮影",
        QString::fromStdString("--- " + files[1] + " ---"),
        "00:00:00:00 00100000 10年02月16日 21時36分28秒 撮影",
        "00:00:01:06 00100105 10年02月16日 21時50分03秒 撮影",
        "00:00:01:24 00000000 10年02月17日 07時15分42秒 撮影",
        QString::fromStdString("--- " + files[2] + " ---"),
        "00:00:00:00 01000000 04年12月31日 23時59分50秒 撮影",
        "00:00:01:15 01000115 05年01月01日 00時00分00秒 撮影",
        "00:00:03:00 01234515 05年01月01日 10時15分30秒 撮影",
        "---処理終了---",
    };
    EXPECT_EQ(LogLines(), expected);

    // The scene records of the tape builder's file: positions, lengths (the last one to the
    // file's end), timecodes and dates.
    ASSERT_EQ(run_->scenesAtCatalogue.size(), 3u);
    const auto& midnight = run_->scenesAtCatalogue[2];
    ASSERT_EQ(midnight.size(), 3u);
    const LONG starts[] = {0, 1502, 3003}, lengths[] = {1502, 1501, 1501};
    const char* timecodes[] = {"01000000", "01000115", "01234515"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(midnight[i].mediaTime, starts[i]) << i;
        EXPECT_EQ(midnight[i].length, lengths[i]) << i;
        EXPECT_EQ(midnight[i].timecode, timecodes[i]) << i;
    }
    EXPECT_EQ(Recorded(midnight[1]), "2005-01-01 00:00:00");
    EXPECT_EQ(midnight[2].text, "00:00:03:00 01234515 05年01月01日 10時15分30秒");
    // The last scene's stamp is what the window reports as the last recording date and time.
    EXPECT_EQ(dvYear, 5);
    EXPECT_EQ(dvHour, 10);
    EXPECT_EQ(dvSecond, 30);

    // A catalogue per file and its page opened, in order.
    std::vector<std::string> pages;
    for (const std::string& f : files) {
        const std::string base = f.substr(0, f.size() - 4);
        EXPECT_TRUE(fs::exists(base + "/_video.xml")) << base;
        EXPECT_FALSE(fs::is_empty(base + "/_images")) << base;
        pages.push_back(base + ".htm");
        EXPECT_TRUE(fs::exists(pages.back()));
    }
    EXPECT_EQ(PagesOpened(), pages);
    EXPECT_EQ(dialogs_->Of("busy").size(), 3u);
    EXPECT_FALSE(run_->busyShown);

    // kinetape-cli scan finds the same scenes in the same files.
    const std::vector<QJsonArray> cli = CliScenes(files);
    ASSERT_EQ(cli.size(), files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto& ours = run_->scenesAtCatalogue[f];
        ASSERT_EQ(static_cast<std::size_t>(cli[f].size()), ours.size()) << files[f];
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const QJsonObject theirs = cli[f][static_cast<int>(i)].toObject();
            EXPECT_EQ(theirs["position_ms"].toInt(), ours[i].mediaTime) << files[f] << i;
            EXPECT_EQ(theirs["length_ms"].toInt(), ours[i].length) << files[f] << i;
            EXPECT_EQ(theirs["timecode"].toString().toStdString(),
                      cat::FormatTimecode(ours[i].timecode));
            EXPECT_EQ(theirs["recorded"].toString(), Recorded(ours[i]));
            EXPECT_EQ(theirs["text"].toString().toStdString(), ours[i].text);
        }
    }

    // The window is idle again.
    EXPECT_TRUE(form.cmdConvert->isEnabled());
    EXPECT_FALSE(form.cmdStop->isEnabled());
    EXPECT_TRUE(form.txtSource->isEnabled());
    EXPECT_EQ(form.MsgLabel->text(), "処理終了");
    EXPECT_TRUE(form.TimeLabel->isHidden());
}

TEST_F(SceneSearchRunTest, ShowsProgressWhileScanning) {
    GapSearchForm& form = OpenSceneSearch();
    SetList(form, {CopyTestdata("generated/ntsc_tape.dv")});
    form.cmdConvert->click();
    SimulatedClock::Advance(250);
    ASSERT_TRUE(form.Scanning());
    EXPECT_EQ(form.MsgLabel->text(), "入力ファイルから撮影日時を検出できません");
    EXPECT_FALSE(form.TimeLabel->isHidden());
    EXPECT_FALSE(form.txtMaxNumShots->isEnabled());
    // The first tick: the position and the status.
    ASSERT_TRUE(SimulatedClock::RunUntil(
        [&] { return !form.TimeLabel->text().isEmpty() || !form.Scanning(); }, 1000));
    EXPECT_TRUE(form.TimeLabel->text().endsWith("% 完了")) << form.TimeLabel->text().toStdString();
    EXPECT_EQ(form.MsgLabel->text(), "処理中");
    ASSERT_TRUE(RunToEnd());
}

TEST_F(SceneSearchRunTest, StopDuringTheFirstOfThreeFilesCataloguesItAndEndsTheRun) {
    GapSearchForm& form = OpenSceneSearch();
    const std::vector<std::string> files = {
        BuildAvi("first.avi", MidnightTape()),
        CopyTestdata("generated/ntsc_tape_dvgrab_type1.avi"),
        CopyTestdata("generated/pal_tape_dvgrab_type2.avi"),
    };
    SetList(form, files);
    form.cmdConvert->click();
    ASSERT_TRUE(SimulatedClock::RunUntil([] { return cat::sceneCount >= 1; }, 5000));
    ASSERT_TRUE(form.Scanning());
    form.cmdStop->click();
    EXPECT_FALSE(form.Scanning());
    EXPECT_TRUE(RunEnded());
    SimulatedClock::Advance(5000);
    // The scenes found so far (those already posted included) make the first catalogue.
    EXPECT_EQ(LogLines().filter(QStringLiteral("--- ")).size(), 1);
    EXPECT_EQ(LogLines().back(), "---処理終了---");
    ASSERT_EQ(run_->scenesAtCatalogue.size(), 1u);
    EXPECT_GE(run_->scenesAtCatalogue[0].size(), 1u);
    EXPECT_EQ(run_->scenesAtCatalogue[0].back().length,
              form.TotalLength() - run_->scenesAtCatalogue[0].back().mediaTime);
    EXPECT_EQ(PagesOpened(), std::vector<std::string>{File("first.htm")});
    EXPECT_FALSE(fs::exists(files[1].substr(0, files[1].size() - 4) + ".htm"));
    EXPECT_FALSE(form.StartTimer.Enabled());
}

TEST_F(SceneSearchRunTest, AFileShorterThanHalfASecondFinishes) {
    GapSearchForm& form = OpenSceneSearch();
    const std::string shortFile = CopyTestdata("real/sony_good_quality.dv");  // 5 frames
    SetList(form, {shortFile});
    form.cmdConvert->click();
    ASSERT_TRUE(RunToEnd(10000));
    EXPECT_EQ(LogLines()[1], "00:00:00:00 00000217 24年07月08日 19時55分58秒 撮影");
    ASSERT_EQ(run_->scenesAtCatalogue.size(), 1u);
    EXPECT_EQ(run_->scenesAtCatalogue[0][0].length, form.TotalLength());
    EXPECT_EQ(PagesOpened(), std::vector<std::string>{File("sony_good_quality.htm")});
}

TEST_F(SceneSearchRunTest, AFileTheScannerCannotOpenIsNamedAndEndsTheRun) {
    GapSearchForm& form = OpenSceneSearch();
    const std::string first = CopyTestdata("generated/ntsc_tape.dv");
    const std::string second = CopyTestdata("generated/pal_tape.dv");
    SetList(form, {first, second});
    form.cmdConvert->click();
    ASSERT_TRUE(form.StartTimer.Enabled());
    fs::remove(first);  // gone before its scan starts
    SimulatedClock::Advance(5000);
    EXPECT_FALSE(form.Scanning());
    EXPECT_EQ(form.MsgLabel->text().toStdString(), kt::scenesearch::kCannotScan + first);
    EXPECT_TRUE(form.cmdConvert->isEnabled());
    EXPECT_EQ(form_->LogText->toPlainText(), "");  // the second file is not scanned either
    EXPECT_TRUE(PagesOpened().empty());
}

}  // namespace
}  // namespace kt::app::testing
