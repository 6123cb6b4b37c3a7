/// The capture window's status poll: the timecode shown, the recording date and time read,
/// scenes found live, a lost camera, a recording that ended by itself, the OUT point and a jump at
/// rest; and dropped frames.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

#include "app/capture/capture_names.h"
#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/scene_list.h"
#include "app/services/dialog_service.h"
#include "engine/streva_constants.h"
#include "formats/dv_packs.h"
#include "platform/com/oleauto.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"

namespace kt::app {

namespace {

using kt::catalogue::sceneCount;
using kt::catalogue::sceneList;

/// A recording time of day this far from the last one (seconds, either way) opens a scene.
constexpr LONG kSceneGapSeconds = 5;

/// The recording date and time read as a point in time, when it is a date at all.
std::optional<std::int64_t> RecordingStamp() {
    if (dvYear < 0 || dvYear > 99 || dvMonth < 1 || dvMonth > 12 || dvDay < 1 || dvDay > 31 ||
        dvHour < 0 || dvHour > 23 || dvMinute < 0 || dvMinute > 59 || dvSecond < 0 || dvSecond > 59)
        return std::nullopt;
    const formats::RecordingDateTime recorded{dvYear, dvMonth, dvDay, dvHour, dvMinute, dvSecond};
    return recorded.civilSeconds();
}

}  // namespace

void MainForm::TimecodeTimer_Timer() {
    // 1. The timecode.
    kt::com::BStr read;
    if (engine_) engine_->GetTimecode(read.Put());
    const std::string timecode = read.ToAnsi();
    // 2. The camera is gone.
    if (timecode.empty() && chkTape->isChecked()) {
        StopVideoCommand->setEnabled(false);
        seekPausePending = false;
        TimecodeTimer.SetEnabled(false);
        if (recording)
            StopRecording(kCameraLost);
        else
            StopPlayback(kCameraLost);
        return;
    }
    // The recording ended by itself: the disk, the device or the tape.
    if (recording && EndRecordingAsTheEngineSays()) return;
    // 3-5.
    if (!timecode.empty() && timecode != "00000000") latestTimecodeStr = timecode;
    ShowCurrentTimecode(timecode);
    DetectSceneChange();
    // 6, 7. The batch capture's OUT point and the end of a jump.
    WatchOutPoint(timecode);
    CompleteJump();
}

bool MainForm::EndRecordingAsTheEngineSays() {
    const LONG end = SetEngineOption(streva::kOptionGetCaptureEnd, 0);
    if (end == streva::kCaptureGoingOn) return false;
    if (end == streva::kCaptureDeviceLost) {
        // As a lost camera with the deck link on, which the timecode alone shows.
        StopVideoCommand->setEnabled(false);
        seekPausePending = false;
        AddLog(kCameraLost);
        StopRecording(kCameraLost);
        return true;
    }
    if (end > 0) {  // the end of the tape, or the length asked for
        StopRecording(kCaptureEnded);
        return true;
    }
    // Writing failed: the file holds every frame before it and is named as after Stop.
    std::string message = kDiskFull;
    if (end != HRESULT_FROM_WIN32(112)) {  // ERROR_DISK_FULL
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(end));
        message = kWriteFailed + std::string(code);
    }
    AddLog(message);
    StopRecording(message);
    return true;
}

void MainForm::ShowCurrentTimecode(const std::string& timecode) {
    const QString text = QString::fromStdString(timecode);
    int from = 0;
    for (QLineEdit* box : {txtHour, txtMinute, txtSecond, txtFrame}) {
        box->setText(text.mid(from, 2));
        from += 2;
    }
}

std::string MainForm::BuildSceneText() const {
    const std::string& tc = latestTimecodeStr;
    const auto pair = [&tc](std::size_t at) { return at < tc.size() ? tc.substr(at, 2) : ""; };
    kt::catalogue::SceneRecord read;
    read.year = dvYear, read.month = dvMonth, read.day = dvDay;
    read.hour = dvHour, read.minute = dvMinute, read.second = dvSecond;
    return pair(0) + ":" + pair(2) + ":" + pair(4) + ":" + pair(6) + " " + SceneDateText(read) +
           " " + SceneTimeText(read);
}

