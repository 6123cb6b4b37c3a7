/// The capture window: start-up and shutdown, the readiness check, the preview controls, the
/// menus and the window side of the catalogue production.
#include "app/capture/main_form.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>

#include "app/capture/settings_store.h"
#include "app/capture/window_state.h"
#include "app/catalogue/settings.h"
#include "app/services/dialog_service.h"
#include "app/services/version.h"
#include "app/services/web_links.h"
#include "components/directxprobe.h"
#include "engine/streva_constants.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/window/eventloop.h"

namespace kt::app {

namespace {

using kt::services::Dialogs;
using kt::services::MessageIcon;

/// The folder the leftover installer is removed from: TEMP, as the program has always looked
/// there; else the system's temporary folder.
std::string TempFolder() {
    // A variable that is set but empty is passed over like a missing one, so an empty TEMP leads
    // on to TMPDIR.
    for (const char* name : {"TEMP", "TMPDIR"})
        if (const char* dir = std::getenv(name); dir && *dir) return dir;
    return "/tmp";
}

}  // namespace

std::string DirectXWarning(LONG version) {
    char hex[16];
    // The version is shown in hexadecimal without a prefix: 0x801 appears as "801", and the 0 left
    // by a failed probe as "0".
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(version));
    return std::string(
               "インストールされているDirectXが古いため、正常に動作しない可能性があります。") +
           "\n" + "DirectX8以上にアップデートしてください。 (バージョン検出結果=" + hex + ")" +
           "\n\n" + "最新のDirectXは " + kDirectXDownloadUrl + " からダウンロードできます";
}

// Maps the slider to the engine's volume. Positions of 0 or less give -10000; 1 to 100 give -5000
// up to 0, so the quiet end drops in one large step.
LONG VolumeForPosition(int position) {
    if (position <= 0) return -10000;
    // n = position / 2 + 50, halves to even: twice n is position + 100.
    const int twice = position + 100;
    // Works on doubled whole numbers to avoid fractions. Position 1 gives 101, n = 50, which is
    // even and stays: -5000. Position 3 gives 103, n = 51, which is odd and goes up to 52: -4800.
    int n = twice / 2;
    if (twice % 2 != 0 && n % 2 != 0) ++n;
    return n * 100 - 10000;
}

MainForm::MainForm(QWidget* parent) : QMainWindow(parent) {
    // The controls must exist first, because ConnectHandlers uses their pointers.
    CreateControls();
    ConnectHandlers();
}

// Covers a window destroyed without having been closed. After a normal close, Form_Unload has
// already run and returns at once.
MainForm::~MainForm() { Form_Unload(); }

// Ties the controls, the timer and the dropped-frame window to the handler methods. It runs once,
// from the constructor; a second run would connect the buttons twice and each click would act
// twice.
void MainForm::ConnectHandlers() {
    connect(cmdFullscreen, &QPushButton::clicked, this, [this] { cmdFullscreen_Click(); });
    // The preview's events are plain callable members and not Qt signals, so they are assigned,
    // and each holds one handler.
    picPreview->DblClick = [this] { picPreview_DblClick(); };
    picPreview->KeyDown = [this](int keyCode) { picPreview_KeyDown(keyCode); };
    // Only a drag of the thumb applies the volume; the arrows and the track move the slider.
    connect(VolSlider, &QScrollBar::sliderMoved, this, [this] { VolSlider_Scroll(); });
    connect(mnuQuit, &QAction::triggered, this, [this] { mnuQuit_Click(); });
    connect(mnuUpdate, &QAction::triggered, this, [this] { mnuUpdate_Click(); });
    connect(mnuSupport, &QAction::triggered, this, [this] { mnuSupport_Click(); });
    connect(mnuAbout, &QAction::triggered, this, [this] { mnuAbout_Click(); });
    connect(cmdGapSearch, &QPushButton::clicked, this, [this] { cmdGapSearch_Click(); });
    connect(RecordVideoCommand, &QPushButton::clicked, this,
            [this] { RecordVideoCommand_Click(); });
    connect(PauseVideoCommand, &QPushButton::clicked, this, [this] { PauseVideoCommand_Click(); });
    connect(StopVideoCommand, &QPushButton::clicked, this, [this] { StopVideoCommand_Click(); });
    connect(cmdBrowseFolder, &QPushButton::clicked, this, [this] { cmdBrowseFolder_Click(); });
    ConnectTransportHandlers();
    TimecodeTimer.SetHandler([this] { TimecodeTimer_Timer(); });
    // Set at construction, long before StartCaptureGraph gives the engine this window's handle, so
    // no notification finds the event empty.
    DropFrameCallbackWnd.MessageArrived = [this](LONG dropped, LONG elapsed) {
        DropFrameCallbackWnd_MessageArrived(dropped, elapsed);
    };
}

