/// The transport panel on the simulated clock and the virtual deck: each button's code, tooltip,
/// status text and button states, the tape and the timecode display it moves, the deck link off,
/// a camera that is not ready at first, and the panel's state table.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "app/transport/tests/transport_test_support.h"

namespace kt::app::testing {
namespace {

using streva::ED_MODE_FREEZE;

class TransportPanelTest : public TransportTest {};

TEST_F(TransportPanelTest, EachButtonSendsItsCodeAndSetsItsStatusAndButtons) {
    const struct {
        QToolButton* MainForm::*button;
        LONG mode;
        const char* tooltip;
        const char* status;
        bool stopAfter;
        bool stepsCleared;  // the step buttons disabled (a step leaves them as they were)
    } cases[] = {
        {&MainForm::cmdPlay, 4296, "再生", "再生中", true, true},
        {&MainForm::cmdFF, 4300, "早送り", "早送り中", true, true},
        {&MainForm::cmdREW, 4301, "巻き戻し", "巻戻し中", true, true},
        {&MainForm::cmdFastFF, 5029, "高速再生", "高速再生中", true, true},
        {&MainForm::cmdFastRev, 5031, "高速逆再生", "高速逆再生中", true, true},
        {&MainForm::cmdSlowFF, 5030, "スロー再生", "スロー再生中", true, true},
        {&MainForm::cmdSlowRew, 5032, "スロー逆再生", "スロー逆再生中", true, true},
        {&MainForm::cmdStepFWD, 4304, "コマ送り", "ステップ再生", false, false},
        {&MainForm::cmdStepREV, 4905, "逆コマ送り", "ステップ逆再生", false, false},
    };
    MainForm& f = Ready();
    ASSERT_EQ(std::size(cases), std::size(kTransportCommands));
    for (const auto& c : cases) {
        QToolButton* button = f.*c.button;
        SCOPED_TRACE(c.tooltip);
        // The table the handlers use says the same.
        const TransportCommand* command = FindTransportCommand(c.mode);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->button, c.button);
        EXPECT_STREQ(command->status, c.status);
        EXPECT_EQ(button->toolTip().toStdString(), c.tooltip);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
        // From rest after Stop (steps enabled, Stop disabled) and from a moving tape (steps
        // disabled, Stop enabled).
        for (const bool fromRest : {true, false}) {
            if (fromRest)
                f.StopVideoCommand_Click();
            else
                f.cmdPlay_Click();
            const bool stepsBefore = f.cmdStepFWD->isEnabled();
            ASSERT_EQ(stepsBefore, fromRest);
            if (!button->isEnabled()) continue;  // a step while the tape moves: not possible
            f.TimecodeTimer.SetEnabled(false);
            lastRecSeconds = 1234;
            button->click();
            EXPECT_EQ(DeckMode(), c.mode);
            EXPECT_EQ(f.MsgLabel->text().toStdString(), c.status);
            EXPECT_EQ(f.StopVideoCommand->isEnabled(), c.stopAfter);
            const bool stepsAfter = c.stepsCleared ? false : stepsBefore;
            EXPECT_EQ(f.cmdStepFWD->isEnabled(), stepsAfter);
            EXPECT_EQ(f.cmdStepREV->isEnabled(), stepsAfter);
            EXPECT_TRUE(f.TimecodeTimer.Running());
            EXPECT_EQ(f.TimecodeTimer.Interval(), 30u);
            EXPECT_EQ(lastRecSeconds, 0);
        }
    }
}

TEST_F(TransportPanelTest, EachButtonMovesTheTapeAndTheTimecodeFollows) {
    const struct {
        QToolButton* MainForm::*button;
        DWORD ms;
        std::int64_t least, most;  // frames moved in that time
        std::int64_t perTick;      // frames a deck tick moves
    } cases[] = {
        {&MainForm::cmdPlay, 1000, 28, 30, 1},       {&MainForm::cmdFF, 100, 30, 90, 30},
        {&MainForm::cmdREW, 100, -90, -30, 30},      {&MainForm::cmdFastFF, 300, 60, 100, 10},
        {&MainForm::cmdFastRev, 300, -100, -60, 10}, {&MainForm::cmdSlowFF, 1000, 1, 3, 1},
        {&MainForm::cmdSlowRew, 1000, -3, -1, 1},    {&MainForm::cmdStepFWD, 300, 1, 1, 0},
        {&MainForm::cmdStepREV, 300, -1, -1, 0},
    };
    MainForm& f = Ready();
    for (const auto& c : cases) {
        QToolButton* button = f.*c.button;
        SCOPED_TRACE(button->toolTip().toStdString());
        Cue(225);
        f.StopVideoCommand_Click();  // at rest: the steps may be pressed too
        f.txtHour->clear();
        button->click();
        Run(c.ms);
        const std::int64_t moved = Deck()->Position() - 225;
        EXPECT_GE(moved, c.least);
        EXPECT_LE(moved, c.most);
        // The display shows the position of the last tick: at most a deck tick behind.
        EXPECT_LE(std::llabs(ShownFrame(f) - Deck()->Position()), c.perTick + 1) << Current(f);
    }
}

TEST_F(TransportPanelTest, WithTheDeckLinkOffTheButtonsSpeakButTheDeckStaysPut) {
    MainForm& f = Ready();
    Cue(100);
    f.StopVideoCommand_Click();
    ASSERT_EQ(DeckMode(), ED_MODE_FREEZE);
    f.chkTape->setChecked(false);
    // The steps first, from rest; then the motions.
    for (const int row : {7, 8, 0, 1, 2, 3, 4, 5, 6}) {
        const TransportCommand& c = kTransportCommands[row];
        QToolButton* button = f.*c.button;
        SCOPED_TRACE(c.tooltip);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        Run(300);
        EXPECT_EQ(f.MsgLabel->text().toStdString(), c.status);
        EXPECT_EQ(Deck()->Position(), 100);
        EXPECT_EQ(DeckMode(), ED_MODE_FREEZE);
        EXPECT_TRUE(f.TimecodeTimer.Running()) << "the poll runs, on a standing tape";
        EXPECT_EQ(ShownFrame(f), 100);
    }
}

TEST_F(TransportPanelTest, TheFirstPressWithoutACameraWarnsAndALaterOneWorks) {
    UnplugDeck();
    MainForm& f = OpenWindow();
    const std::size_t atStart = dialogs_->Messages().size();  // the camera's box, at least
    f.cmdPlay->click();
    ASSERT_EQ(dialogs_->Messages().size(), atStart + 1);
    EXPECT_EQ(dialogs_->Messages().back().text, kCameraWarning);
    EXPECT_EQ(dialogs_->Messages().back().icon, kt::services::MessageIcon::Exclamation);
    EXPECT_FALSE(engineReady);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), kReady) << "nothing plays, nothing says so";
    EXPECT_FALSE(f.StopVideoCommand->isEnabled());
    EXPECT_FALSE(f.TimecodeTimer.Running());
    // The camera is switched to playback: the next press initialises the engine and plays.
    InsertTape(ThreeShotTape());
    f.cmdPlay->click();
    EXPECT_EQ(dialogs_->Messages().size(), atStart + 1);
    EXPECT_TRUE(engineReady);
    EXPECT_EQ(DeckMode(), streva::ED_MODE_PLAY);
    EXPECT_EQ(f.MsgLabel->text().toStdString(), "再生中");
    Run(500);
    EXPECT_GE(ShownFrame(f), 13);
}

