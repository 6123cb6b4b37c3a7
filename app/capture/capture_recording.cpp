/// The capture window's recording: Record, Pause and Stop, the final name, the capture log and
/// the catalogue after a capture.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <filesystem>

#include "app/capture/capture_names.h"
#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/movie_html.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/scene_list.h"
#include "app/catalogue/settings.h"
#include "app/services/dialog_service.h"
#include "app/services/web_links.h"
#include "engine/streva_constants.h"
#include "platform/com/oleauto.h"
#include "platform/window/eventloop.h"
#include "platform/window/timers.h"

namespace kt::app {

namespace {

using kt::catalogue::sceneCount;
using kt::catalogue::sceneList;
using kt::catalogue::StripAviExtension;
using kt::services::Dialogs;
using kt::services::MessageIcon;

/// How long the deck settles after the freeze before a recording (with the deck link on).
constexpr DWORD kDeckSettleMs = 2000;
/// Reads of the timecode after Record until a valid one comes.
constexpr int kTimecodeReads = 999;
/// Names tried for a capture (and for a file left at the output name) before giving up.
constexpr int kNameAttempts = 1000;

/// The time of day as the system writes it: hh:mm:ss.
std::string TimeOfDayText() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    return text;
}

std::string Text(const QLineEdit* box) { return box->text().toStdString(); }

// An empty string stands for no engine as well as for a failed read, so callers need to test just
// for empty().
std::string Timecode(IVideoCapture* engine) {
    kt::com::BStr text;
    if (!engine || FAILED(engine->GetTimecode(text.Put()))) return {};
    return text.ToAnsi();
}

// Returns 0 with no engine or on failure. Callers compare the mode with 2 to decide whether a mark
// is a timecode, so a failure leads to the time of day.
LONG CameraMode(IVideoCapture* engine) {
    LONG mode = 0;
    if (!engine || FAILED(engine->GetCameraMode(&mode))) return 0;
    return mode;
}

}  // namespace

// Passes the state of the tape check box to the engine. It is called again before deck and graph
// commands, so that each one runs with the box as it stands at that moment.
void MainForm::LinkDeck() {
    LONG ret = 0;
    if (engine_) engine_->setVCREnabled(chkTape->isChecked() ? 1 : 0, &ret);
}

// Record and the output name are available when idle, Pause and Stop when not. Locking the name
// matters: StopRecording reads the box again to find the file the engine wrote.
void MainForm::SetRecordingControls(bool idle) {
    RecordVideoCommand->setEnabled(idle);
    OutputFilenameText->setEnabled(idle);
    PauseVideoCommand->setEnabled(!idle);
    StopVideoCommand->setEnabled(!idle);
}

void MainForm::MoveLeftoverAside(const std::string& enginePath) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // taking the name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(enginePath, ec))) return;
    if (const auto moved =
            MoveToFreeName(enginePath, LeftoverCandidates(enginePath, kNameAttempts)))
        AddLog(kLeftoverMoved + enginePath + " → " + *moved);
}

// Resets the state the status poll carries from tick to tick, checks the output name and passes it
// to the engine. False means a message was shown and recording must not start; the resets have
// been made by then.
bool MainForm::PrepareRecording() {
    // These three resets make NoteRecordingTime treat the next tick as a restart and compare the
    // time of day with 0. A first reading of 12:34:56 is 45296 seconds, far over the five-second
    // gap, so it opens the first scene.
    lastRecSeconds = 0;
    lastRecStamp_.reset();
    lastRecSecondsTaken_.reset();
    // Keeps the previous recording's last timecode from becoming this one's end mark if no valid
    // timecode arrives.
    latestTimecodeStr = "00000000";
    const std::string name = Text(OutputFilenameText);
    if (name.empty()) {
        Dialogs().ShowMessage(kNoOutputName, MessageIcon::Exclamation);
        return false;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        Dialogs().ShowMessage(kFolderName, MessageIcon::Exclamation);
        return false;
    }
    kt::catalogue::CreateFolderTree(kt::catalogue::ParentFolderName(name));
    // StopRecording derives the same path from the same box, so both places must strip the name in
    // the same way or the finished file would not be found.
    const std::string enginePath = StripAviExtension(name);
    // The engine deletes whatever bears its output name: a capture left there goes aside.
    MoveLeftoverAside(enginePath);
    if (engine_) {
        const kt::com::BStr output = kt::com::BStr::FromUtf8(enginePath);
        engine_->put_OutputFilename(output.Get());
        LONG ret = 0;
        // The order of the list entries decides the type: the first is type 1, and any other
        // index, even -1, gives type 2.
        engine_->SetDvType(combDvType->currentIndex() == 0 ? streva::DV_TYPE_1 : streva::DV_TYPE_2,
                           &ret);
    }
    return true;
}