// Brings the window from defaults through saved settings to a created engine. False means a
// required object could not be created; the window has been shown by then, so the caller decides
// what happens to it.
bool MainForm::Form_Load() {
    // 1. Visible at once while the rest runs.
    show();
    MsgLabel->clear();
    setWindowTitle(QString::fromUtf8(kt::services::kAppTitle));
    batchCapture = false;

    // 2. The maker's leftover installer goes, silently.
    ::unlink((TempFolder() + "/" + kLeftoverInstaller).c_str());

    // 3. Lists and defaults.
    SetDefaults();

    // 4. The settings.
    LoadSettings(*this);
    // Set only once the settings are loaded. Form_Unload tests it, so a window that never got this
    // far does not write bare defaults over the saved settings.
    settingsLoaded_ = true;

    // 5, 6. The file system needs no object here; the frame grabber, then the engine.
    CoInitialize(nullptr);
    // Both the result code and the pointer are tested, so a call that reports success without
    // delivering an object is also caught.
    if (FAILED(kt::com::CreateInstance(CLSID_FrameGrabber, &frameGrabber_)) || !frameGrabber_) {
        Dialogs().ShowMessage(std::string(kCannotCreate) + "FrameGrabber", MessageIcon::Critical);
        return false;
    }
    if (FAILED(kt::com::CreateInstance(CLSID_VideoCapture, &engine_)) || !engine_) {
        Dialogs().ShowMessage(std::string(kCannotCreate) + "VideoCapture", MessageIcon::Critical);
        return false;
    }

    // 7. The engine's readiness.
    if (EnsureEngineReady()) engineReady = true;

    // 8. Idle.
    PauseVideoCommand->setEnabled(false);
    StopVideoCommand->setEnabled(false);
    cmdStepFWD->setEnabled(false);
    cmdStepREV->setEnabled(false);
    // Record is enabled even if the engine was not ready above, because its click handler repeats
    // the check. A camera connected later can therefore be used without a restart.
    RecordVideoCommand->setEnabled(true);
    seekPausePending = false;
    recording = false;
    MsgLabel->setText(QString::fromUtf8(kReady));

    // 9. The media layer's version.
    CheckDirectX();
    return true;
}

// Runs before LoadSettings, so the lists have their entries when a saved index is to be selected,
// and these values stand where the settings change nothing. Each list is cleared first, so a
// repeated call does not double it.
void MainForm::SetDefaults() {
    combDvType->clear();
    combDvType->addItems({QStringLiteral("DV-T1"), QStringLiteral("DV-T2")});
    combDvType->setCurrentIndex(1);
    CombFilenameOption->clear();
    // The order must match FilenameOption, because StopRecording passes the list index straight to
    // CaptureName. The default index 2 is kNameDateTime.
    CombFilenameOption->addItems({QStringLiteral("なし"), QStringLiteral("タイムコード"),
                                  QStringLiteral("撮影日時"), QStringLiteral("撮影日")});
    CombFilenameOption->setCurrentIndex(2);
    chkLogSave->setChecked(true);
    chkThumbnail->setChecked(true);
    kt::catalogue::maxNumSnapshots = kt::catalogue::kDefaultNumSnapshots;
    kt::catalogue::minNumSnapshots = kt::catalogue::kDefaultNumSnapshots;
    kt::catalogue::snapshotWidth = kt::catalogue::kDefaultSnapshotWidth;
    kt::catalogue::snapshotHeight = kt::catalogue::kDefaultSnapshotHeight;
    kt::catalogue::siteBaseUrl = kt::catalogue::kDefaultSiteBaseUrl;
    combThumbnail->clear();
    // ThumbnailPageSet returns the index of this list to the catalogue production, so reordering
    // the entries would change which page set is made.
    combThumbnail->addItems({QStringLiteral("静止画サムネール（デフォルト）"),
                             QStringLiteral("静止画サムネール（XSLｶｽﾀﾏｲｽﾞ)"),
                             QStringLiteral("動画再生付きサムネール（XSLｶｽﾀﾏｲｽﾞ）")});
}

void MainForm::CheckDirectX() {
    LONG version = 0;
    ComPtr<IDirectXProbe> probe;
    // If the probe cannot be created or asked, the version is set to 0, so a half-finished answer
    // is not used.
    if (FAILED(kt::com::CreateInstance(CLSID_DirectXProbe, &probe)) || !probe ||
        FAILED(probe->GetDirectXVersion(&version)))
        version = 0;
    // This is a warning and not a condition: start-up goes on whatever the version.
    if (version < kMinimumDirectXVersion)
        Dialogs().ShowMessage(DirectXWarning(version), MessageIcon::Critical);
}

