/// The scene search window: the count check, the file list and its checks, and the run over the
/// files (scan, scene records and log lines, catalogue, page, next file).
#include "app/scenesearch/gap_search_form.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <filesystem>

#include "app/capture/main_form.h"
#include "app/capture/window_state.h"
#include "app/catalogue/movie_html.h"
#include "app/catalogue/paths.h"
#include "app/catalogue/scene_list.h"
#include "app/catalogue/settings.h"
#include "app/scenesearch/scene_search_text.h"
#include "app/services/dialog_service.h"
#include "app/services/web_links.h"
#include "components/mediainspector.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/window/eventloop.h"

namespace kt::app {

namespace {

namespace fs = std::filesystem;
namespace cat = kt::catalogue;
using namespace kt::scenesearch;
using kt::com::BStr;
using kt::services::Dialogs;
using kt::services::MessageIcon;

/// The scanner's messages to the two relays: the end of the file, and a scene start.
constexpr short kEndMessage = 1025;
constexpr short kGapMessage = 1026;
/// The smallest jump of recorded time, in seconds, that starts a scene.
constexpr LONG kGapSeconds = 5;
/// The end message counts once the position polled before it is past this, or at the end.
constexpr LONG kEndAfterMs = 500;
// The scan of a file starts from StartTimer's handler and not from the click or from FinishFile,
// so the code that arms the timer has returned before ScanFile runs.
constexpr UINT kStartDelayMs = 250;
constexpr UINT kPollMs = 100;
// The catalogue's grab options.
constexpr LONG kBrightness = 30, kDeinterlace = 0, kQuality = 60;

/// The form's object name among the capture window's children.
const QString kObjectName = QStringLiteral("GapSearchForm");

constexpr const char* kOpenTitle = "ファイルを開く";
constexpr const char* kOpenFilter = "Aviファイル (*.avi)|*.avi|DVファイル (*.dv)|*.dv";

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

void Warn(const std::string& text) { Dialogs().ShowMessage(text, MessageIcon::Exclamation); }

/// The local files a drop offers, in its order; none when it offers anything else too.
std::vector<std::string> DroppedFiles(const QMimeData& data) {
    std::vector<std::string> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls()) {
        // One address that is not a local file rejects the whole drop. The empty result makes
        // txtSource_OLEDragDrop fall back to the drop's text, if it has any.
        if (!url.isLocalFile()) return {};
        files.push_back(url.toLocalFile().toStdString());
    }
    return files;
}

}  // namespace

// ---- The file list box ----------------------------------------------------------------------

SourceTextBox::SourceTextBox(QWidget* parent) : QPlainTextEdit(parent) { setAcceptDrops(true); }

void SourceTextBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

// Qt asks again on each move, so the same test is repeated here. The base class is not called,
// which keeps its own rules for what may be dropped out of play.
void SourceTextBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

// QPlainTextEdit's handler is left out on purpose: it would insert the text at the mouse position
// in addition to what OLEDragDrop inserts at the caret.
void SourceTextBox::dropEvent(QDropEvent* event) {
    if (OLEDragDrop) OLEDragDrop(*event->mimeData());
    event->acceptProposedAction();
}

// ---- The window -----------------------------------------------------------------------------

GapSearchForm& GapSearchForm::Of(MainForm& owner) {
    // The form has no meta-object of its own: it is found by its object name.
    if (auto* existing = owner.findChild<QWidget*>(kObjectName, Qt::FindDirectChildrenOnly))
        return *static_cast<GapSearchForm*>(existing);
    // The capture window is the Qt parent and deletes the form. The constructor sets the object
    // name, so the next call finds this instance instead of making a second one.
    return *new GapSearchForm(owner);
}

// Both callbacks are stored in `owner` itself, so the captured reference is used only through the
// object it refers to. A count check may come before the window was ever shown: Of then creates it
// hidden, and Form_Load fills the boxes from the current settings, which are what gets checked.
void GapSearchForm::Attach(MainForm& owner) {
    owner.OpenGapSearch = [&owner] { Of(owner).ShowModeless(); };
    owner.ThumbnailCountCheck = [&owner] { return Of(owner).chkThumbnailNum(); };
}

