/// The timecode rows: typing a target, IN, OUT and CLR, and GO, which cues the tape to the typed
/// timecode and brings it to rest there.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/movie_html.h"
#include "app/services/dialog_service.h"
#include "app/transport/transport_panel.h"
#include "platform/window/eventloop.h"

namespace kt::app {

namespace {

using kt::services::Dialogs;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Copies the current-timecode boxes into a line, as they stand; empty boxes become "00".
void CopyCurrentTimecode(MainForm& form, QLineEdit* const (&line)[4]) {
    QLineEdit* const current[4] = {form.txtHour, form.txtMinute, form.txtSecond, form.txtFrame};
    for (int i = 0; i < 4; ++i) {
        const QString text = current[i]->text();
        line[i]->setText(text.isEmpty() ? QStringLiteral("00") : text);
    }
}

void SelectAll(QLineEdit* box) { box->setSelection(0, int(box->text().size())); }

}  // namespace

std::string FilterTimecodeField(const std::string& typed) {
    // Characters are the boxes' UTF-16 code units, not the bytes of the UTF-8 text.
    const QString text = QString::fromStdString(typed);
    const auto digit = [&text](int at) {
        return text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9');
    };
    if (text.size() == 1) return digit(0) ? typed : "";
    if (text.size() == 2) return digit(0) && digit(1) ? typed : "";
    return text.left(2).toStdString();
}

std::optional<LONG> TimecodeFieldNumber(const std::string& field, bool emptyIsZero) {
    if (field.empty()) return emptyIsZero ? std::optional<LONG>(0) : std::nullopt;
    if (field.size() > 9) return std::nullopt;
    LONG value = 0;
    for (const char c : field) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

LONG TimecodeFieldsToMs(LONG hour, LONG minute, LONG second, LONG frame) {
    const double ms = double(hour) * 3600000 + double(minute) * 60000 + double(second) * 1000 +
                      double(frame) * 33.3;
    return kt::catalogue::RoundHalfEven(ms).value_or(0);
}

std::string NotANumberMessage(const char* line, const char* field) {
    return std::string(line) + "の「" + field + "」が数字ではありません。";
}

std::optional<TimecodeLine> ReadTimecodeLine(const char* lineName, const std::string (&fields)[4],
                                             bool emptyIsZero) {
    LONG numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::optional<LONG> n = TimecodeFieldNumber(fields[i], emptyIsZero);
        if (!n) {
            Dialogs().ShowMessage(NotANumberMessage(lineName, kFieldNames[i]),
                                  kt::services::MessageIcon::Exclamation);
            return std::nullopt;
        }
        numbers[i] = *n;
    }
    return TimecodeLine{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<TimecodeLine> ReadTimecodeLine(const char* lineName, QLineEdit* const (&boxes)[4],
                                             bool emptyIsZero) {
    std::string fields[4];
    for (int i = 0; i < 4; ++i) fields[i] = boxes[i]->text().toStdString();
    return ReadTimecodeLine(lineName, fields, emptyIsZero);
}

void MainForm::txtHour_GotFocus() { SelectAll(txtHour); }
void MainForm::txtMinute_GotFocus() { SelectAll(txtMinute); }
void MainForm::txtSecond_GotFocus() { SelectAll(txtSecond); }
void MainForm::txtFrame_GotFocus() { SelectAll(txtFrame); }

void MainForm::cmdIn_Click() {
    CopyCurrentTimecode(*this, {txtInHour, txtInMinute, txtInSecond, txtInFrame});
}

void MainForm::cmdOut_Click() {
    CopyCurrentTimecode(*this, {txtOutHour, txtOutMinute, txtOutSecond, txtOutFrame});
}

void MainForm::cmdClear_Click() {
    for (QLineEdit* box : {txtInHour, txtInMinute, txtInSecond, txtInFrame})
        box->setText(QStringLiteral("00"));
}

void MainForm::cmdJump_Click() {
    // 1, 2. The readiness check; the boxes stay as they are when it fails.
    if (!EnsureEngineReady()) return;
    engineReady = true;
    // 3, 4. The typed fields cleaned; an empty one is 00.
    QLineEdit* const boxes[4] = {txtHour, txtMinute, txtSecond, txtFrame};
    std::string fields[4];
    for (int i = 0; i < 4; ++i) {
        fields[i] = FilterTimecodeField(boxes[i]->text().toStdString());
        if (fields[i].empty()) fields[i] = "00";
    }
    // 5. A field that still is no number (more than two characters were typed) is named in a
    // box; nothing reaches the deck and the boxes stay as typed.
    const std::optional<TimecodeLine> target = ReadTimecodeLine(kCurrentLineName, fields, false);
    if (!target) return;
    for (int i = 0; i < 4; ++i) boxes[i]->setText(QString::fromStdString(fields[i]));
    SeekTape(true, target->hour, target->minute, target->second, target->frame);
}

bool MainForm::SeekTape(bool pauseAfterSeek, LONG hour, LONG minute, LONG second, LONG frame) {
    kt::window::ProcessPendingEvents();
    Dialogs().ShowBusy();
    kt::window::ProcessPendingEvents();
    const auto fail = [] {
        Dialogs().CloseBusy();
        return false;
    };
    if (!engine_) return fail();
    LONG ret = -1;
    if (FAILED(engine_->setVCREnabled(chkTape->isChecked() ? 1 : 0, &ret)) ||
        FAILED(engine_->SeekDV(hour, minute, second, frame, &ret)))
        return fail();
    if (ret == -1) {
        MsgLabel->setText(QString::fromUtf8(kCameraLost));
        return fail();
    }
    // Any other answer but done (0) or nothing sent (S_FALSE, the deck link off) is the deck
    // refusing: the tape is not where it was asked to go, so neither a rest there nor a capture
    // from there follows.
    if (ret != S_OK && ret != S_FALSE) {
        MsgLabel->setText(QString::fromUtf8(kSeekRefused));
        return fail();
    }
    if (pauseAfterSeek) {
        // Slow play for one tick of 150 ms; the tick freezes the deck (CompleteJump) and closes
        // the busy box.
        if (FAILED(engine_->setVCREnabled(chkTape->isChecked() ? 1 : 0, &ret)) ||
            FAILED(engine_->DVCamMode(streva::ED_MODE_PLAY_SLOWEST_FWD, &ret)))
            return fail();
        TimecodeTimer.SetInterval(150);
        TimecodeTimer.SetEnabled(true);
        seekPausePending = true;
    } else {
        Dialogs().CloseBusy();
    }
    kt::window::ProcessPendingEvents();
    return true;
}

}  // namespace kt::app
