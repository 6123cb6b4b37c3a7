/// picPreview: the widget the engine's video renderer draws into, through the surface bound to
/// its window handle, and the full-screen view of the same picture.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/window/surface.h"
#include "platform/window/window.h"

namespace kt::app {

class PreviewWidget;

/// The surface bound to the preview's window handle: the newest picture waits in a mailbox
/// (copied on the streaming thread, never waiting for the window), and the widget is asked to
/// repaint once per picture it has not taken yet; pictures that come faster than it paints are
/// dropped for display only.
class PreviewSurface final : public kt::window::VideoSurface {
public:
    void Present(const kt::window::VideoFrame& frame) override;
    void SetPlacement(const RECT& position, bool visible, bool fullScreen) override;
    kt::window::SurfaceDemand Demand() const override;

    kt::window::FrameMailbox::Stats Statistics() const { return mailbox_.Statistics(); }
    bool FullScreen() const;

private:
    friend class PreviewWidget;
    void Attach(PreviewWidget* widget);
    /// What the widget shows: hidden, or its size (window thread).
    void SetShown(bool shown, int width, int height);

    mutable std::mutex mutex_;
    PreviewWidget* widget_ = nullptr;  // null once the widget is gone
    bool fullScreen_ = false;
    kt::window::FrameMailbox mailbox_;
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
    void PaintPicture(QWidget& target);
    void HandleKey(QKeyEvent* event);
    void TellSurfaceWhatShows();

    std::shared_ptr<PreviewSurface> surface_ = std::make_shared<PreviewSurface>();
    kt::window::Picture picture_;  // the newest picture taken from the mailbox
    QWidget* fullScreenView_ = nullptr;
    kt::window::MessageWindow window_{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
};

}  // namespace kt::app
