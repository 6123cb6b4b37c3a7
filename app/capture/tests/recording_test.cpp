/// Recording from the window on the simulated clock and the virtual deck: the output name's
/// checks, a file left at the engine's name, live scene detection, dropped frames, the whole road
/// of one capture (Record, scenes, Stop, name, log, catalogue, browser) and pause.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>

#include "app/capture/capture_names.h"
#include "app/capture/tests/capture_test_support.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/settings.h"
#include "app/services/registry_values.h"
#include "app/services/tests/fake_browser.h"
#include "app/services/web_links.h"
#include "formats/avi_reader.h"
#include "formats/dv_packs.h"
#include "platform/window/timers.h"

namespace kt::app::testing {
namespace {

using kt::catalogue::sceneCount;
using kt::catalogue::sceneList;
using kt::services::MessageIcon;

std::vector<std::string> LogLines(const MainForm& f) {
    std::vector<std::string> lines;
    for (const QString& line :
         f.LogText->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingTest : public CaptureWindowTest {
protected:
    /// The window on a deck holding plan, the output name typed.
    MainForm& Ready(const formats::TapePlan& plan, const std::string& output) {
        InsertTape(plan);
        MainForm& f = OpenWindow();
        f.OutputFilenameText->setText(QString::fromStdString(output));
        return f;
    }
    /// The window on a deck with faults on demand, ready to record without a catalogue.
    MainForm& RecordingWithFaults(const std::string& faults) {
        InsertTape(TwoShotTape(300));
        kt::media::deck::DeckSettings settings;
        settings.tape = File("tape.dv");
        settings.faults = faults;
        UseDeck(settings);
        MainForm& f = OpenWindow();
        f.OutputFilenameText->setText(QString::fromStdString(File("dv")));
        f.chkThumbnail->setChecked(false);
        return f;
    }
    /// The tick count and wall clock move on as the tape plays.
    static void Play(DWORD ms) { kt::window::SimulatedClock::Advance(ms); }
};

TEST_F(RecordingTest, TheOutputNameIsChecked) {
    MainForm& f = Ready(TwoShotTape(), "");
    f.RecordVideoCommand->click();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0].text, kNoOutputName);
    EXPECT_EQ(dialogs_->Messages()[0].icon, MessageIcon::Exclamation);
    f.OutputFilenameText->setText(QString::fromStdString(File("")));
    f.RecordVideoCommand->click();
    ASSERT_EQ(dialogs_->Messages().size(), 2u);
    EXPECT_EQ(dialogs_->Messages()[1].text,
              "フォルダ名は指定できません。（正しい例 c:\\capture1）");
    EXPECT_FALSE(recording);
    // Invalid thumbnail counts stop it too.
    f.OutputFilenameText->setText(QString::fromStdString(File("new/folders/dv")));
    kt::catalogue::maxNumSnapshots = 0;
    f.RecordVideoCommand->click();
    EXPECT_EQ(dialogs_->Messages().back().text, kThumbnailCountMessage);
    EXPECT_FALSE(recording);
    EXPECT_TRUE(std::filesystem::is_directory(File("new/folders")));  // made by the checks
}

TEST_F(RecordingTest, AFileAtTheEnginesNameIsMovedAsideNotDeleted) {
    MainForm& f = Ready(TwoShotTape(), File("dv.avi"));
    { std::ofstream(File("dv")) << "RIFF an earlier capture"; }
    { std::ofstream(File("dv (2).avi")) << "taken"; }
    ASSERT_TRUE(f.PrepareRecording());
    EXPECT_FALSE(std::filesystem::exists(File("dv")));
    EXPECT_EQ(Contents(File("dv (3).avi")), "RIFF an earlier capture");
    EXPECT_EQ(Contents(File("dv (2).avi")), "taken");
    EXPECT_EQ(LogLines(f).back(), kLeftoverMoved + File("dv") + " → " + File("dv (3).avi"));
}

/// Scene detection on the values a tick reads: (date, time) pairs in order, with the scenes
/// expected after each.
TEST_F(RecordingTest, ScenesAreJumpsOfTheRecordedDateAndTime) {
    struct Read {
        LONG y, mo, d, h, mi, s;
    };
    const struct {
        const char* what;
        bool recording;
        std::vector<Read> reads;
        LONG scenes;
    } cases[] = {
        {"1 s steps", true, {{4, 5, 6, 12, 0, 0}, {4, 5, 6, 12, 0, 1}, {4, 5, 6, 12, 0, 2}}, 1},
        {"4 s jump", true, {{4, 5, 6, 12, 0, 0}, {4, 5, 6, 12, 0, 4}}, 1},
        {"5 s forwards", true, {{4, 5, 6, 12, 0, 0}, {4, 5, 6, 12, 0, 5}}, 2},
        {"5 s backwards", true, {{4, 5, 6, 12, 0, 10}, {4, 5, 6, 12, 0, 5}}, 2},
        {"the start", true, {{4, 5, 6, 0, 0, 5}}, 1},
        {"00:00:00-00:00:04 at the start", true, {{4, 5, 6, 0, 0, 0}, {4, 5, 6, 0, 0, 4}}, 0},
        {"no date", true, {{165, 165, 165, 165, 165, 165}, {165, 165, 165, 165, 165, 165}}, 0},
        {"across midnight",
         true,
         {{4, 5, 6, 23, 59, 58},
          {4, 5, 6, 23, 59, 59},
          {4, 5, 7, 0, 0, 0},
          {4, 5, 7, 0, 0, 1},
          {4, 5, 7, 0, 0, 2},
          {4, 5, 7, 0, 0, 6}},
         1},
        {"across midnight, 00:00:00 unread",
         true,
         {{4, 5, 6, 23, 59, 58}, {4, 5, 6, 23, 59, 59}, {4, 5, 7, 0, 0, 1}, {4, 5, 7, 0, 0, 2}},
         1},
        {"the same time a day later", true, {{4, 5, 6, 12, 0, 0}, {4, 5, 7, 12, 0, 0}}, 2},
        {"a shot at midnight a day later",
         true,
         {{4, 5, 6, 12, 0, 0}, {4, 5, 7, 0, 0, 0}, {4, 5, 7, 0, 0, 1}, {4, 5, 7, 0, 0, 2}},
         2},
        {"a transport command restarts",
         true,
         {{4, 5, 6, 12, 0, 0}, {4, 5, 6, 12, 0, 1}, {0, 0, 0, -1, -1, -1}, {4, 5, 6, 12, 0, 2}},
         2},
        {"the same time a year later", true, {{4, 5, 6, 12, 0, 0}, {5, 5, 6, 12, 0, 1}}, 2},
        {"playback only shows", false, {{4, 5, 6, 12, 0, 0}, {4, 5, 6, 13, 0, 0}}, 0},
    };
    MainForm& f = Ready(TwoShotTape(), File("dv"));
    for (const auto& c : cases) {
        f.LogText->clear();
        kt::catalogue::ResetSceneList();
        sceneCount = 0;
        ASSERT_TRUE(f.PrepareRecording());  // a recording starts here
        recording = c.recording;
        latestTimecodeStr = "00123015";
        elapsedMs = 0;
        for (const Read& r : c.reads) {
            if (r.h < 0) {  // a transport command: the next tick starts afresh
                lastRecSeconds = 0;
                continue;
            }
            dvYear = r.y, dvMonth = r.mo, dvDay = r.d, dvHour = r.h, dvMinute = r.mi,
            dvSecond = r.s;
            f.NoteRecordingTime();
            elapsedMs += 1000;
        }
        EXPECT_EQ(sceneCount, c.scenes) << c.what;
        // Every scene is shown, recording or not.
        const auto lines = LogLines(f);
        const std::size_t shown = static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.ends_with(kSceneSuffix); }));
        EXPECT_EQ(shown, c.recording ? static_cast<std::size_t>(c.scenes) : 2u) << c.what;
    }
    recording = false;
    // A scene's line and record.
    f.LogText->clear();
    kt::catalogue::ResetSceneList();
    sceneCount = 0;
    ASSERT_TRUE(f.PrepareRecording());
    recording = true;
    elapsedMs = 4321;
    dvYear = 4, dvMonth = 5, dvDay = 6, dvHour = 12, dvMinute = 34, dvSecond = 56;
    latestTimecodeStr = "00123415";
    f.NoteRecordingTime();
    EXPECT_EQ(LogLines(f).back(), "00:12:34:15 04年05月06日 12時34分56秒 撮影");
    ASSERT_EQ(sceneCount, 1);
    EXPECT_EQ(sceneList[0].text, "00:12:34:15 04年05月06日 12時34分56秒");
    EXPECT_EQ(sceneList[0].timecode, "00123415");
    EXPECT_EQ(sceneList[0].mediaTime, 0);
    EXPECT_EQ(firstSceneElapsed, 4321);
    elapsedMs = 10321;
    dvMinute = 40;
    f.NoteRecordingTime();
    EXPECT_EQ(sceneList[1].mediaTime, 6000);
    EXPECT_EQ(sceneList[0].length, 6000);
    recording = false;
}

