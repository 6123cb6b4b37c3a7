/// picPreview: the widget the engine's video renderer draws into, through the surface bound to
/// its window handle, and the full-screen view of the same picture.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace kt::app {

class PreviewWidget;

/// The surface bound to the preview's window handle: the newest picture waits in a mailbox
/// (copied on the streaming thread, never waiting for the window), and the widget is asked to
/// repaint once per picture it has not taken yet; pictures that come faster than it paints are
/// dropped for display only.
///
/// While the sound output lags (kt::media::AudioOutputLatency), each picture first waits that
/// long in a short delay line, so that it is shown with its sound; the window thread moves it
/// into the mailbox when it is due.
class PreviewSurface final : public kt::window::VideoSurface {
public:
    using Clock = std::chrono::steady_clock;

    void Present(const kt::window::VideoFrame& frame) override;
    void SetPlacement(const RECT& position, bool visible, bool fullScreen) override;
    kt::window::SurfaceDemand Demand() const override;

    /// Pictures presented, shown (painted) and dropped for display only: replaced by a newer
    /// one before the widget painted them, or pushed out of a full delay line.
    kt::window::FrameMailbox::Stats Statistics() const;
    bool FullScreen() const;
    /// Pictures waiting for their sound.
    std::size_t Delayed() const;

private:
    friend class PreviewWidget;
    void Attach(PreviewWidget* widget);
    /// What the widget shows: hidden, or its size (window thread).
    void SetShown(bool shown, int width, int height);
    /// Moves the pictures that are due into the mailbox (the newest of them wins); the time the
    /// next one is due, if any (window thread).
    std::optional<Clock::time_point> ReleaseDue(Clock::time_point now);
    /// Says what was shown and dropped since the last report, on the debug output (when the
    /// pictures stop for a second, the renderer's window hides, or the widget goes).
    void ReportStatistics();

    struct Waiting {
        Clock::time_point due;
        kt::window::Picture picture;
    };
    /// At most this many pictures wait (a third of a second of 525/60): a window thread that
    /// falls further behind loses the oldest, for display only.
    static constexpr std::size_t kMaxDelayed = 10;

    mutable std::mutex mutex_;
    PreviewWidget* widget_ = nullptr;  // null once the widget is gone
    bool fullScreen_ = false;
    kt::window::FrameMailbox mailbox_;
    std::deque<Waiting> delayed_;             // guarded by delayMutex_, oldest first
    std::vector<kt::window::Picture> spare_;  // their buffers, reused
    mutable std::mutex delayMutex_;
    LONGLONG delayPresented_ = 0;               // pictures that went through the delay line
    LONGLONG delayDropped_ = 0;                 // pushed out of it
    kt::window::FrameMailbox::Stats reported_;  // at the last report
    std::atomic<bool> shown_{false};
    std::atomic<LONG> width_{0};
    std::atomic<LONG> height_{0};
};

/// A black area with the newest picture scaled into it at the picture's aspect (4:3 or 16:9),
/// centred. Its window handle (hWnd) is what the engine's SetVideoHwnd gets; its client size
/// follows the widget. Double-click and the keys go to the handlers its form sets.
class PreviewWidget final : public QWidget {
public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    HWND hWnd() const { return window_.hWnd(); }
    const std::shared_ptr<PreviewSurface>& Surface() const { return surface_; }
    /// The picture shown: the newest one the renderer presented (taken from the mailbox as a
    /// repaint takes it).
    const kt::window::Picture& CurrentPicture();

    /// Where a picture of the aspect is drawn in a widget of the given size.
    static QRect PictureRect(const QSize& widget, kt::window::PictureAspect aspect);

    /// Handlers of the form: a double-click, and a key with its key code (27 Esc, 33 Page Up,
    /// 34 Page Down; other keys are not passed on).
    std::function<void()> DblClick;
    std::function<void(int keyCode)> KeyDown;

    /// Shows or leaves the full-screen view (the engine's full-screen mode, window thread).
    void ShowFullScreen(bool on);
    bool IsFullScreenShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class PreviewSurface;
    friend class FullScreenView;
    void PictureArrived();
    /// Releases the delayed pictures that are due and waits for the next (window thread).
    void ReleaseDelayed();
    void PaintPicture(QWidget& target);
    void HandleKey(QKeyEvent* event);
    void TellSurfaceWhatShows();

    std::shared_ptr<PreviewSurface> surface_ = std::make_shared<PreviewSurface>();
    kt::window::Picture picture_;  // the newest picture taken from the mailbox
    QWidget* fullScreenView_ = nullptr;
    QTimer* delayTimer_ = nullptr;
    QTimer* quietTimer_ = nullptr;  // a second without pictures: the preview has stopped
    kt::window::MessageWindow window_{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
};

}  // namespace kt::app
