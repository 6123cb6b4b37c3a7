/// The DirectX probe: the media layer counts as 9.0 when the preview's filters can be made.
#include "components/directxprobe_class.h"

#include "platform/com/combase.h"
#include "platform/media/interfaces.h"
#include "platform/media/uuids.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kt::components {

namespace {

// Makes a real instance, released when `filter` goes out of scope, so a class that is registered
// but cannot be built counts as missing.
bool Creatable(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.PutVoid())) &&
           filter;
}

}  // namespace

// Stops at the first failure, so without FFmpeg's decoder no filter is created.
bool MediaLayerUsable() {
    return avcodec_find_decoder(AV_CODEC_ID_DVVIDEO) != nullptr && Creatable(CLSID_DVVideoCodec) &&
           Creatable(CLSID_VideoRenderer);
}

// Probes afresh on each call; an incomplete layer still returns S_OK and is told only through
// `version`.
HRESULT DirectXProbe::GetDirectXVersion(LONG* version) {
    if (!version) return E_POINTER;
    *version = MediaLayerUsable() ? directx_probe::kMediaLayerVersion
                                  : directx_probe::kMediaLayerIncomplete;
    return S_OK;
}

}  // namespace kt::components
