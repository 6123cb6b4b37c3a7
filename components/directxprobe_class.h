/// The DirectX probe class: IDirectXProbe over the media layer's class table and FFmpeg.
#pragma once

#include "components/directxprobe.h"
#include "platform/com/object.h"

namespace kt::components {

class DirectXProbe final : public kt::com::ComObject<DirectXProbe, IDirectXProbe> {
public:
    STDMETHOD(GetDirectXVersion)(LONG* version) override;
};

/// Whether the DV decoder and the video renderer of the media layer can be made and FFmpeg has
/// a DV decoder: what the preview and the capture's picture need.
bool MediaLayerUsable();

}  // namespace kt::components
