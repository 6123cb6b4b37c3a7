/// Base classes of filters and pins: connection negotiation, allocators, state changes and the
/// streaming path (Receive, end of stream, flush), so that a filter is its pins, its state
/// handlers and its streaming handler. How to write one: see platform/media/media.h.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/media/control.h"
#include "platform/media/interfaces.h"
#include "platform/media/mediatypes.h"
#include "platform/media/with.h"

namespace kt::media {

class Filter;
class InputPin;
class OutputPin;

/// A bounded pool of samples (IMemAllocator): SetProperties fixes the count and size, Commit
/// allocates them, and a sample comes back to the pool when its last reference goes. Memory
/// stays at count x size however long the stream runs.
PLATFORM_API ComPtr<IMemAllocator> CreateMemAllocator();

/// Times and flags of a sample, for DeliverBytes and CopySampleProperties.
struct SampleProps {
    std::optional<REFERENCE_TIME> start;  ///< stream time of the first unit
    std::optional<REFERENCE_TIME> stop;
    std::optional<LONGLONG> mediaStart;  ///< for DV: the frame number
    std::optional<LONGLONG> mediaStop;
    bool syncPoint = true;
    bool discontinuity = false;
};
/// Reads the times and flags of a sample.
PLATFORM_API SampleProps GetSampleProps(IMediaSample* sample);
PLATFORM_API void SetSampleProps(IMediaSample* sample, const SampleProps& props);
/// Copies times, flags and the actual length (not the data) from one sample to another.
PLATFORM_API void CopySampleProperties(IMediaSample* from, IMediaSample* to);
/// The data of a sample as a span of its actual length (empty for a null sample).
PLATFORM_API std::span<BYTE> SampleData(IMediaSample* sample);

// ---------------------------------------------------------------------------
// Pins

/// A pin of a Filter: created by the filter (AddInputPin, AddOutputPin, AddPin) and owned by
/// it; its reference count is the filter's, so a pin lives as long as its filter. Answers IPin,
/// IKsPropertySet (its category, AMPROPSETID_Pin) and, for inputs, IMemInputPin; subclass with
/// With<InputPin/OutputPin, Extra...> to answer more (IAMDroppedFrames on a device pin).
/// Connections hold a reference to the peer pin (and so its filter): the graph breaks them when
/// a filter leaves it; pins connected outside a graph must be disconnected by whoever did it.
class PLATFORM_API Pin : public IPin {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    // IPin (the parts both directions share; see InputPin and OutputPin for the rest).
    STDMETHOD(Disconnect)() override;
    STDMETHOD(ConnectedTo)(IPin** pin) override;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* type) override;
    STDMETHOD(QueryPinInfo)(PIN_INFO* info) override;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) override;
    STDMETHOD(QueryId)(LPWSTR* id) override;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* type) override;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** out) override;
    STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) override;

    Filter& filter() const { return filter_; }
    PIN_DIRECTION direction() const { return dir_; }
    const std::u16string& name() const { return name_; }
    /// PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW, or GUID_NULL for none.
    const GUID& category() const { return category_; }

    bool IsConnected() const;
    /// The connected pin (no new reference), or null.
    IPin* Peer() const;
    /// The connection's type (all zero when not connected).
    MediaType ConnectionType() const;

    /// The types EnumMediaTypes lists, best first: what an output offers, what an input prefers
    /// (and accepts, by the default CheckMediaType). An empty list on an input accepts any type.
    void SetMediaTypes(std::vector<MediaType> types);
    std::vector<MediaType> MediaTypes() const;

    virtual ~Pin();

protected:
    Pin(Filter& filter, PIN_DIRECTION dir, std::u16string name, const GUID& category);

    /// The interface pointer for iid without a new reference, or null.
    virtual void* GetInterface(REFIID iid);

    /// Sets the connection (peer gets a reference) or clears it (null peer).
    void SetConnection(IPin* peer, const AM_MEDIA_TYPE* type);

    Filter& filter_;

private:
    friend class Filter;
    /// IKsPropertySet of the pin (a part of it with the pin's identity): Get answers
    /// AMPROPERTY_PIN_CATEGORY for pins that have a category.
    struct PropertySet final : PartOf<IKsPropertySet, Pin> {
        using PartOf::PartOf;
        STDMETHOD(Set)
        (REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data,
         DWORD dataBytes) override;
        STDMETHOD(Get)
        (REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes,
         DWORD* returned) override;
        STDMETHOD(QuerySupported)(REFGUID set, DWORD id, DWORD* support) override;
    };
    PropertySet properties_{*this};
    const PIN_DIRECTION dir_;
    const std::u16string name_;
    const GUID category_;
    mutable std::mutex mutex_;  // guards the fields below
    ComPtr<IPin> peer_;
    MediaType type_;
    std::vector<MediaType> types_;
};