void MainForm::DetectSceneChange() {
    // 1. The recording's clock runs on the tick count, which does not jump at midnight.
    elapsedMs = static_cast<LONG>(GetTickCount() - recordStartMs);
    // 2. The recording date and time under the head.
    if (engine_) {
        LONG ret = 0;
        engine_->GetDVDate(&dvYear, &dvMonth, &dvDay, &ret);
        engine_->GetDVTime(&dvHour, &dvMinute, &dvSecond, &ret);
    }
    NoteRecordingTime();
}

void MainForm::NoteRecordingTime() {
    // 3, 4. A jump of five seconds or more, in either direction, opens a scene. After a start
    // (lastRecSeconds set to 0 by a recording or a transport command) the time of day is
    // compared with 0; after that the recorded date and time of the last dated tick, so that
    // midnight is one second and the same time a day later is a day. A time of 00:00:00 or no
    // date opens nothing and is not taken as the last stamp.
    const LONG s = dvHour * 3600 + dvMinute * 60 + dvSecond;
    const std::optional<std::int64_t> stamp = RecordingStamp();
    const bool restarted = lastRecSecondsTaken_ != lastRecSeconds;
    std::int64_t jump = s - lastRecSeconds;
    if (!restarted && stamp && lastRecStamp_) jump = *stamp - *lastRecStamp_;
    const bool newScene = std::llabs(jump) >= kSceneGapSeconds && s >= 1 && dvYear <= 99;
    lastRecSeconds = s;
    lastRecSecondsTaken_ = s;
    if (stamp && s >= 1) lastRecStamp_ = stamp;
    if (restarted && !stamp) lastRecStamp_.reset();
    if (!newScene) return;

    // 5. A new scene: shown; kept only while recording.
    const std::string line = BuildSceneText();
    AddLog(line + kSceneSuffix);
    if (sceneList.size() < static_cast<std::size_t>(sceneCount) + 1)
        sceneList.resize(static_cast<std::size_t>(sceneCount) + 1);
    if (!recording) return;
    kt::catalogue::SceneRecord& scene = sceneList[static_cast<std::size_t>(sceneCount)];
    scene.text = line;
    scene.timecode = latestTimecodeStr;
    if (sceneCount == 0) {
        firstSceneElapsed = elapsedMs;
        scene.mediaTime = 0;
    } else {
        scene.mediaTime = elapsedMs - firstSceneElapsed;
    }
    scene.year = dvYear;
    scene.month = dvMonth;
    scene.day = dvDay;
    scene.hour = dvHour;
    scene.minute = dvMinute;
    scene.second = dvSecond;
    if (sceneCount >= 1)
        sceneList[static_cast<std::size_t>(sceneCount - 1)].length =
            elapsedMs - kt::catalogue::lastSceneStart;
    kt::catalogue::lastSceneStart = elapsedMs;
    ++sceneCount;
}

void MainForm::WatchOutPoint(const std::string& timecode) {
    if (!recording || !batchCapture || TimecodeToMs(timecode) < outTimeMs) return;
    kt::window::ProcessPendingEvents();
    StopRecording(kCaptureEnded);
    batchCapture = false;
    CmdBatch->setEnabled(true);
}

void MainForm::CompleteJump() {
    if (!seekPausePending) return;
    LinkDeck();
    LONG ret = 0;
    if (engine_) engine_->DVCamMode(streva::ED_MODE_FREEZE, &ret);
    seekPausePending = false;
    TimecodeTimer.SetEnabled(false);
    cmdStepFWD->setEnabled(true);
    cmdStepREV->setEnabled(true);
    kt::services::Dialogs().CloseBusy();
}

void MainForm::DropFrameCallbackWnd_MessageArrived(LONG droppedFrames, LONG elapsed) {
    const std::string text =
        kDropFrame + std::to_string(droppedFrames) + kDropFrameAt + std::to_string(elapsed);
    MsgLabel->setText(QString::fromStdString(text));
    AddLog(text);
}

}  // namespace kt::app
