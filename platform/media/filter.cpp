/// Filter and pin base classes: samples and the bounded allocator, connection negotiation,
/// state changes, and the streaming path.
#include "platform/media/filter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/media/enumerator.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/streaming.h"
#include "platform/media/uuids.h"
#include "platform/window/eventloop.h"

namespace kt::media {
namespace {

// ---------------------------------------------------------------------------
// Samples and the allocator

class MemAllocator;

/// A sample of a MemAllocator's pool. Its last Release hands it back to the pool.
class Sample final : public IMediaSample {
public:
    // Throws std::bad_alloc when the buffer can't be had; Commit catches it and gives up the whole
    // pool.
    Sample(MemAllocator& owner, std::size_t bytes);
    ~Sample() { std::free(data_); }

    STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMediaSample) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    // Defined after MemAllocator, since it calls into the pool. It never deletes the sample
    // itself: the pool's samples_ owns it.
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(GetPointer)(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = data_;
        return S_OK;
    }
    STDMETHOD_(LONG, GetSize)() override { return LONG(size_); }
    // A start without a stop still succeeds: the end is then given as start + 1 and the result is
    // VFW_S_NO_STOP_TIME, which GetSampleProps uses to tell a made-up end from a real one.
    STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!start || !end) return E_POINTER;
        if (!props_.start) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = *props_.start;
        if (!props_.stop) {
            *end = *start + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *end = *props_.stop;
        return S_OK;
    }
    // A null start clears both times, and an end given without a start is dropped, so a stop time
    // never stands alone.
    STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        props_.start.reset();
        props_.stop.reset();
        if (start) props_.start = *start;
        if (start && end) props_.stop = *end;
        return S_OK;
    }
    STDMETHOD(IsSyncPoint)() override { return props_.syncPoint ? S_OK : S_FALSE; }
    STDMETHOD(SetSyncPoint)(BOOL sync) override {
        props_.syncPoint = sync != FALSE;
        return S_OK;
    }
    STDMETHOD(IsPreroll)() override { return preroll_ ? S_OK : S_FALSE; }
    STDMETHOD(SetPreroll)(BOOL preroll) override {
        preroll_ = preroll != FALSE;
        return S_OK;
    }
    STDMETHOD_(LONG, GetActualDataLength)() override { return length_; }
    // A length beyond the buffer is refused rather than cut, and the old length stays.
    STDMETHOD(SetActualDataLength)(LONG length) override {
        if (length < 0 || std::size_t(length) > size_) return VFW_E_BUFFER_OVERFLOW;
        length_ = length;
        return S_OK;
    }
    // S_FALSE with a null type means that the format has not changed since the connection.
    // Otherwise the caller gets its own copy and must free it with DeleteMediaType.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) override {
        if (!type) return E_POINTER;
        *type = nullptr;
        if (!type_) return S_FALSE;
        *type = type_->Create();
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) override {
        if (type)
            type_ = std::make_unique<MediaType>(*type);
        else
            type_.reset();
        return S_OK;
    }
    STDMETHOD(IsDiscontinuity)() override { return props_.discontinuity ? S_OK : S_FALSE; }
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) override {
        props_.discontinuity = discontinuity != FALSE;
        return S_OK;
    }
    // Unlike GetTime, a missing end is not told apart: media start 7 alone reads as 7 to 8 with
    // S_OK.
    STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) override {
        if (!start || !end) return E_POINTER;
        if (!props_.mediaStart) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = *props_.mediaStart;
        *end = props_.mediaStop.value_or(*start + 1);
        return S_OK;
    }
    STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) override {
        props_.mediaStart.reset();
        props_.mediaStop.reset();
        if (start) props_.mediaStart = *start;
        if (start && end) props_.mediaStop = *end;
        return S_OK;
    }

    /// Back to a clean state for the next GetBuffer.
    void Reset() {
        // Everything the previous user set must go, or an old time stamp, discontinuity mark or
        // media type would travel with the next frame. The bytes of the buffer are left as they
        // were.
        props_ = SampleProps{};
        preroll_ = false;
        length_ = 0;
        type_.reset();
        // This one reference belongs to the caller of GetBuffer, so GetBuffer hands the sample out
        // without an AddRef of its own.
        refs_ = 1;
    }

private:
    // A plain reference is enough: GetBuffer takes a reference on the pool for each sample that is
    // out, and Release gives it back.
    MemAllocator& owner_;
    BYTE* data_ = nullptr;
    // The size asked for, without the slack that the constructor allocates behind it.
    std::size_t size_;
    // Zero while the sample lies in the pool, at least one while it is out.
    std::atomic<ULONG> refs_{0};
    SampleProps props_;
    bool preroll_ = false;
    LONG length_ = 0;
    std::unique_ptr<MediaType> type_;
};

