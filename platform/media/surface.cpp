/// Video surfaces by window, the test surface, and the property frame service.
#include "platform/media/surface.h"

#include <cstring>
#include <map>

#include "platform/com/text.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

// Keeps two process-wide registries, one for video surfaces and one for property frames, each
// created on first use and guarded by its own mutex. VideoSurfaceFor tries the surface bound to
// the window and then the provider; OleCreatePropertyFrame packs its arguments into a request and
// hands it to the installed service. Both copy the callback out under the lock and call it after
// the unlock, so a callback may come back into these functions without deadlock. TestSurface sits
// at the far end of the drawing path and stores what it is given under a mutex of its own.
struct SurfaceTable {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<VideoSurface>> bound;
    std::function<std::shared_ptr<VideoSurface>(HWND)> provider;
};

SurfaceTable& Surfaces() {
    static SurfaceTable table;
    return table;
}

struct FrameService {
    std::mutex mutex;
    PropertyFrameService service;
    std::vector<PropertyPageInfo> pages;
};

FrameService& Frames() {
    static FrameService s;
    return s;
}

}  // namespace

VideoSurface::~VideoSurface() = default;
void VideoSurface::SetPlacement(const RECT&, bool, bool) {}

void BindVideoSurface(HWND window, std::shared_ptr<VideoSurface> surface) {
    SurfaceTable& t = Surfaces();
    std::lock_guard lock(t.mutex);
    // A null surface erases the entry instead of being stored: VideoSurfaceFor returns whatever
    // entry it finds, so a stored null would hide the provider.
    if (surface)
        t.bound[window] = std::move(surface);
    else
        t.bound.erase(window);
}

void SetVideoSurfaceProvider(std::function<std::shared_ptr<VideoSurface>(HWND)> provider) {
    SurfaceTable& t = Surfaces();
    std::lock_guard lock(t.mutex);
    t.provider = std::move(provider);
}

std::shared_ptr<VideoSurface> VideoSurfaceFor(HWND window) {
    if (!window) return nullptr;
    std::function<std::shared_ptr<VideoSurface>(HWND)> provider;
    {
        SurfaceTable& t = Surfaces();
        std::lock_guard lock(t.mutex);
        auto it = t.bound.find(window);
        if (it != t.bound.end()) return it->second;
        provider = t.provider;
    }
    return provider ? provider(window) : nullptr;
}

void TestSurface::Present(const VideoFrame& frame) {
    // An empty frame leaves both the count and the last picture as they were.
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return;
    const int bytesPerPixel = frame.bitsPerPixel / 8;
    const LONG rowBytes = frame.width * bytesPerPixel;
    // The copy has its own row length, whatever the source's stride: at 24 bits a width of 5 gives
    // 15 pixel bytes, which a DIB row pads to 16.
    const LONG stride = DibStride(frame.width, frame.bitsPerPixel);
    std::vector<BYTE> pixels(std::size_t(stride) * frame.height);
    for (int row = 0; row < frame.height; ++row) {
        // Stored bottom-up: row 0 of the copy is the bottom line of the picture.
        const int source = frame.bottomUp ? row : frame.height - 1 - row;
        std::memcpy(&pixels[std::size_t(row) * stride],
                    frame.data + std::ptrdiff_t(source) * frame.stride, rowBytes);
    }
    // Locked after the pixel copy, so readers wait for the move alone and see the count and the
    // picture change together.
    std::lock_guard lock(mutex_);
    ++frames_;
    last_ = Picture{frame.width, frame.height,      frame.bitsPerPixel,
                    stride,      std::move(pixels), frame.time};
}

void TestSurface::SetPlacement(const RECT& position, bool visible, bool fullScreen) {
    std::lock_guard lock(mutex_);
    position_ = position;
    visible_ = visible;
    fullScreen_ = fullScreen;
}

LONGLONG TestSurface::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// Returns the pixels by value, so a later Present does not alter a picture the caller holds.
TestSurface::Picture TestSurface::LastPicture() const {
    std::lock_guard lock(mutex_);
    return last_;
}

RECT TestSurface::Position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

bool TestSurface::Visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool TestSurface::FullScreen() const {
    std::lock_guard lock(mutex_);
    return fullScreen_;
}

void SetPropertyFrameService(PropertyFrameService service) {
    std::lock_guard lock(Frames().mutex);
    Frames().service = std::move(service);
}

void RegisterPropertyPage(PropertyPageInfo page) {
    std::lock_guard lock(Frames().mutex);
    auto& pages = Frames().pages;
    // Keeps one entry per class id: a repeated registration replaces the earlier page in its
    // place.
    for (auto& p : pages)
        if (p.clsid == page.clsid) {
            p = std::move(page);
            return;
        }
    pages.push_back(std::move(page));
}

std::optional<PropertyPageInfo> FindPropertyPage(REFCLSID clsid) {
    std::lock_guard lock(Frames().mutex);
    for (const auto& p : Frames().pages)
        if (p.clsid == clsid) return p;
    return std::nullopt;
}

}  // namespace kt::media

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale,
                               DWORD, void*) {
    if ((objectCount && !objects) || (pageCount && !pages)) return E_POINTER;
    kt::media::PropertyFrameRequest request;
    request.owner = owner;
    request.x = x;
    request.y = y;
    if (caption) request.caption = caption;
    for (ULONG i = 0; i < objectCount; ++i) request.objects.emplace_back(objects[i]);
    // With a count of zero, pages may be null; the range is then empty.
    request.pages.assign(pages, pages + pageCount);
    request.locale = locale;
    kt::media::PropertyFrameService service;
    {
        // The service may stay in its modal frame for long and look up pages meanwhile;
        // FindPropertyPage takes this same non-recursive mutex.
        std::lock_guard lock(kt::media::Frames().mutex);
        service = kt::media::Frames().service;
    }
    if (!service) {
        OutputDebugStringA(("property frame \"" + kt::com::Utf16ToUtf8(request.caption) +
                            "\": no frame service, closed at once")
                               .c_str());
        return S_OK;
    }
    return service(request);
}
