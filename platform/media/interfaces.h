/// The filter graph's component interfaces: pins, filters, samples and allocators, the graph
/// and the capture graph builder, device enumeration, property pages, the sample grabber and
/// the DV and AVI filters' configuration interfaces. IIDs are the documented values.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/mediatypes.h"

using LONG_PTR = std::intptr_t;

struct IBaseFilter;
struct IFilterGraph;
struct IMediaSample;
struct IMemAllocator;
struct IPin;
struct IBindCtx;   // never used: pass null
struct IErrorLog;  // never used: pass null

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

/// What QueryPinInfo answers; pFilter carries a reference the caller releases.
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

/// What QueryFilterInfo answers; pGraph (null outside a graph) carries a reference.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;  ///< samples in the pool
    LONG cbBuffer;  ///< bytes per sample
    LONG cbAlign;
    LONG cbPrefix;
};

/// Flags of IMemAllocator::GetBuffer.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
/// Do not wait for a free sample: VFW_E_TIMEOUT when the pool is empty.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

/// Flags of IAMFilterMiscFlags::GetMiscFlags.
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 2;

// ---------------------------------------------------------------------------
// Samples and allocators

/// One buffer of media data travelling from an output pin to an input pin.
struct IMediaSample : IUnknown {
    static constexpr IID iid = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(GetPointer)(BYTE** buffer) = 0;
    STDMETHOD_(LONG, GetSize)() = 0;
    /// Stream times of the sample; VFW_E_SAMPLE_TIME_NOT_SET when it has none, VFW_S_NO_STOP_TIME
    /// when only the start is set.
    STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    /// Null start clears the times.
    STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    /// S_OK when the sample starts a decodable unit (every DV frame does), S_FALSE otherwise.
    STDMETHOD(IsSyncPoint)() = 0;
    STDMETHOD(SetSyncPoint)(BOOL sync) = 0;
    STDMETHOD(IsPreroll)() = 0;
    STDMETHOD(SetPreroll)(BOOL preroll) = 0;
    STDMETHOD_(LONG, GetActualDataLength)() = 0;
    /// VFW_E_BUFFER_OVERFLOW when longer than the buffer.
    STDMETHOD(SetActualDataLength)(LONG length) = 0;
    /// A changed media type travelling with the sample (DeleteMediaType it), or S_FALSE and null.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) = 0;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) = 0;
    /// S_OK when the stream has a gap before this sample (after a seek, a drop, a dropout).
    STDMETHOD(IsDiscontinuity)() = 0;
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) = 0;
    /// Media times: for DV, the frame numbers (start, start + 1).
    STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
    STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
};

/// A bounded pool of samples. GetBuffer hands out a free sample; the sample returns to the pool
/// when its last reference is released.
struct IMemAllocator : IUnknown {
    static constexpr IID iid = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
    /// Asks for a pool; *actual says what was granted. VFW_E_ALREADY_COMMITTED while committed.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) = 0;
    /// Allocates the pool's memory; GetBuffer works from then on.
    STDMETHOD(Commit)() = 0;
    /// Wakes any waiting GetBuffer (VFW_E_NOT_COMMITTED) and frees the memory once every sample
    /// is back.
    STDMETHOD(Decommit)() = 0;
    /// A free sample, waiting for one unless flags has AM_GBF_NOWAIT (then VFW_E_TIMEOUT when
    /// none is free). VFW_E_NOT_COMMITTED when not committed.
    STDMETHOD(GetBuffer)
    (IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
    STDMETHOD(ReleaseBuffer)(IMediaSample* sample) = 0;
};

// ---------------------------------------------------------------------------
// Pins and filters

/// A filter's media type list, handed out as CoTaskMemAlloc'd types (DeleteMediaType each).
struct IEnumMediaTypes : IUnknown {
    static constexpr IID iid = MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
    STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumMediaTypes** out) = 0;
};

