/// The capture window's controls, captions, tooltips, menus and layout: the preview and the tape
/// on the left, the output settings, recording and log on the right.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/capture/main_form.h"

namespace kt::app {

namespace {

// Builds the capture window in two passes: the controls are first made as children of one central
// widget and stored in MainForm's pointers, then placed in nested layouts. Small helpers give
// labels, buttons and timecode boxes a uniform look and turn the UTF-8 captions into Qt strings.
// The pointers have no value before CreateControls has run, so code that connects, fills or reads
// a control has to come after it. No events are connected here, so the starting values set on the
// way reach no handler.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* MakeLabel(QWidget* parent, const char* caption) { return new QLabel(Q(caption), parent); }

// Button can be any widget with a parent constructor, setText and setToolTip; here it is
// QPushButton or QCheckBox. A null tooltip leaves the button without one, as for the record, pause
// and stop buttons.
template <class Button>
Button* MakeButton(QWidget* parent, const char* caption, const char* tooltip = nullptr) {
    auto* button = new Button(parent);
    button->setText(Q(caption));
    if (tooltip) button->setToolTip(Q(tooltip));
    return button;
}

/// A picture button of the transport row: a 16 x 16 media icon and its tooltip.
QToolButton* MakeTransportButton(QWidget* parent, QStyle::StandardPixmap icon,
                                 const char* tooltip) {
    auto* button = new QToolButton(parent);
    // The icon comes from the current style, so the row follows the platform's look; the tooltip
    // is the only text the button has.
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(Q(tooltip));
    // Without auto-raise the frame is drawn all the time, not just under the mouse.
    button->setAutoRaise(false);
    button->setMinimumSize(32, 28);
    return button;
}

/// A two-digit box of a timecode row. The current timecode's boxes take any text (GO cleans
/// it); IN and OUT are display only, on the button face.
QLineEdit* MakeTimecodeBox(QWidget* parent, bool displayOnly = false) {
    auto* box = new QLineEdit(parent);
    box->setAlignment(Qt::AlignCenter);
    // Measured from the box's own font: the width of three digits plus 12 pixels, so two digits
    // fit with room for the frame at whatever font size is in use.
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12);
    if (displayOnly) {
        // A disabled box takes neither focus nor typing, but setText from code still works, which
        // is how such a box can show its value.
        box->setEnabled(false);
        QPalette face = box->palette();
        for (const QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // The background takes the button colour of the same group, so the box looks like part
            // of the panel and not like an input field.
            face.setColor(group, QPalette::Base, face.color(group, QPalette::Button));
            // The text colour is taken from the active group for all three groups. The box is
            // disabled, and without this its digits would be drawn in the greyed colour.
            face.setColor(group, QPalette::Text, face.color(QPalette::Active, QPalette::Text));
        }
        box->setPalette(face);
    }
    return box;
}

}  // namespace

