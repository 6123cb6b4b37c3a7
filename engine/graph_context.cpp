// The graph context: creation, device discovery, the preview and capture graphs, the VauxTap
// splice, the video window, teardown, and the engine's process-wide state.
#include "engine/graph_context.h"

#include <algorithm>
#include <new>
#include <vector>

#include "components/vauxtap/vauxtap.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/uuids.h"
#include "platform/window/gdi.h"

namespace streva {

// Builds the filter graphs around the one DV device and takes them apart again. InitContext has to
// find the device before the preview and capture builders can run; these render the streams,
// splice in the tap and set the decode size, and ResetContext empties the context for another
// round. The two contexts hold separate graphs but share vauxArea, so a tap in either graph is
// handed the same bytes, and creating one context also clears the date read for the other.
std::unique_ptr<GraphContext> captureContext;
std::unique_ptr<GraphContext> writeContext;
std::array<BYTE, kVauxAreaSize> vauxArea{};
LONG captureVcrEnabled = 1;
LONG writeVcrEnabled = 1;
LONG paused = 0;
UINT_PTR dropTimerId = 0;
DWORD recordStartTick = 0;
HWND dropNotifyWindow = 0;
LONG captureFrameLimit = 0;
LONG imageWidth = 0;
LONG imageHeight = 0;

namespace {

/// Returned by graph operations on a context that was never initialised.
constexpr HRESULT kNoGraph = E_UNEXPECTED;

// The interface id comes from T, so the id asked for and the pointer that receives it cannot
// disagree.
template <class T>
HRESULT Create(REFCLSID clsid, ComPtr<T>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, uuidof<T>(), out->PutVoid());
}

// An unconnected pin makes the call fail and leaves peer null, as does a null pin, so callers test
// only the returned pointer.
ComPtr<IPin> ConnectedTo(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin) pin->ConnectedTo(peer.Put());
    return peer;
}

/// The filter a pin belongs to.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo has already added a reference to pFilter. Attach takes that one over; an
    // ordinary copy would add a second and leak the filter.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// A null filter or a failed query gives GUID_NULL, which equals none of the class ids searched for
// here, so callers need no separate error check.
CLSID ClassIdOf(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    if (filter) filter->GetClassID(&clsid);
    return clsid;
}

/// The client rectangle of a window: 0 x 0 when it is not a window or its owner has not set a
/// size yet, which the program's surfaces take as "fill the window".
RECT ClientRectOf(HWND window) {
    RECT client{0, 0, 0, 0};
    if (!GetClientRect(window, &client)) client = RECT{0, 0, 0, 0};
    return client;
}

/// Takes a half-built capture chain out of the graph again (the mux, its file writer and an
/// intermediate filter), so that nothing writes a file when the graph runs later.
void RemoveCaptureChain(IGraphBuilder* graph, IBaseFilter* mux, IFileSinkFilter* sink,
                        IBaseFilter* intermediate) {
    // SetOutputFileName hands back the file writer only as a sink, while RemoveFilter needs its
    // filter interface, hence the query on the same object.
    if (sink) {
        ComPtr<IBaseFilter> writer;
        if (SUCCEEDED(sink->QueryInterface(IID_IBaseFilter, writer.PutVoid())))
            graph->RemoveFilter(writer.Get());
    }
    if (mux) graph->RemoveFilter(mux);
    if (intermediate) graph->RemoveFilter(intermediate);
}

/// The common part of the two capture builders: the file, the capture chain from the device
/// (through `intermediate` when given), then preview, tap and decode size.
HRESULT BuildCapture(GraphContext& c, const std::string& fileName, IBaseFilter* intermediate,
                     bool* captureBuilt) {
    // Cleared before the first check, so each early return reports that no chain exists.
    if (captureBuilt) *captureBuilt = false;
    if (!c.builder || !c.device) return kNoGraph;
    if (fileName.empty()) return E_INVALIDARG;  // no file to write: no mux is created
    const std::u16string file = kt::com::AnsiToUtf16(fileName);
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    HRESULT hr =
        c.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.Put(), sink.Put());
    if (SUCCEEDED(hr)) hr = ConfigureAviMux(mux.Get());
    // The intermediate filter is null for Type 1, which joins the device's interleaved stream
    // straight to the mux. For Type 2 it is the splitter, already in the graph.
    if (SUCCEEDED(hr))
        hr = c.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, c.device.Get(),
                                     intermediate, mux.Get());
    // Type 2: the splitter's remaining (audio) output into the mux as well.
    if (SUCCEEDED(hr) && intermediate)
        hr = c.builder->RenderStream(nullptr, nullptr, intermediate, nullptr, mux.Get());
    if (FAILED(hr)) {
        RemoveCaptureChain(c.graph.Get(), mux.Get(), sink.Get(), intermediate);
        return hr;
    }
    // From here on the file can be written, so the flag is set before the steps that may still
    // fail. The results of the preview and the tap are ignored because a recording needs neither.
    if (captureBuilt) *captureBuilt = true;
    c.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, c.device.Get(), nullptr,
                            nullptr);
    InsertVauxTap(c);
    // A decode size that cannot be set gives HRESULT(-1), 0xFFFFFFFF, which counts as a failure
    // although the chain stands. A caller that wants to record anyway has to look at
    // *captureBuilt, not only at the result.
    return ApplyDecodeSize(c) == 0 ? S_OK : HRESULT(-1);
}

}  // namespace

