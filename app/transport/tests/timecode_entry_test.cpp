/// The timecode rows on the simulated clock and the virtual deck: the typed-field filter, the
/// got-focus selection, IN, OUT and CLR, GO and its rest on the target, fields that are not
/// numbers, a refused seek, and IN and OUT across a restart.
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "app/transport/tests/transport_test_support.h"
#include "platform/media/extdevice.h"

namespace kt::app::testing {
namespace {

using kt::services::MessageIcon;
using streva::ED_MODE_FREEZE;

// The rows fix two separate rules. Text longer than two characters is cut to its first two without
// a look at what they are, so "1a2" leaves "1a"; text of up to two characters is cleared unless
// all of it is digits, so "1a" leaves nothing.
TEST(TimecodeField, FiltersTypedText) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"7", "7"},
        {"a", ""},
        {"12", "12"},
        {"1a", ""},
        {"a1", ""},
        {"123", "12"},
        {"", ""},
        {"1a2", "1a"},
        {" 5", ""},
        {"-1", ""},
        {"abcd", "ab"},
        {"99", "99"},
        // Full-width digits are not digits; characters count, not bytes.
        {"５", ""},
        {"５5", ""},
        {"１２３", "１２"},
    };
    for (const auto& c : cases) EXPECT_EQ(FilterTimecodeField(c.typed), c.kept) << c.typed;
}

// The second argument says whether an empty field counts as 0 or as no number. Signs are refused
// even before a digit, and so are ten digits, although 1234567890 would fit in a LONG.
TEST(TimecodeField, NumbersAndMilliseconds) {
    EXPECT_EQ(TimecodeFieldNumber("07", false), 7);
    EXPECT_EQ(TimecodeFieldNumber("", true), 0);
    EXPECT_EQ(TimecodeFieldNumber("", false), std::nullopt);
    EXPECT_EQ(TimecodeFieldNumber("1a", true), std::nullopt);
    EXPECT_EQ(TimecodeFieldNumber("+1", true), std::nullopt);
    EXPECT_EQ(TimecodeFieldNumber("1234567890", true), std::nullopt);
    // A frame counts as 33.3 ms and the sum is rounded to the nearest millisecond: 29 frames are
    // 965.7, so 966, and 1 minute, 2 seconds and 3 frames are 62000 + 99.9, so 62100.
    const struct {
        LONG h, m, s, f, ms;
    } cases[] = {
        {0, 0, 0, 29, 966},    {0, 0, 1, 0, 1000},
        {1, 0, 0, 0, 3600000}, {0, 1, 2, 3, 62100},  // 62099.9
        {0, 0, 0, 15, 499},  // 15 x 33.3 falls just short of 499.5 in binary
    };
    for (const auto& c : cases) EXPECT_EQ(TimecodeFieldsToMs(c.h, c.m, c.s, c.f), c.ms) << c.f;
}

// Adds nothing to the shared fixture; it only groups these tests under a name of their own.
class TimecodeEntryTest : public TransportTest {};

TEST_F(TimecodeEntryTest, TheCurrentBoxesSelectTheirTextWhenTheyTakeTheKeyboard) {
    MainForm& f = Ready();
    for (QLineEdit* box : {f.txtHour, f.txtMinute, f.txtSecond, f.txtFrame}) {
        box->setText(QStringLiteral("42"));
        box->deselect();
        // Clicked into: the focus, then the click's press (which places the caret) and release.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(box, &focusIn);
        EXPECT_EQ(box->selectedText().toStdString(), "42");
        const QPointF at(3, 3);
        QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, box->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(box, &release);
        // A plain press would have dropped the selection made on focus; the first click after
        // taking the focus has to leave it whole.
        EXPECT_EQ(box->selectedText().toStdString(), "42");
        EXPECT_EQ(box->selectionStart(), 0);
        // A later click inside the box places the caret as usual.
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &release);
        EXPECT_FALSE(box->hasSelectedText());
    }
    // The boxes of the current line take any text; IN and OUT only show.
    EXPECT_TRUE(f.txtHour->isEnabled());
    // Three characters stay as they are: the filter is not applied when text is set, only when the
    // row is used, as GO does.
    f.txtHour->setText(QStringLiteral("123"));
    EXPECT_EQ(f.txtHour->text().toStdString(), "123");
    for (QLineEdit* box : {f.txtInHour, f.txtInFrame, f.txtOutHour, f.txtOutFrame})
        EXPECT_FALSE(box->isEnabled());
}