// The order matters: ConnectHandlers and Form_Load use the control pointers that CreateControls
// sets.
GapSearchForm::GapSearchForm(MainForm& owner) : QWidget(&owner, Qt::Window), owner_(owner) {
    setObjectName(kObjectName);
    CreateControls();
    ConnectHandlers();
    Form_Load();
}

GapSearchForm::~GapSearchForm() {
    if (scanner_) {
        LONG status = 0;
        // The end notification is withdrawn before the scan is stopped, the same order as in
        // FinishFile, so that stopping is not reported to a window that is being destroyed.
        scanner_->SetEndNotify(0, 0, &status);
        scanner_->StopScan(&status);
    }
}

void GapSearchForm::ConnectHandlers() {
    connect(cmdClear, &QPushButton::clicked, this, [this] { cmdClear_Click(); });
    connect(cmdConvert, &QToolButton::clicked, this, [this] { cmdConvert_Click(); });
    connect(cmdOpen, &QPushButton::clicked, this, [this] { cmdOpen_Click(); });
    connect(cmdStop, &QToolButton::clicked, this, [this] { cmdStop_Click(); });
    txtSource->OLEDragDrop = [this](const QMimeData& data) { txtSource_OLEDragDrop(data); };
    StartTimer.SetHandler([this] { StartTimer_Timer(); });
    IntervalTimer.SetHandler([this] { IntervalTimer_Timer(); });
    GapCallbackWnd.MessageArrived = [this](LONG first, LONG second) {
        GapCallbackWnd_MessageArrived(first, second);
    };
    StopCallbackWnd.MessageArrived = [this](LONG first, LONG second) {
        StopCallbackWnd_MessageArrived(first, second);
    };
}

void GapSearchForm::Form_Load() {
    setWindowIcon(owner_.windowIcon());
    setWindowTitle(QStringLiteral("ツール＆設定"));
    SetScanningControls(false);
    TimeLabel->hide();
    TimeLabel->clear();
    MsgLabel->clear();
    txtMaxNumShots->setText(QString::number(cat::maxNumSnapshots));
    txtMinNumShots->setText(QString::number(cat::minNumSnapshots));
}

void GapSearchForm::ShowModeless() {
    show();
    raise();
    activateWindow();
}

void GapSearchForm::closeEvent(QCloseEvent* event) {
    // Never unloaded: the boxes and the list keep their contents for the next showing.
    event->ignore();
    // Closing also commits the counts. After a rejected pair, and its warning, both settings go
    // back to the default while the boxes keep what was typed. A run in progress is not stopped:
    // the timers and the scanner carry on behind the hidden window.
    if (!chkThumbnailNum()) {
        cat::maxNumSnapshots = cat::kDefaultNumSnapshots;
        cat::minNumSnapshots = cat::kDefaultNumSnapshots;
    }
    hide();
}

void GapSearchForm::SetScanningControls(bool scanning) {
    txtMaxNumShots->setEnabled(!scanning);
    txtMinNumShots->setEnabled(!scanning);
    cmdConvert->setEnabled(!scanning);
    cmdStop->setEnabled(scanning);
    txtSource->setEnabled(!scanning);
    cmdOpen->setEnabled(!scanning);
}

void GapSearchForm::Log(const std::string& line) { owner_.AddLog(line); }

// ---- Counts, the file list and its checks ---------------------------------------------------

bool GapSearchForm::chkThumbnailNum() {
    // Each number is stored as soon as it is read, before the pair is judged. With 5 and 10 in the
    // boxes the settings become 5 and 10, then the warning appears and the result is false. A
    // number too large for a LONG leaves its setting as it was.
    const std::optional<LONG> maximum = LeadingNumber(txtMaxNumShots->text().toStdString());
    if (maximum) cat::maxNumSnapshots = *maximum;
    const std::optional<LONG> minimum = LeadingNumber(txtMinNumShots->text().toStdString());
    if (minimum) cat::minNumSnapshots = *minimum;
    if (!maximum || !minimum || !CountsAcceptable(*maximum, *minimum)) {
        Warn(kThumbnailCountInvalid);
        return false;
    }
    return true;
}

// This works during a run too, since the run reads files_, the list taken at the start, and not
// the box.
void GapSearchForm::cmdClear_Click() { txtSource->clear(); }

