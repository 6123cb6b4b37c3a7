/// The preview widget and its surface.
#include "app/capture/preview_widget.h"

#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/media/renderers.h"
#include "platform/window/debug.h"
#include "platform/window/gdi.h"

namespace kt::app {

namespace {

using kt::window::Picture;
using kt::window::PictureAspect;

// Carries video frames from the thread that presents them to the window and paints them, in the
// window or full screen. PreviewSurface::Present puts a frame into the mailbox at once, or, when
// the sound output has a latency, holds a copy back until that time has passed. The widget is then
// asked through a queued call to repaint, and takes the newest picture from the mailbox as it
// paints. mutex_ guards the link to the widget and the full-screen state, delayMutex_ the delay
// line and its counters. In return the widget reports what size is visible, which Demand hands
// out.
double AspectRatio(PictureAspect aspect) {
    return aspect == PictureAspect::Wide ? 16.0 / 9.0 : 4.0 / 3.0;
}

/// The picture as a QImage over its pixels (no copy; valid while the picture is unchanged).
QImage ImageOf(const Picture& picture) {
    // Only 24 and 32 bits per pixel are drawn; for an empty picture or another depth the null
    // image makes PaintPicture leave the area black.
    if (picture.empty() || (picture.bitsPerPixel != 24 && picture.bitsPerPixel != 32)) return {};
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.stride,
                  picture.bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
}

}  // namespace

/// The full-screen view: a top-level window showing the preview's picture on black; its keys
/// go to the preview's handlers.
class FullScreenView final : public QWidget {
public:
    // Made without a parent so that it is a window of its own; Qt therefore does not delete it
    // with the preview, and the preview's destructor has to.
    explicit FullScreenView(PreviewWidget& preview) : QWidget(nullptr), preview_(preview) {
        setWindowTitle(preview.window()->windowTitle());
        setFocusPolicy(Qt::StrongFocus);
        // Promises Qt that each paint covers the whole area, so it is not erased first.
        // PaintPicture keeps the promise by filling with black before it draws.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { preview_.PaintPicture(*this); }
    void keyPressEvent(QKeyEvent* event) override { preview_.HandleKey(event); }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        // A double click here counts as Escape (27), so both ways out run through the same
        // handler.
        if (preview_.KeyDown) preview_.KeyDown(27);
    }

private:
    PreviewWidget& preview_;
};

/// Copies a frame into a picture (rows top-down), reusing the picture's buffer.
static void CopyFrame(const kt::window::VideoFrame& frame, Picture& picture) {
    // Rows are packed without padding, whatever the stride of the source: 720 pixels at 24 bits
    // make 2160 bytes. ImageOf passes this stride on, so QImage does not assume its usual 4-byte
    // alignment.
    const LONG row = LONG(frame.width) * (frame.bitsPerPixel / 8);
    picture.width = frame.width;
    picture.height = frame.height;
    picture.bitsPerPixel = frame.bitsPerPixel;
    picture.stride = row;
    picture.time = frame.time;
    picture.aspect = frame.aspect;
    // A reused buffer of the same size is not allocated again.
    picture.pixels.resize(std::size_t(row) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        // In a bottom-up frame the first stored row is the lowest one, so with 480 rows, target
        // row 0 is read from source row 479.
        const int from = frame.bottomUp ? frame.height - 1 - y : y;
        std::memcpy(picture.pixels.data() + std::ptrdiff_t(y) * row,
                    frame.data + std::ptrdiff_t(from) * frame.stride, std::size_t(row));
    }
}

void PreviewSurface::Present(const kt::window::VideoFrame& frame) {
    // Asked for at each frame, so a change in the sound output takes effect with the next one. A
    // frame without data or size also takes the direct way, because there is nothing to copy.
    const REFERENCE_TIME latency = kt::media::AudioOutputLatency();
    if (latency <= 0 || !frame.data || frame.width <= 0 || frame.height <= 0) {
        if (!mailbox_.Put(frame)) return;  // a repaint is already asked for
        // Held while the call is posted, because the widget's destructor detaches itself under the
        // same lock; the pointer cannot go away in between. Calls still queued when the widget is
        // destroyed are discarded by Qt.
        std::lock_guard lock(mutex_);
        if (PreviewWidget* widget = widget_)
            QMetaObject::invokeMethod(
                widget, [widget] { widget->PictureArrived(); }, Qt::QueuedConnection);
        return;
    }
    // Held back by the sound's latency: one copy into a reused buffer, a short lock.
    const auto due = Clock::now() + std::chrono::microseconds(latency / 10);
    Picture picture;
    {
        std::lock_guard lock(delayMutex_);
        if (!spare_.empty()) {
            picture = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // The copy is made with no lock held, so the window thread does not wait for it. It has to be
    // a copy because the picture is shown after Present has returned.
    CopyFrame(frame, picture);
    bool first = false;
    {
        std::lock_guard lock(delayMutex_);
        ++delayPresented_;
        // A full delay line gives up its oldest picture, which bounds the memory when the window
        // thread falls behind; the buffer goes back to the spares.
        if (delayed_.size() >= kMaxDelayed) {
            spare_.push_back(std::move(delayed_.front().picture));
            delayed_.pop_front();
            ++delayDropped_;
        }
        // Read before the push: only a picture entering an empty line has to wake the window
        // thread. While others wait, ReleaseDelayed keeps its own timer going.
        first = delayed_.empty();
        delayed_.push_back({due, std::move(picture)});
    }
    if (!first) return;  // the window thread already waits for the oldest
    std::lock_guard lock(mutex_);
    if (PreviewWidget* widget = widget_)
        QMetaObject::invokeMethod(
            widget, [widget] { widget->ReleaseDelayed(); }, Qt::QueuedConnection);
}

// Moves the newest picture that is due into the mailbox and returns when the next one is due, or
// nothing when the line is empty. If three are due at once, the first two count as dropped and
// only the third is passed on.
std::optional<PreviewSurface::Clock::time_point> PreviewSurface::ReleaseDue(Clock::time_point now) {
    std::unique_lock lock(delayMutex_);
    std::optional<Picture> newest;
    while (!delayed_.empty() && delayed_.front().due <= now) {
        if (newest) {
            ++delayDropped_;  // a newer one is due too
            spare_.push_back(std::move(*newest));
        }
        newest = std::move(delayed_.front().picture);
        delayed_.pop_front();
    }
    std::optional<Clock::time_point> next;
    if (!delayed_.empty()) next = delayed_.front().due;
    // The mailbox is filled without delayMutex_, so Present can go on adding frames meanwhile. The
    // lock is taken again just to return the buffer, which must not be reused before Put has
    // finished with its pixels.
    lock.unlock();
    if (newest) {
        const Picture& p = *newest;
        kt::window::VideoFrame frame;
        frame.width = p.width;
        frame.height = p.height;
        frame.bitsPerPixel = p.bitsPerPixel;
        frame.stride = p.stride;
        // CopyFrame has already put the rows in top-down order.
        frame.bottomUp = false;
        frame.data = p.pixels.data();
        frame.time = p.time;
        frame.aspect = p.aspect;
        mailbox_.Put(frame);
        lock.lock();
        spare_.push_back(std::move(*newest));
    }
    return next;
}

kt::window::FrameMailbox::Stats PreviewSurface::Statistics() const {
    kt::window::FrameMailbox::Stats stats = mailbox_.Statistics();
    std::lock_guard lock(delayMutex_);
    // A delayed picture is presented once, to the delay line, and put into the mailbox at most
    // once more: count it once.
    stats.presented = stats.presented -
                      (delayPresented_ - delayDropped_ - LONGLONG(delayed_.size())) +
                      delayPresented_;
    stats.dropped += delayDropped_;
    return stats;
}

std::size_t PreviewSurface::Delayed() const {
    std::lock_guard lock(delayMutex_);
    return delayed_.size();
}

void PreviewSurface::ReportStatistics() {
    const kt::window::FrameMailbox::Stats now = Statistics();
    // Nothing new since the last report means no line, so the calls from the quiet timer, from
    // hiding and from the destructor do not repeat one another.
    if (now.presented == reported_.presented) return;
    OutputDebugStringA(("Kinetape preview: " + std::to_string(now.shown - reported_.shown) +
                        " frames shown, " + std::to_string(now.dropped - reported_.dropped) +
                        " dropped for display")
                           .c_str());
    reported_ = now;
}

// The rectangle is not used, since the widget's own layout decides its place. Only a change of the
// full-screen state goes on to the widget; a repeated request ends at the comparison.
void PreviewSurface::SetPlacement(const RECT&, bool visible, bool fullScreen) {
    if (!visible) ReportStatistics();  // the preview ends (or is hidden)
    PreviewWidget* widget = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (fullScreen_ == fullScreen) return;
        fullScreen_ = fullScreen;
        widget = widget_;
    }
    if (!widget) return;
    // Widgets may be touched only on their own thread. A caller already there gets the change
    // before this returns; from another thread it is queued and happens later.
    if (QThread::currentThread() == widget->thread())
        widget->ShowFullScreen(fullScreen);
    else
        QMetaObject::invokeMethod(
            widget, [widget, fullScreen] { widget->ShowFullScreen(fullScreen); },
            Qt::QueuedConnection);
}

kt::window::SurfaceDemand PreviewSurface::Demand() const {
    // Read without a lock, so asking never waits for the window thread. The three values are
    // stored separately and may come from two successive reports.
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
    // Attached before the surface is bound to the window handle, so a frame arriving right after
    // the binding already finds its widget.
    surface_->Attach(this);
    kt::window::BindVideoSurface(hWnd(), surface_);
}

PreviewWidget::~PreviewWidget() {
    surface_->ReportStatistics();
    // The binding goes first, then the link back to this widget; after Attach(nullptr) a late
    // Present finds no widget and posts nothing.
    kt::window::BindVideoSurface(hWnd(), nullptr);
    surface_->Attach(nullptr);
    delete fullScreenView_;
}

const Picture& PreviewWidget::CurrentPicture() {
    // The result refers to picture_, which painting also refills, so its contents change with a
    // later take.
    surface_->mailbox_.Take(&picture_);
    return picture_;
}

// The largest centred rectangle of the picture's aspect that fits. The full width is tried first:
// 800 x 400 at 4:3 would need a height of 600, so the height becomes 400, the width 533 and the
// left edge 133. An empty widget gives an empty rectangle.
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
        // Created at the first use and then only hidden, so later switches reuse it.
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
        // Gives the keyboard back to the preview, whose handlers the full-screen view was feeding.
        setFocus();
    }
    TellSurfaceWhatShows();
}

