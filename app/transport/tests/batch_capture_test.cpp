/// Batch capture on the simulated clock and the virtual deck: IN and OUT checked, the stretch
/// between them captured, named, logged and catalogued; CLR, Stop, the deck link off, dropped
/// frames and fields that are not numbers.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>

#include "app/capture/capture_names.h"
#include "app/catalogue/paths.h"
#include "app/transport/tests/transport_test_support.h"
#include "formats/avi_reader.h"

namespace kt::app::testing {
namespace {

using kt::services::MessageIcon;
using streva::ED_MODE_FREEZE;

/// The tape frames of a capture, from the timecodes in its frames.
std::vector<std::int64_t> TapeFramesOf(const std::string& path) {
    // The reader comes back in a wrapper that tests false when the file cannot be opened. The
    // result is then an empty list, not a failure here, which is why callers assert that the list
    // is not empty before they use front() or back().
    auto opened = formats::DvAviReader::open(path);
    if (!opened) return {};
    return formats::testing::tapeFramesOf(**opened);
}

// Adds to the shared transport fixture what a capture needs: an output name in the box, and a
// quick way to fill a whole timecode row.
class BatchCaptureTest : public TransportTest {
protected:
    MainForm& ReadyToCapture() {
        MainForm& f = Ready();
        f.OutputFilenameText->setText(QString::fromStdString(File("dv")));
        return f;
    }
    // The boxes are set directly, not through the IN and OUT buttons, so a row can hold text those
    // buttons would have turned into 00, such as an empty field. The array reference makes the
    // compiler insist on exactly four boxes.
    static void SetLine(QLineEdit* const (&line)[4], const char* h, const char* m, const char* s,
                        const char* fr) {
        const char* texts[4] = {h, m, s, fr};
        for (int i = 0; i < 4; ++i) line[i]->setText(QString::fromUtf8(texts[i]));
    }
};

// CheckInOut is called directly, so each row tests only the check: no cueing or recording follows
// an accepted pair. Rows that expect a message leave out the two times, which are not compared for
// them.
TEST_F(BatchCaptureTest, InAndOutAreChecked) {
    const struct {
        const char* in[4];
        const char* out[4];
        const char* message;  // null: accepted
        LONG inMs, outMs;
    } cases[] = {
        {{"00", "00", "01", "00"}, {"00", "00", "00", "00"}, kNoOutPoint},
        {{"00", "00", "05", "00"}, {"00", "00", "05", "00"}, kInBeforeOut},
        {{"00", "00", "06", "00"}, {"00", "00", "05", "00"}, kInBeforeOut},
        {{"00", "00", "00", "00"}, {"00", "00", "00", "29"}, nullptr, 0, 966},
        {{"00", "00", "01", "00"}, {"00", "01", "00", "00"}, nullptr, 1000, 60000},
        // OUT is compared as text: "0" is set, and then zero.
        {{"00", "00", "00", "00"}, {"0", "00", "00", "00"}, kInBeforeOut},
        // Empty fields (a short saved value) read 00.
        {{"00", "00", "", ""}, {"00", "01", "", ""}, nullptr, 0, 60000},
        {{"00", "1a", "00", "00"}, {"00", "01", "00", "00"}, "INの「分」が数字ではありません。"},
        {{"00", "00", "00", "00"}, {"00", "00", "0x", "00"}, "OUTの「秒」が数字ではありません。"},
    };
    MainForm& f = ReadyToCapture();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in[2]) + "-" + c.out[2]);
        dialogs_->shown.clear();
        // Both times start at -1, a value no accepted row produces, so a refused pair that still
        // stored its IN would show up below.
        inTimeMs = outTimeMs = -1;
        SetLine({f.txtInHour, f.txtInMinute, f.txtInSecond, f.txtInFrame}, c.in[0], c.in[1],
                c.in[2], c.in[3]);
        SetLine({f.txtOutHour, f.txtOutMinute, f.txtOutSecond, f.txtOutFrame}, c.out[0], c.out[1],
                c.out[2], c.out[3]);
        EXPECT_EQ(f.CheckInOut(), c.message == nullptr);
        if (c.message) {
            ASSERT_EQ(dialogs_->Messages().size(), 1u);
            EXPECT_EQ(dialogs_->Messages()[0].text, c.message);
            EXPECT_EQ(dialogs_->Messages()[0].icon, MessageIcon::Exclamation);
            // CheckInOut stores the two times only after all its checks have passed, so a refusal
            // leaves the earlier value standing.
            EXPECT_EQ(inTimeMs, -1);
        } else {
            EXPECT_TRUE(dialogs_->Messages().empty());
            EXPECT_EQ(inTimeMs, c.inMs);
            EXPECT_EQ(outTimeMs, c.outMs);
        }
    }
}

