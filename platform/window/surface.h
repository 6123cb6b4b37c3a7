/// Where video is shown: the surface a window hands to the renderers that draw on it, the
/// binding of surfaces to window handles, a mailbox that keeps the newest picture, and a test
/// surface.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "platform/window/bitmap.h"

// How a preview widget implements a surface
// ------------------------------------------
// A renderer whose owner window is W draws on VideoSurfaceFor(W). A widget that shows video
// (a Qt widget with a platform window handle, say) binds an object derived from VideoSurface to
// its handle with BindVideoSurface, and unbinds it (null) before it goes away. The surface
// object is shared: the renderer may hold it past the unbinding until its next frame, so the
// widget binds a small object of its own (holding a FrameMailbox and a guarded pointer back to
// the widget) rather than the widget itself.
//
//  - Present runs on the streaming thread, once per picture. It must not wait for the window
//    thread: put the picture into a FrameMailbox (one copy, a short lock, never a wait) and,
//    when Put says the mailbox was empty, ask the window thread to repaint (a queued call).
//    Pictures that arrive faster than the widget paints replace one another in the mailbox and
//    are counted as dropped for display; the stream itself never loses them.
//  - The widget's paint handler takes the newest picture from the mailbox (Take), scales it to
//    the widget with the picture's aspect (VideoFrame::aspect, 4:3 or 16:9, on black) and
//    paints it. The mailbox's statistics give the frames shown and dropped for display.
//  - SetPlacement (window thread) says where the video sits in the window, whether the
//    renderer's window is visible and whether it fills the screen.
//  - Demand (any thread, called for every picture: keep it to a few atomic loads) tells the
//    renderer whether anyone shows the picture and at what size, so that the graph decodes only
//    what is seen: {shown = false} while the widget is hidden or minimised, else the size it
//    paints at (0 x 0: any size).

namespace kt::window {

/// The shape of the picture on the screen (not of its pixels: a DV picture is 720 pixels wide
/// in either).
enum class PictureAspect {
    Standard,  ///< 4:3
    Wide,      ///< 16:9
};

/// One picture handed to a surface: packed rows, 24 or 32 bits per pixel, blue-green-red(-x).
/// The pixels are the caller's and valid only during the call.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    LONG stride = 0;       ///< bytes from one stored row to the next
    bool bottomUp = true;  ///< the first stored row is the bottom line of the picture
    const BYTE* data = nullptr;
    LONGLONG time = 0;  ///< the picture's stream time, in 100-nanosecond units
    PictureAspect aspect = PictureAspect::Standard;
};

/// Whether a surface shows the picture, and at what size.
struct SurfaceDemand {
    bool shown = true;
    LONG width = 0;  ///< the size it shows the picture at; 0 x 0: any
    LONG height = 0;
    friend bool operator==(const SurfaceDemand&, const SurfaceDemand&) = default;
};

/// A window's drawing surface; see the comment above for what each call may do.
class PLATFORM_API VideoSurface {
public:
    virtual ~VideoSurface();
    /// A picture to show (streaming thread; returns without waiting for the window thread).
    virtual void Present(const VideoFrame& frame) = 0;
    /// Where the video sits in the window (client coordinates), whether it shows, and whether
    /// it fills the screen. Window thread. The default ignores it.
    virtual void SetPlacement(const RECT& position, bool visible, bool fullScreen);
    /// Whether the picture is shown and at what size (any thread, cheap). The default: shown,
    /// any size.
    virtual SurfaceDemand Demand() const;
};

/// Binds a surface to a window handle (null unbinds). A renderer whose owner is that window
/// draws on it from the next frame on. Destroying the window unbinds it too.
PLATFORM_API void BindVideoSurface(HWND window, std::shared_ptr<VideoSurface> surface);
/// A fallback for windows without a bound surface (the program's window layer); null removes it.
PLATFORM_API void SetVideoSurfaceProvider(
    std::function<std::shared_ptr<VideoSurface>(HWND window)> provider);
/// The surface of a window: the bound one, else the provider's; null when there is none.
PLATFORM_API std::shared_ptr<VideoSurface> VideoSurfaceFor(HWND window);

/// A picture kept by a surface: its own copy, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    LONG stride = 0;
    std::vector<BYTE> pixels;
    LONGLONG time = 0;
    PictureAspect aspect = PictureAspect::Standard;

    bool empty() const { return width <= 0 || height <= 0; }
    /// Line y counted from the top.
    const BYTE* Line(int y) const { return pixels.data() + std::ptrdiff_t(y) * stride; }
};

/// Hands the newest picture from the streaming thread to the window thread: Put copies it into
/// a spare buffer and swaps it in under a short lock, Take swaps it out. Buffers are reused, so
/// a steady stream allocates nothing. A picture replaced before it was taken is counted as
/// dropped for display.
class PLATFORM_API FrameMailbox {
public:
    /// Keeps a copy of the frame as the newest picture (streaming thread). True when the mailbox
    /// held no untaken picture: the caller then asks its window thread to repaint once. A frame
    /// without pixels is ignored (false).
    bool Put(const VideoFrame& frame);
    /// Moves the newest picture into *out (the old contents of *out become a spare buffer) and
    /// returns true; false, *out unchanged, when nothing new came since the last Take.
    bool Take(Picture* out);

    struct Stats {
        LONGLONG presented = 0;  ///< pictures put
        LONGLONG shown = 0;      ///< pictures taken
        LONGLONG dropped = 0;    ///< pictures replaced before they were taken
    };
    Stats Statistics() const;

private:
    mutable std::mutex mutex_;  // held only to swap buffers and count
    Picture pending_;
    bool full_ = false;
    LONGLONG presented_ = 0;
    LONGLONG shown_ = 0;
    LONGLONG dropped_ = 0;
    std::mutex putMutex_;  // one Put at a time (one streaming thread)
    Picture spare_;        // Put's buffer, filled without mutex_
};

/// A surface for tests: keeps the newest picture (through a FrameMailbox, as a widget does),
/// counts pictures and placements and answers a demand the test sets. Thread-safe.
class PLATFORM_API TestSurface : public VideoSurface {
public:
    void Present(const VideoFrame& frame) override;
    void SetPlacement(const RECT& position, bool visible, bool fullScreen) override;
    SurfaceDemand Demand() const override;

    /// Pictures presented so far.
    LONGLONG FrameCount() const;
    /// The newest picture (rows top-down); empty before the first.
    Picture LastPicture() const;
    RECT Position() const;
    bool Visible() const;
    bool FullScreen() const;
    void SetDemand(SurfaceDemand demand);

private:
    mutable FrameMailbox mailbox_;
    mutable std::mutex mutex_;
    mutable Picture last_;  // the newest taken from the mailbox
    RECT position_{};
    bool visible_ = false;
    bool fullScreen_ = false;
    SurfaceDemand demand_;
};

namespace detail {
/// Drops the binding of a window that is being destroyed (platform/window/window.cpp only).
void ForgetVideoSurface(HWND window);
}  // namespace detail

}  // namespace kt::window