/// A fixed pool: cBuffers samples of cbBuffer bytes, allocated at Commit.
class MemAllocator final : public kt::com::ComObject<MemAllocator, IMemAllocator> {
public:
    // Sizes can change only while the pool is decommitted and no sample is out. By then FreeIfIdle
    // has emptied samples_, so the next Commit allocates with the new sizes.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual) return E_POINTER;
        std::lock_guard lock(mutex_);
        if (committed_) return VFW_E_ALREADY_COMMITTED;
        if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
        if (request->cBuffers <= 0 || request->cbBuffer <= 0) return VFW_E_SIZENOTSET;
        // Bounded: a pool never takes more than 64 samples or 64 MiB per sample.
        props_.cBuffers = std::min<LONG>(request->cBuffers, 64);
        // Larger requests are cut down without an error, and only `actual` shows it: a request for
        // 100 buffers comes back as 64. The cap also keeps a sample's size within LONG.
        props_.cbBuffer = std::min<LONG>(request->cbBuffer, 64 << 20);
        props_.cbAlign = 1;
        props_.cbPrefix = 0;
        *actual = props_;
        return S_OK;
    }
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) override {
        if (!props) return E_POINTER;
        std::lock_guard lock(mutex_);
        *props = props_;
        return S_OK;
    }
    // Allocates the samples, or takes up the old ones again when a Decommit left some outstanding:
    // samples_ is then not empty, and those still out come back through Return. A second Commit in
    // a row changes nothing.
    STDMETHOD(Commit)() override {
        std::lock_guard lock(mutex_);
        if (props_.cBuffers <= 0) return VFW_E_SIZENOTSET;
        if (committed_) return S_OK;
        if (samples_.empty()) {
            try {
                for (LONG i = 0; i < props_.cBuffers; ++i) {
                    samples_.push_back(std::make_unique<Sample>(*this, props_.cbBuffer));
                    free_.push_back(samples_.back().get());
                }
            } catch (const std::bad_alloc&) {
                // A half-built pool is dropped entirely. free_ goes first because it holds plain
                // pointers into samples_.
                free_.clear();
                samples_.clear();
                return E_OUTOFMEMORY;
            }
        }
        committed_ = true;
        return S_OK;
    }
    // Does not wait for samples that are still out: the memory goes when the last of them returns.
    STDMETHOD(Decommit)() override {
        std::lock_guard lock(mutex_);
        committed_ = false;
        FreeIfIdle();
        // Wakes every blocked GetBuffer, which then finds committed_ false and returns
        // VFW_E_NOT_COMMITTED. Filter::Stop relies on this to free a streaming thread that waits
        // for a sample.
        available_.notify_all();
        return S_OK;
    }
    // Waits until a sample is free, unless AM_GBF_NOWAIT is given. The two time arguments are
    // ignored; a sender stamps the sample afterwards.
    STDMETHOD(GetBuffer)
    (IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::unique_lock lock(mutex_);
        for (;;) {
            // Checked again after each wake-up, since the wait ends on a Decommit as well as on a
            // returned sample.
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (!free_.empty()) break;
            // On the simulated driver everything runs on one thread: nothing could return a
            // sample while this one waits.
            if ((flags & AM_GBF_NOWAIT) ||
                kt::window::CurrentDriver() == kt::window::Driver::Simulated)
                return VFW_E_TIMEOUT;
            available_.wait(lock);
        }
        // Takes the sample returned last, so a lightly used pool keeps reusing the same few
        // buffers.
        Sample* sample = free_.back();
        free_.pop_back();
        ++outstanding_;
        sample->Reset();
        AddRef();  // the pool lives while a sample is out
        *out = sample;
        return S_OK;
    }
    // Nothing to do here: samples come back through their own last Release, which calls Return.
    STDMETHOD(ReleaseBuffer)(IMediaSample*) override { return S_OK; }

    /// A sample's last reference went: back into the pool.
    void Return(Sample* sample) {
        // The pool can't vanish under this lock: the reference taken in GetBuffer is dropped only
        // after Return is done.
        std::lock_guard lock(mutex_);
        free_.push_back(sample);
        --outstanding_;
        // After a Decommit the last sample to come home frees all of them, the one being returned
        // included. The caller must not touch that sample once Return is back.
        if (!committed_) FreeIfIdle();
        // One sample came back, so one waiter is enough.
        available_.notify_one();
    }

private:
    // Call with mutex_ held. Samples are freed together or not at all, as a sample still out
    // points into samples_.
    void FreeIfIdle() {
        if (outstanding_ == 0 && !committed_) {
            free_.clear();
            samples_.clear();
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    ALLOCATOR_PROPERTIES props_{};
    bool committed_ = false;
    // Samples handed out and not yet returned; while the pool has samples, this plus free_.size()
    // equals samples_.size().
    int outstanding_ = 0;
    // Owns each sample of the pool, whether free or out.
    std::vector<std::unique_ptr<Sample>> samples_;
    std::vector<Sample*> free_;
};

// The size is rounded up to a multiple of 64, as aligned_alloc requires, and leaves 64 to 127
// bytes behind the data: 100 bytes become (100 + 127) / 64 * 64 = 192, and 64 bytes become 128.
Sample::Sample(MemAllocator& owner, std::size_t bytes) : owner_(owner), size_(bytes) {
    // 64-byte alignment and 64 bytes of slack for SIMD readers and writers.
    data_ = static_cast<BYTE*>(std::aligned_alloc(64, (bytes + 127) / 64 * 64));
    if (!data_) throw std::bad_alloc();
}

ULONG Sample::Release() {
    ULONG left = --refs_;
    if (left == 0) {
        // Read before Return, because Return may destroy this sample or let another thread take
        // it. From there on only the locals may be used.
        MemAllocator& owner = owner_;
        owner.Return(this);
        owner.Release();  // may free the pool and this sample with it
    }
    return left;
}

using PinEnumerator = ListEnumerator<IEnumPins, IPin, ComPtr<IPin>>;
using TypeEnumerator = ListEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE, MediaType>;

// `capacity` counts the terminating zero and must be at least 1. A longer name is cut: with a
// capacity of 128, 127 characters and the zero are written.
void CopyName(std::u16string_view name, WCHAR* out, std::size_t capacity) {
    std::size_t n = std::min(name.size(), capacity - 1);
    std::copy_n(name.data(), n, out);
    out[n] = 0;
}

// The caller frees the string with CoTaskMemFree. Null means that memory ran out.
LPWSTR TaskString(std::u16string_view text) {
    auto* s = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!s) return nullptr;
    std::copy(text.begin(), text.end(), s);
    s[text.size()] = 0;
    return s;
}

}  // namespace

