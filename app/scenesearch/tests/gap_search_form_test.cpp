/// Tests of the scene search window: opening and closing with the count check, the file list by
/// the file dialog and by drops, and the checks before a run.
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <fstream>

#include "app/catalogue/settings.h"
#include "app/scenesearch/scene_search_text.h"
#include "app/scenesearch/tests/scene_search_test_support.h"

namespace kt::app::testing {
namespace {

namespace cat = kt::catalogue;
using kt::services::MessageIcon;

using GapSearchFormTest = SceneSearchTest;

// Drives the scene search window through its own boxes, buttons and drop events, then compares the
// box texts, the stored snapshot counts, the recorded dialogs and the start timer with fixed
// values. A test first puts a tape in the virtual deck and opens the capture window, whose button
// shows the form; the form reads and writes the two counts in the catalogue settings. The scripted
// dialogs gather messages in one list, so a test clears it before a step whose messages it counts.
// Time moves only when the simulated clock is advanced, which lets the start delay be checked to
// the millisecond.
TEST_F(GapSearchFormTest, OpensModelessWithTheCountSettingsAndHidesOnClose) {
    InsertTape(TwoShotTape(30));
    MainForm& main = OpenWindow();
    GapSearchForm::Attach(main);
    // Set before the count check below, because loading the window is what copies the settings
    // into the boxes. Two different values show that each box gets its own setting.
    cat::maxNumSnapshots = 12;
    cat::minNumSnapshots = 3;
    // The capture window's count check loads the window without showing it.
    EXPECT_TRUE(main.chkThumbnailNum());
    GapSearchForm& form = GapSearchForm::Of(main);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.txtMaxNumShots->text(), "12");
    EXPECT_EQ(form.txtMinNumShots->text(), "3");
    main.cmdGapSearch->click();
    EXPECT_EQ(&GapSearchForm::Of(main), &form);  // one window
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("ツール＆設定"));
    EXPECT_TRUE(form.cmdConvert->isEnabled());
    EXPECT_FALSE(form.cmdStop->isEnabled());
    EXPECT_TRUE(form.TimeLabel->isHidden());
    EXPECT_TRUE(form.MsgLabel->text().isEmpty());

    // A good pair is stored as the window hides; the list stays.
    form.txtMaxNumShots->setText("20");
    // 4.5 is stored as 4, since a half rounds to the even neighbour.
    form.txtMinNumShots->setText("4.5");
    form.txtSource->setPlainText("/some/file.avi\n");
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs_->Messages().empty());
    EXPECT_EQ(cat::maxNumSnapshots, 20);
    EXPECT_EQ(cat::minNumSnapshots, 4);
    main.cmdGapSearch->click();
    EXPECT_EQ(&GapSearchForm::Of(main), &form);
    EXPECT_EQ(form.txtSource->toPlainText(), "/some/file.avi\n");
}

TEST_F(GapSearchFormTest, ClosingWithABadCountWarnsOnceAndResetsBothCounts) {
    GapSearchForm& form = OpenSceneSearch();
    // 0 lies outside the accepted maximum of 1 to 999 and is also below the minimum of 3, so
    // closing must refuse the pair.
    form.txtMaxNumShots->setText("0");
    form.txtMinNumShots->setText("3");
    form.close();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0].text, kt::scenesearch::kThumbnailCountInvalid);
    EXPECT_EQ(dialogs_->Messages()[0].icon, MessageIcon::Exclamation);
    // The check on its own would leave 0 and 3 in the settings; closing replaces both with 10,
    // even though 3 alone is a usable minimum.
    EXPECT_EQ(cat::maxNumSnapshots, 10);
    EXPECT_EQ(cat::minNumSnapshots, 10);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.txtMaxNumShots->text(), "0");  // the box keeps what was typed
    // The capture window's check before a capture reads the same boxes.
    dialogs_->shown.clear();
    // The boxes still hold 0 and 3, so the check fails again and adds one warning to the list
    // emptied just above.
    EXPECT_FALSE(form_->chkThumbnailNum());
    EXPECT_EQ(dialogs_->Messages().size(), 1u);
}