TEST_F(RecordingTest, DroppedFramesAreShownAndLoggedForEveryMessage) {
    MainForm& f = Ready(TwoShotTape(), File("dv"));
    f.DropFrameCallbackWnd.SetMessageNumber(1024);
    const HWND relay = HWND(f.DropFrameCallbackWnd.hWnd());
    SendMessage(relay, WM_USER, 3, 12345);
    EXPECT_EQ(f.MsgLabel->text().toStdString(),
              "ドロップフレームが発生しました: 3フレームドロップ@12345");
    SendMessage(relay, WM_USER, 3, 12400);
    SendMessage(relay, WM_USER + 1, 9, 9);  // another number: not the relay's
    const auto lines = LogLines(f);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ドロップフレームが発生しました: 3フレームドロップ@12345");
    EXPECT_EQ(lines[1], "ドロップフレームが発生しました: 3フレームドロップ@12400");
}

/// Four shots: two on one afternoon, a stretch without a date, one the next morning.
formats::TapePlan FourShotTape() {
    formats::TapePlan plan;
    plan.timecodeStart = formats::Timecode{0, 10, 0, 0};
    plan.shots = {{.frames = 90, .recorded = formats::RecordingDateTime{4, 5, 6, 12, 34, 56}},
                  {.frames = 60, .recorded = formats::RecordingDateTime{4, 5, 6, 12, 41, 7}},
                  {.frames = 30},
                  {.frames = 75, .recorded = formats::RecordingDateTime{4, 5, 7, 8, 0, 0}}};
    return plan;
}

