/// Video surfaces by window, the newest-picture mailbox and the test surface.
#include "platform/window/surface.h"

#include <cstring>
#include <map>

namespace kt::window {
namespace {

// Keeps which surface a window's video is drawn on, and passes the newest picture from the thread
// that produces it to the one that shows it. A lookup prefers the binding stored for the handle
// and falls back on the provider function; both sit in one process-wide table behind a mutex.
// Pictures are copied into a spare buffer and exchanged under a second, briefly held lock, so
// producer and consumer do not wait for each other's copying. The test surface puts pictures into
// such a mailbox and takes them out when a test asks for the last one.
struct SurfaceTable {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<VideoSurface>> bound;
    std::function<std::shared_ptr<VideoSurface>(HWND)> provider;
};

SurfaceTable& Surfaces() {
    static SurfaceTable table;
    return table;
}

/// Copies a frame into `to`, rows top-down and tightly padded to 4 bytes, reusing its buffer.
void CopyFrame(const VideoFrame& frame, Picture& to) {
    const int bytesPerPixel = frame.bitsPerPixel / 8;
    const std::size_t rowBytes = std::size_t(frame.width) * bytesPerPixel;
    // The target stride may exceed the row's own bytes: 5 pixels at 24 bits are 15 bytes in a
    // 16-byte row. The copy moves 15, so padding bytes hold no defined picture data.
    const LONG stride = DibStride(frame.width, frame.bitsPerPixel);
    to.pixels.resize(std::size_t(stride) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        // Turns bottom-up storage over: with height 480, target row 0 reads stored row 479 and
        // target row 479 reads stored row 0.
        const int source = frame.bottomUp ? frame.height - 1 - y : y;
        std::memcpy(&to.pixels[std::size_t(y) * stride],
                    frame.data + std::ptrdiff_t(source) * frame.stride, rowBytes);
    }
    to.width = frame.width;
    to.height = frame.height;
    to.bitsPerPixel = frame.bitsPerPixel;
    to.stride = stride;
    to.time = frame.time;
    to.aspect = frame.aspect;
}

}  // namespace

VideoSurface::~VideoSurface() = default;
void VideoSurface::SetPlacement(const RECT&, bool, bool) {}
SurfaceDemand VideoSurface::Demand() const { return {}; }

void BindVideoSurface(HWND window, std::shared_ptr<VideoSurface> surface) {
    SurfaceTable& t = Surfaces();
    std::shared_ptr<VideoSurface> old;  // released outside the lock
    std::lock_guard lock(t.mutex);
    auto it = t.bound.find(window);
    if (it != t.bound.end()) {
        old = std::move(it->second);
        t.bound.erase(it);
    }
    // Handle 0 is never stored, which matches the early null return in VideoSurfaceFor. With a
    // null surface the function ends as a plain unbinding.
    if (surface && window) t.bound.emplace(window, std::move(surface));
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
        // The provider is copied here and called after the lock is released, so it may itself bind
        // a surface without deadlocking on this non-recursive mutex.
        provider = t.provider;
    }
    return provider ? provider(window) : nullptr;
}

namespace detail {
void ForgetVideoSurface(HWND window) { BindVideoSurface(window, nullptr); }
}  // namespace detail

// ---------------------------------------------------------------------------
// FrameMailbox

bool FrameMailbox::Put(const VideoFrame& frame) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0 ||
        (frame.bitsPerPixel != 24 && frame.bitsPerPixel != 32))
        return false;
    // Guards spare_ for the whole copy. It is taken before mutex_, and Take needs just mutex_, so
    // a reader is not held up by a large frame.
    std::lock_guard putLock(putMutex_);
    CopyFrame(frame, spare_);  // the slow part, outside mutex_
    std::lock_guard lock(mutex_);
    // An untaken picture moves into spare_ here and is overwritten by the next Put; its buffer is
    // kept for reuse.
    std::swap(spare_, pending_);
    ++presented_;
    const bool wasEmpty = !full_;
    // At each unlock presented_ equals shown_ + dropped_, plus one while a picture waits. Three
    // Puts and then one Take give 3 presented, 2 dropped, 1 shown.
    if (!wasEmpty) ++dropped_;
    full_ = true;
    return wasEmpty;
}

bool FrameMailbox::Take(Picture* out) {
    if (!out) return false;
    std::lock_guard lock(mutex_);
    if (!full_) return false;
    // The caller's old picture lands in pending_ as a mere buffer; clearing full_ keeps it from
    // being handed out as new.
    std::swap(*out, pending_);
    full_ = false;
    ++shown_;
    return true;
}

FrameMailbox::Stats FrameMailbox::Statistics() const {
    std::lock_guard lock(mutex_);
    return Stats{presented_, shown_, dropped_};
}

// ---------------------------------------------------------------------------
// TestSurface

void TestSurface::Present(const VideoFrame& frame) { mailbox_.Put(frame); }

void TestSurface::SetPlacement(const RECT& position, bool visible, bool fullScreen) {
    std::lock_guard lock(mutex_);
    position_ = position;
    visible_ = visible;
    fullScreen_ = fullScreen;
}

SurfaceDemand TestSurface::Demand() const {
    std::lock_guard lock(mutex_);
    return demand_;
}

void TestSurface::SetDemand(SurfaceDemand demand) {
    std::lock_guard lock(mutex_);
    demand_ = demand;
}

LONGLONG TestSurface::FrameCount() const { return mailbox_.Statistics().presented; }

Picture TestSurface::LastPicture() const {
    std::lock_guard lock(mutex_);
    // When nothing new has come, Take leaves last_ alone, so repeated calls return the same
    // picture. mutex_ is held around the mailbox's own lock; Present does not take mutex_ and so
    // never waits for the copy returned here.
    mailbox_.Take(&last_);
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

}  // namespace kt::window