// With no ThumbnailCountCheck set there is nothing to refuse, so the check passes.
bool MainForm::chkThumbnailNum() {
    // The scene search window reads its count boxes (loading itself to do so).
    return !ThumbnailCountCheck || ThumbnailCountCheck();
}

void MainForm::StartRecording() {
    if (!PrepareRecording()) return;
    if (!chkThumbnailNum()) return;
    // Scene lengths are differences between elapsedMs and this value, so it must go back to 0
    // along with the recording's clock.
    kt::catalogue::lastSceneStart = 0;
    StartCaptureGraph(chkTape->isChecked() ? kDeckSettleMs : 0);
}

// Frees the graph, freezes the deck, starts recording and then sets up the marks, the clock and
// the poll. engine_ must be set, since it is used here without a test; RecordVideoCommand_Click
// calls EnsureEngineReady first.
void MainForm::StartCaptureGraph(DWORD settleMs) {
    // The number is set before the engine receives the window handle, so that the first
    // dropped-frame message already matches.
    DropFrameCallbackWnd.SetMessageNumber(static_cast<short>(WM_USER));
    SetEngineOption(streva::kOptionSetDropframeNotifyHwnd, DropFrameCallbackWnd.hWnd());
    LONG ret = 0;
    LinkDeck();
    engine_->Stop(&ret);
    kt::window::ProcessPendingEvents();
    LinkDeck();
    engine_->DVCamMode(streva::ED_MODE_FREEZE, &ret);
    // Sleep blocks the window thread, so no events are handled during the wait.
    if (settleMs > 0) Sleep(settleMs);
    engine_->SetVideoDecodeSize(streva::DVRESOLUTION_HALF, &ret);
    LinkDeck();
    // Starts at -1 so that success has to be reported: just a call that succeeds and writes 0
    // counts as a running recording.
    LONG result = -1;
    if (FAILED(engine_->Record(&result))) result = -1;
    recording = true;  // even when Record failed: a later Stop then runs StopRecording
    if (result != 0) {
        MsgLabel->setText(QString::fromUtf8(kCameraLost));
        return;
    }
    // Cleared only after Record has succeeded, so a failed start keeps the previous scene list.
    // The count and the list go together, because the poll uses sceneCount as the index of the
    // next scene.
    sceneCount = 0;
    kt::catalogue::ResetSceneList();
    MsgLabel->setText(QString::fromUtf8(kRecordingStatus));
    AddLog(kRecordingStarts);
    SetRecordingControls(false);
    cmdStepFWD->setEnabled(false);
    cmdStepREV->setEnabled(false);
    std::string timecode;
    // Stops at the first timecode that is neither empty nor all zeros, and handles events between
    // reads so the window stays alive. If none comes, the last text read is kept and recording
    // goes on.
    for (int read = 0; read < kTimecodeReads; ++read) {
        timecode = Timecode(engine_.Get());
        if (!timecode.empty() && timecode != "00000000") break;
        kt::window::ProcessPendingEvents();
    }
    // Outside mode 2 the bracket opened here is closed by endMark: "(12:34:56" and "12:40:00)"
    // join to "(12:34:56-12:40:00)" in the file name.
    startMark = CameraMode(engine_.Get()) == 2 ? timecode : "(" + TimeOfDayText();
    elapsedMs = 0;
    // Taken after the wait for a timecode, so elapsedMs does not include that wait. It must be set
    // before the timer is enabled, because each tick subtracts it from the current tick count.
    recordStartMs = GetTickCount();
    TimecodeTimer.SetInterval(30);
    TimecodeTimer.SetEnabled(true);
}

void MainForm::RecordVideoCommand_Click() {
    if (!EnsureEngineReady()) return;
    // EnsureEngineReady does not set this flag itself. Setting it here makes later calls return at
    // once instead of initializing the engine again.
    engineReady = true;
    StartRecording();
}

void MainForm::PauseVideoCommand_Click() {
    if (!engine_) return;
    LinkDeck();
    LONG result = 0;
    engine_->Pause(&result);
    // The engine's answer, not the button, tells which state was reached, so the same button
    // pauses and resumes. Nonzero means paused and stops the poll; zero means running.
    if (result != 0) {
        MsgLabel->setText(QString::fromUtf8(kPausedStatus));
        TimecodeTimer.SetEnabled(false);
    } else {
        MsgLabel->setText(QString::fromUtf8(kRecordingStatus));
        PauseVideoCommand->setEnabled(true);
        StopVideoCommand->setEnabled(true);
        TimecodeTimer.SetEnabled(true);
    }
    RecordVideoCommand->setEnabled(false);
}

void MainForm::StopVideoCommand_Click() {
    if (!EnsureEngineReady()) return;
    engineReady = true;
    // The flag is also set after a failed Record, so Stop then takes the recording path as well.
    if (recording)
        StopRecording(kCaptureEnded);
    else
        StopPlayback(kStopped);
}