// Initializes the engine on demand and connects it to the preview. It returns true at once when
// engineReady is set, but leaves setting that flag to the caller. A missing engine fails silently;
// a failed initialization shows the camera warning each time.
bool MainForm::EnsureEngineReady() {
    if (engineReady) return true;
    if (!engine_) return false;
    // Starts at -1, so an engine that succeeds without writing a result still counts as not ready.
    LONG ret = -1;
    if (FAILED(engine_->initialize(&ret)) || ret != 0) {
        Dialogs().ShowMessage(kCameraWarning, MessageIcon::Exclamation);
        return false;
    }
    LONG unused = 0;
    // Passed on after a successful initialization. The engine's answer is not checked, so a
    // failure here does not make the engine count as unready.
    engine_->SetVideoHwnd(static_cast<LONG>(picPreview->hWnd()), &unused);
    return true;
}

void MainForm::Form_Unload() {
    // Both closeEvent and the destructor come here; the flag makes the second call do nothing, so
    // settings are not saved again from a window being destroyed.
    if (unloaded_) return;
    unloaded_ = true;
    // 1. The settings (only a window that loaded them writes them back).
    if (settingsLoaded_) SaveSettings(*this);
    // 2, 3. The engine's release stops a running graph, which finishes the capture file; the
    // poll stops first, so that nothing renames it (that belongs to Stop).
    TimecodeTimer.SetEnabled(false);
    engine_.Reset();
    frameGrabber_.Reset();
}

void MainForm::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
    // Called last, when the settings are saved and the engine is released, and nothing in the form
    // is used after it.
    if (Closed) Closed();
}

// ---- Preview, full screen, volume and keyboard -------------------------------------------------

LONG MainForm::SetEngineOption(const char* action, LONG value) {
    // Without an engine the answer is 0, the same as an option that leaves retValue alone, so
    // callers cannot tell the two apart.
    if (!engine_) return 0;
    const kt::com::BStr name = kt::com::BStr::FromAnsi(action);
    const kt::com::BStr empty(u"");
    LONG retValue = 0;
    kt::com::BStr retText;
    LONG ret = 0;
    // The option's own answer comes back through retValue, which is how the status poll learns why
    // a capture ended. The text answer and ret are required by the call but not used.
    engine_->SetOptions(name.Get(), value, empty.Get(), &retValue, retText.Put(), &ret);
    return retValue;
}

void MainForm::cmdFullscreen_Click() { SetEngineOption(streva::kOptionFullscreen, 1); }

void MainForm::picPreview_DblClick() { SetEngineOption(streva::kOptionFullscreen, 1); }

void MainForm::picPreview_KeyDown(int keyCode) {
    // Key 27 leaves full screen; 33 and 34 move the volume up and down by 2. The limits hold at
    // the ends: 99 goes to 100 and 1 goes to 0.
    switch (keyCode) {
        case 27:
            SetEngineOption(streva::kOptionFullscreen, 0);
            break;
        case 33:
            VolSlider->setValue(std::min(VolSlider->value() + 2, 100));
            // Needed because setValue does not emit sliderMoved, the one slider signal connected
            // to the volume; without this call the slider would move but the sound would not
            // change.
            ApplyVolume();
            break;
        case 34:
            VolSlider->setValue(std::max(VolSlider->value() - 2, 0));
            ApplyVolume();
            break;
        default:
            break;
    }
}

void MainForm::VolSlider_Scroll() { ApplyVolume(); }

void MainForm::ApplyVolume() {
    SetEngineOption(streva::kOptionSetVolume, VolumeForPosition(VolSlider->value()));
}

// ---- Menus ----------------------------------------------------------------------------------

void MainForm::mnuQuit_Click() { close(); }
void MainForm::mnuUpdate_Click() { kt::services::OpenUpdatePage(); }
void MainForm::mnuSupport_Click() { kt::services::OpenSupportPage(); }
void MainForm::mnuAbout_Click() { Dialogs().ShowAbout(); }

void MainForm::cmdGapSearch_Click() {
    // The handler is supplied from outside the form; with none set, the button does nothing.
    if (OpenGapSearch) OpenGapSearch();
}

void MainForm::AddLog(const std::string& entry) {
    // Text goes in at the text cursor, and the view then scrolls to that cursor, so the newest
    // entry is in sight.
    LogText->insertPlainText(QString::fromStdString(entry) + QLatin1Char('\n'));
    LogText->ensureCursorVisible();
}

// ---- The catalogue production's window side -------------------------------------------------

int MainForm::ThumbnailPageSet() { return combThumbnail->currentIndex(); }

void MainForm::SetBusyProgress(const std::string& text) { Dialogs().SetBusyProgress(text); }

// Lets the catalogue production, which runs on the window thread, keep the window painted and
// responsive during long work.
void MainForm::ProcessPendingEvents() { kt::window::ProcessPendingEvents(); }

// Translates between two separate icon types: the catalogue's Error becomes Critical, and anything
// else is shown as Exclamation.
void MainForm::ShowMessage(const std::string& text, kt::catalogue::MessageIcon icon) {
    Dialogs().ShowMessage(text, icon == kt::catalogue::MessageIcon::Error
                                    ? MessageIcon::Critical
                                    : MessageIcon::Exclamation);
}

}  // namespace kt::app