TEST_F(BatchCaptureTest, TheStretchBetweenInAndOutBecomesANamedCataloguedCapture) {
    MainForm& f = ReadyToCapture();
    // IN and OUT marked from the typed boxes, as a user does.
    Type(f, "00", "00", "02", "00");
    f.cmdIn->click();
    Type(f, "00", "00", "08", "15");
    f.cmdOut->click();
    // At 30 frames to the second these are frames 60 and 255, a stretch of about six and a half
    // seconds.
    const std::int64_t in = TapeFrame(0, 0, 2, 0), out = TapeFrame(0, 0, 8, 15);
    // A second of play takes the tape away from where it stood, so the capture can begin at IN
    // only if the batch really cues it.
    f.cmdPlay->click();  // the tape somewhere else
    Run(1000);

    // The click returns only after the cueing and the three-second settling, so the recording can
    // be checked at once, without running the clock.
    f.CmdBatch->click();
    ASSERT_TRUE(recording);
    EXPECT_TRUE(batchCapture);
    EXPECT_FALSE(f.CmdBatch->isEnabled());
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kRecordingStatus);
    // Only hours, minutes and seconds are compared; the frame digits are left open, as the file
    // itself may begin up to two frames after IN.
    EXPECT_EQ(startMark.substr(0, 6), "000002");
    EXPECT_EQ(dialogs_->Of("busy").size(), 1u) << "the cueing showed the busy box";
    // Ten seconds is longer than the stretch, so nothing but the OUT watch is needed to end the
    // recording in this time.
    Run(10000);
    // Ended by the OUT watch, then named, logged and catalogued as a manual capture is.
    EXPECT_FALSE(recording);
    EXPECT_FALSE(batchCapture);
    EXPECT_TRUE(f.CmdBatch->isEnabled());
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kCaptureEnded);
    EXPECT_FALSE(dialogs_->busyShown);

    // The first time in the name is matched only down to the tens of seconds, so a start anywhere
    // from 50 to 59 seconds passes. The second time is matched in full and is the one the log
    // gives for the shot at 00:00:05:00.
    ASSERT_TRUE(capturePath.starts_with(File("dv") + " 04年05月06日12時34分5")) << capturePath;
    EXPECT_TRUE(capturePath.ends_with("-04年05月06日12時41分07秒 撮影.avi")) << capturePath;
    const std::vector<std::int64_t> frames = TapeFramesOf(capturePath);
    ASSERT_FALSE(frames.empty()) << capturePath;
    EXPECT_GE(frames.front(), in);
    EXPECT_LE(frames.front(), in + 2) << "the file begins at IN";
    EXPECT_GE(frames.back(), out);
    EXPECT_LE(frames.back(), out + 1) << "and ends at OUT, within a tick";
    // Consecutive tape frames prove that nothing was lost or written twice between the ends. The
    // assertion stops at the first gap; otherwise one slip could report a long run of failures.
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[i - 1] + 1) << i;
    // Where ffprobe is installed, a second, independent reader decodes the file and counts its
    // video frames; without it the test still stands on the checks above.
    if (formats::testing::haveTool("ffprobe")) {
        const auto probe = formats::testing::runTool(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", capturePath});
        EXPECT_EQ(probe.out, std::to_string(frames.size()) + "\n") << probe.err;
    }
    const std::string base = kt::catalogue::StripAviExtension(capturePath);
    EXPECT_TRUE(std::filesystem::exists(base + ".log"));
    EXPECT_TRUE(std::filesystem::exists(base + "/_video.xml"));
    const QString log = f.LogText->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromUtf8(kRecordingStarts))) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8("00:00:05:00 04年05月06日 12時41分07秒 撮影")));
    EXPECT_TRUE(log.trimmed().endsWith(QString::fromUtf8(kRecordingEnds)));
}