ComPtr<IMemAllocator> CreateMemAllocator() { return MemAllocator::Make(); }

// Reads the sample through its interface, so it works for samples of a foreign allocator too. A
// null sample, or times that are not set, leave the fields at their defaults.
SampleProps GetSampleProps(IMediaSample* sample) {
    SampleProps p;
    if (!sample) return p;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        p.start = start;
        // Without this check the end that GetTime makes up would be copied on as a real stop time.
        if (hr != VFW_S_NO_STOP_TIME) p.stop = stop;
    }
    LONGLONG ms = 0, me = 0;
    if (SUCCEEDED(sample->GetMediaTime(&ms, &me))) {
        p.mediaStart = ms;
        p.mediaStop = me;
    }
    p.syncPoint = sample->IsSyncPoint() == S_OK;
    p.discontinuity = sample->IsDiscontinuity() == S_OK;
    return p;
}

// A missing time is passed as a null pointer, which clears what the sample held; the zeros from
// value_or are never stored.
void SetSampleProps(IMediaSample* sample, const SampleProps& p) {
    if (!sample) return;
    REFERENCE_TIME start = p.start.value_or(0), stop = p.stop.value_or(0);
    sample->SetTime(p.start ? &start : nullptr, p.stop ? &stop : nullptr);
    LONGLONG ms = p.mediaStart.value_or(0), me = p.mediaStop.value_or(0);
    sample->SetMediaTime(p.mediaStart ? &ms : nullptr, p.mediaStop ? &me : nullptr);
    sample->SetSyncPoint(p.syncPoint);
    sample->SetDiscontinuity(p.discontinuity);
}

// Copies times, flags, preroll and data length, but neither the bytes nor an attached media type.
void CopySampleProperties(IMediaSample* from, IMediaSample* to) {
    if (!from || !to) return;
    SetSampleProps(to, GetSampleProps(from));
    to->SetPreroll(from->IsPreroll() == S_OK);
    // The target's buffer may be the smaller one, and SetActualDataLength would refuse a length
    // beyond it and leave the old one.
    to->SetActualDataLength(std::min(from->GetActualDataLength(), to->GetSize()));
}

// A view of the valid bytes, not of the whole buffer. It holds no reference, so the caller must
// keep the sample while using it. A null sample or a failing GetPointer gives an empty span.
std::span<BYTE> SampleData(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data) return {};
    return {data, std::size_t(std::max<LONG>(0, sample->GetActualDataLength()))};
}

// ---------------------------------------------------------------------------
// Pin

Pin::Pin(Filter& filter, PIN_DIRECTION dir, std::u16string name, const GUID& category)
    : filter_(filter), dir_(dir), name_(std::move(name)), category_(category) {}

Pin::~Pin() = default;

HRESULT Pin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = GetInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
// A pin has no count of its own: a reference to it keeps its filter alive, and the filter owns the
// pin. Since a connected pin holds a reference to its peer, two connected filters keep each other
// alive until both sides are disconnected.
ULONG Pin::AddRef() { return filter_.AddRef(); }
ULONG Pin::Release() { return filter_.Release(); }

// The pointer is returned as void*, so each branch must cast to the very interface asked for, or
// the caller would use the wrong vtable. Derived pins add their own interfaces and fall back to
// this.
void* Pin::GetInterface(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IPin) return static_cast<IPin*>(this);
    if (iid == IID_IKsPropertySet) return static_cast<IKsPropertySet*>(&properties_);
    return nullptr;
}

bool Pin::IsConnected() const {
    std::lock_guard lock(mutex_);
    return bool(peer_);
}

// Gives no reference; a caller that uses the peer afterwards should put it in a ComPtr, as the
// Deliver methods do.
IPin* Pin::Peer() const {
    std::lock_guard lock(mutex_);
    return peer_.Get();
}

MediaType Pin::ConnectionType() const {
    std::lock_guard lock(mutex_);
    return type_;
}

void Pin::SetMediaTypes(std::vector<MediaType> types) {
    std::lock_guard lock(mutex_);
    types_ = std::move(types);
}

std::vector<MediaType> Pin::MediaTypes() const {
    std::lock_guard lock(mutex_);
    return types_;
}

void Pin::SetConnection(IPin* peer, const AM_MEDIA_TYPE* type) {
    // Declared outside the locked block, so the old peer is released after mutex_ is free. That
    // release may be the last one and destroy the peer's filter, which must not happen under this
    // lock.
    ComPtr<IPin> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(peer_);
        peer_ = peer;
        type_ = type ? MediaType(*type) : MediaType();
    }
}

