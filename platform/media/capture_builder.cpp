/// The Capture Graph Builder 2: output files, finding pins and interfaces around a filter, and
/// RenderStream, which builds capture, preview, transmit and file chains on the graph.
#include <deque>
#include <set>

#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/media/classes.h"
#include "platform/media/graph_util.h"
#include "platform/media/media.h"

namespace kt::media {
namespace {

// Builds capture chains on one filter graph and finds pins and interfaces around a filter. The
// free helpers match pins and walk neighbouring filters breadth-first; the class uses them to
// answer searches and to pick where a chain starts. Rendering settles the source pin first,
// connects it to the intermediate filter if one is given, then to the sink or a default renderer.
// When one capture pin must serve both capture and preview, a Smart Tee is put on it and later
// calls share it. The graph carries over between calls: the caller sets it, or it is created on
// first need.
bool IsCategory(const GUID* category, const GUID& which) { return category && *category == which; }

// All given conditions must hold. A null category and GUID_NULL both mean any category, and
// unconnected set to false accepts connected and free pins alike.
bool PinMatches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                bool unconnected) {
    if (DirectionOf(pin) != dir) return false;
    if (category && *category != GUID_NULL && CategoryOf(pin) != *category) return false;
    if (!PinHasMajorType(pin, type)) return false;
    return !(unconnected && IsConnected(pin));
}

/// The num-th pin of the filter that matches, or null.
ComPtr<IPin> FindPinOf(IBaseFilter* filter, PIN_DIRECTION dir, const GUID* category,
                       const GUID* type, bool unconnected, int num = 0) {
    // num counts down on matching pins alone, because && skips the decrement for the others. With
    // num = 1 the first match compares 1 with 0 and leaves 0, and the second match is returned.
    for (auto& pin : PinsOf(filter))
        if (PinMatches(pin.Get(), dir, category, type, unconnected) && num-- == 0) return pin;
    return nullptr;
}

/// Asks a filter and then its pins for iid.
bool QueryFilterAndPins(IBaseFilter* filter, REFIID iid, void** out) {
    // The filter's own answer wins over its pins'. On success the reference placed in out belongs
    // to the caller.
    if (SUCCEEDED(filter->QueryInterface(iid, out))) return true;
    for (auto& pin : PinsOf(filter))
        if (SUCCEEDED(pin->QueryInterface(iid, out))) return true;
    return false;
}

/// Breadth-first over the filters up- or downstream of `from` (not `from` itself).
bool SearchAround(IBaseFilter* from, PIN_DIRECTION towards, REFIID iid, void** out) {
    // Seeding the set with the start filter keeps it out of the results even when a loop in the
    // connections leads back to it.
    std::set<IBaseFilter*> seen{from};
    std::deque<ComPtr<IBaseFilter>> next;
    for (auto& f : Neighbours(from, towards)) next.push_back(f);
    while (!next.empty()) {
        ComPtr<IBaseFilter> f = next.front();
        next.pop_front();
        // The check is made on taking a filter out, not on queueing it: where two branches meet
        // again, the same filter can be queued twice and is searched once.
        if (!seen.insert(f.Get()).second) continue;
        if (QueryFilterAndPins(f.Get(), iid, out)) return true;
        for (auto& n : Neighbours(f.Get(), towards)) next.push_back(n);
    }
    return false;
}

// One builder works on one graph for its whole life. Methods that change the graph call
// EnsureGraph first; the two Find methods walk from the filter or pin they are given and need no
// graph.
class CaptureGraphBuilder final
    : public kt::com::ComObject<CaptureGraphBuilder, ICaptureGraphBuilder2> {
public:
    // The graph can be set once. A call is also refused after EnsureGraph has created a graph,
    // since chains may already have been built there.
    STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) override {
        if (!graph) return E_POINTER;
        if (graph_) return E_UNEXPECTED;
        graph_ = graph;
        return S_OK;
    }

    STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) override {
        if (!graph) return E_POINTER;
        *graph = nullptr;
        // Asking for the graph creates it when none was set. The temporary copy made below adds a
        // reference, and Detach hands that reference to the caller.
        HRESULT hr = EnsureGraph();
        if (FAILED(hr)) return hr;
        *graph = ComPtr(graph_).Detach();
        return S_OK;
    }

    // Puts an AVI mux and a file writer into the graph and joins them. Both out-parameters are
    // optional and are cleared before any check, so a failed call leaves them null.
    STDMETHOD(SetOutputFileName)
    (const GUID* type, LPCOLESTR file, IBaseFilter** muxOut, IFileSinkFilter** sinkOut) override {
        if (muxOut) *muxOut = nullptr;
        if (sinkOut) *sinkOut = nullptr;
        if (!type || !file) return E_POINTER;
        if (*type != MEDIASUBTYPE_Avi || !*file) return E_INVALIDARG;
        HRESULT hr = EnsureGraph();
        if (FAILED(hr)) return hr;
        ComPtr<IBaseFilter> mux, writer;
        if (FAILED(hr = CreateFilter(CLSID_AviDest, mux.Put()))) return hr;
        if (FAILED(hr = CreateFilter(CLSID_FileWriter, writer.Put()))) return hr;
        ComPtr<IFileSinkFilter> sink = writer.As<IFileSinkFilter>();
        if (!sink) return E_NOINTERFACE;
        MediaType aviFile(MEDIATYPE_Stream, MEDIASUBTYPE_Avi);
        // The file name is set before either filter joins the graph, so a writer that refuses the
        // name leaves the graph with nothing to undo.
        if (FAILED(hr = sink->SetFileName(file, &aviFile))) return hr;
        if (FAILED(hr = graph_->AddFilter(mux.Get(), u"AVI Mux"))) return hr;
        if (FAILED(hr = graph_->AddFilter(writer.Get(), file))) {
            // From here on each failure takes out again what this call has added.
            graph_->RemoveFilter(mux.Get());
            return hr;
        }
        ComPtr<IPin> muxOutPin = FindPinOf(mux.Get(), PINDIR_OUTPUT, nullptr, nullptr, true);
        ComPtr<IPin> writerIn = FindPinOf(writer.Get(), PINDIR_INPUT, nullptr, nullptr, true);
        // A direct connection puts no other filter between mux and writer. A missing pin on either
        // side counts as a failed connection and takes the same way out.
        hr = muxOutPin && writerIn ? graph_->ConnectDirect(muxOutPin.Get(), writerIn.Get(), nullptr)
                                   : VFW_E_CANNOT_CONNECT;
        if (FAILED(hr)) {
            graph_->RemoveFilter(writer.Get());
            graph_->RemoveFilter(mux.Get());
            return hr;
        }
        // Detach passes this call's reference to the caller. For an out-parameter that is null,
        // the smart pointer releases it on return instead.
        if (muxOut) *muxOut = mux.Detach();
        if (sinkOut) *sinkOut = sink.Detach();
        return S_OK;
    }

    // Looks for an interface near a filter; the category decides where. The two LOOK_ values
    // search one direction and leave out the filter itself, a pin category starts from that pin,
    // and no category searches the filter and then both directions.
    STDMETHOD(FindInterface)
    (const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!filter) return E_POINTER;
        if (IsCategory(category, LOOK_UPSTREAM_ONLY))
            return SearchAround(filter, PINDIR_INPUT, iid, out) ? S_OK : E_NOINTERFACE;
        if (IsCategory(category, LOOK_DOWNSTREAM_ONLY))
            return SearchAround(filter, PINDIR_OUTPUT, iid, out) ? S_OK : E_NOINTERFACE;
        if (category && *category != GUID_NULL) {
            // The pin of that category first, then the filter, then what the pin feeds.
            for (PIN_DIRECTION dir : {PINDIR_OUTPUT, PINDIR_INPUT}) {
                // Connected pins count too, since the interface is often wanted on a chain that is
                // already built.
                ComPtr<IPin> pin = FindPinOf(filter, dir, category, type, false);
                if (!pin) continue;
                if (SUCCEEDED(pin->QueryInterface(iid, out))) return S_OK;
                if (SUCCEEDED(filter->QueryInterface(iid, out))) return S_OK;
                // The search goes on in the pin's own direction: from an output pin to the filter
                // it feeds and further downstream, from an input pin to the filter that feeds it
                // and further upstream.
                if (ComPtr<IPin> peer = PeerOf(pin.Get()))
                    if (ComPtr<IBaseFilter> next = FilterOf(peer.Get()))
                        if (QueryFilterAndPins(next.Get(), iid, out) ||
                            SearchAround(next.Get(), dir, iid, out))
                            return S_OK;
                // The first direction that has a matching pin settles the result. If an output pin
                // matches and leads nowhere, an input pin of the same category is not tried.
                return E_NOINTERFACE;
            }
            return E_NOINTERFACE;
        }
        // The nearest answer wins: the filter and its pins, then everything upstream, then
        // everything downstream.
        if (QueryFilterAndPins(filter, iid, out)) return S_OK;
        if (SearchAround(filter, PINDIR_INPUT, iid, out)) return S_OK;
        if (SearchAround(filter, PINDIR_OUTPUT, iid, out)) return S_OK;
        return E_NOINTERFACE;
    }

    // The source may be an output pin or a filter. For a pin, category and type are not looked at,
    // as the caller has already chosen; for a filter, StartPin chooses by them.
    STDMETHOD(RenderStream)
    (const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
     IBaseFilter* sink) override {
        if (!source) return E_POINTER;
        HRESULT hr = EnsureGraph();
        if (FAILED(hr)) return hr;
        // Filters must be in this graph beforehand; they are not added here. This is checked
        // before anything is connected, so a refusal leaves the graph as it was.
        if ((intermediate && !InGraph(intermediate)) || (sink && !InGraph(sink)))
            return VFW_E_NOT_IN_GRAPH;

        // StartPin may change this to VFW_S_NOPREVIEWPIN, which tells the caller that the preview
        // comes from a Smart Tee.
        HRESULT success = S_OK;
        ComPtr<IPin> start;
        ComPtr<IPin> sourcePin;
        ComPtr<IBaseFilter> sourceFilter;
        // The pin interface is asked for first, and the filter interface only when the object is
        // no pin.
        if (SUCCEEDED(source->QueryInterface(IID_IPin, sourcePin.PutVoid()))) {
            if (DirectionOf(sourcePin.Get()) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
            if (!InGraph(FilterOf(sourcePin.Get()).Get())) return VFW_E_NOT_IN_GRAPH;
            if (IsConnected(sourcePin.Get())) return E_FAIL;
            start = sourcePin;
        } else if (SUCCEEDED(source->QueryInterface(IID_IBaseFilter, sourceFilter.PutVoid()))) {
            if (!InGraph(sourceFilter.Get())) return VFW_E_NOT_IN_GRAPH;
            // The targets set may hold null for a filter that was not given. That does no harm,
            // because the set is used for pointer comparison alone.
            hr = StartPin(category, type, sourceFilter.Get(), {intermediate, sink}, &start,
                          &success);
            if (FAILED(hr)) return hr;
        } else {
            return E_NOINTERFACE;
        }

        if (intermediate) {
            if (FAILED(hr = ConnectToFilter(start.Get(), intermediate))) return hr;
            // The chain goes on from the intermediate filter's first free output, whatever its
            // category or type. Without one, nothing can be led on to the sink or a renderer.
            start = FindPinOf(intermediate, PINDIR_OUTPUT, nullptr, nullptr, true);
            if (!start) return E_FAIL;
        }
        if (sink) {
            if (FAILED(hr = ConnectToFilter(start.Get(), sink))) return hr;
        } else {
            // The default renderer. A partial render (a stream without a renderer) still
            // counts as rendered.
            if (FAILED(hr = graph_->Render(start.Get()))) return hr;
        }
        // A success code from Render, such as one for a partial render, is not passed on; the
        // caller sees S_OK or the preview notice.
        return success;
    }

    STDMETHOD(ControlStream)
    (const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
     WORD) override {
        return E_NOTIMPL;
    }
    STDMETHOD(AllocCapFile)(LPCOLESTR file, ULONGLONG) override { return file ? S_OK : E_POINTER; }
    STDMETHOD(CopyCaptureFile)(LPOLESTR, LPOLESTR, int, IUnknown*) override { return E_NOTIMPL; }

    // A filter is searched for its num-th matching pin, counted from 0. A pin given as the source
    // is only tested against the conditions, so for it any num other than 0 fails.
    STDMETHOD(FindPin)
    (IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
     int num, IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = nullptr;
        if (!source) return E_POINTER;
        ComPtr<IPin> asPin;
        if (SUCCEEDED(source->QueryInterface(IID_IPin, asPin.PutVoid()))) {
            if (num != 0 || !PinMatches(asPin.Get(), dir, category, type, unconnected))
                return E_FAIL;
            *pin = asPin.Detach();
            return S_OK;
        }
        ComPtr<IBaseFilter> filter;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.PutVoid()))) return E_NOINTERFACE;
        ComPtr<IPin> found = FindPinOf(filter.Get(), dir, category, type, unconnected, num);
        if (!found) return E_FAIL;
        *pin = found.Detach();
        return S_OK;
    }

