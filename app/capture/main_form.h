/// MainForm: the capture window. Preview, output settings, record, pause and stop, the tape
/// transport row, the timecode, IN and OUT rows, the status line and the on-screen log.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/capture/callback_wnd.h"
#include "app/capture/preview_widget.h"
#include "app/capture/window_timer.h"
#include "app/catalogue/catalogue_host.h"
#include "components/framegrabber.h"
#include "engine/streva.h"
#include "platform/com/unknwn.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QToolButton;

namespace kt::app {

/// Messages of the capture window.
inline constexpr const char* kCameraWarning =
    "DVカメラをビデオまたは再生モードに設定してください。";
inline constexpr const char* kReady = "ﾚﾃﾞｨ";
inline constexpr const char* kCannotCreate = "コンポーネントを作成できません: ";
inline constexpr const char* kNoOutputName = "出力ファイル名を指定してください";
inline constexpr const char* kFolderName = "フォルダ名は指定できません。（正しい例 c:\\capture1）";
inline constexpr const char* kCameraLost = "DVカメラに接続できません。ソフトを再起動してください";
inline constexpr const char* kRecordingStatus = "記録中";
inline constexpr const char* kPausedStatus = "一時停止中";
inline constexpr const char* kCaptureEnded = "キャプチャ終了";
/// A recording the disk could not take any further: the file keeps every frame before it.
inline constexpr const char* kDiskFull =
    "ディスクがいっぱいのためキャプチャを終了しました。それまでの映像は保存されています";
/// Any other failure to write the capture (followed by the error code in hex).
inline constexpr const char* kWriteFailed =
    "ファイルに書き込めないためキャプチャを終了しました。それまでの映像は保存されています。エラーコ"
    "ード: ";
inline constexpr const char* kStopped = "停止";
inline constexpr const char* kRecordingStarts = "---記録開始---";
inline constexpr const char* kRecordingEnds = "---記録終了---";
inline constexpr const char* kSceneSuffix = " 撮影";
inline constexpr const char* kBrowseFolderTitle = "フォルダの参照";
inline constexpr const char* kThumbnailCountMessage =
    "サムネール個数の値が不正です。最小数で指定した数以上で指定してください。";
/// A capture that could not be given its name (followed by where it is).
inline constexpr const char* kCaptureStays =
    "キャプチャファイルの名前を変更できません。ファイルはここにあります: ";
/// A file found at the engine's output name before a recording (followed by where it went).
inline constexpr const char* kLeftoverMoved = "前回のキャプチャファイルを移動しました: ";
/// The dropped-frame report: this, the total, kDropFrameAt, the milliseconds.
inline constexpr const char* kDropFrame = "ドロップフレームが発生しました: ";
inline constexpr const char* kDropFrameAt = "フレームドロップ@";

/// The version below which the media layer counts as too old (8.0).
inline constexpr LONG kMinimumDirectXVersion = 0x800;
/// Where a newer media layer (FFmpeg's DV decoder) is found.
inline constexpr const char* kDirectXDownloadUrl = "https://ffmpeg.org/download.html";
/// The file that every start removes from the TEMP folder.
inline constexpr const char* kLeftoverInstaller = "kso2010.4.58.exe";

/// The DirectX box's text for a version.
std::string DirectXWarning(LONG version);
/// The SetOptions value of "set_volume" for a slider position (0 to 100): -10000 for 0,
/// otherwise n * 100 - 10000 with n = position / 2 + 50 rounded half to even.
LONG VolumeForPosition(int position);

class MainForm : public QMainWindow, public kt::catalogue::CatalogueHost {
public:
    explicit MainForm(QWidget* parent = nullptr);
    ~MainForm() override;

    // Start-up and shutdown.
    /// The start-up sequence; false when it had to stop (the engine or the frame grabber
    /// cannot be created, said in a box), after which the program ends.
    bool Form_Load();
    /// The shutdown: saves the settings and releases the engine and the frame grabber (a
    /// recording running is finished by the engine's release). Runs once.
    void Form_Unload();
    /// Start-up step 3: the three lists filled, their selections, the check boxes and the
    /// thumbnail settings at their defaults (before the settings are read).
    void SetDefaults();
    /// The readiness check every engine command goes through.
    bool EnsureEngineReady();

