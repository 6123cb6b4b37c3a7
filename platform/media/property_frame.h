/// The modal property frame service behind OleCreatePropertyFrame, and the property pages of
/// filters it shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/media/interfaces.h"

namespace kt::media {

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