/// A connection point of a filter. The output pin drives a connection: Connect on the output
/// calls ReceiveConnection on the input with each candidate type.
struct IPin : IUnknown {
    static constexpr IID iid = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
    /// Output pins only: connects to `receive` with `type` (may be partial or null: the pins'
    /// own types are tried). VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, VFW_E_NO_ACCEPTABLE_TYPES.
    STDMETHOD(Connect)(IPin* receive, const AM_MEDIA_TYPE* type) = 0;
    /// Input pins only: accepts a connection from `connector` with the complete `type`.
    STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    /// Breaks this end only; S_FALSE when not connected, VFW_E_NOT_STOPPED while running.
    STDMETHOD(Disconnect)() = 0;
    /// VFW_E_NOT_CONNECTED (and null) when not connected.
    STDMETHOD(ConnectedTo)(IPin** pin) = 0;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(QueryPinInfo)(PIN_INFO* info) = 0;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) = 0;
    /// The pin's name as a CoTaskMemAlloc'd string (CoTaskMemFree it).
    STDMETHOD(QueryId)(LPWSTR* id) = 0;
    /// S_OK when the pin would accept the type, S_FALSE otherwise.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** out) = 0;
    STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) = 0;
    /// Input pins: no more data will arrive until the next stop or flush.
    STDMETHOD(EndOfStream)() = 0;
    STDMETHOD(BeginFlush)() = 0;
    STDMETHOD(EndFlush)() = 0;
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

/// The data path of an input pin: samples arrive by Receive on the streaming thread.
struct IMemInputPin : IUnknown {
    static constexpr IID iid = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(GetAllocator)(IMemAllocator** allocator) = 0;
    STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) = 0;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) = 0;
    /// Processes one sample. S_OK: go on; S_FALSE: send no more until the next stop or flush;
    /// a failure: the stream has failed. VFW_E_WRONG_STATE when stopped, S_FALSE when flushing.
    STDMETHOD(Receive)(IMediaSample* sample) = 0;
    STDMETHOD(ReceiveMultiple)(IMediaSample** samples, LONG count, LONG* processed) = 0;
    /// S_OK when Receive may block.
    STDMETHOD(ReceiveCanBlock)() = 0;
};

struct IEnumPins : IUnknown {
    static constexpr IID iid = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumPins** out) = 0;
};

/// The one clock, read as REFERENCE_TIME (a lite clock: no advise calls).
struct IReferenceClock : IUnknown {
    static constexpr IID iid = MakeGuid("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(GetTime)(REFERENCE_TIME* time) = 0;
};

struct IPersist : IUnknown {
    static constexpr IID iid = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
    STDMETHOD(GetClassID)(CLSID* clsid) = 0;
};

/// State control of a filter. Run's start is the clock time at stream time 0.
struct IMediaFilter : IPersist {
    static constexpr IID iid = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(Stop)() = 0;
    STDMETHOD(Pause)() = 0;
    STDMETHOD(Run)(REFERENCE_TIME start) = 0;
    /// VFW_S_STATE_INTERMEDIATE while a transition is still under way.
    STDMETHOD(GetState)(DWORD msTimeout, FILTER_STATE* state) = 0;
    STDMETHOD(SetSyncSource)(IReferenceClock* clock) = 0;
    STDMETHOD(GetSyncSource)(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
    static constexpr IID iid = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(EnumPins)(IEnumPins** out) = 0;
    /// The pin whose QueryId is `id`; VFW_E_NOT_FOUND otherwise.
    STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) = 0;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) = 0;
    /// Called by the graph on AddFilter (graph, name) and RemoveFilter (null, null). The filter
    /// keeps no reference to the graph (the graph owns the filter).
    STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) = 0;
    STDMETHOD(QueryVendorInfo)(LPWSTR* info) = 0;
};

struct IEnumFilters : IUnknown {
    static constexpr IID iid = MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(Next)(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumFilters** out) = 0;
};

/// Lets a filter say it renders (so the graph waits for its end of stream) or is a source.
struct IAMFilterMiscFlags : IUnknown {
    static constexpr IID iid = MakeGuid("{2DD74950-A890-11D1-ABE8-00A0C905F375}");
    STDMETHOD_(ULONG, GetMiscFlags)() = 0;
};

/// Property sets of a pin; the media layer answers AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY.
struct IKsPropertySet : IUnknown {
    static constexpr IID iid = MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
    STDMETHOD(Set)
    (REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes) = 0;
    STDMETHOD(Get)
    (REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes,
     DWORD* returned) = 0;
    STDMETHOD(QuerySupported)(REFGUID set, DWORD id, DWORD* support) = 0;
};
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
inline constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

