/// The Filter Graph Manager: filters and names, direct and intelligent connection, source
/// filters for files, run/pause/stop in stream order, graph events with window notification,
/// and the video window, picture and volume of the renderers in the graph.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "formats/dv_file.h"
#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/enumerator.h"
#include "platform/media/graph_util.h"
#include "platform/media/media.h"
#include "platform/window/eventloop.h"
#include "platform/window/window.h"

namespace kt::media {
namespace {

/// Events kept for GetEvent; when nobody reads them the oldest make room.
constexpr std::size_t kMaxQueuedEvents = 64;
/// Depth of the filter chains intelligent connect builds between two pins or to a renderer.
constexpr int kMaxConnectDepth = 4;

// GUID_NULL is a wildcard on both sides: a class registered for MEDIATYPE_Stream with a null
// subtype takes a stream of MEDIASUBTYPE_Avi, and a pin that leaves its subtype open fits a class
// that names one. A match is only a hint, since the pins themselves settle the type when they
// connect.
bool TypesMatch(const PinTypes& registered, const AM_MEDIA_TYPE& mt) {
    auto fits = [](const GUID& a, const GUID& b) {
        return a == GUID_NULL || b == GUID_NULL || a == b;
    };
    return fits(registered.major, mt.majortype) && fits(registered.sub, mt.subtype);
}

// One fitting pair of registered input and offered type is enough. A class without inputs, or a
// pin that offers no types, gives false, which keeps pure sources out of intelligent connect and
// render.
bool AcceptsAny(const MediaClass& cls, const std::vector<MediaType>& types) {
    for (const PinTypes& in : cls.inputs)
        for (const MediaType& mt : types)
            if (TypesMatch(in, mt)) return true;
    return false;
}

using FilterEnumerator = ListEnumerator<IEnumFilters, IBaseFilter, ComPtr<IBaseFilter>>;

/// What a file holds, from its first bytes as the DV file opener probes them. The file is
/// opened without blocking, so a FIFO is refused at once.
HRESULT SniffFile(const std::string& path, formats::DvContainer* kind) {
    auto source = formats::FileSource::open(path);
    if (!source) {
        // A directory (EISDIR) or an object that cannot be read as a file (EINVAL) exists but has
        // no usable type. Every other open error, a refused permission included, is reported as
        // not found.
        const int err = source.status().errnum();
        return err == EISDIR || err == EINVAL ? VFW_E_UNKNOWN_FILE_TYPE : VFW_E_NOT_FOUND;
    }
    // The read is capped at the file's size, so a file shorter than the probe is judged by the
    // bytes it has. A failed read counts as Unknown and ends in VFW_E_UNKNOWN_FILE_TYPE like
    // unrecognised contents.
    std::uint8_t head[formats::kDvProbeBytes] = {};
    const auto n = std::size_t(std::min<std::uint64_t>(sizeof head, (*source)->size()));
    *kind = (*source)->readAt(0, {head, n}) ? formats::probeDvContainer({head, n})
                                            : formats::DvContainer::Unknown;
    return *kind == formats::DvContainer::Unknown ? VFW_E_UNKNOWN_FILE_TYPE : S_OK;
}

// One entry of the event queue. The parameters are kept as plain numbers; for the graph's own
// EC_COMPLETE they are S_OK and 0.
struct QueuedEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Two locks split the state: mutex_ covers the filters, their connections and the run state,
// events_ the event queue and the end of stream bookkeeping. Where both are needed mutex_ is taken
// first, and no method here takes mutex_ while it holds events_; keep that order, or a filter
// reporting an event can deadlock with a graph that is stopping.
class FilterGraph final
    : public kt::com::ComObject<FilterGraph, IGraphBuilder, IMediaControl, IMediaEventEx,
                                IMediaEventSink, IVideoWindow, IBasicVideo, IBasicAudio> {
public:
    FilterGraph() : clock_(CreateSystemClock()) {}
    // Stopping first lets the pins disconnect. The loop runs over a snapshot because RemoveFilter
    // erases from filters_, which would invalidate an iteration over the list itself.
    ~FilterGraph() override {
        Stop();
        for (auto& e : Snapshot()) RemoveFilter(e.Get());
    }

    // IGraphBuilder derives from IFilterGraph and IMediaEventEx from IMediaEvent, so a request for
    // either base is answered with the derived interface. Any other id leaves a null pointer and
    // E_NOINTERFACE, as COM requires.
    HRESULT QueryInterfaceExtra(REFIID iid, void** out) {
        if (iid == IID_IFilterGraph) return Answer<IGraphBuilder>(out);
        if (iid == IID_IMediaEvent) return Answer<IMediaEventEx>(out);
        *out = nullptr;
        return E_NOINTERFACE;
    }

    // -- IFilterGraph ----------------------------------------------------------------------

    STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (Contains(filter)) return E_INVALIDARG;
        std::u16string base = name && *name ? std::u16string(name) : DefaultName(filter);
        // Six characters are kept free for the suffix below: a space, four digits and the
        // terminator. A longer name is cut before the search, so a numbered name still fits in
        // MAX_FILTER_NAME.
        if (base.size() > MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
        std::u16string unique = base;
        HRESULT result = S_OK;
        // The first free name wins: if "Mux" is taken the filter becomes "Mux 0001", then "Mux
        // 0002". Each candidate is built from base, not from the last candidate, so suffixes do
        // not pile up. VFW_S_DUPLICATE_NAME is a success code that tells the caller the name was
        // changed.
        for (int n = 1; NameInUse(unique); ++n) {
            if (n > 9999) return VFW_E_DUPLICATE_NAME;
            char digits[16];  // room for any int, though n stays below 10000
            std::snprintf(digits, sizeof digits, " %04d", n);
            unique = base + kt::com::Utf8ToUtf16(digits);
            result = VFW_S_DUPLICATE_NAME;
        }
        // The filter joins before it is listed, so one that refuses leaves the graph as it was.
        HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
        if (FAILED(hr)) return hr;
        // Every filter of the graph gets the same clock, the one Run takes its start time from;
        // without that the start time would mean nothing to the filter.
        filter->SetSyncSource(clock_.Get());
        filters_.push_back({ComPtr<IBaseFilter>(filter), unique});
        return result;
    }

    STDMETHOD(RemoveFilter)(IBaseFilter* filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard lock(mutex_);
        auto it = std::find_if(filters_.begin(), filters_.end(),
                               [&](const Entry& e) { return e.filter.Get() == filter; });
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        // Holds the filter alive to the end of the method: the list's reference goes with the
        // erase, and the raw pointer is still used after it.
        ComPtr<IBaseFilter> keep = it->filter;
        filter->Stop();
        // Each connection is broken at both ends, since a pin lets go only of its own side. This
        // filter is already stopped, but its neighbour may still be running and refuse; it is then
        // stopped and asked once more.
        for (auto& pin : PinsOf(filter)) {
            ComPtr<IPin> peer = PeerOf(pin.Get());
            if (!peer) continue;
            if (peer->Disconnect() == VFW_E_NOT_STOPPED)
                if (ComPtr<IBaseFilter> neighbour = FilterOf(peer.Get())) {
                    // Removing a filter from a running graph stops the filters it was joined to.
                    neighbour->Stop();
                    peer->Disconnect();
                }
            pin->Disconnect();
        }
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->SetSyncSource(nullptr);
        // The entry is looked up again because the calls out to filters above may re-enter the
        // graph on this thread, through the recursive mutex, and move the entries that `it`
        // pointed into.
        filters_.erase(std::find_if(filters_.begin(), filters_.end(),
                                    [&](const Entry& e) { return e.filter.Get() == filter; }));
        completed_.erase(filter);
        return S_OK;
    }

    // The enumerator walks a copy of the list, so filters added or removed later do not disturb it
    // or show up in it.
    STDMETHOD(EnumFilters)(IEnumFilters** out) override {
        if (!out) return E_POINTER;
        *out = FilterEnumerator::Make(Snapshot()).Detach();
        return S_OK;
    }

    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        *filter = nullptr;
        std::lock_guard lock(mutex_);
        // Names are compared exactly, case included, against the unique name AddFilter settled on,
        // which may carry a number. The pointer handed out is a reference of the caller's own.
        for (const Entry& e : filters_)
            if (e.name == name) {
                *filter = ComPtr(e.filter).Detach();
                return S_OK;
            }
        return VFW_E_NOT_FOUND;
    }

    STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard lock(mutex_);
        HRESULT hr = CheckPins(out, in);
        if (FAILED(hr)) return hr;
        return out->Connect(in, type);
    }

    // The pin may be either end of the link. The peer is looked up before anything is broken, and
    // the output is sorted out from the pair because Connect has to be called on it. The null type
    // makes the pins negotiate afresh; if they fail to agree, both are left unconnected and the
    // error is returned.
    STDMETHOD(Reconnect)(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard lock(mutex_);
        ComPtr<IPin> peer = PeerOf(pin);
        if (!peer) return VFW_E_NOT_CONNECTED;
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        ComPtr<IPin> out = DirectionOf(pin) == PINDIR_OUTPUT ? ComPtr<IPin>(pin) : peer;
        ComPtr<IPin> in = out.Get() == pin ? peer : ComPtr<IPin>(pin);
        out->Disconnect();
        in->Disconnect();
        return out->Connect(in.Get(), nullptr);
    }

    STDMETHOD(Disconnect)(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!InGraph(pin)) return VFW_E_NOT_IN_GRAPH;
        return pin->Disconnect();
    }

    // Nothing is left to choose here, as AddFilter already gives each filter the graph's clock.
    STDMETHOD(SetDefaultSyncSource)() override { return S_OK; }

    // -- IGraphBuilder ---------------------------------------------------------------------

    STDMETHOD(Connect)(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard lock(mutex_);
        HRESULT hr = CheckPins(out, in);
        if (FAILED(hr)) return hr;
        // A direct link is tried first, so no filter is inserted between pins that already agree.
        // Whatever the reason for its failure, the caller sees VFW_E_CANNOT_CONNECT once the
        // search through transforms has failed too.
        if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
        return ConnectThrough(out, in, 0) ? S_OK : VFW_E_CANNOT_CONNECT;
    }

    STDMETHOD(Render)(IPin* out) override {
        if (!out) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!InGraph(out)) return VFW_E_NOT_IN_GRAPH;
        if (DirectionOf(out) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
        return RenderThrough(out, 0);
    }

    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR) override {
        ComPtr<IBaseFilter> source;
        HRESULT hr = AddSourceFilter(file, nullptr, source.Put());
        if (FAILED(hr)) return hr;
        int rendered = 0, failed = 0;
        // Every output is tried even after one fails. With two outputs of which one finds a
        // renderer the counts are 1 and 1, and the answer is VFW_S_PARTIAL_RENDER.
        for (auto& pin : PinsOf(source.Get(), PINDIR_OUTPUT))
            (SUCCEEDED(Render(pin.Get())) ? rendered : failed)++;
        // Without one rendered output the source is of no use in the graph, so it is taken out
        // again.
        if (rendered == 0) {
            RemoveFilter(source.Get());
            return VFW_E_CANNOT_RENDER;
        }
        return failed ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR filterName, IBaseFilter** out) override {
        if (!file || !out) return E_POINTER;
        *out = nullptr;
        const std::u16string path(file);
        if (path.empty()) return E_INVALIDARG;
        formats::DvContainer kind = formats::DvContainer::Unknown;
        // The contents decide, not the file's extension, and they do so before a filter is
        // created: a missing or unknown file costs nothing more than the probe.
        if (HRESULT hr = SniffFile(kt::com::Utf16ToUtf8(path), &kind); FAILED(hr)) return hr;
        const bool avi = kind == formats::DvContainer::Avi;
        // An AVI file is offered as a byte stream, which a splitter has to take apart. The other
        // recognised containers go to the DV file source, which is given the interleaved DV type
        // instead.
        const CLSID clsid = avi ? CLSID_AsyncReader : CLSID_KtDvFileSource;
        ComPtr<IBaseFilter> source;
        HRESULT hr = CreateFilter(clsid, source.Put());
        if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        ComPtr<IFileSourceFilter> load = source.As<IFileSourceFilter>();
        if (!load) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        MediaType type = avi ? MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)
                             : MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd);
        // The file is loaded before the filter joins the graph, so a failed load needs no
        // clean-up: the filter goes with its last reference.
        hr = load->Load(file, &type);
        if (FAILED(hr)) return hr;
        // Without a name the whole file path serves as one; AddFilter cuts it to length and
        // numbers it when the same file is added twice.
        hr = AddFilter(source.Get(), filterName && *filterName ? filterName : file);
        if (FAILED(hr)) return hr;
        *out = source.Detach();
        return S_OK;
    }

    STDMETHOD(SetLogFile)(LONG_PTR) override { return S_OK; }
    STDMETHOD(Abort)() override { return S_OK; }
    STDMETHOD(ShouldOperationContinue)() override { return S_OK; }

    // -- IMediaControl ---------------------------------------------------------------------

    STDMETHOD(Run)() override {
        std::lock_guard lock(mutex_);
        if (state_ == State_Running) return S_OK;
        // A stopped graph goes through paused first, so that every filter has been paused before
        // any of them is run.
        if (state_ == State_Stopped) {
            HRESULT hr = PauseLocked();
            if (FAILED(hr)) return hr;
        }
        // The start time is moved back by the stream time already played. A run started at clock
        // 1000 and paused at 1600 leaves 600; resumed at 5000 it gets start 4400, so stream time
        // goes on from 600. After a stop the stored time is 0 and the start is simply now.
        const REFERENCE_TIME start = ClockNow() - pausedStreamTime_;
        // This has to come before the filters run: a renderer with little to play may report its
        // end at once, and Notify drops an EC_COMPLETE from a filter that is not expected.
        ExpectRenderers();
        HRESULT result = S_OK;
        for (auto& f : StreamOrder(/*downstreamFirst=*/true)) {
            HRESULT hr = f->Run(start);
            // Some filters may be running by now, so the whole graph is stopped rather than left
            // half started.
            if (FAILED(hr)) {
                StopLocked();
                return hr;
            }
            if (hr == S_FALSE) result = S_FALSE;
        }
        runStart_ = start;
        state_ = State_Running;
        return result;
    }

    STDMETHOD(Pause)() override {
        std::lock_guard lock(mutex_);
        return PauseLocked();
    }

    STDMETHOD(Stop)() override {
        std::lock_guard lock(mutex_);
        StopLocked();
        return S_OK;
    }

    STDMETHOD(GetState)(LONG, OAFilterState* state) override {
        if (!state) return E_POINTER;
        std::lock_guard lock(mutex_);
        *state = state_;
        // Only a paused graph is asked further: one filter that cannot cue data while paused, as a
        // live source may not, makes that the answer for the graph, with *state already filled in.
        if (state_ == State_Paused)
            for (auto& f : Snapshot()) {
                FILTER_STATE fs;
                if (f->GetState(0, &fs) == VFW_S_CANT_CUE) return VFW_S_CANT_CUE;
            }
        return S_OK;
    }

    STDMETHOD(RenderFile)(BSTR file) override { return RenderFile(file, nullptr); }

    STDMETHOD(StopWhenReady)() override {
        std::lock_guard lock(mutex_);
        // Pausing on the way lets the filters cue before they stop. When the pause fails
        // PauseLocked has already stopped the graph, and stopping it again changes nothing; an
        // unfinished pause (S_FALSE) counts as success.
        HRESULT hr = PauseLocked();
        StopLocked();
        return FAILED(hr) ? hr : S_OK;
    }

    // -- IMediaEventSink -------------------------------------------------------------------

    STDMETHOD(Notify)(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        // Only events_ is taken, not mutex_: filters report from their own threads, possibly while
        // another thread holds mutex_ in Run, Pause or Stop.
        std::lock_guard lock(events_);
        if (code == EC_COMPLETE && !passComplete_) {
            // One EC_COMPLETE for the graph, once every renderer has reported its own.
            auto* from = reinterpret_cast<IBaseFilter*>(param2);
            if (!expected_.count(from)) return S_OK;
            completed_.insert(from);
            for (IBaseFilter* f : expected_)
                if (!completed_.count(f)) return S_OK;
            // Stays set until the graph stops, so a late repeat from a renderer does not queue a
            // second completion.
            if (completeSent_) return S_OK;
            completeSent_ = true;
            param1 = S_OK;
            param2 = 0;
        }
        QueueLocked({code, param1, param2});
        return S_OK;
    }

    // -- IMediaEvent(Ex) -------------------------------------------------------------------

    STDMETHOD(GetEventHandle)(OAEVENT* handle) override {
        if (!handle) return E_POINTER;
        *handle = reinterpret_cast<OAEVENT>(&queued_);
        return S_OK;
    }

    STDMETHOD(GetEvent)(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override {
        if (!code || !param1 || !param2) return E_POINTER;
        // The wait happens before events_ is taken, otherwise Notify could not get in to end it. A
        // negative timeout waits without limit, and 0 only looks. Another reader may empty the
        // queue between the wait and the lock, which then gives E_ABORT just as a timeout does.
        if (msTimeout != 0 && !queued_.IsSet())
            queued_.Wait(msTimeout < 0 ? INFINITE : DWORD(msTimeout));
        std::lock_guard lock(events_);
        if (queue_.empty()) {
            *code = 0;
            *param1 = *param2 = 0;
            return E_ABORT;
        }
        QueuedEvent e = queue_.front();
        queue_.pop_front();
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        // Reading an event answers the posted message, so the next one may go out. With three
        // events queued, one message leads to one read, which posts the message for the second,
        // and so on until the queue is empty.
        notifyPending_ = false;
        if (queue_.empty())
            queued_.Reset();
        else
            PostNotifyLocked();  // one message per event read, never more in flight
        return S_OK;
    }

    // Waits on finished_ rather than on the queue, so the finishing event is not consumed and
    // GetEvent can still return it. A finishCode_ of 0 means that none has arrived, and the answer
    // is E_ABORT.
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* code) override {
        if (!code) return E_POINTER;
        *code = 0;
        if (!finished_.IsSet()) finished_.Wait(msTimeout < 0 ? INFINITE : DWORD(msTimeout));
        std::lock_guard lock(events_);
        if (!finishCode_) return E_ABORT;
        *code = finishCode_;
        return S_OK;
    }

    // Of all the events only EC_COMPLETE has a default handling here. With it cancelled, Notify
    // queues each renderer's report as it comes, its sender still in the second parameter.
    STDMETHOD(CancelDefaultHandling)(LONG code) override {
        if (code != EC_COMPLETE) return S_FALSE;
        std::lock_guard lock(events_);
        passComplete_ = true;
        return S_OK;
    }
    STDMETHOD(RestoreDefaultHandling)(LONG code) override {
        if (code != EC_COMPLETE) return S_FALSE;
        std::lock_guard lock(events_);
        passComplete_ = false;
        return S_OK;
    }
    STDMETHOD(FreeEventParams)(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // A new window starts with no message outstanding, and one is posted at once if events are
    // already waiting, so a window set late does not miss them. A null window turns the messages
    // off.
    STDMETHOD(SetNotifyWindow)(OAHWND window, LONG message, LONG_PTR instanceData) override {
        std::lock_guard lock(events_);
        notifyWindow_ = HWND(window);
        notifyMessage_ = UINT(message);
        notifyInstance_ = instanceData;
        notifyPending_ = false;
        if (!queue_.empty()) PostNotifyLocked();
        return S_OK;
    }
    // AM_MEDIAEVENT_NONOTIFY is the only flag accepted. It silences the window messages; events
    // are queued as before and GetEvent still returns them.
    STDMETHOD(SetNotifyFlags)(LONG flags) override {
        if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
        std::lock_guard lock(events_);
        notifyFlags_ = flags;
        return S_OK;
    }
    STDMETHOD(GetNotifyFlags)(LONG* flags) override {
        if (!flags) return E_POINTER;
        std::lock_guard lock(events_);
        *flags = notifyFlags_;
        return S_OK;
    }

    // -- IVideoWindow, IBasicVideo, IBasicAudio: forwarded to the renderer ----------------

    STDMETHOD(put_Caption)(BSTR caption) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_Caption(caption); });
    }
    STDMETHOD(get_Caption)(BSTR* caption) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_Caption(caption); });
    }
    STDMETHOD(put_WindowStyle)(LONG style) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_WindowStyle(style); });
    }
    STDMETHOD(get_WindowStyle)(LONG* style) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_WindowStyle(style); });
    }
    STDMETHOD(put_AutoShow)(LONG v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_AutoShow(v); });
    }
    STDMETHOD(get_AutoShow)(LONG* v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_AutoShow(v); });
    }
    STDMETHOD(put_Visible)(LONG v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_Visible(v); });
    }
    STDMETHOD(get_Visible)(LONG* v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_Visible(v); });
    }
    STDMETHOD(put_Owner)(OAHWND owner) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_Owner(owner); });
    }
    STDMETHOD(get_Owner)(OAHWND* owner) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_Owner(owner); });
    }
    STDMETHOD(put_MessageDrain)(OAHWND drain) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_MessageDrain(drain); });
    }
    STDMETHOD(get_MessageDrain)(OAHWND* drain) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_MessageDrain(drain); });
    }
    STDMETHOD(put_FullScreenMode)(LONG v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->put_FullScreenMode(v); });
    }
    STDMETHOD(get_FullScreenMode)(LONG* v) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->get_FullScreenMode(v); });
    }
    // The width is called w_ because the lambda's own w, the renderer's interface, would hide a
    // parameter of that name and it could not be passed on.
    STDMETHOD(SetWindowPosition)(LONG l, LONG t, LONG w_, LONG h) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->SetWindowPosition(l, t, w_, h); });
    }
    STDMETHOD(GetWindowPosition)(LONG* l, LONG* t, LONG* w_, LONG* h) override {
        return Forward<IVideoWindow>([&](auto* w) { return w->GetWindowPosition(l, t, w_, h); });
    }
    STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG msg, LONG_PTR wp, LONG_PTR lp) override {
        return Forward<IVideoWindow>(
            [&](auto* w) { return w->NotifyOwnerMessage(hwnd, msg, wp, lp); });
    }

    STDMETHOD(get_AvgTimePerFrame)(REFTIME* t) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->get_AvgTimePerFrame(t); });
    }
    STDMETHOD(get_VideoWidth)(LONG* w) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->get_VideoWidth(w); });
    }
    STDMETHOD(get_VideoHeight)(LONG* h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->get_VideoHeight(h); });
    }
    STDMETHOD(GetVideoSize)(LONG* w, LONG* h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->GetVideoSize(w, h); });
    }
    STDMETHOD(SetSourcePosition)(LONG l, LONG t, LONG w, LONG h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->SetSourcePosition(l, t, w, h); });
    }
    STDMETHOD(GetSourcePosition)(LONG* l, LONG* t, LONG* w, LONG* h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->GetSourcePosition(l, t, w, h); });
    }
    STDMETHOD(SetDestinationPosition)(LONG l, LONG t, LONG w, LONG h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->SetDestinationPosition(l, t, w, h); });
    }
    STDMETHOD(GetDestinationPosition)(LONG* l, LONG* t, LONG* w, LONG* h) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->GetDestinationPosition(l, t, w, h); });
    }
    STDMETHOD(GetCurrentImage)(LONG* size, LONG* image) override {
        return Forward<IBasicVideo>([&](auto* v) { return v->GetCurrentImage(size, image); });
    }

    // Setting the volume or balance goes to every filter with IBasicAudio, while reading either
    // asks only the first one added.
    STDMETHOD(put_Volume)(LONG volume) override {
        return ForwardAll<IBasicAudio>([&](auto* a) { return a->put_Volume(volume); });
    }
    STDMETHOD(get_Volume)(LONG* volume) override {
        return Forward<IBasicAudio>([&](auto* a) { return a->get_Volume(volume); });
    }
    STDMETHOD(put_Balance)(LONG balance) override {
        return ForwardAll<IBasicAudio>([&](auto* a) { return a->put_Balance(balance); });
    }
    STDMETHOD(get_Balance)(LONG* balance) override {
        return Forward<IBasicAudio>([&](auto* a) { return a->get_Balance(balance); });
    }

