/// The property frame service and the registered property pages.
#include "platform/media/property_frame.h"

#include <mutex>

#include "platform/com/text.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

// Holds one process-wide frame service and the list of registered property pages, both guarded by
// the same mutex. OleCreatePropertyFrame packs its arguments into a request and passes it to
// whatever service is installed at that moment.
struct FrameService {
    std::mutex mutex;
    PropertyFrameService service;
    std::vector<PropertyPageInfo> pages;
};

// The static is built on first use, so registrations that run during static initialisation find it
// ready.
FrameService& Frames() {
    static FrameService s;
    return s;
}

}  // namespace

void SetPropertyFrameService(PropertyFrameService service) {
    std::lock_guard lock(Frames().mutex);
    Frames().service = std::move(service);
}

void RegisterPropertyPage(PropertyPageInfo page) {
    std::lock_guard lock(Frames().mutex);
    auto& pages = Frames().pages;
    for (auto& p : pages)
        if (p.clsid == page.clsid) {
            // A second registration for the same CLSID replaces the first, so the list holds no
            // duplicates.
            p = std::move(page);
            return;
        }
    pages.push_back(std::move(page));
}

// Returns a copy, which stays valid when the list changes after the lock is gone.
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
    request.pages.assign(pages, pages + pageCount);
    request.locale = locale;
    // The service is copied out and called without the lock: it runs modally, and a call to
    // FindPropertyPage from inside it would otherwise block on the mutex this thread holds.
    kt::media::PropertyFrameService service;
    {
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