/// How filters report events to the graph (the graph queues them for IMediaEventEx).
struct IMediaEventSink : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(Notify)(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// ---------------------------------------------------------------------------
// The graph and the capture graph builder

/// The graph's filters and connections.
struct IFilterGraph : IUnknown {
    static constexpr IID iid = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
    /// Adds a filter under `name` (null or empty: the filter's own class name). A name already
    /// in use gets " 0001", " 0002"... appended and the result is VFW_S_DUPLICATE_NAME.
    STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) = 0;
    /// VFW_E_NOT_FOUND when the filter is not in the graph. Its connections are broken first.
    STDMETHOD(RemoveFilter)(IBaseFilter* filter) = 0;
    STDMETHOD(EnumFilters)(IEnumFilters** out) = 0;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) = 0;
    /// Connects two pins directly (no filters inserted), with `type` when given.
    STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(Reconnect)(IPin* pin) = 0;
    /// Disconnects one end: call it for both pins.
    STDMETHOD(Disconnect)(IPin* pin) = 0;
    STDMETHOD(SetDefaultSyncSource)() = 0;
};

/// Intelligent connect over the registered filters.
struct IGraphBuilder : IFilterGraph {
    static constexpr IID iid = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
    /// Connects out to in, directly or through registered transform filters it adds.
    STDMETHOD(Connect)(IPin* out, IPin* in) = 0;
    /// Renders an output pin to a default renderer through the registered filters.
    STDMETHOD(Render)(IPin* out) = 0;
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playList) = 0;
    /// Adds a source filter for the file (its name is `filterName`, or the file name).
    STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
    STDMETHOD(SetLogFile)(LONG_PTR file) = 0;
    STDMETHOD(Abort)() = 0;
    STDMETHOD(ShouldOperationContinue)() = 0;
};

/// A file writer's file (returned by SetOutputFileName).
struct IFileSinkFilter : IUnknown {
    static constexpr IID iid = MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
    STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* type) = 0;
    /// The file name as a CoTaskMemAlloc'd string; *type filled when not null.
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) = 0;
};

/// A source filter's file.
struct IFileSourceFilter : IUnknown {
    static constexpr IID iid = MakeGuid("{56A868A6-0AD4-11CE-B03A-0020AF0BA770}");
    STDMETHOD(Load)(LPCOLESTR file, const AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    static constexpr IID iid = MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
    STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) = 0;
    STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) = 0;
    /// Creates the multiplexer for `type` (MEDIASUBTYPE_Avi: the AVI Mux) and a file writer on
    /// `file`, adds and connects them; returns the mux and the writer's IFileSinkFilter.
    STDMETHOD(SetOutputFileName)
    (const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
    /// Looks for interface `iid` on `filter`, its pins and the filters around it (see the
    /// builder's header for the search order). category may be a pin category, or
    /// LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY, or null.
    STDMETHOD(FindInterface)
    (const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid, void** out) = 0;
    /// Connects a source (filter or output pin) to a sink, through an optional intermediate
    /// filter, or to a default renderer when sink is null.
    STDMETHOD(RenderStream)
    (const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
     IBaseFilter* sink) = 0;
    STDMETHOD(ControlStream)
    (const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
     REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) = 0;
    STDMETHOD(AllocCapFile)(LPCOLESTR file, ULONGLONG size) = 0;
    STDMETHOD(CopyCaptureFile)
    (LPOLESTR oldFile, LPOLESTR newFile, int allowEscAbort, IUnknown* callback) = 0;
    /// The num-th (0-based) pin of source (a filter or a pin) in direction dir with the category
    /// and type (null: any), unconnected only when `unconnected`. E_FAIL when there is none.
    STDMETHOD(FindPin)
    (IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type, BOOL unconnected,
     int num, IPin** pin) = 0;
};

// ---------------------------------------------------------------------------
// Devices, monikers, property bags and property pages

/// A named value store; device monikers answer "FriendlyName" (VT_BSTR), "CLSID" (VT_BSTR,
/// braced) and "DevicePath" (VT_BSTR) when the back end gives one.
struct IPropertyBag : IUnknown {
    static constexpr IID iid = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
    /// Reads `name` into *value (VariantClear it); with value->vt set to a type other than
    /// VT_EMPTY the value is converted to it. E_INVALIDARG when the bag has no such value.
    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) = 0;
};

/// An object that initialises itself from a property bag (device filters bound by a moniker).
struct IPersistPropertyBag : IPersist {
    static constexpr IID iid = MakeGuid("{37D84F60-42CB-11CE-8135-00AA004BB851}");
    STDMETHOD(InitNew)() = 0;
    STDMETHOD(Load)(IPropertyBag* bag, IErrorLog* log) = 0;
    STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;
};