// Ends playback without touching any file: freezes the deck, stops the poll and enables the step
// buttons. The status poll also calls it, with its own message, when the camera is lost.
void MainForm::StopPlayback(const std::string& message) {
    kt::window::ProcessPendingEvents();
    LinkDeck();
    LONG ret = 0;
    if (engine_) engine_->DVCamMode(streva::ED_MODE_FREEZE, &ret);
    TimecodeTimer.SetEnabled(false);
    StopVideoCommand->setEnabled(false);
    cmdStepFWD->setEnabled(true);
    cmdStepREV->setEnabled(true);
    MsgLabel->setText(QString::fromStdString(message));
}

void MainForm::StopRecording(const std::string& message) {
    // 1. Back to idle as far as the poll is concerned.
    batchCapture = false;
    CmdBatch->setEnabled(true);
    // Must be cleared before the pending events run. A timer tick handled there would otherwise
    // see a recording in progress and could call StopRecording a second time from inside this one.
    recording = false;
    kt::window::ProcessPendingEvents();
    // 2. The end mark.
    endMark = CameraMode(engine_.Get()) == 2 ? latestTimecodeStr : TimeOfDayText() + ")";
    // 3. The last scene's length.
    if (sceneCount > 0)
        sceneList[static_cast<std::size_t>(sceneCount - 1)].length =
            elapsedMs - kt::catalogue::lastSceneStart;
    // 4. The engine stops; the file is complete.
    LinkDeck();
    LONG ret = 0;
    // Comes after the end mark has been read and before the move, which needs the finished file.
    if (engine_) engine_->Stop(&ret);
    // 5-7. The final name, never replacing a file: further suffixes while names are taken.
    const std::string output = Text(OutputFilenameText);
    const std::string enginePath = StripAviExtension(output);
    // sceneList can be longer than sceneCount, as the poll adds an entry ahead and does so outside
    // a recording too. The span covers the counted scenes and copies nothing, so the list must not
    // be resized while it is in use.
    const std::span<const kt::catalogue::SceneRecord> scenes(
        sceneList.data(), static_cast<std::size_t>(std::max<LONG>(sceneCount, 0)));
    const std::string named =
        CaptureName(enginePath, CombFilenameOption->currentIndex(), startMark, endMark, scenes);
    std::optional<std::string> moved =
        MoveToFreeName(enginePath, CaptureNameCandidates(named, startMark, endMark, kNameAttempts));
    // If no name could be taken, the capture is still at the engine's path, and the log and the
    // catalogue below follow it there.
    capturePath = moved ? *moved : enginePath;
    // 8. A log already at the output name goes with the capture.
    if (chkLogSave->isChecked() && moved)
        MoveWithoutReplacing(enginePath + ".log", StripAviExtension(capturePath) + ".log");
    // 9. Idle.
    AddLog(kRecordingEnds);
    MsgLabel->setText(QString::fromStdString(message));
    // Replaces the message just shown, so that the user learns where the file remained.
    if (!moved) {
        const std::string stays = kCaptureStays + enginePath;
        MsgLabel->setText(QString::fromStdString(stays));
        AddLog(stays);
    }
    SetRecordingControls(true);
    TimecodeTimer.SetEnabled(false);
    // 10. The capture log.
    if (chkLogSave->isChecked()) {
        Dialogs().ShowBusy();
        kt::window::ProcessPendingEvents();
        // Lines are appended, so a log moved along in step 8 keeps its earlier content.
        // capturePath must be final here, since the log is named after it.
        WriteCaptureLog(StripAviExtension(capturePath) + ".log", scenes);
        Dialogs().CloseBusy();
    }
    // 11. The catalogue, opened in the browser.
    if (chkThumbnail->isChecked()) {
        Dialogs().ShowBusy();
        kt::window::ProcessPendingEvents();
        // The form passes itself as the window side, through which progress, messages and pending
        // events come back during the work. The capture must already have its final name.
        const std::string page = kt::catalogue::MovieHTML(
            *this, frameGrabber_.Get(), capturePath, kt::catalogue::snapshotWidth,
            kt::catalogue::snapshotHeight, 30, 0, 60, elapsedMs);
        Dialogs().CloseBusy();
        // An empty result means there is no page to open.
        if (!page.empty()) kt::services::OpenInBrowser(page);
    }
}

void MainForm::cmdBrowseFolder_Click() {
    const std::string initial = kt::catalogue::ParentFolderName(Text(OutputFilenameText));
    const std::string folder = Dialogs().BrowseForFolder(initial, kBrowseFolderTitle);
    if (folder.empty()) return;
    // The chosen folder gets the fixed file name "dv"; a name typed before is not carried over. An
    // empty answer from the dialog has already returned and leaves the box unchanged.
    OutputFilenameText->setText(
        QString::fromStdString(kt::catalogue::AddTrailingBackslash(folder) + "dv"));
}

}  // namespace kt::app