TEST_F(RecordingTest, TheRoadOfOneCapture) {
    InsertTape(FourShotTape());
    MainForm& f = OpenWindow();
    const std::string output = File("video/dv");
    f.OutputFilenameText->setText(QString::fromStdString(output));
    const kt::services::testing::FakeBrowser browser(File(""), "web-browser");
    kt::services::SetRegValue(HKEY_CLASSES_ROOT, kt::services::kHttpCommandKey, "",
                              browser.Command());
    dialogs_->launchForReal = true;

    f.RecordVideoCommand->click();
    ASSERT_TRUE(recording);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kRecordingStatus);
    EXPECT_FALSE(f.RecordVideoCommand->isEnabled());
    EXPECT_FALSE(f.OutputFilenameText->isEnabled());
    EXPECT_TRUE(f.StopVideoCommand->isEnabled());
    EXPECT_TRUE(f.TimecodeTimer.Running());
    EXPECT_EQ(f.TimecodeTimer.Interval(), 30u);
    Play(10000);  // the whole tape and a little more
    EXPECT_EQ(f.txtMinute->text().toStdString(), "10");
    f.StopVideoCommand->click();
    EXPECT_FALSE(recording);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kCaptureEnded);
    EXPECT_TRUE(f.RecordVideoCommand->isEnabled());
    EXPECT_FALSE(f.StopVideoCommand->isEnabled());
    EXPECT_FALSE(f.TimecodeTimer.Running());

    // Three scenes, live in the log between the start and end marks.
    const auto lines = LogLines(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], kRecordingStarts);
    // The first frames pass before the first tick.
    EXPECT_TRUE(lines[1].starts_with("00:10:00:")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" 04年05月06日 12時34分56秒 撮影")) << lines[1];
    EXPECT_EQ(lines[2], "00:10:03:00 04年05月06日 12時41分07秒 撮影");
    EXPECT_EQ(lines[3], "00:10:06:00 04年05月07日 08時00分00秒 撮影");
    EXPECT_EQ(lines[4], kRecordingEnds);
    ASSERT_EQ(sceneCount, 3);

    // The capture, named after its first and last scene.
    const std::string named =
        output + " 04年05月06日12時34分56秒-04年05月07日08時00分00秒 撮影.avi";
    EXPECT_EQ(capturePath, named);
    EXPECT_FALSE(std::filesystem::exists(output));
    auto reader = formats::DvAviReader::open(named);
    ASSERT_TRUE(reader) << reader.status().message();
    const std::int64_t frames = (*reader)->frameCount();
    EXPECT_EQ(frames, 255);  // the whole tape: the engine starts it once its graph runs
    if (formats::testing::haveTool("ffprobe")) {
        const auto probe = formats::testing::runTool(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames,codec_name", "-of", "csv=p=0", named});
        EXPECT_EQ(probe.out, "dvvideo," + std::to_string(frames) + "\n") << probe.err;
    }

    // The log beside it: the scenes' offsets since the first scene.
    const std::string log =
        Contents(output + " 04年05月06日12時34分56秒-04年05月07日08時00分00秒 撮影.log");
    // The offsets: about 3 s and 6 s after the first scene (found on the first tick).
    const std::string after = " 00:10:00:";
    ASSERT_GT(log.size(), 9u) << log;
    EXPECT_EQ(log.substr(0, 9 + after.size() - 1), "00000000" + after) << log;
    const std::vector<std::string> scenesLogged = [&] {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < log.size();) {
            const std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) break;
            out.push_back(log.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }();
    ASSERT_EQ(scenesLogged.size(), 3u) << log;
    EXPECT_EQ(scenesLogged[0].substr(20), " 04年05月06日 12時34分56秒");
    EXPECT_NEAR(std::stol(scenesLogged[1].substr(0, 8)), 3000, 100);
    EXPECT_EQ(scenesLogged[1].substr(8), " 00:10:03:00 04年05月06日 12時41分07秒");
    EXPECT_NEAR(std::stol(scenesLogged[2].substr(0, 8)), 6000, 100);
    EXPECT_EQ(scenesLogged[2].substr(8), " 00:10:06:00 04年05月07日 08時00分00秒");
    EXPECT_EQ(log.size(), scenesLogged[0].size() + scenesLogged[1].size() + scenesLogged[2].size() +
                              6);  // CR LF after each, nothing else

    // The catalogue: one clip per dated shot, the page, opened once in the browser.
    const std::string base = output + " 04年05月06日12時34分56秒-04年05月07日08時00分00秒 撮影";
    const std::string index = Contents(base + "/_video.xml");
    std::size_t clips = 0;
    for (std::size_t at = index.find("<clip>"); at != std::string::npos;
         at = index.find("<clip>", at + 1))
        ++clips;
    EXPECT_EQ(clips, 3u);
    EXPECT_TRUE(std::filesystem::exists(base + ".htm"));
    EXPECT_TRUE(std::filesystem::exists(base + "/_images/0.jpg"));
    EXPECT_EQ(dialogs_->Started().size(), 1u);
    EXPECT_EQ(browser.ArgumentsReceived(), std::vector<std::string>{base + ".htm"});
    EXPECT_FALSE(dialogs_->busyShown);
}

