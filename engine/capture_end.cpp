// How a recording ends: the capture graph's events (the stream failed, the device lost, the
// tape's end, the length reached) and the frames in the file so far.
#include "engine/graph_context.h"
#include "engine/streva_constants.h"
#include "platform/media/uuids.h"

namespace streva {

void ReadCaptureEvents(GraphContext& c) {
    if (!c.events) return;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (c.events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        LONG end = kCaptureGoingOn;
        switch (code) {
            case EC_ERRORABORT:
                end = FAILED(HRESULT(param1)) ? LONG(param1) : LONG(E_FAIL);
                break;
            case EC_DEVICE_LOST:
                if (param2 == 0) end = kCaptureDeviceLost;  // 1: it came back
                break;
            case EC_END_OF_TAPE:
            case EC_COMPLETE:  // in a capture graph only the device ends the stream
                end = kCaptureEndOfTape;
                break;
            case EC_STREAM_CONTROL_STOPPED:
                end = kCaptureLengthReached;
                break;
            default:
                break;
        }
        if (c.captureEnd == kCaptureGoingOn) c.captureEnd = end;
    }
}

void DiscardCaptureEvents(GraphContext& c) {
    if (c.events) {
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        while (c.events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        }
    }
    c.captureEnd = kCaptureGoingOn;
}

namespace {

ComPtr<IAviMuxFrames> MuxFrames(GraphContext& c) {
    ComPtr<IBaseFilter> mux = FindFilterByClass(c.graph.Get(), CLSID_AviDest);
    return mux ? mux.As<IAviMuxFrames>() : nullptr;
}

}  // namespace

HRESULT ApplyFrameLimit(GraphContext& c) {
    auto frames = MuxFrames(c);
    return frames ? frames->SetFrameLimit(captureFrameLimit > 0 ? captureFrameLimit : 0) : S_OK;
}

LONG CapturedFrames(GraphContext& c) {
    auto frames = MuxFrames(c);
    LONGLONG written = 0;
    if (!frames || FAILED(frames->GetFramesWritten(&written))) return 0;
    return written > 0x7FFFFFFF ? 0x7FFFFFFF : LONG(written);
}

}  // namespace streva