// ---- Lifecycle --------------------------------------------------------------------------------

std::unique_ptr<GraphContext> CreateContext() {
    std::unique_ptr<GraphContext> context(new (std::nothrow) GraphContext);
    if (context) ClearVauxArea();
    return context;
}

// A failure part of the way leaves the interfaces obtained so far in the context. That is harmless
// to a retry through InitializeContext, since ResetContext clears whatever has a graph.
HRESULT InitContext(GraphContext& c) {
    HRESULT hr = Create(CLSID_FilterGraph, &c.graph);
    if (FAILED(hr)) return hr;
    hr = Create(CLSID_CaptureGraphBuilder2, &c.builder);
    if (FAILED(hr)) return hr;
    // The builder has to work on this graph; left without one it would create its own, and the
    // interfaces queried below would control a different graph.
    hr = c.builder->SetFiltergraph(c.graph.Get());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = c.graph.As(&c.events))) return hr;
    if (FAILED(hr = c.graph.As(&c.control))) return hr;
    if (FAILED(hr = c.graph.As(&c.videoWindow))) return hr;
    if (FAILED(hr = c.graph.As(&c.basicAudio))) return hr;
    if (FAILED(hr = c.graph.As(&c.basicVideo))) return hr;

    // Device discovery: the first DV device with the expected friendly name.
    ComPtr<ICreateDevEnum> devices;
    hr = Create(CLSID_SystemDeviceEnum, &devices);
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
    // S_FALSE is a success code that comes with a null enumerator, so a FAILED test would let the
    // loop below call through a null pointer.
    if (hr != S_OK) return hr;  // S_FALSE: no device at all
    hr = E_FAIL;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
            continue;
        kt::com::Variant name;
        // bstrVal is one member of a union and holds a string only when vt is VT_BSTR.
        if (FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR) continue;
        // Stored before the comparison, so after a search without a match it still tells which
        // device name was read last.
        c.deviceName = kt::com::BstrToAnsi(name.bstrVal);
        if (c.deviceName != kDvDeviceName) continue;
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, c.device.PutVoid());
        if (SUCCEEDED(hr)) hr = c.graph->AddFilter(c.device.Get(), u"Filter");
        if (FAILED(hr)) {
            // Keeps the rule that a device held by the context is also in its graph, which the
            // builders rely on when they check only the pointer.
            c.device.Reset();
            return hr;
        }
        break;
    }
    if (!c.device) return E_FAIL;

    if (FAILED(hr = c.device.As(&c.transport))) return hr;
    if (FAILED(hr = c.device.As(&c.extDevice))) return hr;
    if (FAILED(hr = c.device.As(&c.timecodeReader))) return hr;
    int type = -1;
    hr = QueryDeviceType(c, &type);
    // Only a failed query matters here; the type itself is dropped, and an unknown one is
    // accepted. Other success codes become S_OK because InitializeContext compares with exactly
    // that.
    return FAILED(hr) ? hr : S_OK;
}

LONG InitializeContext(GraphContext* context) {
    if (!context) return -1;
    ResetContext(*context);  // a second initialize replaces the graph and device it holds
    return InitContext(*context) == S_OK ? 0 : -1;
}

// The order matters: the graph is stopped before its filters are taken out, and the filters go
// while the context still holds the graph, which DestroyContext then releases.
void ResetContext(GraphContext& c) {
    if (!c.graph) return;
    StopGraph(c);
    RemoveAllFilters(c.graph.Get());
    DestroyContext(c);
}

void FreeContext(std::unique_ptr<GraphContext>& context) {
    if (!context) return;
    ResetContext(*context);
    // ResetContext returns at once for a context without a graph, so this call covers that case.
    // After a full reset it finds only empty pointers.
    DestroyContext(*context);
    context.reset();
}