// IN and OUT take the text of the boxes unfiltered, with 00 only for an empty one. So "abc" is
// copied whole, and it is for the later reading of the row to refuse it.
TEST_F(TimecodeEntryTest, InAndOutCopyTheBoxesAsTheyStandAndClrZeroesIn) {
    const struct {
        const char* shown[4];
        const char* copied;
    } cases[] = {
        {{"00", "00", "03", "15"}, "00:00:03:15"},
        {{"", "5", "abc", "12"}, "00:5:abc:12"},  // typed but never used, as it stands
        {{"", "", "", ""}, "00:00:00:00"},
    };
    MainForm& f = Ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        Type(f, c.shown[0], c.shown[1], c.shown[2], c.shown[3]);
        f.cmdIn->click();
        EXPECT_EQ(In(f), c.copied);
        f.cmdOut->click();
        EXPECT_EQ(Out(f), c.copied);
        EXPECT_EQ(Current(f), Shown(f.txtHour, f.txtMinute, f.txtSecond, f.txtFrame));
    }
    Type(f, "00", "00", "07", "01");
    f.cmdOut->click();
    f.cmdClear->click();
    EXPECT_EQ(In(f), "00:00:00:00");
    EXPECT_EQ(Out(f), "00:00:07:01") << "CLR leaves OUT";
    // The tape's own timecode, shown by the poll, is what IN takes in use.
    Cue(95);
    f.cmdPlay->click();
    Run(100);
    // Stop ends the poll, so the boxes cannot change between the copy and the comparison.
    f.StopVideoCommand->click();
    f.cmdIn->click();
    EXPECT_EQ(In(f), Current(f));
    // The exact frame depends on the last tick of the poll, so only hours and minutes are given as
    // a fixed text.
    EXPECT_EQ(In(f).substr(0, 6), "00:00:");
}

// GO first filters the boxes, then reads them with empty as 00. In the third row "a" is cleared
// and becomes 00, "9" stays a single digit and "123" is cut to 12, which gives 0:00:9:12, or frame
// 282.
TEST_F(TimecodeEntryTest, GoCuesTheTapeAndRestsOnTheTarget) {
    const struct {
        const char* typed[4];
        const char* cleaned;
        std::int64_t target;
    } cases[] = {
        {{"00", "00", "05", "10"}, "00:00:05:10", TapeFrame(0, 0, 5, 10)},
        {{"", "", "", ""}, "00:00:00:00", 0},  // empty boxes: the start of the tape
        {{"0", "a", "9", "123"}, "0:00:9:12", TapeFrame(0, 0, 9, 12)},
        {{"00", "1a", "12", "29"}, "00:00:12:29", TapeFrame(0, 0, 12, 29)},
    };
    MainForm& f = Ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cleaned);
        // GO has to work from a moving tape, with the poll already running at its usual rate, and
        // must replace that rate with the longer pause.
        f.cmdPlay->click();  // the tape moving somewhere else
        Run(2000);
        // Noted beforehand because GO is to leave the Stop button as it finds it, even though the
        // tape ends at rest.
        const bool stopBefore = f.StopVideoCommand->isEnabled();
        dialogs_->shown.clear();
        Type(f, c.typed[0], c.typed[1], c.typed[2], c.typed[3]);
        f.cmdJump->click();
        EXPECT_EQ(Current(f), c.cleaned);
        // Sought, then slow play until the next tick, 150 ms on.
        EXPECT_TRUE(seekPausePending);
        EXPECT_EQ(DeckMode(), streva::ED_MODE_PLAY_SLOWEST_FWD);
        EXPECT_EQ(f.TimecodeTimer.Interval(), 150u);
        EXPECT_TRUE(dialogs_->busyShown);
        // Long enough for the one tick at 150 ms, which freezes the deck, closes the busy box and
        // stops the poll.
        Run(200);
        EXPECT_FALSE(seekPausePending);
        EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
        // The slow play during the pause may carry the tape on by a frame, but never back, so the
        // target is the lower bound.
        EXPECT_GE(Deck()->Position(), c.target);
        EXPECT_LE(Deck()->Position(), c.target + 1) << "within a frame of the target";
        EXPECT_EQ(ShownFrame(f), Deck()->Position());
        EXPECT_FALSE(f.TimecodeTimer.Running());
        EXPECT_TRUE(f.cmdStepFWD->isEnabled());
        EXPECT_TRUE(f.cmdStepREV->isEnabled());
        EXPECT_EQ(f.StopVideoCommand->isEnabled(), stopBefore);
        EXPECT_FALSE(dialogs_->busyShown);
        EXPECT_TRUE(dialogs_->Messages().empty());
        // Fine positioning from there.
        const std::int64_t rest = Deck()->Position();
        f.cmdStepFWD->click();
        // The step starts the poll again, and the display follows the deck only once a tick has
        // passed.
        Run(100);
        EXPECT_EQ(Deck()->Position(), rest + 1);
        EXPECT_EQ(ShownFrame(f), rest + 1);
    }
}