/// A device or filter entry of an enumerated category (a lite moniker: binding only).
struct IMoniker : IUnknown {
    static constexpr IID iid = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
    /// Creates the object (IID_IBaseFilter: the filter, by its class id) and answers riid.
    STDMETHOD(BindToObject)(IBindCtx* context, IMoniker* left, REFIID riid, void** out) = 0;
    /// Answers the entry's storage: IID_IPropertyBag.
    STDMETHOD(BindToStorage)(IBindCtx* context, IMoniker* left, REFIID riid, void** out) = 0;
    /// A CoTaskMemAlloc'd display name ("@device:<category>:<device>").
    STDMETHOD(GetDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
};

struct IEnumMoniker : IUnknown {
    static constexpr IID iid = MakeGuid("{00000102-0000-0000-C000-000000000046}");
    STDMETHOD(Next)(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    STDMETHOD(Skip)(ULONG count) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumMoniker** out) = 0;
};

struct ICreateDevEnum : IUnknown {
    static constexpr IID iid = MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
    /// An enumerator of the category's devices; S_FALSE and null when the category is empty.
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

/// A counted array of GUIDs; pElems is CoTaskMemAlloc'd and freed by the receiver.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID iid = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
    /// The class ids of the object's property pages (CoTaskMemFree pages->pElems).
    STDMETHOD(GetPages)(CAUUID* pages) = 0;
};

// ---------------------------------------------------------------------------
// Sample grabber

struct ISampleGrabberCB : IUnknown {
    static constexpr IID iid = MakeGuid("{0579154A-2B53-4994-B0D0-E773148EFF85}");
    STDMETHOD(SampleCB)(double sampleTime, IMediaSample* sample) = 0;
    STDMETHOD(BufferCB)(double sampleTime, BYTE* buffer, LONG length) = 0;
};

/// Passes samples through and keeps a copy of the latest one.
struct ISampleGrabber : IUnknown {
    static constexpr IID iid = MakeGuid("{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
    /// After the first sample: end of stream downstream, and S_FALSE to upstream (which stops
    /// sending) until the filter is stopped.
    STDMETHOD(SetOneShot)(BOOL oneShot) = 0;
    /// The type the input accepts (GUID_NULL fields: any). Takes effect on the next connection.
    STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* type) = 0;
    /// The input's connection type (FreeMediaType it); VFW_E_NOT_CONNECTED when not connected.
    STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* type) = 0;
    /// Keep a copy of each sample's data for GetCurrentBuffer.
    STDMETHOD(SetBufferSamples)(BOOL buffer) = 0;
    /// Copies the latest sample's data into buffer (*size bytes available, set to the bytes
    /// copied); a null buffer asks for the size. E_INVALIDARG when not buffering,
    /// VFW_E_NOT_CONNECTED when not connected, VFW_E_WRONG_STATE before the first sample,
    /// E_OUTOFMEMORY when *size is too small.
    STDMETHOD(GetCurrentBuffer)(LONG* size, LONG* buffer) = 0;
    STDMETHOD(GetCurrentSample)(IMediaSample** sample) = 0;
    /// which 0: SampleCB, 1: BufferCB, called on the streaming thread.
    STDMETHOD(SetCallback)(ISampleGrabberCB* callback, LONG which) = 0;
};

// ---------------------------------------------------------------------------
// DV and AVI filters' configuration

/// DV decoder output size.
inline constexpr int DVRESOLUTION_FULL = 1000;     ///< 720 x 480 (576)
inline constexpr int DVRESOLUTION_HALF = 1001;     ///< 360 x 240 (288)
inline constexpr int DVRESOLUTION_QUARTER = 1002;  ///< 180 x 120 (144)
inline constexpr int DVRESOLUTION_DC = 1003;       ///< 88 x 60 (72)

struct IIPDVDec : IUnknown {
    static constexpr IID iid = MakeGuid("{B8E8BD60-0BFE-11D0-AF91-00AA00B67A42}");
    STDMETHOD(get_IPDisplay)(int* displayPix) = 0;
    /// One of DVRESOLUTION_*; E_INVALIDARG otherwise. While connected, the output reconnects
    /// with the new size when the graph is stopped.
    STDMETHOD(put_IPDisplay)(int displayPix) = 0;
};

struct IConfigAviMux : IUnknown {
    static constexpr IID iid = MakeGuid("{5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6}");
    STDMETHOD(SetMasterStream)(LONG stream) = 0;
    STDMETHOD(GetMasterStream)(LONG* stream) = 0;
    /// TRUE: also write the legacy idx1 index, so older readers can play the file.
    STDMETHOD(SetOutputCompatibilityIndex)(BOOL oldIndex) = 0;
    STDMETHOD(GetOutputCompatibilityIndex)(BOOL* oldIndex) = 0;
};

