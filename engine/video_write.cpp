// VideoWrite: construction and teardown, initialize, window, decode size and SetOptions over
// the write context (transmit and stop are in transmit.cpp).
#include "engine/video_write.h"

#include "platform/com/combase.h"

namespace streva {
namespace {

/// Live VideoWrite objects: they share the one write context, which the last one frees.
int liveObjects = 0;

}  // namespace

VideoWrite::VideoWrite() {
    CoInitialize(nullptr);
    ++liveObjects;
    if (!writeContext) writeContext = CreateContext();
}

VideoWrite::~VideoWrite() {
    if (--liveObjects > 0) return;
    FreeContext(writeContext);
}

HRESULT VideoWrite::SetVideoHwnd(LONG hWnd, LONG* ret) {
    videoWindowHandle = HWND(hWnd);
    if (ret) *ret = 0;
    return S_OK;
}

HRESULT VideoWrite::SetVideoDecodeSize(LONG lSize, LONG* ret) {
    decodeSize = lSize;
    if (ret) *ret = 0;
    return S_OK;
}

HRESULT VideoWrite::initialize(LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = InitializeContext(writeContext.get());
    return S_OK;
}

HRESULT VideoWrite::SetOptions(BSTR Action, LONG Value, BSTR, LONG* RetValue, BSTR*, LONG* ret) {
    RunOption(OptionsOf::Write, writeContext.get(), Action, Value, RetValue, &lastAction);
    if (ret) *ret = 0;
    return S_OK;
}

}  // namespace streva