void GapSearchForm::cmdConvert_Click() {
    if (chkThumbnailNum()) StartSceneSearch();
}

void GapSearchForm::cmdOpen_Click() {
    // The dialog opens in the folder of the last file listed, when there is one.
    std::string folder;
    const std::vector<std::string> listed = ParseFileList(SourceText());
    if (!listed.empty()) {
        std::error_code ec;
        folder = cat::ParentFolderName(listed.back());
        // The error_code form does not throw. A folder that is gone or cannot be read gives an
        // empty start folder instead.
        if (!fs::is_directory(folder, ec)) folder.clear();
    }
    const std::vector<std::string> files = Dialogs().OpenFiles(kOpenTitle, kOpenFilter, folder);
    if (files.empty()) return;  // cancelled
    // Picked files go to the end of the list wherever the caret was, and moving the cursor also
    // drops a selection that the insertion would otherwise replace. Dropped files, in contrast, go
    // in at the caret.
    QTextCursor end = txtSource->textCursor();
    end.movePosition(QTextCursor::End);
    txtSource->setTextCursor(end);
    std::string lines;
    for (const std::string& file : files) lines += file + "\r\n";
    InsertAtCaret(lines);
}

void GapSearchForm::txtSource_OLEDragDrop(const QMimeData& data) {
    const std::vector<std::string> files = DroppedFiles(data);
    if (!files.empty()) {
        std::string lines;
        for (const std::string& file : files) lines += file + "\r\n";
        InsertAtCaret(lines);
    } else if (data.hasText()) {
        InsertAtCaret(data.text().toStdString() + "\r\n");
    }
}

void GapSearchForm::InsertAtCaret(const std::string& text) {
    // textCursor returns a copy. Setting it back moves the visible caret behind the new text, so a
    // following insertion continues from there.
    QTextCursor caret = txtSource->textCursor();
    caret.insertText(Q(text));
    txtSource->setTextCursor(caret);
}

// The box gives its line breaks as LF alone, but ParseFileList ends an entry only at CR. Without
// this conversion, two lines "a.avi" and "b.avi" would come out as a single entry.
std::string GapSearchForm::SourceText() const {
    std::string text;
    for (const char c : txtSource->toPlainText().toStdString()) {
        if (c == '\n')
            text += "\r\n";
        else
            text += c;
    }
    return text;
}

bool GapSearchForm::CheckDVFile(const std::string& path) {
    ComPtr<IMediaInspector> inspector;
    if (FAILED(kt::com::CreateInstance(CLSID_MediaInspector, &inspector)) || !inspector) {
        Warn(std::string(kCannotCreate) + "MediaInspector");
        return false;
    }
    const BStr name = BStr::FromUtf8(path);
    LONG status = 0;
    inspector->OpenMediaFile(name.Get(), &status);
    BStr format;
    LONG lengthMs = 0;
    inspector->GetMediaInfo(format.Put(), nullptr, &lengthMs, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, &status);
    // The length is stored before the format is judged, so it changes for a rejected file as well.
    // ScanFile relies on this side effect and ignores the result.
    totalLength_ = lengthMs;
    inspector.Reset();
    if (format.ToUtf8() == "DV") return true;
    Warn(kNotDvFile + path);
    return false;
}

void GapSearchForm::StartSceneSearch() {
    // scanner_ is set while a file is scanned, and finishing_ while its catalogue is made.
    // FinishFile lets events in during that second phase, so a click on the start button can
    // arrive here then.
    if (finishing_ || scanner_) return;  // a file is still being finished
    const std::string text = SourceText();
    std::vector<std::string> entries = ParseFileList(text);
    // A list of nothing but line breaks is as empty as a blank one.
    if (text.find_first_not_of(' ') == std::string::npos || entries.empty()) {
        Warn(kNoInputFile);
        return;
    }
    // Every entry has to pass before anything starts; the first bad one gives its warning and
    // leaves files_ as it was. Each check overwrites totalLength_, which therefore ends up as the
    // length of the last file and has to be read again for the first.
    for (const std::string& entry : entries) {
        std::error_code ec;
        if (fs::is_directory(entry, ec)) {
            Warn(kFolderGiven + entry);
            return;
        }
        if (!fs::exists(entry, ec)) {
            Warn(kInputMissing + entry);
            return;
        }
        if (!CheckDVFile(entry)) return;
    }
    files_ = std::move(entries);
    fileNumber_ = 1;
    StartTimer.SetInterval(kStartDelayMs);
    StartTimer.SetEnabled(true);
}

