/// The DirectX probe component: reports the version of the installed media layer.
#pragma once

#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_DirectXProbe = MakeGuid("{A43F3043-2684-49E9-9817-7465BDEA83F1}");
inline constexpr IID IID_IDirectXProbe = MakeGuid("{A961AE9B-71CD-4581-B2DD-A5FCDD0BA98C}");

/// Created once by the capture window at start-up. The version is a 32-bit number with the
/// major version in the second byte: 0x800 means 8.0.
struct IDirectXProbe : IUnknown {
    static constexpr IID iid = IID_IDirectXProbe;

    /// The version of the media layer: kMediaLayerVersion when the DV decoder and the video
    /// renderer can be made and FFmpeg decodes DV, kMediaLayerIncomplete when not.
    STDMETHOD(GetDirectXVersion)(LONG* version) = 0;
};

namespace directx_probe {
inline constexpr LONG kMediaLayerVersion = 0x900;     ///< 9.0: everything the engine uses works
inline constexpr LONG kMediaLayerIncomplete = 0x700;  ///< 7.0: the preview cannot work
}  // namespace directx_probe