    // Preview, full screen, volume and keyboard.
    void cmdFullscreen_Click();
    void picPreview_DblClick();
    void picPreview_KeyDown(int keyCode);
    void VolSlider_Scroll();
    /// Sends the slider's position to the engine as "set_volume".
    void ApplyVolume();

    // Menus and the tools button.
    void mnuQuit_Click();
    void mnuUpdate_Click();
    void mnuSupport_Click();
    void mnuAbout_Click();
    void cmdGapSearch_Click();

    // Recording (capture_recording.cpp).
    /// The output name's checks and the engine's output file and DV type; false when recording
    /// may not start. A file already at the engine's output name is moved aside first.
    bool PrepareRecording();
    void StartRecording();
    /// The start both recordings share (manual and batch): the dropped-frame relay registered,
    /// the engine afresh, the deck frozen, settleMs of waiting, Record, and on success the
    /// controls, the start mark and the clock of a recording.
    void StartCaptureGraph(DWORD settleMs);
    void RecordVideoCommand_Click();
    void PauseVideoCommand_Click();
    void StopVideoCommand_Click();
    /// Ends the recording: the engine stops, the capture gets its final name, the log and the
    /// catalogue are made; message goes to the status line.
    void StopRecording(const std::string& message);
    /// Freezes the deck after playback; message goes to the status line.
    void StopPlayback(const std::string& message);
    void cmdBrowseFolder_Click();
    /// The thumbnail counts' check before a capture: the scene search window's chkThumbnailNum
    /// through ThumbnailCountCheck (true when no such window is attached).
    bool chkThumbnailNum();

    // The status poll (capture_status.cpp).
    void TimecodeTimer_Timer();
    void ShowCurrentTimecode(const std::string& timecode);
    void DetectSceneChange();
    /// The scene rule on the values just read (dvYear ... dvSecond at elapsedMs): a jump of five
    /// seconds or more opens a scene, shown in the log and, while recording, kept.
    void NoteRecordingTime();
    /// "00:12:34:15 04年05月06日 12時34分56秒" from latestTimecodeStr and dvYear ... dvSecond.
    std::string BuildSceneText() const;
    void DropFrameCallbackWnd_MessageArrived(LONG droppedFrames, LONG elapsed);
    /// The OUT point of a batch capture reached (the tick's text given).
    void WatchOutPoint(const std::string& timecode);
    /// A pending jump comes to rest.
    void CompleteJump();

    // The transport panel, IN/OUT and jump, and batch capture (app/transport/).
    /// The readiness check, then the mode to the deck and the status poll at 30 ms; false when
    /// nothing was sent (the camera not ready, or an engine call failed).
    bool SendDeckMode(LONG mode);
    void cmdPlay_Click();  // also called by automation
    void cmdFF_Click();
    void cmdREW_Click();
    void cmdFastFF_Click();
    void cmdFastRev_Click();
    void cmdSlowFF_Click();
    void cmdSlowRew_Click();
    void cmdStepFWD_Click();
    void cmdStepREV_Click();
    void txtHour_GotFocus();
    void txtMinute_GotFocus();
    void txtSecond_GotFocus();
    void txtFrame_GotFocus();
    void cmdIn_Click();
    void cmdOut_Click();
    void cmdClear_Click();
    void cmdJump_Click();  // also called by automation
    /// Cues the tape to the timecode; with pauseAfterSeek the tape then plays slowly until the
    /// next status tick freezes it. False when the seek failed or was refused.
    bool SeekTape(bool pauseAfterSeek, LONG hour, LONG minute, LONG second, LONG frame);
    void CmdBatch_Click();
    /// IN before OUT, OUT set and both numbers: inTimeMs and outTimeMs stored; false (said in a
    /// box) otherwise.
    bool CheckInOut();
    void StartBatchCapture();

    /// Inserts entry and a line end at the on-screen log's insertion point.
    void AddLog(const std::string& entry);

    // The catalogue production's window side.
    int ThumbnailPageSet() override;
    void SetBusyProgress(const std::string& text) override;
    void ProcessPendingEvents() override;
    void ShowMessage(const std::string& text, kt::catalogue::MessageIcon icon) override;

