/// The about box and the busy box: contents and layout.
#include "app/services/small_dialogs.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/services/version.h"

namespace kt::services {

namespace {

// Builds the two small windows entirely in their constructors: the widgets are created and filled,
// then placed in nested layouts, and Qt's parent ownership frees them with their dialog. Both
// windows take the application's icon, or the style's media-play icon when none is set. Neither
// constructor shows its dialog; that is left to the caller.
QIcon ProgramIcon() {
    const QIcon icon = QApplication::windowIcon();
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_MediaPlay) : icon;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setWindowIcon(ProgramIcon());
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    picIcon = new QLabel(frame);
    picIcon->setPixmap(ProgramIcon().pixmap(48, 48));
    // The gap before "Ver." is one full-width space, not an ASCII one; code that compares this
    // text must use the same character.
    lblProduct = new QLabel(QString::fromUtf8(kAppTitle) + QStringLiteral("　Ver.") +
                                QString::fromStdString(DottedVersion()),
                            this);
    // font() gives the label's font to copy, so the bold setting takes effect only through setFont
    // below.
    QFont bold = lblProduct->font();
    bold.setBold(true);
    lblProduct->setFont(bold);
    lblMaker = new QLabel(QString::fromUtf8(kMakerName), this);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButton_Click(); });

    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->addWidget(picIcon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(lblProduct);
    texts->addWidget(lblMaker);
    frameLayout->addLayout(texts);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    auto* buttons = new QHBoxLayout;
    // The stretch takes up the spare width and keeps OK at the end of the row.
    buttons->addStretch();
    buttons->addWidget(OKButton);
    layout->addLayout(buttons);
}

// Hides without destroying, so the same box and its widgets can be shown again.
void AboutDialog::OKButton_Click() { hide(); }

BusyDialog::BusyDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setWindowIcon(ProgramIcon());
    lblWait = new QLabel(QStringLiteral("しばらくお待ちください..."), this);
    lblProgress = new QLabel(this);
    lblProgress->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWait);
    layout->addWidget(lblProgress);
    setMinimumWidth(260);
    // Comes last because it uses lblProgress, which must have been created by then.
    Form_Load();
}

void BusyDialog::Form_Load() { lblProgress->clear(); }

}  // namespace kt::services