/// An input pin: checks and accepts connections, and receives samples on the streaming thread,
/// which it hands to Filter::Receive under the filter's stream lock. Rejects samples while the
/// filter is stopped (VFW_E_WRONG_STATE), while flushing (S_FALSE) and after end of stream
/// (VFW_E_SAMPLE_REJECTED_EOS).
class PLATFORM_API InputPin : public Pin, public IMemInputPin {
public:
    /// `accepted`: the types it takes (partial types allowed; empty: any type).
    InputPin(Filter& filter, std::u16string name, std::vector<MediaType> accepted = {},
             const GUID& category = GUID_NULL);

    STDMETHOD(QueryInterface)(REFIID iid, void** out) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    /// Input pins do not start connections: E_UNEXPECTED.
    STDMETHOD(Connect)(IPin* receive, const AM_MEDIA_TYPE* type) override;
    STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHOD(EndOfStream)() override;
    STDMETHOD(BeginFlush)() override;
    STDMETHOD(EndFlush)() override;
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IMemInputPin
    STDMETHOD(GetAllocator)(IMemAllocator** allocator) override;
    STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) override;
    STDMETHOD(Receive)(IMediaSample* sample) override;
    STDMETHOD(ReceiveMultiple)(IMediaSample** samples, LONG count, LONG* processed) override;
    STDMETHOD(ReceiveCanBlock)() override;

    bool AtEndOfStream() const { return endOfStream_; }
    bool IsFlushing() const { return flushing_; }
    /// The allocator upstream delivers from (no new reference), or null.
    IMemAllocator* Allocator() const { return allocator_.Get(); }

protected:
    void* GetInterface(REFIID iid) override;

private:
    friend class Filter;
    friend class Pin;
    std::atomic<bool> endOfStream_{false};
    std::atomic<bool> flushing_{false};
    ComPtr<IMemAllocator> allocator_;
};

/// An output pin: starts connections (trying its own types, then the receiver's), owns a bounded
/// allocator that is committed while the filter is paused or running, and delivers downstream.
class PLATFORM_API OutputPin : public Pin {
public:
    /// `offered`: the types it offers, best first (may change later with SetMediaTypes).
    OutputPin(Filter& filter, std::u16string name, std::vector<MediaType> offered = {},
              const GUID& category = GUID_NULL);

    /// Connects to `receive`: with `type` when it is complete, else with each of this pin's
    /// types and then each of the receiver's that fit the partial `type` and pass
    /// Filter::CheckMediaType. VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, E_POINTER,
    /// VFW_E_INVALID_DIRECTION, VFW_E_NO_ACCEPTABLE_TYPES.
    STDMETHOD(Connect)(IPin* receive, const AM_MEDIA_TYPE* type) override;
    /// Output pins do not receive connections: E_UNEXPECTED. So do the streaming calls.
    STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHOD(EndOfStream)() override;
    STDMETHOD(BeginFlush)() override;
    STDMETHOD(EndFlush)() override;
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    /// A free sample of the pin's pool (AM_GBF_NOWAIT: VFW_E_TIMEOUT when none is free; on the
    /// simulated clock an empty pool never waits, since nothing could free a sample meanwhile).
    /// VFW_E_NOT_CONNECTED, VFW_E_NOT_COMMITTED when the filter is stopped.
    HRESULT GetDeliveryBuffer(IMediaSample** sample, DWORD flags = 0);
    /// Sends a sample downstream: its answer (S_OK, S_FALSE: no more wanted, or a failure), or
    /// VFW_E_NOT_CONNECTED.
    HRESULT Deliver(IMediaSample* sample);
    /// Copies data into a fresh sample of the pool with props and delivers it.
    /// VFW_E_BUFFER_OVERFLOW when the data is larger than the pool's samples.
    HRESULT DeliverBytes(std::span<const BYTE> data, const SampleProps& props, DWORD flags = 0);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    /// The pin's pool (no new reference), null when not connected.
    IMemAllocator* Allocator() const { return allocator_.Get(); }

private:
    friend class Filter;
    friend class Pin;
    HRESULT TryConnect(IPin* receive, const AM_MEDIA_TYPE& type);
    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMemInputPin> input_;  // the peer's data path
};

// ---------------------------------------------------------------------------
// Filters