// Each bad field has three characters on purpose. The filter cuts "1a2" to "1a", which is then
// refused as no number, whereas "1a" typed as such would be cleared and read as 00, and GO would
// seek.
TEST_F(TimecodeEntryTest, AFieldThatIsNoNumberIsNamedAndNothingReachesTheDeck) {
    const struct {
        const char* typed[4];
        const char* message;
    } cases[] = {
        {{"1a2", "00", "00", "00"}, "現在のタイムコードの「時」が数字ではありません。"},
        {{"00", "00", "x9z", "00"}, "現在のタイムコードの「秒」が数字ではありません。"},
        {{"00", "00", "00", "5 6"}, "現在のタイムコードの「コマ」が数字ではありません。"},
    };
    MainForm& f = Ready();
    Cue(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        dialogs_->shown.clear();
        Type(f, c.typed[0], c.typed[1], c.typed[2], c.typed[3]);
        // Kept to show that a refusal does not write the filtered text back: "1a2" must still be
        // there afterwards, not "1a".
        const std::string typed = Current(f);
        f.cmdJump->click();
        ASSERT_EQ(dialogs_->Messages().size(), 1u);
        EXPECT_EQ(dialogs_->Messages()[0].text, c.message);
        EXPECT_EQ(dialogs_->Messages()[0].icon, MessageIcon::Exclamation);
        EXPECT_TRUE(dialogs_->Of("busy").empty());
        EXPECT_EQ(Current(f), typed) << "the boxes as they were";
        EXPECT_FALSE(seekPausePending);
        // Twice the 150 ms pause of a seek, so a seek begun in spite of the message would have
        // moved the tape by now.
        Run(300);
        EXPECT_EQ(Deck()->Position(), 100);
        EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
        EXPECT_FALSE(f.TimecodeTimer.Running());
    }
}

TEST_F(TimecodeEntryTest, ARefusedSeekSaysSoAndLeavesThePollAsItWas) {
    MainForm& f = Ready();
    Cue(60);
    // The handler is called directly because the Stop button is disabled while nothing plays, and
    // a click on it would do nothing. It enables the step buttons, which gives the rows at rest a
    // state to preserve.
    f.StopVideoCommand_Click();
    const struct {
        const char* what;
        const char* typed[4];
        HRESULT deckAnswer;  // S_OK: the deck is not asked (out of range in the engine)
    } cases[] = {
        {"past the end of the tape", {"00", "00", "40", "00"}, S_OK},
        {"the deck refuses", {"00", "00", "05", "00"}, ERROR_REQ_NOT_ACCEP},
        {"a frame beyond 30", {"00", "00", "05", "31"}, S_OK},
        {"the cable's timeout", {"00", "00", "05", "00"}, ERROR_TIMEOUT},
    };
    // All refusals are tried twice, at rest and with the tape moving, because a refused seek has
    // to give back whichever poll state it found.
    for (const bool polling : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (polling ? ", tape playing" : ", at rest"));
            if (polling) {
                // Slow play keeps the poll running while the tape hardly moves, so the position
                // can still be compared to within one frame.
                f.cmdSlowFF->click();
                Run(100);
            }
            const std::int64_t before = Deck()->Position();
            const bool stepsBefore = f.cmdStepFWD->isEnabled();
            // The deck is told to fail only in the rows where the seek gets as far as the deck;
            // the others are turned down before that.
            if (c.deckAnswer != S_OK) Deck()->FailNextCommands(c.deckAnswer);
            Type(f, c.typed[0], c.typed[1], c.typed[2], c.typed[3]);
            f.cmdJump->click();
            EXPECT_EQ(f.MsgLabel->text().toStdString(), kSeekRefused);
            EXPECT_FALSE(seekPausePending);
            EXPECT_FALSE(dialogs_->busyShown);
            EXPECT_EQ(f.TimecodeTimer.Running(), polling);
            // 30 ms is the ordinary poll; 150 here would mean that the pause of a successful seek
            // had been left in place.
            if (polling) EXPECT_EQ(f.TimecodeTimer.Interval(), 30u);
            EXPECT_EQ(f.cmdStepFWD->isEnabled(), stepsBefore);
            EXPECT_LE(std::llabs(Deck()->Position() - before), 1) << "the tape where it was";
            // Puts the tape at rest again, so that every row with a moving tape starts from the
            // same state.
            if (polling) f.StopVideoCommand->click();
        }
    }
}

TEST_F(TimecodeEntryTest, InAndOutAreKeptAcrossARestart) {
    {
        // The inner block ends the life of this reference before the form behind it is destroyed.
        MainForm& f = Ready();
        Type(f, "00", "00", "02", "10");
        f.cmdIn->click();
        Type(f, "00", "00", "11", "05");
        f.cmdOut->click();
        CloseWindow();
    }
    form_.reset();
    // The window state lives outside the form and would outlast it. Clearing it makes the second
    // window start as a new process would, so IN and OUT can come only from what was saved.
    ResetWindowState();
    MainForm& f = OpenWindow();
    EXPECT_EQ(In(f), "00:00:02:10");
    EXPECT_EQ(Out(f), "00:00:11:05");
}

}  // namespace
}  // namespace kt::app::testing
