// VideoCapture: construction and teardown, the output file, Record, Pause, Stop, initialize,
// property pages and SetOptions over the capture context.
#include "engine/video_capture.h"

#include <unistd.h>

#include <vector>

#include "platform/com/combase.h"
#include "platform/media/property_frame.h"
#include "platform/media/uuids.h"

namespace streva {
namespace {

/// Live VideoCapture objects: they share the one capture context, which the last one frees.
int liveObjects = 0;

/// A capture graph that is running or paused: a recording goes on.
bool CaptureInProgress(GraphContext& c) {
    if (c.graphKind != kGraphType1Capture && c.graphKind != kGraphType2Capture) return false;
    OAFilterState state = State_Stopped;
    return c.control && SUCCEEDED(c.control->GetState(0, &state)) && state != State_Stopped;
}

/// The first compressor of a category whose friendly name is `name` (null: the first one).
ComPtr<IBaseFilter> FindCompressor(REFCLSID category, const std::string* name) {
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                devices.PutVoid())))
        return nullptr;
    ComPtr<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return nullptr;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        if (name) {
            ComPtr<IPropertyBag> bag;
            kt::com::Variant friendly;
            if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) ||
                FAILED(bag->Read(u"FriendlyName", &friendly, nullptr)) || friendly.vt != VT_BSTR ||
                kt::com::BstrToAnsi(friendly.bstrVal) != *name)
                continue;
        }
        ComPtr<IBaseFilter> filter;
        if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid())))
            return filter;
    }
    return nullptr;
}

/// Shows the property pages of the filter named `name` in the graph: 0 shown, 1 when the
/// filter or its pages cannot be had.
LONG ShowPages(IGraphBuilder* graph, const std::u16string& name) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(graph->FindFilterByName(name.c_str(), filter.Put()))) return 1;
    auto pages = filter.As<ISpecifyPropertyPages>();
    CAUUID list{};
    if (!pages || FAILED(pages->GetPages(&list))) return 1;
    IUnknown* object = filter.Get();
    OleCreatePropertyFrame(0, 0, 0, name.c_str(), 1, &object, list.cElems, list.pElems, 0, 0,
                           nullptr);
    CoTaskMemFree(list.pElems);
    return 0;
}

}  // namespace

VideoCapture::VideoCapture() {
    CoInitialize(nullptr);
    ++liveObjects;
    if (!captureContext) captureContext = CreateContext();
}

VideoCapture::~VideoCapture() {
    if (--liveObjects > 0) return;
    StopDropMonitor();  // its callback lives in this library, which may be unloaded next
    FreeContext(captureContext);
    ReleaseSnapshotCache();
}

HRESULT VideoCapture::get_OutputFilename(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = kt::com::AnsiToBstr(fileName.text);
    return S_OK;
}

HRESULT VideoCapture::put_OutputFilename(BSTR newVal) {
    StoreFileName(newVal, &fileName);
    return S_OK;
}