void DestroyContext(GraphContext& c) {
    if (c.videoWindow) {
        // Hidden before the owner is taken away, as a visible window without an owner would appear
        // on the desktop by itself.
        c.videoWindow->put_Visible(OAFALSE);
        c.videoWindow->put_Owner(0);
    }
    // A tap that outlives the graph (someone else holds it) must not write the area again.
    if (auto tap = c.vauxTap.As<IVauxTap>()) tap->DetachVauxBuffer();
    // The decode size is the caller's setting, not part of the graph, so it outlives the reset: a
    // size chosen before a second initialize still applies to the graphs built after it. The
    // assignment below releases the interfaces and puts the other fields back to their defaults.
    const LONG decodeSize = c.decodeSize;
    c = GraphContext{};
    c.decodeSize = decodeSize;
}

void RemoveAllFilters(IGraphBuilder* graph) {
    if (!graph) return;
    // Removing a filter changes the graph and puts its enumerator out of step, so a loop that
    // removed as it listed would end early. The vector's references also keep each filter alive
    // until its removal is over.
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> list;
    if (SUCCEEDED(graph->EnumFilters(list.Put()))) {
        ComPtr<IBaseFilter> filter;
        while (list->Next(1, filter.Put(), nullptr) == S_OK) filters.push_back(filter);
    }
    list.Reset();
    for (const ComPtr<IBaseFilter>& f : filters) graph->RemoveFilter(f.Get());
}

// ---- Graphs -----------------------------------------------------------------------------------

HRESULT BuildPreviewGraph(GraphContext& c) {
    // Set before the checks, so it names the last graph asked for even when building fails.
    // QueryDroppedFrames chooses where to look for the counters by this value.
    c.graphKind = kGraphPreview;
    if (!c.builder || !c.device) return kNoGraph;
    const HRESULT hr = c.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                               c.device.Get(), nullptr, nullptr);
    // VFW_S_NOPREVIEWPIN means the preview was rendered from the capture pin instead, which is
    // just as good. Any other code, even a success code, ends the build before the tap and the
    // decode size.
    if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) return hr;
    InsertVauxTap(c);
    ApplyDecodeSize(c);
    return S_OK;
}

HRESULT BuildType1Capture(GraphContext& c, const std::string& fileName, bool* captureBuilt) {
    c.graphKind = kGraphType1Capture;
    return BuildCapture(c, fileName, nullptr, captureBuilt);
}

HRESULT BuildType2Capture(GraphContext& c, const std::string& fileName, bool* captureBuilt) {
    c.graphKind = kGraphType2Capture;
    if (captureBuilt) *captureBuilt = false;
    if (!c.graph) return kNoGraph;
    ComPtr<IBaseFilter> splitter;
    HRESULT hr = Create(CLSID_DVSplitter, &splitter);
    if (FAILED(hr)) return hr;
    // RenderStream can route through the splitter only when it is already in the graph.
    hr = c.graph->AddFilter(splitter.Get(), u"DV Splitter");
    if (FAILED(hr)) return hr;
    hr = BuildCapture(c, fileName, splitter.Get(), captureBuilt);
    if (captureBuilt && !*captureBuilt) c.graph->RemoveFilter(splitter.Get());
    return hr;
}

// A failure of either setting counts as a failed chain in BuildCapture, which then takes the mux
// and the file writer out again.
HRESULT ConfigureAviMux(IBaseFilter* mux) {
    if (!mux) return E_POINTER;
    ComPtr<IConfigAviMux> config;
    HRESULT hr = mux->QueryInterface(IID_IConfigAviMux, config.PutVoid());
    if (SUCCEEDED(hr)) hr = config->SetOutputCompatibilityIndex(TRUE);
    if (FAILED(hr)) return hr;
    ComPtr<IConfigInterleaving> interleaving;
    hr = mux->QueryInterface(IID_IConfigInterleaving, interleaving.PutVoid());
    if (SUCCEEDED(hr)) hr = interleaving->put_Mode(INTERLEAVE_NONE);
    return hr;
}