TEST_F(GapSearchFormTest, CountCheckStoresTheNumbersAndJudgesThePair) {
    GapSearchForm& form = OpenSceneSearch();
    // Each row gives the two box texts, the verdict and the numbers stored. The numbers are stored
    // even when the pair is refused: "5" and "6" leave 5 and 6 behind although the maximum is
    // below the minimum. An empty box counts as 0, "12abc" as 12, and "2.5" as 2, which is then
    // not below the minimum of 2. Only the maximum has a range of its own, so a minimum of -2
    // passes.
    const struct {
        const char* maximum;
        const char* minimum;
        bool ok;
        LONG storedMax, storedMin;
    } cases[] = {
        {"12abc", "", true, 12, 0},   {"", "1", false, 0, 1},        {"5", "6", false, 5, 6},
        {"999", "-2", true, 999, -2}, {"1000", "1", false, 1000, 1}, {"2.5", "2", true, 2, 2},
    };
    for (const auto& c : cases) {
        dialogs_->shown.clear();
        form.txtMaxNumShots->setText(c.maximum);
        form.txtMinNumShots->setText(c.minimum);
        EXPECT_EQ(form.chkThumbnailNum(), c.ok) << c.maximum << " " << c.minimum;
        EXPECT_EQ(cat::maxNumSnapshots, c.storedMax) << c.maximum;
        EXPECT_EQ(cat::minNumSnapshots, c.storedMin) << c.minimum;
        EXPECT_EQ(dialogs_->Messages().size(), c.ok ? 0u : 1u) << c.maximum;
    }
    // A count beyond 32 bits fails, and the start button does not start.
    form.txtMaxNumShots->setText("99999999999");
    // The list names a real DV file, so the count is the only thing that can hold the run back.
    // The minimum box still holds "2" from the last row.
    form.txtSource->setPlainText(QString::fromStdString(CopyTestdata("generated/ntsc_tape.dv")));
    dialogs_->shown.clear();
    form.cmdConvert->click();
    ASSERT_EQ(dialogs_->Messages().size(), 1u);
    EXPECT_EQ(dialogs_->Messages()[0].text, kt::scenesearch::kThumbnailCountInvalid);
    EXPECT_FALSE(form.StartTimer.Enabled());
}

TEST_F(GapSearchFormTest, TheChecksStopAtTheFirstBadEntryWithItsMessage) {
    GapSearchForm& form = OpenSceneSearch();
    const std::string good = CopyTestdata("generated/ntsc_tape_dvgrab_type1.avi");
    // The folder is named like a video, so the check has to ask the file system and cannot go by
    // the extension.
    const std::string folder = File("folder.avi");
    fs::create_directories(folder);
    const std::string notDv = File("compressed.avi");
    // The file exists and begins like an AVI, so only a look at its contents can refuse it. The
    // unnamed stream closes at the end of the statement, which puts the bytes on disk before the
    // check reads them.
    std::ofstream(notDv) << "RIFF....AVI LIST not a DV file";
    const std::string missing = File("missing.avi");
    using namespace kt::scenesearch;
    // Bad entries follow a good one to show that the check goes on past it. The row with both a
    // missing file and a folder expects only the missing file's message, as that entry comes
    // first.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", kNoInputFile},
        {"   \n\n  \n", kNoInputFile},
        {good + "\n" + folder + "\n", kFolderGiven + folder},
        {good + "\n" + missing + "\n" + folder, kInputMissing + missing},
        {good + "\n" + notDv + "\n", kNotDvFile + notDv},
        // A line with trailing spaces last, without a line break, keeps its spaces.
        {good + "  ", kInputMissing + good + "  "},
    };
    for (const auto& c : cases) {
        // Without this the messages of earlier rows would add up and the count of one would fail
        // from the second row on.
        dialogs_->shown.clear();
        form.txtSource->setPlainText(QString::fromStdString(c.text));
        form.cmdConvert->click();
        ASSERT_EQ(dialogs_->Messages().size(), 1u) << c.text;
        EXPECT_EQ(dialogs_->Messages()[0].text, c.message);
        EXPECT_EQ(dialogs_->Messages()[0].icon, MessageIcon::Exclamation);
        EXPECT_FALSE(form.StartTimer.Enabled()) << c.text;
    }
    // Nothing was scanned: the log is empty and no time passes into a run.
    kt::window::SimulatedClock::Advance(2000);
    EXPECT_FALSE(form.Scanning());
    EXPECT_EQ(form_->LogText->toPlainText(), "");

    // A good list starts the run after 250 ms, with the file's length known.
    dialogs_->shown.clear();
    // The trailing spaces are dropped here because a line break follows them, unlike in the last
    // row above, and the blank line adds no entry.
    form.txtSource->setPlainText(QString::fromStdString("  " + good + "  \n\n"));
    form.cmdConvert->click();
    EXPECT_TRUE(dialogs_->Messages().empty());
    EXPECT_TRUE(form.StartTimer.Enabled());
    EXPECT_EQ(form.StartTimer.Interval(), 250u);
    EXPECT_EQ(form.Files(), std::vector<std::string>{good});
    // In milliseconds: 120 frames at 30000/1001 frames a second last 4004 ms.
    EXPECT_EQ(form.TotalLength(), 4004);
    // One millisecond short of the 250 ms delay nothing may run yet; the next single millisecond
    // completes it and starts the scan.
    kt::window::SimulatedClock::Advance(249);
    EXPECT_FALSE(form.Scanning());
    kt::window::SimulatedClock::Advance(1);
    EXPECT_TRUE(form.Scanning());
    EXPECT_FALSE(form.cmdConvert->isEnabled());
    EXPECT_FALSE(form.txtSource->isEnabled());
    EXPECT_TRUE(form.cmdStop->isEnabled());
}