// ---- The run ------------------------------------------------------------------------------

void GapSearchForm::StartTimer_Timer() {
    // The timer is used as a one-shot: left enabled, it would fire again every 250 ms. FinishFile
    // enables it anew for the next file.
    StartTimer.SetEnabled(false);
    ScanFile(fileNumber_);
}

void GapSearchForm::ScanFile(int number) {
    if (number < 1 || number > static_cast<int>(files_.size()) || scanner_) return;
    const std::string& path = files_[static_cast<std::size_t>(number - 1)];
    cat::lastSceneStart = 0;
    CheckDVFile(path);  // the length, afresh

    ComPtr<ISceneScanner> scanner;
    // A local pointer holds the scanner until the file is open, so a failure leaves scanner_ null
    // and a new run can be started. The status begins at -1 so that a call that does not write it
    // counts as failed.
    LONG status = -1;
    if (FAILED(kt::com::CreateInstance(CLSID_SceneScanner, &scanner)) || !scanner) {
        MsgLabel->setText(Q(std::string(kCannotCreate) + "SceneScanner"));
        return;
    }
    const BStr name = BStr::FromUtf8(path);
    if (FAILED(scanner->OpenScanFile(name.Get(), &status)) || status != 0) {
        // The run ends here, with the file named.
        MsgLabel->setText(Q(kCannotScan + path));
        return;
    }
    cat::ResetSceneList();
    // Both callback windows know their message number, and both notifications are registered,
    // before StartScan, so that a scene at the very start of the file is not missed.
    StopCallbackWnd.SetMessageNumber(kEndMessage);
    scanner->SetEndNotify(StopCallbackWnd.hWnd(), kEndMessage, &status);
    GapCallbackWnd.SetMessageNumber(kGapMessage);
    scanner->SetGapNotify(GapCallbackWnd.hWnd(), kGapMessage, kGapSeconds, &status);
    scanner_ = scanner;
    Log(FileLogLine(path));
    scanner_->StartScan(&status);
    // A position left from the previous file could be past 500 ms and would let an early end
    // message finish this file at once.
    lastPolled_ = 0;
    IntervalTimer.SetInterval(kPollMs);
    IntervalTimer.SetEnabled(true);
    SetScanningControls(true);
    TimeLabel->show();
    // This text stands only until the first poll, about 100 ms later, replaces it.
    MsgLabel->setText(Q(kNoRecordingDate));
}

void GapSearchForm::IntervalTimer_Timer() {
    // The queued events can include the end message or a click on stop, and so a complete
    // FinishFile that resets scanner_. For that reason scanner_ is tested after this call and not
    // before it.
    kt::window::ProcessPendingEvents();
    // The file may have been finished meanwhile (its end message, or the stop button).
    if (!scanner_ || finishing_) return;
    LONG position = 0, status = 0;
    scanner_->GetScanPosition(&position, &status);
    lastPolled_ = position;
    // ProgressText divides by the total, so a file of unknown length shows no progress.
    if (totalLength_ != 0) TimeLabel->setText(Q(ProgressText(position, totalLength_)));
    MsgLabel->setText(Q(kProcessing));
}

void GapSearchForm::ReadSceneStamp(LONG timecode[4]) {
    LONG status = 0;
    scanner_->GetSceneTimecode(&timecode[0], &timecode[1], &timecode[2], &timecode[3], &status);
    scanner_->GetSceneDate(&dvYear, &dvMonth, &dvDay, &status);
    scanner_->GetSceneTime(&dvHour, &dvMinute, &dvSecond, &status);
}