void MainForm::CreateControls() {
    auto* central = new QWidget(this);
    // The main window takes ownership of the central widget, and the controls below it are
    // destroyed with it, so nothing here needs a delete.
    setCentralWidget(central);

    // Menus.
    mnuFile = menuBar()->addMenu(Q("ファイル(&F)"));
    mnuQuit = mnuFile->addAction(Q("終了(&Q)"));
    // This menu gets no entries here; it stays empty until other code adds some.
    mnuTool = menuBar()->addMenu(Q("拡張ツール(&T)"));
    mnuHelp = menuBar()->addMenu(Q("ヘルプ(&H)"));
    mnuUpdate = mnuHelp->addAction(Q("最新バージョンチェック(&U)"));
    mnuSupport = mnuHelp->addAction(Q("サポート(&S)"));
    mnuHelp->addSeparator();
    mnuAbout = mnuHelp->addAction(Q("バージョン情報(&A)"));

    // Preview, full screen and volume.
    picPreview = new PreviewWidget(central);
    cmdFullscreen = MakeButton<QPushButton>(central, "フルスクリーン", "フルスクリーン表示");
    Label3 = MakeLabel(central, "再生音量");
    VolSlider = new QScrollBar(Qt::Horizontal, central);
    // The range has to be set before the value: a new slider ends at 99 and would cut the 100
    // below down to that.
    VolSlider->setRange(0, 100);
    VolSlider->setPageStep(10);
    // The right end is full volume: by the rule of VolumeForPosition, 100 gives n = 100 and so 0,
    // 50 gives n = 75 and so -2500, and 0 gives -10000. Setting the value only moves the slider;
    // ApplyVolume is what sends it to the engine.
    VolSlider->setValue(100);
    VolSlider->setMinimumWidth(160);

    // The transport row.
    cmdFastRev = MakeTransportButton(central, QStyle::SP_MediaSkipBackward, "高速逆再生");
    cmdREW = MakeTransportButton(central, QStyle::SP_MediaSeekBackward, "巻き戻し");
    cmdSlowRew = MakeTransportButton(central, QStyle::SP_ArrowLeft, "スロー逆再生");
    cmdStepREV = MakeTransportButton(central, QStyle::SP_ArrowBack, "逆コマ送り");
    cmdPlay = MakeTransportButton(central, QStyle::SP_MediaPlay, "再生");
    cmdStepFWD = MakeTransportButton(central, QStyle::SP_ArrowForward, "コマ送り");
    cmdSlowFF = MakeTransportButton(central, QStyle::SP_ArrowRight, "スロー再生");
    cmdFF = MakeTransportButton(central, QStyle::SP_MediaSeekForward, "早送り");
    cmdFastFF = MakeTransportButton(central, QStyle::SP_MediaSkipForward, "高速再生");

    // The current timecode, IN and OUT.
    Label4 = MakeLabel(central, "時     分     秒   コマ");
    // These four boxes stay editable because the target for GO is typed into them.
    txtHour = MakeTimecodeBox(central);
    txtMinute = MakeTimecodeBox(central);
    txtSecond = MakeTimecodeBox(central);
    txtFrame = MakeTimecodeBox(central);
    cmdJump = MakeButton<QPushButton>(central, "GO", "テープ頭だし");
    cmdIn = MakeButton<QPushButton>(central, "IN", "キャプチャ開始点");
    txtInHour = MakeTimecodeBox(central, true);
    txtInMinute = MakeTimecodeBox(central, true);
    txtInSecond = MakeTimecodeBox(central, true);
    txtInFrame = MakeTimecodeBox(central, true);
    cmdOut = MakeButton<QPushButton>(central, "OUT", "キャプチャ終了点");
    txtOutHour = MakeTimecodeBox(central, true);
    txtOutMinute = MakeTimecodeBox(central, true);
    txtOutSecond = MakeTimecodeBox(central, true);
    txtOutFrame = MakeTimecodeBox(central, true);
    cmdClear = MakeButton<QPushButton>(central, "CLR", "キャプチャ開始点へのテープ頭だしをしない");
    CmdBatch = MakeButton<QPushButton>(central, "オートキャプチャ");

    // Output settings.
    Label1 = MakeLabel(central, "出力ファイル名");
    OutputFilenameText = new QLineEdit(central);
    OutputFilenameText->setMinimumWidth(220);
    cmdBrowseFolder = MakeButton<QPushButton>(central, "参照..", "フォルダの参照");
    Label2 = MakeLabel(central, "ファイル名修飾");
    // The list is left empty here, like the other two combo boxes; SetDefaults fills them and
    // makes the selections.
    CombFilenameOption = new QComboBox(central);
    CombFilenameOption->setToolTip(Q("出力ファイル名オプション"));
    Label5 = MakeLabel(central, "出力DV形式");
    combDvType = new QComboBox(central);
    combDvType->setToolTip(Q("出力DV形式選択"));
    chkLogSave = MakeButton<QCheckBox>(central, "ログ作成", "キャプチャ同時ログ作成");
    chkThumbnail = MakeButton<QCheckBox>(
        central, "サムネール作成",
        "キャプチャ同時サムネール作成(作成するサムネール数はツール＆設定パネルで設定可能)");
    combThumbnail = new QComboBox(central);
    combThumbnail->setToolTip(
        Q("HTMLサムネール一覧の形式を選択（エラーが発生する場合はデフォルトでご利用ください）"));
    cmdGapSearch =
        MakeButton<QPushButton>(central, "ツール＆設定", "ファイルからサムネール作成、各種設定");

    // Recording, the deck link, the status line and the log.
    RecordVideoCommand = MakeButton<QPushButton>(central, "キャプチャ");
    RecordVideoCommand->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
    PauseVideoCommand = MakeButton<QPushButton>(central, "一時停止");
    PauseVideoCommand->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    StopVideoCommand = MakeButton<QPushButton>(central, "停止");
    StopVideoCommand->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    chkTape = MakeButton<QCheckBox>(central, "DVカム連動", "DVカム連動");
    // Checked before anything is connected to the box, so this line alone does not tell the
    // engine; LinkDeck passes the value on.
    chkTape->setChecked(true);
    MsgLabel = new QLabel(central);
    MsgLabel->setFrameShape(QFrame::StyledPanel);
    MsgLabel->setFrameShadow(QFrame::Sunken);
    // Keeps the status line's height while it has no text, so the log below does not move when a
    // message comes or goes.
    MsgLabel->setMinimumHeight(MsgLabel->fontMetrics().height() + 8);
    LogText = new QPlainTextEdit(central);
    LogText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // An entry stays on one line however long it is; the log scrolls sideways for the rest.
    LogText->setLineWrapMode(QPlainTextEdit::NoWrap);

    // Left: the preview with its controls, the transport row and the timecode rows.
    auto* left = new QVBoxLayout;
    // The preview is the only item of this column with a stretch factor, so extra height goes to
    // the picture and the rows below keep theirs.
    left->addWidget(picPreview, 1);
    auto* previewRow = new QHBoxLayout;
    previewRow->addWidget(cmdFullscreen);
    previewRow->addStretch();
    previewRow->addWidget(Label3);
    previewRow->addWidget(VolSlider);
    left->addLayout(previewRow);
    auto* transport = new QHBoxLayout;
    transport->addStretch();
    // The order of this list is the order on screen, from fastest reverse through play in the
    // middle to fastest forward. The stretches on both sides keep the row centred.
    for (QToolButton* button : {cmdFastRev, cmdREW, cmdSlowRew, cmdStepREV, cmdPlay, cmdStepFWD,
                                cmdSlowFF, cmdFF, cmdFastFF})
        transport->addWidget(button);
    transport->addStretch();
    left->addLayout(transport);

    auto* tape = new QGroupBox(central);
    // A layout made on the group box moves the widgets added to it from the central widget to the
    // group box, so their parent changes here although they were created under central.
    auto* rows = new QGridLayout(tape);
    // The unit captions are a single label with spaces between the words, spread over the four box
    // columns.
    rows->addWidget(Label4, 0, 1, 1, 4);
    // Puts one timecode row into the grid: the head button in column 0 and the boxes in columns 1
    // to 4, from hours to frames. A null head leaves column 0 empty, so the current timecode's
    // boxes still line up with those of IN and OUT.
    const auto addRow = [rows](int row, QWidget* head, QLineEdit* h, QLineEdit* m, QLineEdit* s,
                               QLineEdit* f) {
        if (head) rows->addWidget(head, row, 0);
        int column = 1;
        for (QLineEdit* box : {h, m, s, f}) rows->addWidget(box, row, column++);
    };
    addRow(1, nullptr, txtHour, txtMinute, txtSecond, txtFrame);
    rows->addWidget(cmdJump, 1, 5);
    addRow(2, cmdIn, txtInHour, txtInMinute, txtInSecond, txtInFrame);
    rows->addWidget(cmdClear, 2, 5);
    addRow(3, cmdOut, txtOutHour, txtOutMinute, txtOutSecond, txtOutFrame);
    // Spans columns 5 and 6, so its longer caption does not have to widen the column that GO and
    // CLR share.
    rows->addWidget(CmdBatch, 3, 5, 1, 2);
    // Column 7 holds no widget and takes the spare width, which keeps the boxes and buttons
    // together at the left.
    rows->setColumnStretch(7, 1);
    left->addWidget(tape);

    // Right: output settings, recording, status and log.
    auto* output = new QGroupBox(central);
    auto* form = new QGridLayout(output);
    form->addWidget(Label1, 0, 0);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(OutputFilenameText, 1);
    nameRow->addWidget(cmdBrowseFolder);
    form->addLayout(nameRow, 0, 1);
    form->addWidget(Label2, 1, 0);
    form->addWidget(CombFilenameOption, 1, 1);
    form->addWidget(Label5, 2, 0);
    form->addWidget(combDvType, 2, 1);
    auto* checks = new QHBoxLayout;
    checks->addWidget(chkLogSave);
    checks->addWidget(chkThumbnail);
    checks->addStretch();
    // The check boxes, the list under them and the tools row span both columns, so their width
    // does not push the caption column wider.
    form->addLayout(checks, 3, 0, 1, 2);
    form->addWidget(combThumbnail, 4, 0, 1, 2);
    auto* toolsRow = new QHBoxLayout;
    toolsRow->addStretch();
    toolsRow->addWidget(cmdGapSearch);
    form->addLayout(toolsRow, 5, 0, 1, 2);
    form->setColumnStretch(1, 1);

    auto* recordRow = new QHBoxLayout;
    recordRow->addWidget(RecordVideoCommand);
    recordRow->addWidget(PauseVideoCommand);
    recordRow->addWidget(StopVideoCommand);
    recordRow->addStretch();
    recordRow->addWidget(chkTape);

    auto* right = new QVBoxLayout;
    right->addWidget(output);
    right->addLayout(recordRow);
    right->addWidget(MsgLabel);
    right->addWidget(LogText, 1);

    // Made on the central widget, this is the top layout; the left and right columns get their
    // owner only when they are added to it.
    auto* columns = new QHBoxLayout(central);
    // The factors 3 and 2 share the width: at 1040 pixels about 624 for the left and 416 for the
    // right, before margins, spacing and minimum widths are taken into account.
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);
    resize(1040, 660);
}

}  // namespace kt::app
