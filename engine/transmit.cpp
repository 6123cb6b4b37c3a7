/// DV transmit to the camera: the Type 1 and Type 2 graphs that send a DV AVI file to the device
/// filter with a preview, and VideoWrite's Transmit, Stop and file settings.
#include "engine/video_write.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/uuids.h"

namespace streva {

namespace {

/// A filter created by class id and added to the graph under `name`.
HRESULT AddNewFilter(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name,
                     ComPtr<IBaseFilter>* filter) {
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->PutVoid());
    if (FAILED(hr)) return hr;
    return graph->AddFilter(filter->Get(), name);
}

/// The start of both transmit graphs: the graph kind, and the file's source filter (named after
/// the file) as the context's fileSource.
HRESULT AddFileSource(GraphContext& context, LONG graphKind, const std::string& fileName) {
    context.graphKind = graphKind;
    if (!context.graph || !context.builder || !context.device) return E_UNEXPECTED;
    const std::u16string wide = kt::com::AnsiToUtf16(fileName);
    return context.graph->AddSourceFilter(wide.c_str(), wide.c_str(), context.fileSource.Put());
}

}  // namespace

HRESULT BuildType1Transmit(GraphContext& context, const std::string& fileName) {
    HRESULT hr = AddFileSource(context, kGraphType1Transmit, fileName);
    if (FAILED(hr)) return hr;
    IGraphBuilder* graph = context.graph.Get();
    ICaptureGraphBuilder2* builder = context.builder.Get();
    ComPtr<IBaseFilter> splitter, tee;
    if (FAILED(hr = AddNewFilter(graph, CLSID_AviSplitter, u"AVI Splitter", &splitter))) return hr;
    if (FAILED(hr = builder->RenderStream(nullptr, nullptr, context.fileSource.Get(), nullptr,
                                          splitter.Get())))
        return hr;
    if (FAILED(hr = AddNewFilter(graph, CLSID_InfTee, u"Infinite Tee", &tee))) return hr;
    // The interleaved DV stream into the tee, then to the camera and to the preview.
    if (FAILED(hr = builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, splitter.Get(), nullptr,
                                          tee.Get())))
        return hr;
    if (FAILED(
            hr = builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, context.device.Get())))
        return hr;
    hr = builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT BuildType2Transmit(GraphContext& context, const std::string& fileName) {
    HRESULT hr = AddFileSource(context, kGraphType2Transmit, fileName);
    if (FAILED(hr)) return hr;
    IGraphBuilder* graph = context.graph.Get();
    ICaptureGraphBuilder2* builder = context.builder.Get();
    ComPtr<IBaseFilter> muxer, tee;
    if (FAILED(hr = AddNewFilter(graph, CLSID_DVMux, u"DV Muxer", &muxer))) return hr;
    if (FAILED(hr = AddNewFilter(graph, CLSID_InfTee, u"Infinite Tee", &tee))) return hr;
    // The file's video stream, then its audio stream, into the DV Muxer, which makes DV frames
    // again for the camera.
    for (int stream = 0; stream < 2; ++stream)
        if (FAILED(hr = builder->RenderStream(nullptr, nullptr, context.fileSource.Get(), nullptr,
                                              muxer.Get())))
            return hr;
    if (FAILED(hr = builder->RenderStream(nullptr, nullptr, muxer.Get(), nullptr, tee.Get())))
        return hr;
    if (FAILED(
            hr = builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, context.device.Get())))
        return hr;
    // The preview from the tee's next free output.
    ComPtr<IPin> preview;
    if (FAILED(hr = builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0,
                                     preview.Put())))
        return hr;
    hr = graph->Render(preview.Get());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT VideoWrite::Transmit(LONG* ret) {
    if (!ret) return E_POINTER;
    // No file name (or a refused one): nothing is torn down.
    if (fileName.text.empty() || fileName.refused || !writeContext) {
        *ret = -1;
        return S_OK;
    }
    // A transmission under way is stopped by tearing its graph down; the file then starts again
    // from its beginning.
    FreeContext(writeContext);
    writeContext = CreateContext();
    if (!writeContext) {
        *ret = E_OUTOFMEMORY;
        return S_OK;
    }
    GraphContext& context = *writeContext;
    if (const HRESULT hr = InitContext(context); hr != S_OK) {
        *ret = hr;
        return S_OK;
    }
    const HRESULT built = dvType == 1 ? BuildType1Transmit(context, fileName.text)
                                      : BuildType2Transmit(context, fileName.text);
    if (FAILED(built)) {
        *ret = -1;
        return S_OK;
    }
    // The graph posts notifyMessage (lParam 100) to notifyWindow whenever it has events queued.
    if (context.events) context.events->SetNotifyWindow(OAHWND(notifyWindow), notifyMessage, 100);
    if (FAILED(BindVideoWindow(context, videoWindowHandle))) {
        *ret = -1;
        return S_OK;
    }
    *ret = RunGraph(context);
    return S_OK;
}

HRESULT VideoWrite::Stop(LONG* ret) {
    if (!ret) return E_POINTER;
    if (!writeContext) {
        *ret = -1;
        return S_OK;
    }
    StopGraph(*writeContext);
    // The deck pauses on the picture rather than stopping.
    if (writeVcrEnabled) PutTransportMode(*writeContext, ED_MODE_FREEZE);
    FreeContext(writeContext);
    writeContext = CreateContext();
    *ret = writeContext ? InitContext(*writeContext) : E_OUTOFMEMORY;
    return S_OK;
}

HRESULT VideoWrite::SetNotify(LONG hWnd, LONG Msg, LONG* ret) {
    if (!ret) return E_POINTER;
    notifyWindow = HWND(hWnd);
    notifyMessage = Msg;
    *ret = 0;
    return S_OK;
}

HRESULT VideoWrite::get_SourceFilename(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = kt::com::AnsiToBstr(fileName.text);
    return S_OK;
}

HRESULT VideoWrite::put_SourceFilename(BSTR newVal) {
    StoreFileName(newVal, &fileName);
    return S_OK;
}

HRESULT VideoWrite::SetDvType(LONG type, LONG* ret) {
    if (!ret) return E_POINTER;
    dvType = type;
    *ret = 0;
    return S_OK;
}

}  // namespace streva