TEST_F(RecordingTest, StoppingTwiceWithTheSameNameKeepsBothCaptures) {
    MainForm& f = Ready(TwoShotTape(), File("dv"));
    f.CombFilenameOption->setCurrentIndex(kNameAsTyped);
    f.chkThumbnail->setChecked(false);
    std::vector<std::string> captures;
    for (int take = 0; take < 3; ++take) {
        f.RecordVideoCommand->click();
        Play(1500);
        f.StopVideoCommand->click();
        captures.push_back(capturePath);
        // Each take's name comes from its own marks: the first is the output name, later ones
        // carry their marks.
        EXPECT_EQ(capturePath,
                  take == 0 ? File("dv.avi") : File("dv(" + startMark + "-" + endMark + ").avi"));
    }
    for (const std::string& capture : captures) {
        auto reader = formats::DvAviReader::open(capture);
        EXPECT_TRUE(reader && (*reader)->frameCount() > 30) << capture;
    }
}

TEST_F(RecordingTest, TimecodeNamesComeFromTheDeckOrTheClock) {
    // A deck in playback mode: the first and last timecodes of the capture.
    MainForm& f = Ready(TwoShotTape(), File("deck"));
    f.CombFilenameOption->setCurrentIndex(kNameTimecode);
    f.chkThumbnail->setChecked(false);
    f.RecordVideoCommand->click();
    Play(2000);
    f.StopVideoCommand->click();
    EXPECT_EQ(startMark.size(), 8u);
    EXPECT_TRUE(startMark.starts_with("000000")) << startMark;
    EXPECT_EQ(endMark, latestTimecodeStr);
    EXPECT_EQ(capturePath, File("deck " + startMark + "-" + endMark + ".avi"));
    EXPECT_TRUE(std::filesystem::exists(capturePath));

    // A camcorder in camera mode: the times of day, bracketed.
    form_.reset();
    InsertTape(TwoShotTape(), kt::media::deck::DeckKind::Camera);
    MainForm& camera = OpenWindow();
    camera.OutputFilenameText->setText(QString::fromStdString(File("camera")));
    camera.CombFilenameOption->setCurrentIndex(kNameTimecode);
    camera.chkThumbnail->setChecked(false);
    camera.RecordVideoCommand->click();
    Play(2000);
    camera.StopVideoCommand->click();
    ASSERT_EQ(startMark.size(), 9u);
    EXPECT_EQ(startMark.front(), '(');
    EXPECT_EQ(endMark.back(), ')');
    const std::string start =
        startMark.substr(1, 2) + startMark.substr(4, 2) + startMark.substr(7, 2);
    const std::string end = endMark.substr(0, 2) + endMark.substr(3, 2) + endMark.substr(6, 2);
    EXPECT_EQ(capturePath, File("camera (" + start + "-" + end + ").avi"));
    EXPECT_TRUE(std::filesystem::exists(capturePath));
}

