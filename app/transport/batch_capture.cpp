/// Batch capture: the stretch of tape between IN and OUT cued and captured unattended; the
/// status poll's OUT watch ends it.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/scene_list.h"
#include "app/services/dialog_service.h"
#include "app/transport/transport_panel.h"
#include "platform/window/timers.h"

namespace kt::app {

namespace {

using kt::services::Dialogs;
using kt::services::MessageIcon;

/// How long the deck settles at IN after the freeze before the recording starts.
constexpr DWORD kBatchSettleMs = 3000;

}  // namespace

void MainForm::CmdBatch_Click() {
    // 1, 2. Only with a ready camera and the deck link on (silently nothing otherwise).
    if (!EnsureEngineReady()) return;
    engineReady = true;
    if (!chkTape->isChecked()) return;
    // 3-6. The thumbnail counts, IN and OUT, the output name.
    if (!chkThumbnailNum()) return;
    kt::catalogue::lastSceneStart = 0;
    if (!CheckInOut()) return;
    if (!PrepareRecording()) return;
    // 7. Empty IN fields read 00.
    QLineEdit* const in[4] = {txtInHour, txtInMinute, txtInSecond, txtInFrame};
    for (QLineEdit* box : in)
        if (box->text().isEmpty()) box->setText(QStringLiteral("00"));
    // 8. An IN of zero (CLR) records where the tape stands; otherwise the tape goes to IN.
    if (inTimeMs != 0) {
        const std::optional<TimecodeLine> target = ReadTimecodeLine(kInLineName, in, true);
        if (!target ||
            !SeekTape(false, target->hour, target->minute, target->second, target->frame))
            return;
    }
    // 9.
    StartBatchCapture();
}

bool MainForm::CheckInOut() {
    QLineEdit* const in[4] = {txtInHour, txtInMinute, txtInSecond, txtInFrame};
    QLineEdit* const out[4] = {txtOutHour, txtOutMinute, txtOutSecond, txtOutFrame};
    // 1. The texts, not the numbers: four "00" is no OUT point.
    bool outSet = false;
    for (QLineEdit* box : out) outSet = outSet || box->text() != QStringLiteral("00");
    if (!outSet) {
        Dialogs().ShowMessage(kNoOutPoint, MessageIcon::Exclamation);
        return false;
    }
    // 2. Both lines as numbers (an empty field, as a short saved value leaves it, is 00); a
    // field that is not a number is named and nothing else happens.
    const std::optional<TimecodeLine> inLine = ReadTimecodeLine(kInLineName, in, true);
    if (!inLine) return false;
    const std::optional<TimecodeLine> outLine = ReadTimecodeLine(kOutLineName, out, true);
    if (!outLine) return false;
    const LONG inMs =
        TimecodeFieldsToMs(inLine->hour, inLine->minute, inLine->second, inLine->frame);
    const LONG outMs =
        TimecodeFieldsToMs(outLine->hour, outLine->minute, outLine->second, outLine->frame);
    // 3, 4.
    if (inMs >= outMs) {
        Dialogs().ShowMessage(kInBeforeOut, MessageIcon::Exclamation);
        return false;
    }
    inTimeMs = inMs;
    outTimeMs = outMs;
    return true;
}

void MainForm::StartBatchCapture() {
    // 1. CmdBatch stays disabled until StopRecording.
    batchCapture = true;
    CmdBatch->setEnabled(false);
    // 2-8. The engine afresh, the deck frozen at IN, three seconds to settle, then Record; the
    // dropped-frame relay is registered on the way, as for a manual recording.
    StartCaptureGraph(kBatchSettleMs);
}

}  // namespace kt::app