bool PreviewWidget::IsFullScreenShown() const {
    return fullScreenView_ && fullScreenView_->isVisible();
}

// Reports the area the picture covers, without the black bars, for whichever view is in front. It
// has to run after each change of size or visibility; a hidden or minimized window is reported as
// not shown.
void PreviewWidget::TellSurfaceWhatShows() {
    const QWidget* view = IsFullScreenShown() ? fullScreenView_ : this;
    const bool shown = view->isVisible() && !view->window()->isMinimized();
    const QRect area = PictureRect(view->size(), picture_.aspect);
    surface_->SetShown(shown, area.width(), area.height());
}

void PreviewWidget::ReleaseDelayed() {
    const auto next = surface_->ReleaseDue(PreviewSurface::Clock::now());
    PictureArrived();
    if (!next) return;
    if (!delayTimer_) {
        delayTimer_ = new QTimer(this);
        delayTimer_->setSingleShot(true);
        // A coarse timer may be off by some percent, which would show as uneven motion.
        delayTimer_->setTimerType(Qt::PreciseTimer);
        delayTimer_->callOnTimeout([this] { ReleaseDelayed(); });
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - PreviewSurface::Clock::now());
    delayTimer_->start(std::max<int>(0, int(wait.count())));
}

void PreviewWidget::PictureArrived() {
    if (!quietTimer_) {
        quietTimer_ = new QTimer(this);
        quietTimer_->setSingleShot(true);
        quietTimer_->callOnTimeout([this] { surface_->ReportStatistics(); });
    }
    // Each picture starts the second anew, so the statistics are written once no picture has come
    // for a second.
    quietTimer_->start(1000);
    // Only asks for a repaint; requests made before the paint happens merge into one, which then
    // takes the newest picture.
    update();
    if (IsFullScreenShown()) fullScreenView_->update();
}

void PreviewWidget::PaintPicture(QWidget& target) {
    // Both views paint from picture_, so the one that paints second can still draw a picture the
    // first has already taken from the mailbox.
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
    // Passes the widget's new size to the window handle, so code that asks the handle for its
    // client area gets the same size.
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

// Shared by the preview and the full-screen view. The three keys are translated to the codes
// KeyDown expects and count as handled even when no handler is set; any other key is ignored, so
// Qt offers it to the parent widget.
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