// Undoes this pin's side only; the peer needs its own Disconnect. Returns S_FALSE when there was
// no connection, and fails unless the filter is stopped.
HRESULT Pin::Disconnect() {
    std::lock_guard lock(filter_.lock_);
    if (filter_.state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    if (dir_ == PINDIR_OUTPUT) {
        auto& out = static_cast<OutputPin&>(*this);
        // Lets go of the pool's memory as soon as no sample is out, even if the receiver still
        // holds a reference to the allocator.
        if (out.allocator_) out.allocator_->Decommit();
        out.allocator_.Reset();
        out.input_.Reset();
    } else {
        static_cast<InputPin&>(*this).allocator_.Reset();
    }
    SetConnection(nullptr, nullptr);
    // Called with the connection already cleared, so a filter that looks at the pin here sees it
    // unconnected.
    filter_.OnDisconnect(*this);
    return S_OK;
}

HRESULT Pin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    std::lock_guard lock(mutex_);
    *pin = ComPtr(peer_).Detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!peer_) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return type_.CopyTo(type);
}

HRESULT Pin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    // The caller gets a reference to the filter and must release it.
    info->pFilter = &filter_;
    filter_.AddRef();
    info->dir = dir_;
    CopyName(name_, info->achName, MAX_PIN_NAME);
    return S_OK;
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

HRESULT Pin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = TaskString(name_);
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(filter_.lock_);
    // The answer is only yes or no: an error such as VFW_E_NOT_CONNECTED from a transform's output
    // becomes S_FALSE as well.
    return filter_.CheckMediaType(*this, *type) == S_OK ? S_OK : S_FALSE;
}

HRESULT Pin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = TypeEnumerator::Make(MediaTypes()).Detach();
    return S_OK;
}

// By DirectShow's convention E_NOTIMPL says that each input pin feeds each output pin.
HRESULT Pin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT Pin::PropertySet::Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) {
    return E_PROP_ID_UNSUPPORTED;
}

// The one property is the pin's category, which is how a capture graph finds a capture pin. A pin
// made with GUID_NULL has no category and reports the property as unsupported.
HRESULT Pin::PropertySet::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataBytes,
                              DWORD* returned) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || owner.category_ == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (!data) return E_POINTER;
    if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = owner.category_;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
}

HRESULT Pin::PropertySet::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || owner.category_ == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// ---------------------------------------------------------------------------
// InputPin

InputPin::InputPin(Filter& filter, std::u16string name, std::vector<MediaType> accepted,
                   const GUID& category)
    : Pin(filter, PINDIR_INPUT, std::move(name), category) {
    SetMediaTypes(std::move(accepted));
}

// Both IPin and IMemInputPin bring in IUnknown. These three give them one implementation, so
// either interface counts on the filter and answers with the same identity.
HRESULT InputPin::QueryInterface(REFIID iid, void** out) { return Pin::QueryInterface(iid, out); }
ULONG InputPin::AddRef() { return Pin::AddRef(); }
ULONG InputPin::Release() { return Pin::Release(); }

void* InputPin::GetInterface(REFIID iid) {
    if (iid == IID_IMemInputPin) return static_cast<IMemInputPin*>(this);
    return Pin::GetInterface(iid);
}