TEST_F(RecordingTest, ACaptureThatCannotBeNamedStaysAndSaysWhere) {
    // A name too long for the file system: the capture keeps the engine's name.
    const std::string output = File(std::string(200, 'n'));
    MainForm& f = Ready(TwoShotTape(), output);
    f.chkThumbnail->setChecked(false);
    f.RecordVideoCommand->click();
    Play(2000);
    f.StopVideoCommand->click();
    EXPECT_EQ(capturePath, output);
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kCaptureStays + output);
    EXPECT_EQ(LogLines(f).back(), kCaptureStays + output);
}

TEST_F(RecordingTest, APauseLeavesOutWhatPlayedMeanwhile) {
    formats::TapePlan plan;
    plan.shots = {{.frames = 450, .recorded = formats::RecordingDateTime{4, 5, 6, 12, 0, 0}}};
    MainForm& f = Ready(plan, File("dv"));
    f.chkThumbnail->setChecked(false);
    f.CombFilenameOption->setCurrentIndex(kNameAsTyped);
    f.RecordVideoCommand->click();
    Play(3000);
    f.PauseVideoCommand->click();
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kPausedStatus);
    EXPECT_FALSE(f.TimecodeTimer.Running());
    Play(4000);
    f.PauseVideoCommand->click();
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kRecordingStatus);
    EXPECT_TRUE(f.TimecodeTimer.Running());
    Play(3000);
    f.StopVideoCommand->click();
    EXPECT_GE(elapsedMs, 10000);  // the pause counts in the recording's clock

    // The frames' timecodes run on by one but for one gap of about the pause.
    auto reader = formats::DvAviReader::open(File("dv.avi"));
    ASSERT_TRUE(reader) << reader.status().message();
    std::vector<std::uint8_t> frame((*reader)->frameBytes());
    std::vector<int> gaps;
    int previous = -1;
    for (std::int64_t n = 0; n < (*reader)->frameCount(); ++n) {
        ASSERT_TRUE((*reader)->readFrame(n, frame).ok());
        const auto timecode = formats::readTimecode(frame);
        ASSERT_TRUE(timecode);
        const int number = static_cast<int>(formats::timecodeToFrames(*timecode, formats::kDv525));
        if (previous >= 0 && number != previous + 1) gaps.push_back(number - previous);
        previous = number;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_NEAR(gaps[0], 120, 4);  // 4 s at 30 frames a second
    EXPECT_NEAR(static_cast<double>((*reader)->frameCount()), 180, 6);
}