    IVideoCapture* Engine() const { return engine_.Get(); }
    IFrameGrabber* FrameGrabber() const { return frameGrabber_.Get(); }

    /// Called once the window has closed and shut down (the program ends its event loop).
    std::function<void()> Closed;
    /// Opens the scene search window (the "ツール＆設定" button).
    std::function<void()> OpenGapSearch;
    /// The scene search window's count check (chkThumbnailNum), set by GapSearchForm::Attach.
    std::function<bool()> ThumbnailCountCheck;

    // Controls, named as the window's description names them.
    PreviewWidget* picPreview;
    QPushButton* cmdFullscreen;
    QLabel* Label3;
    QScrollBar* VolSlider;
    QLabel* Label1;
    QLineEdit* OutputFilenameText;
    QPushButton* cmdBrowseFolder;
    QLabel* Label2;
    QComboBox* CombFilenameOption;
    QLabel* Label5;
    QComboBox* combDvType;
    QCheckBox* chkLogSave;
    QCheckBox* chkThumbnail;
    QComboBox* combThumbnail;
    QPushButton* cmdGapSearch;
    QPushButton* RecordVideoCommand;
    QPushButton* PauseVideoCommand;
    QPushButton* StopVideoCommand;
    QCheckBox* chkTape;
    QLabel* MsgLabel;
    QPlainTextEdit* LogText;
    WindowTimer TimecodeTimer;
    CallbackWnd DropFrameCallbackWnd;
    // The transport row (its handlers belong to the transport panel).
    QToolButton* cmdFastRev;
    QToolButton* cmdREW;
    QToolButton* cmdSlowRew;
    QToolButton* cmdStepREV;
    QToolButton* cmdPlay;
    QToolButton* cmdStepFWD;
    QToolButton* cmdSlowFF;
    QToolButton* cmdFF;
    QToolButton* cmdFastFF;
    // The current timecode, IN and OUT.
    QLabel* Label4;
    QLineEdit* txtHour;
    QLineEdit* txtMinute;
    QLineEdit* txtSecond;
    QLineEdit* txtFrame;
    QPushButton* cmdJump;
    QPushButton* cmdIn;
    QLineEdit* txtInHour;
    QLineEdit* txtInMinute;
    QLineEdit* txtInSecond;
    QLineEdit* txtInFrame;
    QPushButton* cmdOut;
    QLineEdit* txtOutHour;
    QLineEdit* txtOutMinute;
    QLineEdit* txtOutSecond;
    QLineEdit* txtOutFrame;
    QPushButton* cmdClear;
    QPushButton* CmdBatch;
    // Menus.
    QMenu* mnuFile;
    QAction* mnuQuit;
    QMenu* mnuTool;
    QMenu* mnuHelp;
    QAction* mnuUpdate;
    QAction* mnuSupport;
    QAction* mnuAbout;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Makes the controls and menus and lays them out (main_form_layout.cpp).
    void CreateControls();
    /// Connects the controls' events to their handlers.
    void ConnectHandlers();
    /// The transport panel's and timecode rows' part of it (app/transport/).
    void ConnectTransportHandlers();
    /// Start-up step 9: the DirectX check.
    void CheckDirectX();
    /// SetOptions with a number and an empty text, giving its RetValue (0 without an engine);
    /// errors ignored.
    LONG SetEngineOption(const char* action, LONG value);
    /// Ends the recording as the engine says it ended, if it did; true when it has.
    bool EndRecordingAsTheEngineSays();

    /// setVCREnabled with the value of chkTape.
    void LinkDeck();
    /// Enables the controls of idle (true) or of a recording (false).
    void SetRecordingControls(bool idle);
    /// Moves a file left at the engine's output name aside (PrepareRecording).
    void MoveLeftoverAside(const std::string& enginePath);

    ComPtr<IVideoCapture> engine_;
    /// The recording date and time of the last dated tick, for jumps across dates.
    std::optional<std::int64_t> lastRecStamp_;
    /// The value the poll last gave lastRecSeconds: another value there means a recording or a
    /// transport command started afresh (they set it to 0).
    std::optional<LONG> lastRecSecondsTaken_;
    ComPtr<IFrameGrabber> frameGrabber_;
    bool settingsLoaded_ = false;
    bool unloaded_ = false;
};

}  // namespace kt::app