private:
    // The graph's reference to a filter, with the unique name it joined under.
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    // Copies the list together with references, so a caller can go through it after mutex_ is
    // released, or while filters are being removed. The lock is recursive, so callers that already
    // hold it may call this too.
    std::vector<ComPtr<IBaseFilter>> Snapshot() {
        std::lock_guard lock(mutex_);
        std::vector<ComPtr<IBaseFilter>> out;
        for (const Entry& e : filters_) out.push_back(e.filter);
        return out;
    }

    bool Contains(IBaseFilter* filter) const {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const Entry& e) { return e.filter.Get() == filter; });
    }
    bool NameInUse(const std::u16string& name) const {
        return std::any_of(filters_.begin(), filters_.end(),
                           [&](const Entry& e) { return e.name == name; });
    }
    // A pin belongs to the graph through its filter; a pin that has no filter is outside it.
    bool InGraph(IPin* pin) const {
        ComPtr<IBaseFilter> f = FilterOf(pin);
        return f && Contains(f.Get());
    }

    static std::u16string DefaultName(IBaseFilter* filter) {
        if (auto cls = FindMediaClass(ClassOf(filter)); cls && !cls->name.empty()) return cls->name;
        return u"Filter";
    }

    HRESULT CheckPins(IPin* out, IPin* in) const {
        if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
        if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        return S_OK;
    }

    /// A new filter of cls in the graph, or null.
    ComPtr<IBaseFilter> AddNew(const MediaClass& cls) {
        ComPtr<IBaseFilter> f;
        // A second filter of the same class is no failure: AddFilter numbers its name and answers
        // with a success code.
        if (FAILED(CreateFilter(cls.clsid, f.Put())) ||
            FAILED(AddFilter(f.Get(), cls.name.c_str())))
            return nullptr;
        return f;
    }

    /// Connects out to one of f's free inputs directly.
    static bool ConnectToFreeInput(IPin* out, IBaseFilter* f) {
        for (auto& in : PinsOf(f, PINDIR_INPUT))
            if (!IsConnected(in.Get()) && SUCCEEDED(out->Connect(in.Get(), nullptr))) return true;
        return false;
    }

    /// Removes f and every filter downstream of it that was added after `mark` (what an
    /// attempt added), after breaking out's link into it.
    void Undo(IPin* out, std::size_t mark) {
        // Works because AddFilter appends: whatever lies past `mark` came from the attempt. With
        // mark 3 and two filters inserted the size is 5, and the last two go, newest first. The
        // caller holds mutex_ from taking the mark to this point, so no other thread can add a
        // filter in between.
        if (ComPtr<IPin> peer = PeerOf(out)) {
            out->Disconnect();
            peer->Disconnect();
        }
        while (filters_.size() > mark) RemoveFilter(filters_.back().filter.Get());
    }

    /// Intelligent connect: out to in through registered transform filters.
    bool ConnectThrough(IPin* out, IPin* in, int depth) {
        // Depth runs from 0 to 3, so at most four filters are inserted between the two pins.
        // Without the limit a transform that offers the type it takes could be chained to itself
        // forever.
        if (depth >= kMaxConnectDepth) return false;
        const std::vector<MediaType> types = TypesOf(out);
        for (const MediaClass& cls : MediaClassesByMerit()) {
            // Skips classes that ask not to be picked automatically, renderers (which have no
            // output to lead on to `in`) and classes whose registered types rule the link out, all
            // before a filter is created.
            if (cls.merit <= MERIT_DO_NOT_USE || cls.outputs.empty() || !AcceptsAny(cls, types))
                continue;
            const std::size_t mark = filters_.size();
            ComPtr<IBaseFilter> f = AddNew(cls);
            if (!f) continue;
            if (ConnectToFreeInput(out, f.Get())) {
                // The first output that reaches `in`, directly or through further filters, ends
                // the search. A deeper attempt that fails has removed its own filters, so the next
                // output starts from the same graph.
                for (auto& next : PinsOf(f.Get(), PINDIR_OUTPUT)) {
                    if (IsConnected(next.Get())) continue;
                    if (SUCCEEDED(next->Connect(in, nullptr))) return true;
                    if (ConnectThrough(next.Get(), in, depth + 1)) return true;
                }
            }
            // The filter led nowhere: it is removed and `out` is free again for the next class.
            Undo(out, mark);
        }
        return false;
    }

    /// Intelligent render: out to a renderer through registered filters, rendering every
    /// output of what it inserts. S_OK, VFW_S_PARTIAL_RENDER, or VFW_E_CANNOT_RENDER.
    HRESULT RenderThrough(IPin* out, int depth) {
        // The limit is shared with ConnectThrough, but the renderer itself takes a level here, so
        // at most three filters stand between the pin and it.
        if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_RENDER;
        const std::vector<MediaType> types = TypesOf(out);
        for (const MediaClass& cls : MediaClassesByMerit()) {
            if (cls.merit <= MERIT_DO_NOT_USE || !AcceptsAny(cls, types)) continue;
            const std::size_t mark = filters_.size();
            ComPtr<IBaseFilter> f = AddNew(cls);
            if (!f) continue;
            if (ConnectToFreeInput(out, f.Get())) {
                auto outputs = PinsOf(f.Get(), PINDIR_OUTPUT);
                if (outputs.empty()) return S_OK;  // a renderer
                // One rendered output is enough to keep the filter: a splitter whose video finds a
                // renderer and whose audio does not stays, with VFW_S_PARTIAL_RENDER. The search
                // does not go on for a class that would render more. With no output rendered the
                // filter is undone and the next class has its turn.
                int rendered = 0, failed = 0;
                for (auto& next : outputs) {
                    if (IsConnected(next.Get())) continue;
                    (SUCCEEDED(RenderThrough(next.Get(), depth + 1)) ? rendered : failed)++;
                }
                if (rendered > 0) return failed ? VFW_S_PARTIAL_RENDER : S_OK;
            }
            Undo(out, mark);
        }
        return VFW_E_CANNOT_RENDER;
    }

    /// The graph's filters in stream order: sources first (downstreamFirst false) or
    /// renderers first; filters of equal rank in the order they were added.
    std::vector<ComPtr<IBaseFilter>> StreamOrder(bool downstreamFirst) {
        std::vector<ComPtr<IBaseFilter>> all = Snapshot();
        std::map<IBaseFilter*, int> upstreamCount;
        std::map<IBaseFilter*, std::vector<IBaseFilter*>> downstream;
        // Makes an entry of 0 for every filter, so that the count() below doubles as a test for
        // being in the graph.
        for (auto& f : all) upstreamCount[f.Get()];
        for (auto& f : all)
            for (auto& d : Neighbours(f.Get(), PINDIR_OUTPUT))
                if (upstreamCount.count(d.Get())) {
                    // Each entry pushed here is matched by one increment, and placing the filter
                    // later takes back exactly that many, so a filter joined more than once still
                    // reaches 0.
                    downstream[f.Get()].push_back(d.Get());
                    ++upstreamCount[d.Get()];
                }
        std::vector<ComPtr<IBaseFilter>> order;
        std::set<IBaseFilter*> placed;
        // Places filters whose upstream neighbours are all placed, pass by pass. Take writer, mux
        // and source, added in that order and linked source to mux to writer: the first pass
        // places only the source, the second the mux, the third the writer.
        while (order.size() < all.size()) {
            bool progress = false;
            for (auto& f : all) {
                if (placed.count(f.Get()) || upstreamCount[f.Get()] > 0) continue;
                placed.insert(f.Get());
                order.push_back(f);
                for (IBaseFilter* d : downstream[f.Get()]) --upstreamCount[d];
                progress = true;
            }
            if (!progress)  // a cycle: take the rest as added
                for (auto& f : all)
                    if (placed.insert(f.Get()).second) order.push_back(f);
        }
        if (downstreamFirst) std::reverse(order.begin(), order.end());
        return order;
    }

    HRESULT PauseLocked() {
        if (state_ == State_Paused) return S_OK;
        const bool fromRunning = state_ == State_Running;
        HRESULT result = S_OK;
        // Downstream filters are paused first, so each one is ready to receive before the filter
        // that feeds it starts to deliver.
        for (auto& f : StreamOrder(/*downstreamFirst=*/true)) {
            HRESULT hr = f->Pause();
            if (FAILED(hr)) {
                StopLocked();
                return hr;
            }
            // One filter that is still cueing, or cannot cue, makes the whole answer S_FALSE; the
            // graph counts as paused all the same.
            if (hr == S_FALSE || hr == VFW_S_CANT_CUE) result = S_FALSE;
        }
        // Only a running graph has stream time to remember; from stopped it stays at the 0 that
        // StopLocked left.
        if (fromRunning) pausedStreamTime_ = ClockNow() - runStart_;
        state_ = State_Paused;
        return result;
    }

    void StopLocked() {
        // Sources stop first, so nothing new is sent to a filter that has already stopped. This
        // runs before events_ is taken, so that filters can still report events while they stop.
        for (auto& f : StreamOrder(/*downstreamFirst=*/false)) f->Stop();
        state_ = State_Stopped;
        pausedStreamTime_ = 0;
        std::lock_guard lock(events_);
        // The next run collects its end of stream reports from scratch. Events that are queued but
        // unread stay for GetEvent.
        expected_.clear();
        completed_.clear();
        completeSent_ = false;
    }

    /// The renderers whose end of stream makes EC_COMPLETE: filters that say they render and
    /// have a connected input.
    void ExpectRenderers() {
        std::set<IBaseFilter*> expected;
        for (auto& f : Snapshot()) {
            ComPtr<IAMFilterMiscFlags> flags = f.As<IAMFilterMiscFlags>();
            // A renderer without a connected input gets no data and so no end of stream; expecting
            // it would hold back the graph's EC_COMPLETE for good.
            if (!flags || !(flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER)) continue;
            for (auto& in : PinsOf(f.Get(), PINDIR_INPUT))
                if (IsConnected(in.Get())) {
                    expected.insert(f.Get());
                    break;
                }
        }
        std::lock_guard lock(events_);
        expected_ = std::move(expected);
        // Reports from renderers still expected are kept: one that finished before a pause need
        // not report again after the graph resumes.
        std::erase_if(completed_, [&](IBaseFilter* f) { return !expected_.count(f); });
    }

    void QueueLocked(const QueuedEvent& e) {
        // The 65th unread event pushes out the first, so a program that does not read events costs
        // a bounded amount of memory.
        if (queue_.size() >= kMaxQueuedEvents) queue_.pop_front();
        queue_.push_back(e);
        queued_.Set();
        // The finishing code is kept apart from the queue, so WaitForCompletion still sees it when
        // the event itself has been read or pushed out. A later finishing event replaces it.
        if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
            finishCode_ = e.code;
            finished_.Set();
        }
        PostNotifyLocked();
    }

    /// Posts the notification unless one is still unread.
    void PostNotifyLocked() {
        if (!notifyWindow_ || notifyPending_ || (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY)) return;
        // Marked as pending only if the post succeeded; after a failed one the next event tries
        // again.
        if (PostMessage(notifyWindow_, notifyMessage_, 0, notifyInstance_)) notifyPending_ = true;
    }

    /// Calls fn on every filter in the graph that answers I (every audio renderer hears a new
    /// volume): the first failure, else S_OK; E_NOINTERFACE when none answers.
    template <class I, class Fn>
    HRESULT ForwardAll(Fn fn) {
        HRESULT result = E_NOINTERFACE;
        for (auto& f : Snapshot())
            if (ComPtr<I> i = f.template As<I>()) {
                HRESULT hr = fn(i.Get());
                // Filters after the one that failed are not called and keep their old setting.
                if (FAILED(hr)) return hr;
                result = S_OK;
            }
        return result;
    }

    /// Calls fn on the first filter in the graph that answers I.
    template <class I, class Fn>
    HRESULT Forward(Fn fn) {
        // With several renderers of a kind in the graph, the one added first answers.
        for (auto& f : Snapshot())
            if (ComPtr<I> i = f.template As<I>()) return fn(i.Get());
        return E_NOINTERFACE;
    }

    // Recursive because locked methods call one another: RenderThrough adds filters through
    // AddFilter, and StreamOrder takes a Snapshot.
    std::recursive_mutex mutex_;  // filters, connections and state
    std::vector<Entry> filters_;  // in the order they were added
    ComPtr<IReferenceClock> clock_;
    FILTER_STATE state_ = State_Stopped;
    // The clock time at which the stream time of the current run was 0.
    REFERENCE_TIME runStart_ = 0;
    // Stream time reached at the last pause, for Run to go on from; 0 after a stop.
    REFERENCE_TIME pausedStreamTime_ = 0;

    std::recursive_mutex events_;  // everything below
    std::deque<QueuedEvent> queue_;
    // Set while queue_ holds anything. Manual reset: only the read that empties the queue clears
    // it.
    kt::window::Event queued_{kt::window::Event::ResetMode::Manual};
    kt::window::Event finished_{kt::window::Event::ResetMode::Manual};
    LONG finishCode_ = 0;
    // The two sets hold bare pointers for comparison only and keep no filter alive.
    std::set<IBaseFilter*> expected_;   // renderers of this run
    std::set<IBaseFilter*> completed_;  // those that reached end of stream
    bool completeSent_ = false;
    bool passComplete_ = false;
    HWND notifyWindow_ = 0;
    UINT notifyMessage_ = 0;
    LONG_PTR notifyInstance_ = 0;
    LONG notifyFlags_ = 0;
    // A message has been posted and no event read since.
    bool notifyPending_ = false;
};

}  // namespace

// Registered without inputs, so AcceptsAny turns the class down and intelligent connect does not
// try to insert a graph as a filter.
static const MediaClassRegistration kFilterGraphClass{{
    .clsid = CLSID_FilterGraph,
    .name = u"Filter Graph",
    .create = &FilterGraph::CreateInstance,
}};

}  // namespace kt::media
