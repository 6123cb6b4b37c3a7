/// The preview widget and its surface.
#include "app/capture/preview_widget.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "platform/window/gdi.h"

namespace kt::app {

namespace {

using kt::window::Picture;
using kt::window::PictureAspect;

double AspectRatio(PictureAspect aspect) {
    return aspect == PictureAspect::Wide ? 16.0 / 9.0 : 4.0 / 3.0;
}

/// The picture as a QImage over its pixels (no copy; valid while the picture is unchanged).
QImage ImageOf(const Picture& picture) {
    if (picture.empty() || (picture.bitsPerPixel != 24 && picture.bitsPerPixel != 32)) return {};
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.stride,
                  picture.bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
}

}  // namespace

/// The full-screen view: a top-level window showing the preview's picture on black; its keys
/// go to the preview's handlers.
class FullScreenView final : public QWidget {
public:
    explicit FullScreenView(PreviewWidget& preview) : QWidget(nullptr), preview_(preview) {
        setWindowTitle(preview.window()->windowTitle());
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { preview_.PaintPicture(*this); }
    void keyPressEvent(QKeyEvent* event) override { preview_.HandleKey(event); }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        if (preview_.KeyDown) preview_.KeyDown(27);
    }

private:
    PreviewWidget& preview_;
};

void PreviewSurface::Present(const kt::window::VideoFrame& frame) {
    if (!mailbox_.Put(frame)) return;  // a repaint is already asked for
    std::lock_guard lock(mutex_);
    if (PreviewWidget* widget = widget_)
        QMetaObject::invokeMethod(
            widget, [widget] { widget->PictureArrived(); }, Qt::QueuedConnection);
}

void PreviewSurface::SetPlacement(const RECT&, bool, bool fullScreen) {
    PreviewWidget* widget = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (fullScreen_ == fullScreen) return;
        fullScreen_ = fullScreen;
        widget = widget_;
    }
    if (!widget) return;
    if (QThread::currentThread() == widget->thread())
        widget->ShowFullScreen(fullScreen);
    else
        QMetaObject::invokeMethod(
            widget, [widget, fullScreen] { widget->ShowFullScreen(fullScreen); },
            Qt::QueuedConnection);
}

kt::window::SurfaceDemand PreviewSurface::Demand() const {
    return {shown_.load(std::memory_order_relaxed), width_.load(std::memory_order_relaxed),
            height_.load(std::memory_order_relaxed)};
}

bool PreviewSurface::FullScreen() const {
    std::lock_guard lock(mutex_);
    return fullScreen_;
}

void PreviewSurface::Attach(PreviewWidget* widget) {
    std::lock_guard lock(mutex_);
    widget_ = widget;
}

void PreviewSurface::SetShown(bool shown, int width, int height) {
    width_.store(width, std::memory_order_relaxed);
    height_.store(height, std::memory_order_relaxed);
    shown_.store(shown, std::memory_order_relaxed);
}

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(360, 270);
    surface_->Attach(this);
    kt::window::BindVideoSurface(hWnd(), surface_);
}

PreviewWidget::~PreviewWidget() {
    kt::window::BindVideoSurface(hWnd(), nullptr);
    surface_->Attach(nullptr);
    delete fullScreenView_;
}

const Picture& PreviewWidget::CurrentPicture() {
    surface_->mailbox_.Take(&picture_);
    return picture_;
}

QRect PreviewWidget::PictureRect(const QSize& widget, PictureAspect aspect) {
    if (widget.isEmpty()) return {};
    const double ratio = AspectRatio(aspect);
    int width = widget.width();
    int height = static_cast<int>(width / ratio + 0.5);
    if (height > widget.height()) {
        height = widget.height();
        width = static_cast<int>(height * ratio + 0.5);
    }
    return QRect((widget.width() - width) / 2, (widget.height() - height) / 2, width, height);
}

void PreviewWidget::ShowFullScreen(bool on) {
    if (on) {
        if (!fullScreenView_) fullScreenView_ = new FullScreenView(*this);
        // The whole screen the window is on, also where no window manager honours the request.
        if (const QScreen* screen = window()->screen())
            fullScreenView_->setGeometry(screen->geometry());
        fullScreenView_->showFullScreen();
        fullScreenView_->raise();
        fullScreenView_->activateWindow();
        fullScreenView_->setFocus();
    } else if (fullScreenView_) {
        fullScreenView_->hide();
        setFocus();
    }
    TellSurfaceWhatShows();
}

bool PreviewWidget::IsFullScreenShown() const {
    return fullScreenView_ && fullScreenView_->isVisible();
}

void PreviewWidget::TellSurfaceWhatShows() {
    const QWidget* view = IsFullScreenShown() ? fullScreenView_ : this;
    const bool shown = view->isVisible() && !view->window()->isMinimized();
    const QRect area = PictureRect(view->size(), picture_.aspect);
    surface_->SetShown(shown, area.width(), area.height());
}

void PreviewWidget::PictureArrived() {
    update();
    if (IsFullScreenShown()) fullScreenView_->update();
}

void PreviewWidget::PaintPicture(QWidget& target) {
    surface_->mailbox_.Take(&picture_);
    QPainter painter(&target);
    painter.fillRect(target.rect(), Qt::black);
    const QImage image = ImageOf(picture_);
    if (image.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(target.size(), picture_.aspect), image);
}

void PreviewWidget::paintEvent(QPaintEvent*) { PaintPicture(*this); }

void PreviewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    kt::window::SetClientSize(hWnd(), width(), height());
    TellSurfaceWhatShows();
}

void PreviewWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    TellSurfaceWhatShows();
}

void PreviewWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    TellSurfaceWhatShows();
}

void PreviewWidget::mouseDoubleClickEvent(QMouseEvent*) {
    if (DblClick) DblClick();
}

void PreviewWidget::keyPressEvent(QKeyEvent* event) { HandleKey(event); }

void PreviewWidget::HandleKey(QKeyEvent* event) {
    static constexpr struct {
        int qtKey;
        int keyCode;
    } kKeys[] = {{Qt::Key_Escape, 27}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}};
    for (const auto& key : kKeys) {
        if (event->key() != key.qtKey) continue;
        if (KeyDown) KeyDown(key.keyCode);
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace kt::app
