/// The transport panel: the nine picture buttons, each sending one transport mode to the deck,
/// and the wiring of the panel and the timecode rows to their handlers.
#include "app/transport/transport_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "platform/window/eventloop.h"

namespace kt::app {

const TransportCommand kTransportCommands[9] = {
    {&MainForm::cmdPlay, streva::ED_MODE_PLAY, "再生", "再生中", TransportEffect::Motion},
    {&MainForm::cmdFF, streva::ED_MODE_FF, "早送り", "早送り中", TransportEffect::Motion},
    {&MainForm::cmdREW, streva::ED_MODE_REW, "巻き戻し", "巻戻し中", TransportEffect::Motion},
    {&MainForm::cmdFastFF, streva::ED_MODE_PLAY_FASTEST_FWD, "高速再生", "高速再生中",
     TransportEffect::Motion},
    {&MainForm::cmdFastRev, streva::ED_MODE_PLAY_FASTEST_REV, "高速逆再生", "高速逆再生中",
     TransportEffect::Motion},
    {&MainForm::cmdSlowFF, streva::ED_MODE_PLAY_SLOWEST_FWD, "スロー再生", "スロー再生中",
     TransportEffect::Motion},
    {&MainForm::cmdSlowRew, streva::ED_MODE_PLAY_SLOWEST_REV, "スロー逆再生", "スロー逆再生中",
     TransportEffect::Motion},
    {&MainForm::cmdStepFWD, streva::ED_MODE_STEP_FWD, "コマ送り", "ステップ再生",
     TransportEffect::Step},
    {&MainForm::cmdStepREV, streva::ED_MODE_STEP_REV, "逆コマ送り", "ステップ逆再生",
     TransportEffect::Step},
};

const TransportCommand* FindTransportCommand(LONG mode) {
    for (const TransportCommand& c : kTransportCommands)
        if (c.mode == mode) return &c;
    return nullptr;
}

namespace {

/// A button of the table: its mode sent, its status text and the button states it leaves. A
/// press that sent nothing (the camera not ready: its box was shown) changes nothing else.
bool RunTransportCommand(MainForm& form, LONG mode) {
    const TransportCommand* command = FindTransportCommand(mode);
    if (!command || !form.SendDeckMode(mode)) return false;
    form.MsgLabel->setText(QString::fromUtf8(command->status));
    form.StopVideoCommand->setEnabled(command->effect == TransportEffect::Motion);
    if (command->effect == TransportEffect::Motion) {
        form.cmdStepFWD->setEnabled(false);
        form.cmdStepREV->setEnabled(false);
    }
    return true;
}

/// Calls the got-focus handler of a box as it takes the keyboard, and selects the text again
/// when the click that gave it the focus is released (the click would place the caret).
class GotFocusFilter final : public QObject {
public:
    GotFocusFilter(QLineEdit* box, std::function<void()> handler)
        : QObject(box), handler_(std::move(handler)) {
        box->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            handler_();
            reselect_ = true;
        } else if (event->type() == QEvent::MouseButtonRelease && reselect_) {
            reselect_ = false;
            handler_();
        } else if (event->type() == QEvent::FocusOut) {
            reselect_ = false;
        }
        return false;
    }

private:
    std::function<void()> handler_;
    bool reselect_ = false;
};

}  // namespace

bool MainForm::SendDeckMode(LONG mode) {
    // 1, 2. The readiness check: its box when the camera is not ready, and nothing sent.
    if (!EnsureEngineReady()) return false;
    engineReady = true;
    // 3. The next tick opens a scene for the recording time now under the head.
    lastRecSeconds = 0;
    kt::window::ProcessPendingEvents();
    // 5-7. Full-size preview while the tape moves, the deck link, the mode. An engine call that
    // fails ends the command there.
    LONG ret = 0;
    if (!engine_ || FAILED(engine_->SetVideoDecodeSize(streva::DVRESOLUTION_FULL, &ret)) ||
        FAILED(engine_->setVCREnabled(chkTape->isChecked() ? 1 : 0, &ret)) ||
        FAILED(engine_->DVCamMode(mode, &ret)))
        return false;
    // 8. The timecode follows the tape.
    TimecodeTimer.SetInterval(30);
    TimecodeTimer.SetEnabled(true);
    return true;
}

void MainForm::cmdPlay_Click() {
    if (!RunTransportCommand(*this, streva::ED_MODE_PLAY)) return;
    // The preview graph has just been built afresh: it takes the slider's volume (errors in the
    // option call are ignored there).
    VolSlider_Scroll();
}
void MainForm::cmdFF_Click() { RunTransportCommand(*this, streva::ED_MODE_FF); }
void MainForm::cmdREW_Click() { RunTransportCommand(*this, streva::ED_MODE_REW); }
void MainForm::cmdFastFF_Click() { RunTransportCommand(*this, streva::ED_MODE_PLAY_FASTEST_FWD); }
void MainForm::cmdFastRev_Click() { RunTransportCommand(*this, streva::ED_MODE_PLAY_FASTEST_REV); }
void MainForm::cmdSlowFF_Click() { RunTransportCommand(*this, streva::ED_MODE_PLAY_SLOWEST_FWD); }
void MainForm::cmdSlowRew_Click() { RunTransportCommand(*this, streva::ED_MODE_PLAY_SLOWEST_REV); }
void MainForm::cmdStepFWD_Click() { RunTransportCommand(*this, streva::ED_MODE_STEP_FWD); }
void MainForm::cmdStepREV_Click() { RunTransportCommand(*this, streva::ED_MODE_STEP_REV); }

void MainForm::ConnectTransportHandlers() {
    const auto onClick = [this](auto* button, void (MainForm::*handler)()) {
        connect(button, &std::remove_pointer_t<decltype(button)>::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    onClick(cmdPlay, &MainForm::cmdPlay_Click);
    onClick(cmdFF, &MainForm::cmdFF_Click);
    onClick(cmdREW, &MainForm::cmdREW_Click);
    onClick(cmdFastFF, &MainForm::cmdFastFF_Click);
    onClick(cmdFastRev, &MainForm::cmdFastRev_Click);
    onClick(cmdSlowFF, &MainForm::cmdSlowFF_Click);
    onClick(cmdSlowRew, &MainForm::cmdSlowRew_Click);
    onClick(cmdStepFWD, &MainForm::cmdStepFWD_Click);
    onClick(cmdStepREV, &MainForm::cmdStepREV_Click);
    onClick(cmdIn, &MainForm::cmdIn_Click);
    onClick(cmdOut, &MainForm::cmdOut_Click);
    onClick(cmdClear, &MainForm::cmdClear_Click);
    onClick(cmdJump, &MainForm::cmdJump_Click);
    onClick(CmdBatch, &MainForm::CmdBatch_Click);
    new GotFocusFilter(txtHour, [this] { txtHour_GotFocus(); });
    new GotFocusFilter(txtMinute, [this] { txtMinute_GotFocus(); });
    new GotFocusFilter(txtSecond, [this] { txtSecond_GotFocus(); });
    new GotFocusFilter(txtFrame, [this] { txtFrame_GotFocus(); });
}

}  // namespace kt::app