TEST_F(GapSearchFormTest, TheFileDialogAppendsEveryChosenFile) {
    GapSearchForm& form = OpenSceneSearch();
    form.txtSource->setPlainText("/first.avi\n");
    // The caret goes to the top so that the result tells appending from inserting: chosen files
    // must land after the last line wherever the caret is.
    form.txtSource->moveCursor(QTextCursor::Start);
    // One answer is used up per click. The empty second one stands for a cancelled dialog, which
    // must leave the list as it was.
    dialogs_->fileAnswers = {{"/d/a.avi", "/d/b.avi", "/d/c.dv"}, {}};
    form.cmdOpen->click();
    EXPECT_EQ(form.txtSource->toPlainText(), "/first.avi\n/d/a.avi\n/d/b.avi\n/d/c.dv\n");
    const auto asked = dialogs_->Of("files");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "ファイルを開く");
    EXPECT_EQ(asked[0].args[0], "Aviファイル (*.avi)|*.avi|DVファイル (*.dv)|*.dv");
    EXPECT_EQ(asked[0].args[1], "/");  // the folder of the last file listed
    form.cmdOpen->click();             // cancelled
    EXPECT_EQ(form.txtSource->toPlainText(), "/first.avi\n/d/a.avi\n/d/b.avi\n/d/c.dv\n");
    form.cmdClear->click();
    EXPECT_EQ(form.txtSource->toPlainText(), "");
}

/// Drops data on the list box as the desktop does.
void Drop(SourceTextBox* box, QMimeData* data) {
    // Two pixels inside the bottom right corner, far from the carets the tests set, so a drop
    // placed by the mouse position would give a different text.
    const QPointF at(box->viewport()->width() - 2, box->viewport()->height() - 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, since a scrolling text widget receives its drag and drop events there.
    QCoreApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box->viewport(), &drop);
    // Takes over the caller's data. The events only point to it and sendEvent returns after they
    // are handled, so it can go now; callers must not use it afterwards.
    delete data;
}

TEST_F(GapSearchFormTest, DropsInsertAtTheCaret) {
    GapSearchForm& form = OpenSceneSearch();
    form.txtSource->setPlainText("/one.avi\n/two.avi\n");
    QTextCursor caret = form.txtSource->textCursor();
    // Position 9, just after the first line break, which is the start of the second line.
    caret.setPosition(QString("/one.avi\n").size());
    form.txtSource->setTextCursor(caret);

    auto* files = new QMimeData;
    // The space in the first name checks that the URL is turned back into a plain path, not left
    // percent-encoded.
    files->setUrls({QUrl::fromLocalFile("/d/x y.avi"), QUrl::fromLocalFile("/d/z.dv")});
    Drop(form.txtSource, files);
    EXPECT_EQ(form.txtSource->toPlainText(), "/one.avi\n/d/x y.avi\n/d/z.dv\n/two.avi\n");

    // Text replaces the selection.
    caret = form.txtSource->textCursor();
    caret.setPosition(0);
    // Selects characters 0 to 8, the path without its line break. The dropped text brings a break
    // of its own, so the old one remains as the empty line expected below.
    caret.setPosition(QString("/one.avi").size(), QTextCursor::KeepAnchor);
    form.txtSource->setTextCursor(caret);
    auto* text = new QMimeData;
    text->setText("/typed/elsewhere.avi");
    Drop(form.txtSource, text);
    EXPECT_EQ(form.txtSource->toPlainText(),
              "/typed/elsewhere.avi\n\n/d/x y.avi\n/d/z.dv\n/two.avi\n");

    // Anything else is ignored.
    auto* other = new QMimeData;
    // Carries neither URLs nor text, so the list must stay unchanged.
    other->setData("image/png", QByteArray("\x89PNG"));
    Drop(form.txtSource, other);
    EXPECT_EQ(form.txtSource->toPlainText(),
              "/typed/elsewhere.avi\n\n/d/x y.avi\n/d/z.dv\n/two.avi\n");
}

}  // namespace
}  // namespace kt::app::testing