// The graph must be stopped, since connected pins refuse to let go while their filters run. A
// result of 1 means no dates, not a broken graph, and the builders here carry on after it.
LONG InsertVauxTap(GraphContext& c) {
    if (!c.graph) return 1;
    ComPtr<IBaseFilter> splitter = FindFilterByClass(c.graph.Get(), CLSID_DVSplitter);
    if (!splitter) return 1;
    // With no output pin the entry is null, ConnectedTo passes that on as null, and the downstream
    // test catches both cases.
    ComPtr<IPin> video = CollectPins(splitter.Get()).outputs[0];
    ComPtr<IPin> downstream = ConnectedTo(video.Get());
    if (!downstream) return 1;

    // Already tapped (a capture added to a graph that previews): hand that tap the area again.
    ComPtr<IBaseFilter> next = OwnerOf(downstream.Get());
    if (ClassIdOf(next.Get()) == CLSID_VauxTap) {
        auto tap = next.As<IVauxTap>();
        if (!tap || tap->SetVauxBuffer(vauxArea.data(), LONG(vauxArea.size())) != S_OK) return 1;
        c.vauxTap = next;
        return 0;
    }

    AM_MEDIA_TYPE link{};
    // Read while the link still exists, because a disconnected pin has no media type. The call
    // allocates the format block, which FreeMediaType releases at the end on both paths.
    if (FAILED(video->ConnectionMediaType(&link))) return 1;
    // Disconnect releases only the pin it is given, so both ends need a call before either can be
    // connected again.
    c.graph->Disconnect(downstream.Get());
    c.graph->Disconnect(video.Get());

    ComPtr<IBaseFilter> tapFilter;
    bool linked = false;
    if (SUCCEEDED(Create(CLSID_VauxTap, &tapFilter)) &&
        SUCCEEDED(c.graph->AddFilter(tapFilter.Get(), nullptr))) {
        const FilterPins pins = CollectPins(tapFilter.Get());
        auto tap = tapFilter.As<IVauxTap>();
        // The conditions run from left to right and stop at the first failure: the pins are
        // checked before use, and the tap has its buffer before any link is made.
        linked = tap && pins.inputs[0] && pins.outputs[0] &&
                 tap->SetVauxBuffer(vauxArea.data(), LONG(vauxArea.size())) == S_OK &&
                 SUCCEEDED(c.graph->Connect(video.Get(), pins.inputs[0].Get())) &&
                 SUCCEEDED(c.graph->Connect(pins.outputs[0].Get(), downstream.Get()));
        if (!linked) {
            if (tap) tap->DetachVauxBuffer();
            c.graph->RemoveFilter(tapFilter.Get());  // breaks whatever it had connected
        }
    }
    if (!linked) {
        // Put the link back as it was, so preview and recording go on without dates.
        c.graph->ConnectDirect(video.Get(), downstream.Get(), &link);
    } else {
        c.vauxTap = tapFilter;
    }
    FreeMediaType(link);
    return linked ? 0 : 1;
}

LONG ApplyDecodeSize(GraphContext& c) {
    // A missing graph or decoder ends as a null dv, so one test covers both. Without a rendered
    // preview there may be no decoder, and the result is then -1.
    ComPtr<IBaseFilter> decoder = FindFilterByClass(c.graph.Get(), CLSID_DVVideoCodec);
    auto dv = decoder.As<IIPDVDec>();
    if (!dv || FAILED(dv->put_IPDisplay(c.decodeSize))) return -1;
    return 0;
}

LONG UseMixingRenderer(GraphContext& c) {
    ComPtr<IBaseFilter> old = FindFilterByClass(c.graph.Get(), CLSID_VideoRenderer);
    if (!old) return 0;
    ComPtr<IBaseFilter> mixing;
    // The new renderer joins the graph before the old link is cut, so when it cannot be created or
    // added the old one goes on working. The result is 0 in that case too.
    if (FAILED(Create(CLSID_VideoMixingRenderer, &mixing)) ||
        FAILED(c.graph->AddFilter(mixing.Get(), nullptr)))
        return 0;
    ComPtr<IPin> oldInput = CollectPins(old.Get()).inputs[0];
    ComPtr<IPin> upstream = ConnectedTo(oldInput.Get());
    if (upstream) {
        c.graph->Disconnect(upstream.Get());
        c.graph->Disconnect(oldInput.Get());
        ComPtr<IPin> input = CollectPins(mixing.Get()).inputs[0];
        if (input) c.graph->Connect(upstream.Get(), input.Get());
    }
    c.graph->RemoveFilter(old.Get());
    return 0;
}

ComPtr<IBaseFilter> FindFilterByClass(IGraphBuilder* graph, REFCLSID clsid) {
    ComPtr<IEnumFilters> list;
    if (!graph || FAILED(graph->EnumFilters(list.Put()))) return nullptr;
    ComPtr<IBaseFilter> filter;
    while (list->Next(1, filter.Put(), nullptr) == S_OK)
        if (ClassIdOf(filter.Get()) == clsid) return filter;
    return nullptr;
}

