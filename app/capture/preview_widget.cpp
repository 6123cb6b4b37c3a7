/// The preview widget and its surface.
#include "app/capture/preview_widget.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QThread>

#include "platform/window/gdi.h"

namespace kt::app {

namespace {

/// A picture of the renderer as a QImage of its own (top row first).
QImage CopyPicture(const kt::media::VideoFrame& frame) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return {};
    const QImage::Format format =
        frame.bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    if (frame.bitsPerPixel != 32 && frame.bitsPerPixel != 24) return {};
    QImage image(frame.width, frame.height, format);
    const int rowBytes = frame.width * frame.bitsPerPixel / 8;
    for (int y = 0; y < frame.height; ++y) {
        const int source = frame.bottomUp ? frame.height - 1 - y : y;
        std::memcpy(image.scanLine(y),
                    frame.data + static_cast<std::ptrdiff_t>(source) * frame.stride,
                    static_cast<std::size_t>(rowBytes));
    }
    return image;
}

/// Runs fn on the widget's thread: at once when called there, else queued.
template <class Fn>
void OnWidgetThread(QWidget* widget, Fn fn) {
    if (QThread::currentThread() == widget->thread())
        fn();
    else
        QMetaObject::invokeMethod(widget, fn, Qt::QueuedConnection);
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

private:
    PreviewWidget& preview_;
};

void PreviewSurface::Present(const kt::media::VideoFrame& frame) {
    QImage picture = CopyPicture(frame);
    std::lock_guard lock(mutex_);
    newest_ = std::move(picture);
    ++frames_;
    if (!widget_ || repaintAsked_) return;
    repaintAsked_ = true;
    PreviewWidget* widget = widget_;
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
    if (widget)
        OnWidgetThread(widget, [widget, fullScreen] { widget->ShowFullScreen(fullScreen); });
}

QImage PreviewSurface::Newest() const {
    std::lock_guard lock(mutex_);
    return newest_;
}

long long PreviewSurface::FramesPresented() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool PreviewSurface::FullScreen() const {
    std::lock_guard lock(mutex_);
    return fullScreen_;
}

void PreviewSurface::Attach(PreviewWidget* widget) {
    std::lock_guard lock(mutex_);
    widget_ = widget;
    repaintAsked_ = false;
}

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(360, 270);
    surface_->Attach(this);
    kt::media::BindVideoSurface(hWnd(), surface_);
}

PreviewWidget::~PreviewWidget() {
    kt::media::BindVideoSurface(hWnd(), nullptr);
    surface_->Attach(nullptr);
    delete fullScreenView_;
}

void PreviewWidget::SetDisplayAspect(double aspect) {
    if (aspect <= 0) return;
    aspect_ = aspect;
    update();
}

QRect PreviewWidget::PictureRect(const QSize& widget, double aspect) {
    if (widget.isEmpty() || aspect <= 0) return {};
    int width = widget.width();
    int height = static_cast<int>(width / aspect + 0.5);
    if (height > widget.height()) {
        height = widget.height();
        width = static_cast<int>(height * aspect + 0.5);
    }
    return QRect((widget.width() - width) / 2, (widget.height() - height) / 2, width, height);
}

void PreviewWidget::ShowFullScreen(bool on) {
    if (on) {
        if (!fullScreenView_) fullScreenView_ = new FullScreenView(*this);
        fullScreenView_->showFullScreen();
        fullScreenView_->raise();
        fullScreenView_->activateWindow();
        fullScreenView_->setFocus();
    } else if (fullScreenView_) {
        fullScreenView_->hide();
        setFocus();
    }
}

bool PreviewWidget::IsFullScreenShown() const {
    return fullScreenView_ && fullScreenView_->isVisible();
}

void PreviewWidget::PictureArrived() {
    {
        std::lock_guard lock(surface_->mutex_);
        surface_->repaintAsked_ = false;
    }
    update();
    if (IsFullScreenShown()) fullScreenView_->update();
}

void PreviewWidget::PaintPicture(QWidget& target) {
    QPainter painter(&target);
    painter.fillRect(target.rect(), Qt::black);
    const QImage picture = surface_->Newest();
    if (picture.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(PictureRect(target.size(), aspect_), picture);
}

void PreviewWidget::paintEvent(QPaintEvent*) { PaintPicture(*this); }

void PreviewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    kt::window::SetClientSize(hWnd(), width(), height());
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
