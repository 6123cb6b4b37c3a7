// The dropped-frame monitor: a 55 ms thread timer started by Record that reports the capture
// device's dropped-frame count to the registered window.
#include "engine/graph_context.h"
#include "platform/media/uuids.h"
#include "platform/window/window.h"

namespace streva {
namespace {

constexpr UINT kDropTimerPeriodMs = 55;
constexpr UINT_PTR kDropTimerRequestedId = 3;  // a thread timer: the system picks the id

}  // namespace

void StartDropMonitor() {
    StopDropMonitor();  // a second Record must not leave the first timer running unseen
    recordStartTick = GetTickCount();
    dropTimerId = SetTimer(0, kDropTimerRequestedId, kDropTimerPeriodMs, &DropFrameTick);
}

void StopDropMonitor() {
    if (dropTimerId) KillTimer(0, dropTimerId);
    dropTimerId = 0;
}

void DropFrameTick(HWND, UINT, UINT_PTR, DWORD tickTime) {
    const DWORD elapsed = tickTime - recordStartTick;  // unsigned: right across the wrap
    LONG dropped = 0, notDropped = 0;
    const HRESULT hr =
        captureContext ? QueryDroppedFrames(*captureContext, &dropped, &notDropped) : E_UNEXPECTED;
    if (FAILED(hr)) StopDropMonitor();
    // The graph's events are taken on every tick, so none is lost to a full queue.
    if (captureContext) ReadCaptureEvents(*captureContext);
    if (dropNotifyWindow && dropped > 0)
        SendMessage(dropNotifyWindow, WM_USER, WPARAM(dropped), LPARAM(elapsed));
}

HRESULT QueryDroppedFrames(GraphContext& c, LONG* dropped, LONG* notDropped) {
    c.droppedFrames.Reset();
    if (!c.builder || !c.device) return E_UNEXPECTED;
    if (c.graphKind == kGraphType1Capture || c.graphKind == kGraphType2Capture) {
        const HRESULT hr =
            c.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, c.device.Get(),
                                     IID_IAMDroppedFrames, c.droppedFrames.PutVoid());
        if (FAILED(hr)) return hr;
    } else {
        ComPtr<IPin> pin;
        if (FAILED(c.builder->FindPin(c.device.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0,
                                      pin.Put())))
            return S_OK;  // no input pin: nothing to count
        const HRESULT hr = pin.As(&c.droppedFrames);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = c.droppedFrames->GetNumDropped(dropped);
    if (SUCCEEDED(hr)) hr = c.droppedFrames->GetNumNotDropped(notDropped);
    return hr;
}

}  // namespace streva