// Connections are made from the output side, by OutputPin::Connect.
HRESULT InputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// The receiving half of OutputPin::TryConnect. On failure the pin is left unconnected, so the
// caller has nothing to undo here.
HRESULT InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    std::lock_guard lock(filter_.lock_);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (filter_.state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir;
    if (FAILED(connector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (filter_.CheckMediaType(*this, *type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Set before OnConnect, because filters read the agreed type there; TransformFilter derives
    // its output types from ConnectionType.
    SetConnection(connector, type);
    HRESULT hr = filter_.OnConnect(*this);
    if (FAILED(hr)) {
        SetConnection(nullptr, nullptr);
        return hr;
    }
    endOfStream_ = false;
    return S_OK;
}

HRESULT InputPin::EndOfStream() {
    if (filter_.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    std::lock_guard lock(filter_.streamLock_);
    // Asked again under the stream lock: a Stop may have come in while this call waited for a
    // Receive to finish.
    if (filter_.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    // Set before the filter is told, since Filter::EndOfStream looks at all inputs, this one
    // included, to decide whether the stream is over.
    endOfStream_ = true;
    return filter_.EndOfStream(*this);
}

HRESULT InputPin::BeginFlush() {
    // The stream lock must not be taken here. A Receive may hold it while blocked downstream, and
    // the flush is what gets it moving again.
    flushing_ = true;
    return filter_.BeginFlush(*this);
}

HRESULT InputPin::EndFlush() {
    // Waits for a Receive still under way, so that samples are let in again only when the old ones
    // are through. Clearing endOfStream_ allows new data after a seek.
    std::lock_guard lock(filter_.streamLock_);
    flushing_ = false;
    endOfStream_ = false;
    return filter_.EndFlush(*this);
}

HRESULT InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return filter_.NewSegment(*this, start, stop, rate);
}

// Makes a new allocator at each call. OutputPin::TryConnect does not ask for it but brings its
// own.
HRESULT InputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = CreateMemAllocator().Detach();
    return S_OK;
}

// Keeps a reference to the allocator; the read-only flag is not kept.
HRESULT InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (!allocator) return E_POINTER;
    allocator_ = allocator;
    return S_OK;
}

HRESULT InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT InputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // Refusals have distinct answers: an error when stopped, S_FALSE during a flush so that the
    // sender stops quietly, and VFW_E_SAMPLE_REJECTED_EOS after the end of the stream.
    if (filter_.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
    std::lock_guard lock(filter_.streamLock_);
    // Filter::Stop sets the state before it waits for the stream lock, so a sample that was queued
    // behind the lock is turned away here and never reaches a stopped filter.
    if (filter_.state_ == State_Stopped) return VFW_E_WRONG_STATE;
    return filter_.Receive(*this, sample);
}

// Stops at the first answer other than S_OK and returns it. `processed` counts the samples
// accepted before it: if the second of three gives S_FALSE, it is 1.
HRESULT InputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count && hr == S_OK) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT InputPin::ReceiveCanBlock() { return S_FALSE; }

// ---------------------------------------------------------------------------
// OutputPin

OutputPin::OutputPin(Filter& filter, std::u16string name, std::vector<MediaType> offered,
                     const GUID& category)
    : Pin(filter, PINDIR_OUTPUT, std::move(name), category) {
    SetMediaTypes(std::move(offered));
}

// A complete type is tried alone. With a partial type or none, this pin's own types are tried in
// their order, then those the receiver lists, and the first that both sides accept wins.
HRESULT OutputPin::Connect(IPin* receive, const AM_MEDIA_TYPE* type) {
    if (!receive) return E_POINTER;
    std::lock_guard lock(filter_.lock_);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (filter_.state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir;
    if (FAILED(receive->QueryDirection(&dir)) || dir != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    ComPtr<IPin> peer;
    if (receive->ConnectedTo(peer.Put()) == S_OK) return VFW_E_ALREADY_CONNECTED;

    const bool complete = type && type->majortype != GUID_NULL && type->subtype != GUID_NULL &&
                          type->formattype != GUID_NULL;
    if (complete) {
        if (filter_.CheckMediaType(*this, *type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        return TryConnect(receive, *type);
    }
    std::vector<MediaType> candidates = MediaTypes();
    ComPtr<IEnumMediaTypes> theirs;
    if (SUCCEEDED(receive->EnumMediaTypes(theirs.Put())) && theirs) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG got = 0;
        while (theirs->Next(1, &mt, &got) == S_OK && got == 1) {
            candidates.emplace_back(*mt);
            // The candidate is a copy, so the enumerator's type is freed at once.
            DeleteMediaType(mt);
        }
    }
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (const MediaType& candidate : candidates) {
        if (type && !MatchesPartial(candidate, *type)) continue;
        if (filter_.CheckMediaType(*this, candidate) != S_OK) continue;
        last = TryConnect(receive, candidate);
        if (SUCCEEDED(last)) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT OutputPin::TryConnect(IPin* receive, const AM_MEDIA_TYPE& type) {
    // Set before the receiver is asked, so that it can query this pin's type during the call;
    // DecideBufferSize needs it later too.
    SetConnection(receive, &type);
    HRESULT hr = receive->ReceiveConnection(this, &type);
    if (FAILED(hr)) {
        // The receiver refused and holds no connection, so only this side is reset. Any later
        // failure goes through `undo`, which disconnects the receiver first.
        SetConnection(nullptr, nullptr);
        return hr;
    }
    auto undo = [&](HRESULT failure) {
        receive->Disconnect();
        input_.Reset();
        allocator_.Reset();
        SetConnection(nullptr, nullptr);
        return failure;
    };
    ComPtr<IMemInputPin> input;
    if (FAILED(receive->QueryInterface(IID_IMemInputPin, input.PutVoid())))
        return undo(E_NOINTERFACE);
    // The output side always supplies the allocator. It is only sized here; its memory comes with
    // Commit in Filter::Pause.
    ComPtr<IMemAllocator> allocator = CreateMemAllocator();
    ALLOCATOR_PROPERTIES request{}, actual{};
    filter_.DecideBufferSize(*this, request);
    hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return undo(hr);
    hr = input->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) return undo(hr);
    // Stored only once the receiver has accepted the allocator, but before OnConnect, so that the
    // filter sees a finished connection there.
    input_ = input;
    allocator_ = allocator;
    hr = filter_.OnConnect(*this);
    if (FAILED(hr)) return undo(hr);
    return S_OK;
}

// Calls of this kind travel downstream and so arrive at input pins only; an output pin refuses
// them.
HRESULT OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }
HRESULT OutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT OutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT OutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return E_UNEXPECTED; }

HRESULT OutputPin::GetDeliveryBuffer(IMediaSample** sample, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    // The local reference keeps the pool alive during a wait in GetBuffer, even if the pin is
    // disconnected meanwhile.
    ComPtr<IMemAllocator> allocator = allocator_;
    if (!allocator) return VFW_E_NOT_CONNECTED;
    return allocator->GetBuffer(sample, nullptr, nullptr, flags);
}

// Returns the receiver's answer unchanged. S_FALSE means that it wants no more data for now, so a
// sender should look for S_OK and not just for success.
HRESULT OutputPin::Deliver(IMediaSample* sample) {
    ComPtr<IMemInputPin> input = input_;
    if (!input) return VFW_E_NOT_CONNECTED;
    return input->Receive(sample);
}

// Copies `data` into a sample of the pool and sends it. If the receiver keeps no reference, the
// sample is back in the pool on return.
HRESULT OutputPin::DeliverBytes(std::span<const BYTE> data, const SampleProps& props, DWORD flags) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.Put(), flags);
    if (FAILED(hr)) return hr;
    // Needed even for a caller that knows its frame size, as the allocator may have granted less
    // than was requested.
    if (data.size() > std::size_t(sample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::copy(data.begin(), data.end(), p);
    sample->SetActualDataLength(LONG(data.size()));
    SetSampleProps(sample.Get(), props);
    return Deliver(sample.Get());
}

HRESULT OutputPin::DeliverEndOfStream() {
    ComPtr<IPin> peer = Peer();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}
HRESULT OutputPin::DeliverBeginFlush() {
    ComPtr<IPin> peer = Peer();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT OutputPin::DeliverEndFlush() {
    ComPtr<IPin> peer = Peer();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT OutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    ComPtr<IPin> peer = Peer();
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------
// Filter

Filter::Filter(const CLSID& clsid, ULONG miscFlags) : clsid_(clsid), miscFlags_(miscFlags) {
    // Counts this filter as a live object of the module; the destructor takes it off again.
    kt::com::PlatformModule().ObjectCreated();
}

Filter::~Filter() { kt::com::PlatformModule().ObjectDestroyed(); }

HRESULT Filter::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = GetInterface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
ULONG Filter::AddRef() { return ++refs_; }
ULONG Filter::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

void* Filter::GetInterface(REFIID iid) {
    // IBaseFilter derives from the other three, so one pointer serves them all, and IUnknown gives
    // the same address each time, as COM requires for identity.
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter ||
        iid == IID_IPersist)
        return static_cast<IBaseFilter*>(this);
    if (iid == IID_IAMFilterMiscFlags) return static_cast<IAMFilterMiscFlags*>(&miscFlagsPart_);
    return nullptr;
}

HRESULT Filter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// The order matters: the state first, so that new samples are refused; then Decommit, which wakes
// a thread waiting for a buffer; then OnStop; and only then the wait for the stream lock. Waiting
// before the Decommit could hang, as the blocked thread may hold that lock.
HRESULT Filter::Stop() {
    std::lock_guard lock(lock_);
    if (state_ == State_Stopped) return S_OK;
    state_ = State_Stopped;
    for (auto& pin : pins_)
        if (pin->direction() == PINDIR_OUTPUT) {
            auto& out = static_cast<OutputPin&>(*pin);
            if (out.allocator_) out.allocator_->Decommit();
        }
    OnStop();
    { std::lock_guard drain(streamLock_); }
    // The flags are cleared once no Receive is running, so the next run starts with clean inputs.
    for (auto& pin : pins_)
        if (pin->direction() == PINDIR_INPUT) {
            auto& in = static_cast<InputPin&>(*pin);
            in.endOfStream_ = false;
            in.flushing_ = false;
        }
    return S_OK;
}

HRESULT Filter::Pause() {
    std::lock_guard lock(lock_);
    const FILTER_STATE from = state_;
    // Repeats the earlier result, so a live source keeps answering VFW_S_CANT_CUE.
    if (from == State_Paused) return lastPause_;
    if (from == State_Stopped) {
        for (auto& pin : pins_)
            if (pin->direction() == PINDIR_OUTPUT) {
                auto& out = static_cast<OutputPin&>(*pin);
                if (out.allocator_) {
                    // Before the state changes and OnPause runs, so a filter that starts to send
                    // there finds its buffers ready.
                    HRESULT hr = out.allocator_->Commit();
                    if (FAILED(hr)) return hr;
                }
            }
    } else {
        // Taken while runStart_ still belongs to this run; StreamTime stays at this value during
        // the pause.
        pausedAt_ = ClockNow() - runStart_;
    }
    state_ = State_Paused;
    HRESULT hr = OnPause();
    if (FAILED(hr)) {
        // A failed OnPause puts the filter back where it came from. The pools are decommitted only
        // if this call committed them, so coming from running they stay in use.
        state_ = from;
        if (from == State_Stopped)
            for (auto& pin : pins_)
                if (pin->direction() == PINDIR_OUTPUT) {
                    auto& out = static_cast<OutputPin&>(*pin);
                    if (out.allocator_) out.allocator_->Decommit();
                }
        return hr;
    }
    lastPause_ = hr;
    return hr;
}

HRESULT Filter::Run(REFERENCE_TIME start) {
    std::lock_guard lock(lock_);
    if (state_ == State_Running) return S_OK;
    if (state_ == State_Stopped) {
        // A stopped filter passes through paused, which commits the pools and calls OnPause. Pause
        // takes lock_ again on the same thread, so lock_ must stay recursive.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Set before the state, so that a thread that sees the running state doesn't compute the
    // stream time from the previous start.
    runStart_ = start;
    state_ = State_Running;
    HRESULT hr = OnRun(start);
    if (FAILED(hr)) {
        state_ = State_Paused;
        return hr;
    }
    return hr;
}

HRESULT Filter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    // The timeout is ignored because Pause and Run finish their change before they return.
    return state_ == State_Paused && lastPause_ == VFW_S_CANT_CUE ? VFW_S_CANT_CUE : S_OK;
}

HRESULT Filter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard lock(lock_);
    clock_ = clock;
    return S_OK;
}

HRESULT Filter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard lock(lock_);
    *clock = ComPtr(clock_).Detach();
    return S_OK;
}

// The enumerator walks a list taken now and doesn't notice pins added later. Each entry counts on
// the filter and keeps it alive.
HRESULT Filter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IPin>> pins;
    for (Pin* pin : Pins()) pins.emplace_back(static_cast<IPin*>(pin));
    *out = PinEnumerator::Make(std::move(pins)).Detach();
    return S_OK;
}

// The id is the pin's name, as QueryId gives it out. With equal names the first pin wins.
HRESULT Filter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (Pin* p : Pins())
        if (p->name() == id) {
            *pin = ComPtr<IPin>(p).Detach();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

HRESULT Filter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CopyName(name(), info->achName, MAX_FILTER_NAME);
    std::lock_guard lock(eventsMutex_);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT Filter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    {
        std::lock_guard lock(nameMutex_);
        name_ = graph && name ? std::u16string(name) : std::u16string();
    }
    std::lock_guard lock(eventsMutex_);
    // No reference is held here either: the graph holds its filters, and a reference back would
    // keep both alive for good.
    graph_ = graph;
    events_ = nullptr;
    if (graph) {
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid())))
            events_ = sink.Get();  // no reference: the graph outlives its membership
    }
    return S_OK;
}