FilterPins CollectPins(IBaseFilter* filter) {
    FilterPins pins;
    ComPtr<IEnumPins> list;
    if (!filter || FAILED(filter->EnumPins(list.Put()))) return pins;
    // The index is the count so far, held at 2: pins one to four of a direction go to 0, 1, 2 and
    // 2. Entries without a pin stay null.
    int inputs = 0, outputs = 0;
    ComPtr<IPin> pin;
    while (list->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_INFO info{};
        if (FAILED(pin->QueryPinInfo(&info))) continue;
        // QueryPinInfo added a reference to the filter. Only the direction is needed here, so it
        // is given back at once, or each listing would leak one reference per pin.
        if (info.pFilter) info.pFilter->Release();
        if (info.dir == PINDIR_INPUT)
            pins.inputs[std::min(inputs++, 2)] = pin;
        else
            pins.outputs[std::min(outputs++, 2)] = pin;
    }
    return pins;
}

HRESULT RunGraph(GraphContext& c) {
    if (!c.control) return kNoGraph;
    const HRESULT hr = c.control->Run();
    // Some filters may have started before another one failed, so the graph is brought back to
    // stopped. The code of Run is returned, not that of Stop.
    if (FAILED(hr)) c.control->Stop();
    return hr;
}

HRESULT PauseGraph(GraphContext& c) {
    if (!c.control) return kNoGraph;
    const HRESULT hr = c.control->Pause();
    if (FAILED(hr)) c.control->Stop();
    return hr;
}

HRESULT StopGraph(GraphContext& c) { return c.control ? c.control->Stop() : kNoGraph; }

HRESULT BindVideoWindow(GraphContext& c, HWND window) {
    if (!c.videoWindow) return E_NOINTERFACE;
    HRESULT hr = c.videoWindow->put_Owner(OAHWND(window));
    if (FAILED(hr)) return hr;
    // Passes the mouse and keyboard messages of the video window on to the caller's window, which
    // would otherwise not see input over the picture.
    hr = c.videoWindow->put_MessageDrain(OAHWND(window));
    if (FAILED(hr)) return hr;
    hr = c.videoWindow->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    if (FAILED(hr)) return hr;
    const RECT client = ClientRectOf(window);
    // As a child the video is placed in the owner's client coordinates. A client rectangle starts
    // at 0, 0, so right and bottom are its width and height.
    c.videoWindow->SetWindowPosition(0, 0, client.right, client.bottom);
    return c.videoWindow->put_Visible(OATRUE);
}

// ---- Device -----------------------------------------------------------------------------------

HRESULT PutTransportMode(GraphContext& c, LONG mode) {
    // The 1 is S_FALSE, a success code, so a SUCCEEDED test does not notice a missing transport;
    // compare with 0 to tell.
    return c.transport ? c.transport->put_Mode(mode) : HRESULT(1);
}

HRESULT QueryDeviceType(GraphContext& c, int* code) {
    *code = -1;
    if (!c.extDevice) return E_NOINTERFACE;
    // Starts at 0 so that a call that succeeds without writing a type comes out as 2, nothing
    // reported.
    LONG type = 0;
    const HRESULT hr = c.extDevice->GetCapability(ED_DEVCAP_DEVICE_TYPE, &type, nullptr);
    if (FAILED(hr)) return hr;
    *code = type == ED_DEVTYPE_CAMERA ? 0 : type == ED_DEVTYPE_VCR ? 1 : type == 0 ? 2 : -1;
    return hr;
}

// ---- Helpers ----------------------------------------------------------------------------------

std::u16string_view FirstCharacters(std::u16string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size(); ++end) {
        const bool continues = text[end] >= 0xDC00 && text[end] <= 0xDFFF;  // of a pair
        if (!continues && characters++ == count) break;
    }
    return text.substr(0, end);
}

void StoreFileName(BSTR name, FileName* into) {
    const std::u16string_view text = kt::com::BstrView(name);
    std::string ansi = kt::com::Utf16ToAnsi(text);
    // Too long, or holding characters the ANSI set cannot, the name would be another file's.
    if (FirstCharacters(text, kMaxFileName).size() < text.size() ||
        kt::com::AnsiToUtf16(ansi) != text) {
        // The capture builders refuse an empty name with E_INVALIDARG, so a refused name cannot
        // start a recording. The flag tells it apart from a name that was given empty.
        into->text.clear();
        into->refused = true;
        return;
    }
    into->text = std::move(ansi);
    into->refused = false;
}

}  // namespace streva
