/// GapSearchForm: the "ツール＆設定" window. The thumbnail counts per scene, and the thumbnail
/// catalogue of DV files that already exist: the file list, its checks, and the run that scans
/// each file for scenes and makes its catalogue.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/capture/callback_wnd.h"
#include "app/capture/window_timer.h"
#include "components/scenescanner.h"
#include "platform/com/unknwn.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QToolButton;

namespace kt::app {

class MainForm;

/// The file list box: several lines, a vertical scroll bar, and drops of files or text handed
/// to OLEDragDrop (which inserts at the caret rather than where the mouse lets go).
class SourceTextBox : public QPlainTextEdit {
public:
    explicit SourceTextBox(QWidget* parent);
    std::function<void(const QMimeData&)> OLEDragDrop;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class GapSearchForm : public QWidget {
public:
    /// The scene search window of the capture window `owner`, created on its first use and kept
    /// (as a window of its own, owned by the capture window) until the program ends.
    static GapSearchForm& Of(MainForm& owner);
    /// Makes `owner`'s tools button open this window and its count check use this window's.
    static void Attach(MainForm& owner);

    explicit GapSearchForm(MainForm& owner);
    ~GapSearchForm() override;

    /// Shows the window, not modal, in front.
    void ShowModeless();

    /// The count boxes read (a number at the start of each, halves to even) into the count
    /// settings; true for an acceptable pair, otherwise the warning and false.
    bool chkThumbnailNum();
    /// The media inspector's verdict on a file: true for a "DV" file; the file's length is kept
    /// as the total length. Otherwise the warning with the path, and false.
    bool CheckDVFile(const std::string& path);
    /// Reads and checks the file list and starts the run with its first file.
    void StartSceneSearch();

    // The run.
    /// Starts the scan of file `number` (1-based) of the list.
    void ScanFile(int number);
    /// Ends the current file (userStopped: by cmdStop), makes its catalogue, opens its page and
    /// goes on with the next file unless this was the last or the user stopped.
    void FinishFile(bool userStopped);

    // Event handlers.
    void Form_Load();
    void cmdClear_Click();
    void cmdConvert_Click();
    void cmdOpen_Click();
    void cmdStop_Click();
    void txtSource_OLEDragDrop(const QMimeData& data);
    void StartTimer_Timer();
    void IntervalTimer_Timer();
    void GapCallbackWnd_MessageArrived(LONG first, LONG second);
    void StopCallbackWnd_MessageArrived(LONG first, LONG second);

    /// The file list as the last start read it, the number of the file being processed
    /// (1-based) and the total length of the file last checked (ms).
    const std::vector<std::string>& Files() const { return files_; }
    int FileNumber() const { return fileNumber_; }
    LONG TotalLength() const { return totalLength_; }
    /// A file is being scanned.
    bool Scanning() const { return scanner_ != nullptr; }

    // Controls, named as the window's description names them.
    QGroupBox* Frame1;  ///< "カット毎サムネール数の設定"
    QLineEdit* txtMaxNumShots;
    QLabel* Label1;
    QLineEdit* txtMinNumShots;
    QLabel* Label2;
    QGroupBox* Frame2;  ///< "ファイルからサムネールを作成"
    QLabel* Label8;
    SourceTextBox* txtSource;
    QPushButton* cmdOpen;
    QPushButton* cmdClear;
    QToolButton* cmdConvert;
    QToolButton* cmdStop;
    QLabel* MsgLabel;
    QLabel* TimeLabel;
    WindowTimer StartTimer;
    WindowTimer IntervalTimer;
    CallbackWnd GapCallbackWnd;
    CallbackWnd StopCallbackWnd;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Makes the controls and lays them out (gap_search_form_layout.cpp).
    void CreateControls();
    void ConnectHandlers();
    /// The text of txtSource with its line breaks as CR LF.
    std::string SourceText() const;
    /// Inserts text at txtSource's caret (replacing a selection); CR LF and LF break lines.
    void InsertAtCaret(const std::string& text);
    /// Enables the controls of an idle window (scanning: the opposite).
    void SetScanningControls(bool scanning);
    /// The scene scanner's current scene into dvYear ... dvSecond, and its timecode.
    void ReadSceneStamp(LONG timecode[4]);
    void Log(const std::string& line);

    MainForm& owner_;
    std::vector<std::string> files_;
    int fileNumber_ = 0;
    LONG totalLength_ = 0;
    LONG lastPolled_ = 0;
    LONG scenePosition_ = 0;
    ComPtr<ISceneScanner> scanner_;
    bool finishing_ = false;
};

}  // namespace kt::app