HRESULT VideoCapture::Record(LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = -1;
    // A refused name writes nothing and deletes nothing.
    if (!captureContext || fileName.refused) return S_OK;
    GraphContext& c = *captureContext;
    // A second Record during a recording would delete the file being written.
    if (CaptureInProgress(c)) return S_OK;
    StopDropMonitor();  // an old monitor goes with the recording it watched
    const std::string& file = fileName.text;
    if (!file.empty()) unlink(file.c_str());  // the old content goes; a failure is ignored

    // The chain into the file comes first, so a failed build leaves the tape where it was.
    c.decodeSize = decodeSize;
    bool captureBuilt = false;
    if (dvType == 1)
        BuildType1Capture(c, file, &captureBuilt);
    else
        BuildType2Capture(c, file, &captureBuilt);
    if (!captureBuilt && !file.empty()) return S_OK;
    ApplyFrameLimit(c);
    DiscardCaptureEvents(c);  // what the preview reported is not how this recording ends

    // A recording that does not start leaves the tape stopped, not playing on unrecorded.
    auto stopTape = [&] {
        if (captureVcrEnabled) PutTransportMode(c, ED_MODE_STOP);
        return S_OK;
    };
    if (FAILED(BindVideoWindow(c, videoWindowHandle))) return stopTape();
    StartDropMonitor();
    if (FAILED(RunGraph(c))) {
        StopDropMonitor();
        return stopTape();
    }
    // The tape starts once the chain into the file runs, so the file begins with the frame the
    // deck stood on: started first (and given time to get going), the tape would play its first
    // frames to a graph that was not yet running, and they would be lost.
    if (captureVcrEnabled) PutTransportMode(c, ED_MODE_PLAY);
    paused = 0;
    *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::Pause(LONG* ret) {
    if (!ret) return E_POINTER;
    if (!captureContext || !captureContext->control) {  // nothing to pause
        *ret = -1;
        return S_OK;
    }
    if (paused == 1) {
        RunGraph(*captureContext);
        paused = 0;
        *ret = 0;
    } else {
        PauseGraph(*captureContext);
        paused = 1;
        *ret = 1;
    }
    return S_OK;
}

HRESULT VideoCapture::Stop(LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = -1;
    if (!captureContext) return S_OK;
    StopDropMonitor();
    if (captureVcrEnabled) PutTransportMode(*captureContext, ED_MODE_STOP);
    StopGraph(*captureContext);
    paused = 0;
    FreeContext(captureContext);  // the AVI file is complete once the graph has stopped
    captureContext = CreateContext();
    *ret = captureContext ? InitContext(*captureContext) : E_OUTOFMEMORY;
    return S_OK;
}

HRESULT VideoCapture::ShowPropertyPageByName(BSTR filterName, LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = -1;
    if (!captureContext || !captureContext->graph) return S_OK;
    IGraphBuilder* graph = captureContext->graph.Get();
    const std::string name = kt::com::BstrToAnsi(filterName);
    const std::string* wanted = filterName ? &name : nullptr;  // null: the first compressor
    ComPtr<IBaseFilter> filter = FindCompressor(CLSID_VideoCompressorCategory, wanted);
    if (!filter) filter = FindCompressor(CLSID_AudioCompressorCategory, wanted);
    if (!filter) return S_OK;

    std::u16string graphName(kt::com::BstrView(filterName));
    if (SUCCEEDED(graph->AddFilter(filter.Get(), filterName ? graphName.c_str() : nullptr))) {
        if (!filterName) {  // found by position: it is known in the graph by the name it got
            FILTER_INFO info{};
            if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
                graphName = info.achName;
                if (info.pGraph) info.pGraph->Release();
            }
        }
        *ret = ShowPages(graph, graphName);
    } else {
        *ret = 1;
    }
    // Every filter leaves the graph, the device too: the next Stop builds a working one.
    RemoveAllFilters(graph);
    return S_OK;
}

HRESULT VideoCapture::SetVideoDecodeSize(LONG lSize, LONG* ret) {
    decodeSize = lSize;
    if (ret) *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::SetVideoHwnd(LONG hWnd, LONG* ret) {
    videoWindowHandle = HWND(hWnd);
    if (ret) *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::SetDvType(LONG DvType, LONG* ret) {
    dvType = DvType;
    if (ret) *ret = 0;
    return S_OK;
}

HRESULT VideoCapture::initialize(LONG* ret) {
    if (!ret) return E_POINTER;
    *ret = InitializeContext(captureContext.get());
    return S_OK;
}

HRESULT VideoCapture::SetOptions(BSTR Action, LONG Value, BSTR, LONG* RetValue, BSTR*, LONG* ret) {
    RunOption(OptionsOf::Capture, captureContext.get(), Action, Value, RetValue, &lastAction);
    if (ret) *ret = 0;
    return S_OK;
}

}  // namespace streva
