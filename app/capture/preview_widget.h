/// picPreview: the widget the engine's video renderer draws into, through the surface bound to
/// its window handle, and the full-screen view of the same picture.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/surface.h"
#include "platform/window/window.h"

namespace kt::app {

class PreviewWidget;

/// The surface of the preview window: keeps the newest picture (copied on the streaming
/// thread) and asks the widget to repaint; older pictures not yet painted are dropped for
/// display only.
class PreviewSurface final : public kt::media::VideoSurface {
public:
    void Present(const kt::media::VideoFrame& frame) override;
    void SetPlacement(const RECT& position, bool visible, bool fullScreen) override;

    /// The newest picture (a null image before the first).
    QImage Newest() const;
    long long FramesPresented() const;
    bool FullScreen() const;

private:
    friend class PreviewWidget;
    void Attach(PreviewWidget* widget);

    mutable std::mutex mutex_;
    PreviewWidget* widget_ = nullptr;  // null once the widget is gone
    QImage newest_;
    long long frames_ = 0;
    bool repaintAsked_ = false;
    bool fullScreen_ = false;
};

/// A black area with the newest picture scaled into it at the picture's aspect, centred. Its
/// window handle (hWnd) is what the engine's SetVideoHwnd gets; its client size follows the
/// widget. Double-click and the keys go to the handlers its form sets.
class PreviewWidget final : public QWidget {
public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    ~PreviewWidget() override;

    HWND hWnd() const { return window_.hWnd(); }
    const std::shared_ptr<PreviewSurface>& Surface() const { return surface_; }
    /// The picture's display aspect (width over height): 4:3 unless set to 16:9.
    void SetDisplayAspect(double aspect);

    /// Where the picture is drawn in a widget of the given size.
    static QRect PictureRect(const QSize& widget, double aspect);

    /// Handlers of the form: a double-click, and a key with its key code (27 Esc, 33 Page Up,
    /// 34 Page Down; other keys are not passed on).
    std::function<void()> DblClick;
    std::function<void(int keyCode)> KeyDown;

    /// Shows or leaves the full-screen view (the engine's full-screen mode, on the window
    /// thread).
    void ShowFullScreen(bool on);
    bool IsFullScreenShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class PreviewSurface;
    friend class FullScreenView;
    void PictureArrived();
    void PaintPicture(QWidget& target);
    void HandleKey(QKeyEvent* event);

    double aspect_ = 4.0 / 3.0;
    std::shared_ptr<PreviewSurface> surface_ = std::make_shared<PreviewSurface>();
    QWidget* fullScreenView_ = nullptr;
    kt::window::MessageWindow window_{[](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }};
};

}  // namespace kt::app