// CLR makes IN zero, which CmdBatch_Click takes as no place to cue to, so recording starts at
// frame 100.
TEST_F(BatchCaptureTest, AfterClrItRecordsWhereTheTapeStandsReportsDropsAndStopEndsIt) {
    MainForm& f = ReadyToCapture();
    f.chkThumbnail->setChecked(false);
    Cue(100);
    f.cmdClear->click();
    // OUT is frame 420, over ten seconds past the start, so the two seconds run below cannot reach
    // it and only Stop can end the capture.
    SetLine({f.txtOutHour, f.txtOutMinute, f.txtOutSecond, f.txtOutFrame}, "00", "00", "14", "00");
    // The settling uses up three of these four seconds inside the click, which puts the drop early
    // in the two seconds run after it. A shorter delay could let it pass before the recording
    // starts.
    Deck()->DropFramesAt(kt::window::NowMs() + 4000, 3);
    f.CmdBatch->click();
    ASSERT_TRUE(recording);
    EXPECT_TRUE(dialogs_->Of("busy").empty()) << "no cueing";
    EXPECT_EQ(startMark, "00000310");  // frame 100
    Run(2000);
    EXPECT_TRUE(f.LogText->toPlainText().contains(QString::fromUtf8(kDropFrame)))
        << "dropped frames are reported during a batch capture";
    f.StopVideoCommand->click();
    EXPECT_FALSE(recording);
    EXPECT_FALSE(batchCapture);
    EXPECT_TRUE(f.CmdBatch->isEnabled());
    const std::vector<std::int64_t> frames = TapeFramesOf(capturePath);
    ASSERT_FALSE(frames.empty()) << capturePath;
    // The deck stays frozen through the settling, so the first frame in the file is exactly the
    // one it stood on.
    EXPECT_EQ(frames.front(), 100);
}

TEST_F(BatchCaptureTest, WithoutTheDeckLinkOrWithABadFieldNothingHappens) {
    MainForm& f = ReadyToCapture();
    Cue(100);
    SetLine({f.txtInHour, f.txtInMinute, f.txtInSecond, f.txtInFrame}, "00", "00", "01", "00");
    SetLine({f.txtOutHour, f.txtOutMinute, f.txtOutSecond, f.txtOutFrame}, "00", "00", "09", "00");
    // IN and OUT are valid here, so only the deck link can be what stops the batch. That check
    // comes before the ones that show messages, hence no box at all.
    f.chkTape->setChecked(false);
    f.CmdBatch->click();
    EXPECT_TRUE(dialogs_->shown.empty());
    f.chkTape->setChecked(true);
    // The space makes the field no number. With the link on again the click gets as far as
    // CheckInOut, which names the field and returns before any seek.
    f.txtInFrame->setText(QStringLiteral("1 "));
    f.CmdBatch->click();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0].text, "INの「コマ」が数字ではありません。");
    for (const bool linkOff : {true, false}) {
        SCOPED_TRACE(linkOff);
        EXPECT_FALSE(recording);
        EXPECT_FALSE(batchCapture);
        EXPECT_TRUE(f.CmdBatch->isEnabled());
        EXPECT_TRUE(dialogs_->Of("busy").empty());
        // Time is let pass so that a seek or a recording set off late would show as a moved tape
        // or a changed mode.
        Run(500);
        EXPECT_EQ(Deck()->Position(), 100);
        EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
        EXPECT_FALSE(std::filesystem::exists(File("dv")));
    }
}

}  // namespace
}  // namespace kt::app::testing
