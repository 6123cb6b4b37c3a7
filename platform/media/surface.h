/// Where video renderers draw: a surface per window (bound by the program's window layer, or a
/// TestSurface in tests), and the modal property frame service behind OleCreatePropertyFrame.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/media/interfaces.h"

namespace kt::media {

/// One picture handed to a surface: packed rows, 24 or 32 bits per pixel, blue-green-red(-x).
struct VideoFrame {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    LONG stride = 0;       ///< bytes from one stored row to the next
    bool bottomUp = true;  ///< the first stored row is the bottom line of the picture
    const BYTE* data = nullptr;
    REFERENCE_TIME time = 0;  ///< the sample's stream time
};

/// A window's drawing surface. Present is called on the streaming thread, so an implementation
/// copies the picture and returns without waiting for its window thread.
class PLATFORM_API VideoSurface {
public:
    virtual ~VideoSurface();
    virtual void Present(const VideoFrame& frame) = 0;
    /// Where the video sits in the window (client coordinates), whether it shows, and whether
    /// it fills the screen. Window thread.
    virtual void SetPlacement(const RECT& position, bool visible, bool fullScreen);
};

/// Binds a surface to a window handle (null unbinds). A renderer whose owner is that window
/// draws on it from the next frame on.
PLATFORM_API void BindVideoSurface(HWND window, std::shared_ptr<VideoSurface> surface);
/// A fallback for windows without a bound surface (the program's window layer); null removes it.
PLATFORM_API void SetVideoSurfaceProvider(
    std::function<std::shared_ptr<VideoSurface>(HWND window)> provider);
/// The surface of a window: the bound one, else the provider's; null when there is none.
PLATFORM_API std::shared_ptr<VideoSurface> VideoSurfaceFor(HWND window);

/// A surface for tests: keeps a copy of the last picture (normalised to bottom-up rows) and
/// counts pictures and placements. Thread-safe.
class PLATFORM_API TestSurface : public VideoSurface {
public:
    void Present(const VideoFrame& frame) override;
    void SetPlacement(const RECT& position, bool visible, bool fullScreen) override;

    LONGLONG FrameCount() const;
    /// The last picture; its data points into a copy kept by the surface (valid until the next
    /// Present).
    struct Picture {
        int width = 0;
        int height = 0;
        int bitsPerPixel = 0;
        LONG stride = 0;  ///< rows bottom-up
        std::vector<BYTE> pixels;
        REFERENCE_TIME time = 0;
    };
    Picture LastPicture() const;
    RECT Position() const;
    bool Visible() const;
    bool FullScreen() const;

private:
    mutable std::mutex mutex_;
    LONGLONG frames_ = 0;
    Picture last_;
    RECT position_{};
    bool visible_ = false;
    bool fullScreen_ = false;
};

// ---------------------------------------------------------------------------
// Property frames

/// What OleCreatePropertyFrame was asked to show.
struct PropertyFrameRequest {
    HWND owner = 0;
    UINT x = 0;
    UINT y = 0;
    std::u16string caption;
    std::vector<ComPtr<IUnknown>> objects;
    std::vector<CLSID> pages;
    LCID locale = 0;
};

/// Shows the frame modally and returns when it is closed (the program: a Qt dialog; tests:
/// record the request). Window thread.
using PropertyFrameService = std::function<HRESULT(const PropertyFrameRequest& request)>;
/// Installs the service (empty: none; the frame then closes at once with S_OK and a line on the
/// debug output).
PLATFORM_API void SetPropertyFrameService(PropertyFrameService service);

/// A property page of a filter, for the frame to show: its title.
struct PropertyPageInfo {
    CLSID clsid;
    std::u16string title;
};
PLATFORM_API void RegisterPropertyPage(PropertyPageInfo page);
/// The registered page, or nothing.
PLATFORM_API std::optional<PropertyPageInfo> FindPropertyPage(REFCLSID clsid);

}  // namespace kt::media

extern "C" {
/// Shows the property pages `pages` of `objects` modally in a frame titled `caption`, through
/// the installed PropertyFrameService. E_POINTER for null arrays with non-zero counts.
PLATFORM_API HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption,
                                            ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                            const CLSID* pages, LCID locale, DWORD reserved,
                                            void* reservedPointer);
}