private:
    // Does nothing once a graph is there, so each method that needs one can call it first.
    HRESULT EnsureGraph() {
        if (graph_) return S_OK;
        return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph_.PutVoid());
    }

    bool InGraph(IBaseFilter* filter) {
        FILTER_INFO info{};
        if (!filter || FAILED(filter->QueryFilterInfo(&info))) return false;
        // QueryFilterInfo returns pGraph with a reference that the caller must release. Attach
        // takes it over without adding another, and the smart pointer then releases it.
        ComPtr<IFilterGraph> in = ComPtr<IFilterGraph>::Attach(info.pGraph);
        // Both sides are compared as IFilterGraph pointers, because different interfaces of one
        // object may have different addresses. A filter that is in no graph gives null and is
        // refused.
        ComPtr<IFilterGraph> ours = graph_.As<IFilterGraph>();
        return in && in == ours;
    }

    /// The output pin a RenderStream starts from.
    /// `targets` (the intermediate filter and the sink) are not searched for a free output.
    HRESULT StartPin(const GUID* category, const GUID* type, IBaseFilter* source,
                     std::set<IBaseFilter*> targets, ComPtr<IPin>* start, HRESULT* success) {
        if (IsCategory(category, PIN_CATEGORY_PREVIEW)) {
            if ((*start = FindPinOf(source, PINDIR_OUTPUT, category, type, true))) return S_OK;
            // A preview pin that exists but is already connected is a failure, not a reason to
            // insert a Smart Tee.
            if (FindPinOf(source, PINDIR_OUTPUT, category, type, false)) return E_FAIL;
            // No preview pin: preview from a Smart Tee on the capture pin.
            ComPtr<IPin> capture =
                FindPinOf(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, false);
            if (!capture) return E_FAIL;
            ComPtr<IBaseFilter> tee;
            HRESULT hr = SmartTeeOn(capture.Get(), &tee);
            if (FAILED(hr)) return hr;
            *start = FindPinOf(tee.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, true);
            if (!*start) return E_FAIL;  // the preview is already rendered
            *success = VFW_S_NOPREVIEWPIN;
            return S_OK;
        }
        // A free capture pin is used directly when the source has a preview pin of its own.
        // Otherwise the stream goes through a Smart Tee, so that a preview can still be added.
        // Example with a lone capture pin: rendering capture first inserts the tee and takes its
        // capture output, and a later preview call finds the same tee and takes its preview
        // output. The reverse order works alike.
        if (IsCategory(category, PIN_CATEGORY_CAPTURE)) {
            ComPtr<IPin> capture = FindPinOf(source, PINDIR_OUTPUT, category, type, false);
            if (!capture) return E_FAIL;
            ComPtr<IPin> peer = PeerOf(capture.Get());
            const bool hasPreview =
                bool(FindPinOf(source, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, type, false));
            if (!peer && hasPreview) {
                *start = capture;
                return S_OK;
            }
            // A capture pin that feeds anything but a Smart Tee is already rendered. Without this
            // test SmartTeeOn would break into that finished chain.
            if (peer && ClassOf(FilterOf(peer.Get()).Get()) != CLSID_SmartTee) return E_FAIL;
            // Capture goes through the Smart Tee that previews from the same pin (or will).
            ComPtr<IBaseFilter> tee;
            HRESULT hr = SmartTeeOn(capture.Get(), &tee);
            if (FAILED(hr)) return hr;
            *start = FindPinOf(tee.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, true);
            return *start ? S_OK : E_FAIL;
        }
        if (category && *category != GUID_NULL) {
            *start = FindPinOf(source, PINDIR_OUTPUT, category, type, true);
            return *start ? S_OK : E_FAIL;
        }
        // No category: the source's first free output, else the first free output downstream
        // of it (the second stream of a file source, once its splitter is in place).
        if ((*start = FindPinOf(source, PINDIR_OUTPUT, nullptr, type, true))) return S_OK;
        // Marking the targets as seen keeps the search from taking their outputs and from passing
        // through them. Otherwise the chain could start at the very filter it is meant to end in.
        std::set<IBaseFilter*> seen = std::move(targets);
        seen.insert(source);
        std::deque<ComPtr<IBaseFilter>> next;
        for (auto& f : Neighbours(source, PINDIR_OUTPUT)) next.push_back(f);
        while (!next.empty()) {
            ComPtr<IBaseFilter> f = next.front();
            next.pop_front();
            if (!seen.insert(f.Get()).second) continue;
            // The walk is breadth-first, so the free output nearest to the source is taken.
            if ((*start = FindPinOf(f.Get(), PINDIR_OUTPUT, nullptr, type, true))) return S_OK;
            for (auto& n : Neighbours(f.Get(), PINDIR_OUTPUT)) next.push_back(n);
        }
        return E_FAIL;
    }

    /// The Smart Tee fed by `capture`: the one already there, or a new one put between the pin
    /// and whatever it fed.
    HRESULT SmartTeeOn(IPin* capture, ComPtr<IBaseFilter>* tee) {
        // The old peer is remembered before anything changes, as it is needed both to reconnect
        // behind the tee and to restore the connection on failure.
        ComPtr<IPin> peer = PeerOf(capture);
        if (peer) {
            ComPtr<IBaseFilter> downstream = FilterOf(peer.Get());
            if (ClassOf(downstream.Get()) == CLSID_SmartTee) {
                *tee = downstream;
                return S_OK;
            }
        }
        HRESULT hr = CreateFilter(CLSID_SmartTee, tee->Put());
        if (FAILED(hr)) return hr;
        if (FAILED(hr = graph_->AddFilter(tee->Get(), u"Smart Tee"))) return hr;
        ComPtr<IPin> teeIn = FindPinOf(tee->Get(), PINDIR_INPUT, nullptr, nullptr, true);
        if (peer) {
            // Both ends have to be disconnected, since the graph's Disconnect breaks only the side
            // of the pin it is given.
            if (FAILED(hr = graph_->Disconnect(capture)) ||
                FAILED(hr = graph_->Disconnect(peer.Get()))) {
                graph_->RemoveFilter(tee->Get());
                return hr;
            }
        }
        // The connection must be direct: a filter placed in between would become the pin's peer,
        // and later calls would no longer recognise the tee there.
        hr = teeIn ? graph_->ConnectDirect(capture, teeIn.Get(), nullptr) : E_FAIL;
        if (SUCCEEDED(hr) && peer) {
            ComPtr<IPin> teeCapture =
                FindPinOf(tee->Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, true);
            // What the pin fed before now hangs on the tee's capture output, which leaves the
            // preview output free.
            hr = teeCapture ? graph_->ConnectDirect(teeCapture.Get(), peer.Get(), nullptr) : E_FAIL;
        }
        if (FAILED(hr)) {
            graph_->RemoveFilter(tee->Get());
            // The tee has to leave first so that the capture pin is free again. The result of
            // reconnecting is not looked at, and hr keeps the first error.
            if (peer) graph_->ConnectDirect(capture, peer.Get(), nullptr);  // as it was
            tee->Reset();
        }
        return hr;
    }

    /// Connects `out` to the first free input of `filter` that takes it (intelligent connect).
    HRESULT ConnectToFilter(IPin* out, IBaseFilter* filter) {
        // This value is returned when the filter has no free input. Otherwise the error of the
        // last input tried is returned.
        HRESULT hr = VFW_E_CANNOT_CONNECT;
        for (auto& in : PinsOf(filter, PINDIR_INPUT)) {
            if (IsConnected(in.Get())) continue;
            hr = graph_->Connect(out, in.Get());
            // Any success code, including a qualified one, ends the search and becomes S_OK.
            if (SUCCEEDED(hr)) return S_OK;
        }
        return hr;
    }

    // Null until SetFiltergraph or EnsureGraph fills it, and not replaced afterwards.
    ComPtr<IGraphBuilder> graph_;
};

}  // namespace

// Runs when the library is loaded. The merit stays at its default, MERIT_DO_NOT_USE, so
// intelligent connect does not try this component as a filter.
static const MediaClassRegistration kCaptureGraphBuilderClass{{
    .clsid = CLSID_CaptureGraphBuilder2,
    .name = u"Capture Graph Builder 2",
    .create = &CaptureGraphBuilder::CreateInstance,
}};

}  // namespace kt::media