HRESULT Filter::QueryVendorInfo(LPWSTR* info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

std::u16string Filter::name() const {
    std::lock_guard lock(nameMutex_);
    return name_;
}

// Clock time less the start passed to Run, in 100 ns units: with a start of 50,000,000 and the
// clock at 62,000,000, it is 12,000,000, or 1.2 seconds. Outside the running state it is the value
// kept by the last pause.
REFERENCE_TIME Filter::StreamTime() const {
    return state_ == State_Running ? ClockNow() - runStart_ : pausedAt_;
}

void Filter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Held during Notify, so JoinFilterGraph can't take the sink away, and the graph can't finish
    // letting the filter go, while an event is being sent.
    std::lock_guard lock(eventsMutex_);
    if (events_) events_->Notify(code, param1, param2);
}

// A copy of the list, so callers can call into pins without holding pinsMutex_. The pointers are
// good until RemovePin.
std::vector<Pin*> Filter::Pins() const {
    std::lock_guard lock(pinsMutex_);
    std::vector<Pin*> out;
    for (auto& p : pins_) out.push_back(p.get());
    return out;
}

InputPin* Filter::Input(int index) const {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_INPUT && index-- == 0) return static_cast<InputPin*>(p);
    return nullptr;
}

OutputPin* Filter::Output(int index) const {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && index-- == 0) return static_cast<OutputPin*>(p);
    return nullptr;
}