void GapSearchForm::GapCallbackWnd_MessageArrived(LONG, LONG second) {
    if (!scanner_) return;
    const LONG p = second;
    scenePosition_ = p;
    LONG tc[4] = {};
    ReadSceneStamp(tc);
    // An undated message leaves no record and does not move lastSceneStart, so the scene before it
    // simply runs on.
    if (!IsDatedScene(dvYear, dvMonth)) return;
    cat::SceneRecord scene;
    scene.year = dvYear;
    scene.month = dvMonth;
    scene.day = dvDay;
    scene.hour = dvHour;
    scene.minute = dvMinute;
    scene.second = dvSecond;
    scene.timecode = TimecodeDigits(tc[0], tc[1], tc[2], tc[3]);
    scene.text = SceneLogText(scenePosition_, scene.timecode, scene);
    scene.mediaTime = p;
    Log(scene.text + kSceneSuffix);
    const auto n = static_cast<std::size_t>(cat::sceneCount);
    // A scene's length is known only when the next one starts. With scenes at 0 and 12000 ms in a
    // file of 30000 ms, the second message gives the first scene 12000 - 0, and FinishFile gives
    // the last one 30000 - 12000 = 18000. This has to happen before lastSceneStart moves on.
    if (n >= 1) cat::sceneList[n - 1].length = p - cat::lastSceneStart;
    // sceneCount, not the size of the list, tells how many records are in use. The list grows only
    // when it is too short.
    if (cat::sceneList.size() <= n) cat::sceneList.resize(n + 1);
    cat::sceneList[n] = std::move(scene);
    cat::lastSceneStart = p;
    cat::sceneCount = static_cast<LONG>(n + 1);
}

void GapSearchForm::StopCallbackWnd_MessageArrived(LONG, LONG) {
    // With a length of 60000 ms, an end message after a poll at 300 ms is ignored and the scan
    // goes on; with a length of 300 ms the same poll lets it finish the file.
    if (!scanner_ || finishing_) return;
    // A file shorter than the rule's 500 ms ends when the position was read at its end.
    if (lastPolled_ > kEndAfterMs || lastPolled_ >= totalLength_) FinishFile(false);
}

void GapSearchForm::cmdStop_Click() { FinishFile(true); }

void GapSearchForm::FinishFile(bool userStopped) {
    if (!scanner_ || finishing_) return;
    // This stays set until the page is open. The calls below process events, and without it a
    // second click on stop or a late end message would finish the same file twice.
    finishing_ = true;
    LONG status = 0;
    scanner_->SetEndNotify(0, 0, &status);
    IntervalTimer.SetEnabled(false);
    MsgLabel->setText(Q(kProcessingEnded));
    TimeLabel->hide();
    // Scene messages still queued are recorded before the last scene's length is set, so that
    // it runs to the end of the file.
    scanner_->StopScan(&status);
    kt::window::ProcessPendingEvents();
    LONG tc[4] = {};
    ReadSceneStamp(tc);
    if (cat::sceneCount > 0)
        cat::sceneList[static_cast<std::size_t>(cat::sceneCount - 1)].length =
            totalLength_ - cat::lastSceneStart;
    scanner_.Reset();
    // The start button is usable again from here although the catalogue is still to be made; until
    // that is done, finishing_ makes StartSceneSearch return at once.
    SetScanningControls(false);

    Dialogs().ShowBusy();
    kt::window::ProcessPendingEvents();
    // A reference into files_ is enough here: StartSceneSearch, which replaces the list, is
    // blocked by finishing_ while events are let in.
    const std::string& path = files_[static_cast<std::size_t>(fileNumber_ - 1)];
    // The production lets events in: the grabber stays while it runs, whatever they do.
    const ComPtr<IFrameGrabber> grabber(owner_.FrameGrabber());
    const std::string page =
        cat::MovieHTML(owner_, grabber.Get(), path, cat::snapshotWidth, cat::snapshotHeight,
                       kBrightness, kDeinterlace, kQuality, totalLength_);
    Dialogs().CloseBusy();
    kt::services::OpenInBrowser(page);
    // It has to be cleared before the next file is scheduled, since the handlers for that file do
    // nothing while it is set.
    finishing_ = false;

    if (fileNumber_ >= static_cast<int>(files_.size()) || userStopped) {
        Log(kRunEnded);
        return;
    }
    ++fileNumber_;
    StartTimer.SetEnabled(true);  // still at 250 ms
}

}  // namespace kt::app