TEST_F(TransportPanelTest, PlayAppliesTheSlidersVolumeToTheNewPreview) {
    MainForm& f = Ready();
    const auto engineVolume = [&] {
        const kt::com::BStr action = kt::com::BStr::FromAnsi(streva::kOptionGetVolume);
        LONG value = 1, ret = 0;
        kt::com::BStr text;
        f.Engine()->SetOptions(action.Get(), 0, nullptr, &value, text.Put(), &ret);
        return value;
    };
    f.VolSlider->setValue(50);
    f.cmdPlay->click();
    EXPECT_EQ(engineVolume(), -2500);
    f.VolSlider->setValue(2);  // not dragged: only Play sends it
    f.cmdSlowFF->click();
    EXPECT_EQ(engineVolume(), -2500);
    f.cmdPlay->click();
    EXPECT_EQ(engineVolume(), -4900);
}

/// The panel's states through a session: the Stop button, the step buttons (nothing: as they
/// were) and the status poll after each event.
TEST_F(TransportPanelTest, TheStateTable) {
    MainForm& f = Ready();
    f.OutputFilenameText->setText(QString::fromStdString(File("dv")));
    f.chkThumbnail->setChecked(false);
    f.chkLogSave->setChecked(false);
    const struct {
        const char* event;
        std::function<void()> run;
        bool stop;
        std::optional<bool> steps;
        bool poll;
    } rows[] = {
        {"window opened", [] {}, false, false, false},
        {"motion button", [&] { f.cmdPlay->click(); }, true, false, true},
        {"Stop pressed, no recording", [&] { f.StopVideoCommand->click(); }, false, true, false},
        {"step button", [&] { f.cmdStepFWD->click(); }, false, std::nullopt, true},
        {"motion button", [&] { f.cmdFF->click(); }, true, false, true},
        {"jump has come to rest",
         [&] {
             Type(f, "00", "00", "03", "00");
             f.cmdJump->click();
             Run(200);
         },
         true, true, false},
        {"step button", [&] { f.cmdStepREV->click(); }, false, std::nullopt, true},
        {"recording started", [&] { f.RecordVideoCommand->click(); }, true, false, true},
        {"recording stopped",
         [&] {
             Run(500);
             f.StopVideoCommand->click();
         },
         false, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.event);
        const bool stepsBefore = f.cmdStepFWD->isEnabled();
        row.run();
        EXPECT_EQ(f.StopVideoCommand->isEnabled(), row.stop);
        EXPECT_EQ(f.cmdStepFWD->isEnabled(), row.steps.value_or(stepsBefore));
        EXPECT_EQ(f.cmdStepREV->isEnabled(), row.steps.value_or(stepsBefore));
        EXPECT_EQ(f.TimecodeTimer.Running(), row.poll);
        if (row.poll) EXPECT_EQ(f.TimecodeTimer.Interval(), 30u);
        // The motion buttons are always there to be pressed.
        for (QToolButton* motion :
             {f.cmdPlay, f.cmdFF, f.cmdREW, f.cmdFastFF, f.cmdFastRev, f.cmdSlowFF, f.cmdSlowRew})
            EXPECT_TRUE(motion->isEnabled());
    }
}

}  // namespace
}  // namespace kt::app::testing