/// Answered by the AVI Mux (IID of this system): where a capture of a set length stops, and
/// how far the file has come.
struct IAviMuxFrames : IUnknown {
    static constexpr IID iid = MakeGuid("{3E0C5B1D-8F2A-4C61-9D47-6B2F1A8E5C93}");
    /// From the next start on, the file takes at most `frames` video frames and the audio of
    /// as many frames; later samples are refused (S_FALSE) and EC_STREAM_CONTROL_STOPPED is
    /// sent once the last is written. 0: no limit. VFW_E_NOT_STOPPED unless stopped.
    STDMETHOD(SetFrameLimit)(LONGLONG frames) = 0;
    /// The video frames written into the file of the current (or last) run.
    STDMETHOD(GetFramesWritten)(LONGLONG* frames) = 0;
};
enum InterleavingMode {
    INTERLEAVE_NONE = 0,
    INTERLEAVE_CAPTURE = 1,
    INTERLEAVE_FULL = 2,
    INTERLEAVE_NONE_BUFFERED = 3
};

struct IConfigInterleaving : IUnknown {
    static constexpr IID iid = MakeGuid("{BEE3D220-157B-11D0-BD23-00A0C911CE86}");
    STDMETHOD(put_Mode)(InterleavingMode mode) = 0;
    STDMETHOD(get_Mode)(InterleavingMode* mode) = 0;
    STDMETHOD(put_Interleaving)
    (const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) = 0;
    STDMETHOD(get_Interleaving)(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) = 0;
};

// The interface ids by name, as callers spell them.
inline constexpr const IID& IID_IMediaSample = IMediaSample::iid;
inline constexpr const IID& IID_IMemAllocator = IMemAllocator::iid;
inline constexpr const IID& IID_IEnumMediaTypes = IEnumMediaTypes::iid;
inline constexpr const IID& IID_IPin = IPin::iid;
inline constexpr const IID& IID_IMemInputPin = IMemInputPin::iid;
inline constexpr const IID& IID_IEnumPins = IEnumPins::iid;
inline constexpr const IID& IID_IReferenceClock = IReferenceClock::iid;
inline constexpr const IID& IID_IPersist = IPersist::iid;
inline constexpr const IID& IID_IMediaFilter = IMediaFilter::iid;
inline constexpr const IID& IID_IBaseFilter = IBaseFilter::iid;
inline constexpr const IID& IID_IEnumFilters = IEnumFilters::iid;
inline constexpr const IID& IID_IAMFilterMiscFlags = IAMFilterMiscFlags::iid;
inline constexpr const IID& IID_IKsPropertySet = IKsPropertySet::iid;
inline constexpr const IID& IID_IMediaEventSink = IMediaEventSink::iid;
inline constexpr const IID& IID_IFilterGraph = IFilterGraph::iid;
inline constexpr const IID& IID_IGraphBuilder = IGraphBuilder::iid;
inline constexpr const IID& IID_IFileSinkFilter = IFileSinkFilter::iid;
inline constexpr const IID& IID_IFileSourceFilter = IFileSourceFilter::iid;
inline constexpr const IID& IID_ICaptureGraphBuilder2 = ICaptureGraphBuilder2::iid;
inline constexpr const IID& IID_IPropertyBag = IPropertyBag::iid;
inline constexpr const IID& IID_IPersistPropertyBag = IPersistPropertyBag::iid;
inline constexpr const IID& IID_IMoniker = IMoniker::iid;
inline constexpr const IID& IID_IEnumMoniker = IEnumMoniker::iid;
inline constexpr const IID& IID_ICreateDevEnum = ICreateDevEnum::iid;
inline constexpr const IID& IID_ISpecifyPropertyPages = ISpecifyPropertyPages::iid;
inline constexpr const IID& IID_ISampleGrabberCB = ISampleGrabberCB::iid;
inline constexpr const IID& IID_ISampleGrabber = ISampleGrabber::iid;
inline constexpr const IID& IID_IIPDVDec = IIPDVDec::iid;
inline constexpr const IID& IID_IConfigAviMux = IConfigAviMux::iid;
inline constexpr const IID& IID_IConfigInterleaving = IConfigInterleaving::iid;
inline constexpr const IID& IID_IAviMuxFrames = IAviMuxFrames::iid;