InputPin* Filter::AddInputPin(std::u16string name, std::vector<MediaType> accepted,
                              const GUID& category) {
    return AddPin<InputPin>(std::move(name), std::move(accepted), category);
}

OutputPin* Filter::AddOutputPin(std::u16string name, std::vector<MediaType> offered,
                                const GUID& category) {
    return AddPin<OutputPin>(std::move(name), std::move(offered), category);
}

void Filter::AdoptPin(std::unique_ptr<Pin> pin) {
    std::lock_guard lock(pinsMutex_);
    pins_.push_back(std::move(pin));
}

// Destroys the pin. References to a pin keep only the filter alive, so nobody may use the pin
// after this returns true. A pin that is connected or belongs to another filter is left alone, as
// are all pins while the filter is not stopped.
bool Filter::RemovePin(Pin* pin) {
    std::lock_guard lock(lock_);
    if (!pin || pin->IsConnected() || state_ != State_Stopped) return false;
    std::lock_guard pinsLock(pinsMutex_);
    auto it = std::find_if(pins_.begin(), pins_.end(), [&](auto& p) { return p.get() == pin; });
    if (it == pins_.end()) return false;
    pins_.erase(it);
    return true;
}

HRESULT Filter::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    std::vector<MediaType> types = pin.MediaTypes();
    // An empty list has opposite meanings: an input takes any type, while an output has nothing to
    // offer yet.
    if (types.empty()) return pin.direction() == PINDIR_INPUT ? S_OK : VFW_E_NO_TYPES;
    for (const MediaType& t : types)
        if (MatchesPartial(type, t)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Filter::OnConnect(Pin&) { return S_OK; }
void Filter::OnDisconnect(Pin&) {}

// Starts from the type's sample size and refines it for video and audio; filters that know better
// override this.
void Filter::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    MediaType mt = pin.ConnectionType();
    LONG bytes = LONG(mt.lSampleSize);
    if (auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo); vih && bytes <= 1)
        bytes = LONG(vih->bmiHeader.biSizeImage);
    if (auto* wfx = mt.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx))
        bytes = std::max<LONG>(LONG(wfx->nAvgBytesPerSec / 4), 4096);  // a quarter second
    props.cBuffers = 4;
    // With no usable size, for example a picture size of 0, 64 KiB is assumed; SetProperties would
    // refuse a size of 0.
    props.cbBuffer = bytes > 1 ? bytes : 64 * 1024;
}