/// A filter: its pins, its state handlers (window thread) and its streaming handlers (streaming
/// thread). Answers IUnknown, IPersist, IMediaFilter, IBaseFilter and IAMFilterMiscFlags;
/// subclass with With<Filter (or a helper below), Extra...> to answer more.
///
/// Threads and locks: connections and state changes come from the window thread under the
/// filter lock; Receive, EndOfStream and the flush calls come from a streaming thread under the
/// filter's stream lock, one at a time per filter. Streaming handlers never take the filter lock
/// and never wait for the window thread. Stop sets the state (new samples are refused), wakes
/// any wait for a free sample, calls OnStop, then waits for a Receive in progress to finish.
class PLATFORM_API Filter : public IBaseFilter {
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(GetClassID)(CLSID* clsid) override;
    STDMETHOD(Stop)() override;
    STDMETHOD(Pause)() override;
    STDMETHOD(Run)(REFERENCE_TIME start) override;
    STDMETHOD(GetState)(DWORD msTimeout, FILTER_STATE* state) override;
    STDMETHOD(SetSyncSource)(IReferenceClock* clock) override;
    STDMETHOD(GetSyncSource)(IReferenceClock** clock) override;
    STDMETHOD(EnumPins)(IEnumPins** out) override;
    STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) override;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) override;
    STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHOD(QueryVendorInfo)(LPWSTR* info) override;

    FILTER_STATE state() const { return state_; }
    const CLSID& clsid() const { return clsid_; }
    /// The name in the graph ("" outside one).
    std::u16string name() const;
    /// The graph (no reference), null outside one.
    IFilterGraph* graph() const { return graph_; }
    /// The clock time at stream time 0 of the current run.
    REFERENCE_TIME RunStart() const { return runStart_; }
    /// Stream time now while running (clock time minus the run's start), else the stream time
    /// at which the filter was paused.
    REFERENCE_TIME StreamTime() const;
    /// Reports an event to the graph (EC_ERRORABORT with the failure, EC_COMPLETE with this
    /// filter's IBaseFilter* as param2 ...); nothing outside a graph. Any thread; it never waits
    /// for the window thread.
    void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    /// Pins in EnumPins order (inputs and outputs as they were added).
    std::vector<Pin*> Pins() const;
    /// The index-th input or output pin (0-based), null when there is none.
    InputPin* Input(int index = 0) const;
    OutputPin* Output(int index = 0) const;

    virtual ~Filter();

protected:
    /// miscFlags: AM_FILTER_MISC_FLAGS_IS_RENDERER for a filter that ends a stream (the graph
    /// waits for its end of stream before EC_COMPLETE), AM_FILTER_MISC_FLAGS_IS_SOURCE for one
    /// that starts it (stopped first, run last).
    explicit Filter(const CLSID& clsid, ULONG miscFlags = 0);

    InputPin* AddInputPin(std::u16string name, std::vector<MediaType> accepted = {},
                          const GUID& category = GUID_NULL);
    OutputPin* AddOutputPin(std::u16string name, std::vector<MediaType> offered = {},
                            const GUID& category = GUID_NULL);
    /// Adds a pin of a subclass: P is constructed as P(*this, args...).
    template <class P, class... Args>
    P* AddPin(Args&&... args) {
        auto pin = std::make_unique<P>(*this, std::forward<Args>(args)...);
        P* raw = pin.get();
        AdoptPin(std::move(pin));
        return raw;
    }
    /// Removes an unconnected pin (window thread, stopped); false otherwise.
    bool RemovePin(Pin* pin);

    // --- Negotiation (window thread, filter lock held)
    /// Whether `pin` may connect with the complete `type`. Default: the type fits one of the
    /// pin's media types (partially, see MatchesPartial), or the pin lists none.
    virtual HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type);
    /// A connection was made (pin.ConnectionType() is set); a failure undoes it.
    virtual HRESULT OnConnect(Pin& pin);
    virtual void OnDisconnect(Pin& pin);
    /// The pool of an output pin: default 4 samples of the type's lSampleSize (or biSizeImage
    /// of a video type), of a quarter second of an audio type, else of 64 KiB.
    virtual void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props);

    // --- State (window thread, filter lock held)
    /// From stopped (allocators are committed first) or from running. S_FALSE: still getting
    /// there; VFW_S_CANT_CUE: a live source that sends nothing while paused.
    virtual HRESULT OnPause();
    /// From paused; start is the clock time of stream time 0.
    virtual HRESULT OnRun(REFERENCE_TIME start);
    /// To stopped: end streaming work here (sources stop their loops, workers join).
    virtual void OnStop();

    // --- Streaming (streaming thread, stream lock held)
    /// A sample arrived on `pin`. S_FALSE tells upstream to send no more. Default: E_NOTIMPL.
    virtual HRESULT Receive(InputPin& pin, IMediaSample* sample);
    /// Default: once every connected input has ended, sends end of stream on every output.
    virtual HRESULT EndOfStream(InputPin& pin);
    /// Defaults pass the flush and the segment on through every output.
    virtual HRESULT BeginFlush(InputPin& pin);
    virtual HRESULT EndFlush(InputPin& pin);
    virtual HRESULT NewSegment(InputPin& pin, REFERENCE_TIME start, REFERENCE_TIME stop,
                               double rate);

    /// The interface pointer for iid without a new reference, or null.
    virtual void* GetInterface(REFIID iid);

    std::recursive_mutex& FilterLock() const { return lock_; }
    std::mutex& StreamLock() const { return streamLock_; }

