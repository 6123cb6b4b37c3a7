/// The scene search window's controls, captions, tooltips and layout: the count settings on top,
/// the file list with its buttons below, the start and stop buttons with the status line last.
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/scenesearch/gap_search_form.h"

namespace kt::app {

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The box takes any text, with no validator or length limit; chkThumbnailNum judges it later.
QLineEdit* MakeCountBox(QWidget* parent, const char* tooltip) {
    auto* box = new QLineEdit(parent);
    box->setToolTip(Q(tooltip));
    box->setAlignment(Qt::AlignRight);
    // The width follows the font: five digits plus 16 pixels for frame and margins, which leaves
    // room to spare for the three digits of 999.
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    return box;
}

/// A picture button of the run: a media icon and its tooltip.
QToolButton* MakePictureButton(QWidget* parent, QStyle::StandardPixmap icon, const char* tooltip) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(Q(tooltip));
    button->setMinimumSize(40, 34);
    return button;
}

}  // namespace

// The constructor calls this first and once. Each control gets a parent here, which deletes it, so
// the form's pointers are never deleted by hand. Texts and enabled states that change at run time
// are set by Form_Load and SetScanningControls.
void GapSearchForm::CreateControls() {
    // The thumbnail counts.
    Frame1 = new QGroupBox(Q("カット毎サムネール数の設定"), this);
    Label1 = new QLabel(Q("サムネール数 (1-999)"), Frame1);
    txtMaxNumShots =
        MakeCountBox(Frame1, "作成するサムネール数　（右で指定した最小数以上で指定してください）");
    Label2 = new QLabel(Q("カット長に比例して変化　（最小数）"), Frame1);
    txtMinNumShots = MakeCountBox(
        Frame1,
        "サムネール数（左枠）と異なる値を設定すると、カット長に比例してサムネール数が変化する");
    Label1->setBuddy(txtMaxNumShots);
    Label2->setBuddy(txtMinNumShots);
    auto* counts = new QGridLayout(Frame1);
    counts->addWidget(Label1, 0, 0);
    counts->addWidget(txtMaxNumShots, 1, 0, Qt::AlignLeft);
    counts->addWidget(Label2, 0, 1);
    counts->addWidget(txtMinNumShots, 1, 1, Qt::AlignLeft);
    counts->setColumnStretch(0, 1);
    counts->setColumnStretch(1, 1);

    // The files.
    Frame2 = new QGroupBox(Q("ファイルからサムネールを作成"), this);
    Label8 = new QLabel(Q("入力ファイル名 (DV形式のAVIファイルを指定)"), Frame2);
    txtSource = new SourceTextBox(Frame2);
    txtSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without wrapping, each visible line is one entry of the list, however long its path.
    txtSource->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtSource->setMinimumHeight(txtSource->fontMetrics().lineSpacing() * 7);
    Label8->setBuddy(txtSource);
    cmdOpen = new QPushButton(Q("参照..."), Frame2);
    cmdOpen->setToolTip(Q("ﾀﾞｲｱﾛｸﾞを開く"));
    cmdClear = new QPushButton(Q("クリア"), Frame2);
    cmdClear->setToolTip(Q("クリア"));
    cmdConvert = MakePictureButton(Frame2, QStyle::SP_MediaPlay, "サムネール作成開始");
    cmdStop = MakePictureButton(Frame2, QStyle::SP_MediaStop, "停止");
    MsgLabel = new QLabel(Frame2);
    MsgLabel->setFrameShape(QFrame::StyledPanel);
    MsgLabel->setFrameShadow(QFrame::Sunken);
    // The label starts out empty, so the height is taken from the font; otherwise the row could
    // change height when the first message appears.
    MsgLabel->setMinimumHeight(MsgLabel->fontMetrics().height() + 8);
    // Messages can contain a file's path, which the user can select and copy this way.
    MsgLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TimeLabel = new QLabel(Frame2);
    TimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The longest regular progress text sets the width, so the status line beside it does not
    // shift as the digits grow.
    TimeLabel->setMinimumWidth(TimeLabel->fontMetrics().horizontalAdvance(Q("100% 完了")) + 8);

    // The inner layouts are made without a parent; addLayout below hands them to Frame2's layout,
    // which then owns them.
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOpen);
    buttons->addWidget(cmdClear);
    buttons->addStretch();
    auto* list = new QHBoxLayout;
    list->addWidget(txtSource, 1);
    list->addLayout(buttons);
    auto* run = new QHBoxLayout;
    run->addWidget(cmdConvert);
    run->addWidget(cmdStop);
    run->addSpacing(6);
    // The message takes all the spare width. While TimeLabel is hidden, between runs, its space
    // goes to the message too.
    run->addWidget(MsgLabel, 1);
    run->addWidget(TimeLabel);
    auto* files = new QVBoxLayout(Frame2);
    files->addWidget(Label8);
    files->addLayout(list, 1);
    files->addLayout(run);

    auto* window = new QVBoxLayout(this);
    window->addWidget(Frame1);
    // Only the file frame stretches, so extra window height goes to the list and the count
    // settings keep theirs.
    window->addWidget(Frame2, 1);
    resize(560, 400);
}

}  // namespace kt::app