TEST_F(RecordingTest, ALostCameraEndsTheRecordingAsStopDoes) {
    MainForm& f = RecordingWithFaults("unplug@6000");
    f.RecordVideoCommand->click();
    ASSERT_TRUE(recording);
    Play(4500);  // past the pull at 6 s
    EXPECT_FALSE(recording);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kCameraLost);
    EXPECT_FALSE(f.TimecodeTimer.Running());
    EXPECT_FALSE(f.StopVideoCommand->isEnabled());
    auto reader = formats::DvAviReader::open(capturePath);
    ASSERT_TRUE(reader) << capturePath;
    EXPECT_GT((*reader)->frameCount(), 30);
}

TEST_F(RecordingTest, FramesTheDeckDropsAreReportedWhileRecording) {
    MainForm& f = RecordingWithFaults("drop@5000x3");
    f.RecordVideoCommand->click();
    Play(4000);
    f.StopVideoCommand->click();
    std::vector<std::string> drops;
    for (const std::string& line : LogLines(f))
        if (line.starts_with(kDropFrame)) drops.push_back(line);
    ASSERT_FALSE(drops.empty());
    // The total so far and the milliseconds since the recording started.
    EXPECT_TRUE(drops.back().starts_with("ドロップフレームが発生しました: 3フレームドロップ@"))
        << drops.back();
    // The engine repeats the report on each of its monitor ticks: one line each.
    EXPECT_GT(drops.size(), 10u);
    // Nothing of it goes to the log file.
    EXPECT_EQ(Contents(kt::catalogue::StripAviExtension(capturePath) + ".log").find("ドロップ"),
              std::string::npos);
}

TEST_F(RecordingTest, AFailedRecordLeavesTheRecordingFlagSet) {
    // Kept as the window always did: the message asks for a restart, and a later Stop runs the
    // end of a recording.
    MainForm& f = Ready(TwoShotTape(), "/proc/no-such-folder/dv");
    f.RecordVideoCommand->click();
    EXPECT_TRUE(recording);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kCameraLost);
    EXPECT_TRUE(f.RecordVideoCommand->isEnabled());
}

TEST_F(RecordingTest, TheBrowseButtonPutsTheChosenFolderAndDv) {
    MainForm& f = Ready(TwoShotTape(), "/video/old/dv.avi");
    dialogs_->folderAnswers = {"", "/data/capture", "/data/capture/"};
    f.cmdBrowseFolder->click();  // cancelled
    EXPECT_EQ(f.OutputFilenameText->text().toStdString(), "/video/old/dv.avi");
    const auto asked = dialogs_->Of("folder");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, kBrowseFolderTitle);
    EXPECT_EQ(asked[0].args, std::vector<std::string>{"/video/old"});
    f.cmdBrowseFolder->click();
    EXPECT_EQ(f.OutputFilenameText->text().toStdString(), "/data/capture/dv");
    f.cmdBrowseFolder->click();
    EXPECT_EQ(f.OutputFilenameText->text().toStdString(), "/data/capture/dv");
    EXPECT_EQ(dialogs_->Of("folder").back().args, std::vector<std::string>{"/data/capture"});
}

}  // namespace
}  // namespace kt::app::testing