private:
    friend class Pin;
    friend class InputPin;
    friend class OutputPin;
    void AdoptPin(std::unique_ptr<Pin> pin);

    /// IAMFilterMiscFlags (a part of the filter with its identity).
    struct MiscFlags final : PartOf<IAMFilterMiscFlags, Filter> {
        using PartOf::PartOf;
        STDMETHOD_(ULONG, GetMiscFlags)() override { return owner.miscFlags_; }
    };

    std::atomic<ULONG> refs_{1};
    const CLSID clsid_;
    const ULONG miscFlags_;
    MiscFlags miscFlagsPart_{*this};
    mutable std::recursive_mutex lock_;
    mutable std::mutex streamLock_;
    mutable std::mutex pinsMutex_;  // the pin list (InfTee adds pins as it connects)
    std::vector<std::unique_ptr<Pin>> pins_;
    std::atomic<FILTER_STATE> state_{State_Stopped};
    REFERENCE_TIME runStart_ = 0;
    REFERENCE_TIME pausedAt_ = 0;
    HRESULT lastPause_ = S_OK;
    mutable std::mutex eventsMutex_;     // guards graph_ and events_ against streaming threads
    IFilterGraph* graph_ = nullptr;      // the graph owns the filter: no reference back
    IMediaEventSink* events_ = nullptr;  // the graph's, valid while in the graph
    mutable std::mutex nameMutex_;
    std::u16string name_;
    ComPtr<IReferenceClock> clock_;
};

// ---------------------------------------------------------------------------
// Helpers for the common shapes

/// One input, one output. Copying: each sample is transformed into a fresh sample of the
/// output pool (Transform). In place: each sample is inspected or changed where it is and
/// passed on (TransformInPlace), the output's type being the input's.
class PLATFORM_API TransformFilter : public Filter {
protected:
    TransformFilter(const CLSID& clsid, bool inPlace, std::u16string inputName = u"Input",
                    std::u16string outputName = u"Output");

    /// Whether the input may connect with `type`.
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE& type) = 0;
    /// The output's types for the connected input type, best first. Default (in place): the
    /// input type itself.
    virtual std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input);
    /// Fills `out` (a fresh sample whose properties are copied from `in`). S_FALSE drops the
    /// sample without delivering it.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    /// Looks at or changes `sample` before it goes on. S_FALSE drops it.
    virtual HRESULT TransformInPlace(IMediaSample* sample);

    InputPin* in() const { return Input(0); }
    OutputPin* out() const { return Output(0); }

    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    const bool inPlace_;
};

/// One input that ends the stream: Render is called for every sample while paused or running;
/// end of stream sends EC_COMPLETE (once the filter runs).
class PLATFORM_API RendererFilter : public Filter {
public:
    /// Samples rendered since the filter was created.
    LONGLONG SamplesRendered() const { return rendered_; }

protected:
    RendererFilter(const CLSID& clsid, std::vector<MediaType> accepted,
                   std::u16string inputName = u"Input");

    /// Renders one sample (streaming thread).
    virtual HRESULT Render(IMediaSample* sample) = 0;

    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;
    HRESULT EndOfStream(InputPin& pin) override;
    HRESULT EndFlush(InputPin& pin) override;
    HRESULT OnRun(REFERENCE_TIME start) override;
    void OnStop() override;

private:
    std::atomic<LONGLONG> rendered_{0};
    std::atomic<bool> endSeen_{false};       // end of stream arrived
    std::atomic<bool> completeSent_{false};  // EC_COMPLETE reported for it
};

}  // namespace kt::media