HRESULT Filter::OnPause() { return S_OK; }
HRESULT Filter::OnRun(REFERENCE_TIME) { return S_OK; }
void Filter::OnStop() {}

HRESULT Filter::Receive(InputPin&, IMediaSample*) { return E_NOTIMPL; }

// Passes the end on only when all connected inputs have reached it: with two inputs, the first end
// just returns S_OK and the second one sends it downstream.
HRESULT Filter::EndOfStream(InputPin&) {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_INPUT && p->IsConnected() &&
            !static_cast<InputPin*>(p)->AtEndOfStream())
            return S_OK;
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
            static_cast<OutputPin*>(p)->DeliverEndOfStream();
    return S_OK;
}

HRESULT Filter::BeginFlush(InputPin&) {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
            static_cast<OutputPin*>(p)->DeliverBeginFlush();
    return S_OK;
}

HRESULT Filter::EndFlush(InputPin&) {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
            static_cast<OutputPin*>(p)->DeliverEndFlush();
    return S_OK;
}

HRESULT Filter::NewSegment(InputPin&, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
            static_cast<OutputPin*>(p)->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

// ---------------------------------------------------------------------------
// TransformFilter

TransformFilter::TransformFilter(const CLSID& clsid, bool inPlace, std::u16string inputName,
                                 std::u16string outputName)
    : Filter(clsid), inPlace_(inPlace) {
    // Made without types: CheckInputType decides on the input, and the output has nothing to offer
    // until the input is connected.
    AddInputPin(std::move(inputName));
    AddOutputPin(std::move(outputName));
}

// By default the output has the input's type, which suits filters that change only the content.
std::vector<MediaType> TransformFilter::OutputTypes(const AM_MEDIA_TYPE& input) {
    return {MediaType(input)};
}

HRESULT TransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_NOTIMPL; }
HRESULT TransformFilter::TransformInPlace(IMediaSample*) { return S_OK; }

HRESULT TransformFilter::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (pin.direction() == PINDIR_INPUT) return CheckInputType(type);
    // The output's types are derived from the input's, so the input must be connected first.
    if (!in()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return Filter::CheckMediaType(pin, type);
}

HRESULT TransformFilter::OnConnect(Pin& pin) {
    if (pin.direction() == PINDIR_INPUT) out()->SetMediaTypes(OutputTypes(pin.ConnectionType()));
    return S_OK;
}

void TransformFilter::OnDisconnect(Pin& pin) {
    // Takes the derived types back. An existing output connection is not broken by this.
    if (pin.direction() == PINDIR_INPUT) out()->SetMediaTypes({});
}

// For both ways of working, S_FALSE from the transform drops the sample but is reported upstream
// as S_OK, since S_FALSE there would tell the sender to stop.
HRESULT TransformFilter::Receive(InputPin&, IMediaSample* sample) {
    if (inPlace_) {
        HRESULT hr = TransformInPlace(sample);
        if (hr == S_FALSE) return S_OK;
        if (FAILED(hr)) return hr;
        // The very sample that came in goes on, so the output's own pool is not used.
        return out()->IsConnected() ? out()->Deliver(sample) : S_OK;
    }
    if (!out()->IsConnected()) return S_OK;
    ComPtr<IMediaSample> result;
    HRESULT hr = out()->GetDeliveryBuffer(result.Put());
    // The pool was decommitted by a Stop while this waited; the sender gets the answer that a
    // stopped filter gives.
    if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    // Copied before the transform runs, so Transform can still change the times or the data
    // length.
    CopySampleProperties(sample, result.Get());
    hr = Transform(sample, result.Get());
    if (hr == S_FALSE) return S_OK;
    if (FAILED(hr)) return hr;
    return out()->Deliver(result.Get());
}

// ---------------------------------------------------------------------------
// RendererFilter

RendererFilter::RendererFilter(const CLSID& clsid, std::vector<MediaType> accepted,
                               std::u16string inputName)
    : Filter(clsid, AM_FILTER_MISC_FLAGS_IS_RENDERER) {
    AddInputPin(std::move(inputName), std::move(accepted));
}

HRESULT RendererFilter::Receive(InputPin&, IMediaSample* sample) {
    HRESULT hr = Render(sample);
    if (SUCCEEDED(hr)) ++rendered_;
    return hr;
}

HRESULT RendererFilter::EndOfStream(InputPin&) {
    // Set before the state is read. If Run comes at the same moment, this method or OnRun sees
    // both conditions, and the exchange on completeSent_ ensures that only one of them sends
    // EC_COMPLETE.
    endSeen_ = true;
    if (state() == State_Running && !completeSent_.exchange(true))
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

HRESULT RendererFilter::EndFlush(InputPin&) {
    // New data may follow a flush, and its end must be reported again.
    endSeen_ = false;
    completeSent_ = false;
    return S_OK;
}

HRESULT RendererFilter::OnRun(REFERENCE_TIME) {
    // Sends the completion for a stream that ended while the filter was paused. After a pause and
    // a new run it is not sent twice, as completeSent_ stays set until a flush or a stop.
    if (endSeen_ && !completeSent_.exchange(true))
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

void RendererFilter::OnStop() {
    endSeen_ = false;
    completeSent_ = false;
}

}  // namespace kt::media
