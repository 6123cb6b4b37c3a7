/// The virtual deck's device filter: its pins and interfaces, and the paced stream of the frame
/// under the head.
#include "platform/media/deck/deck_filter.h"

#include <algorithm>

#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/control.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/window/debug.h"

namespace kt::media::deck {
namespace {

/// A CoTaskMemAlloc'd copy of a text, as the device's ID and version are handed out.
HRESULT CopyOut(std::u16string_view text, LPOLESTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    // The null pointer is already stored in *out, so the caller sees no stale value.
    if (!*out) return E_OUTOFMEMORY;
    // The view carries no terminator of its own to copy; the extra element allocated above takes
    // the one written next.
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = 0;
    return S_OK;
}

/// Capture samples in the pool: a quarter of a second of frames waits for the graph at most.
constexpr LONG kCaptureBuffers = 8;

}  // namespace

// ---------------------------------------------------------------------------
// FrameCounts

void FrameCounts::Reset() {
    dropped_ = 0;
    delivered_ = 0;
    std::lock_guard lock(mutex_);
    first_.clear();
}

// Every drop raises the count, but only the first kKeptDrops frame numbers are stored, which
// bounds the memory of a long run.
void FrameCounts::Dropped(LONG frame) {
    ++dropped_;
    std::lock_guard lock(mutex_);
    if (first_.size() < kKeptDrops) first_.push_back(frame);
}

// Returns how many numbers were written, which can be fewer than asked for or than were dropped:
// with 3 stored and a size of 10 it writes 3. The array must have room for size entries.
LONG FrameCounts::DroppedInfo(LONG size, LONG* frames) const {
    std::lock_guard lock(mutex_);
    const LONG n = std::min<LONG>(size, LONG(first_.size()));
    std::copy_n(first_.begin(), n, frames);
    return n;
}

// ---------------------------------------------------------------------------
// The transport, a part of the filter with the filter's identity

class DvDeckFilter::Transport final : public IAMExtTransport {
public:
    // A plain reference is enough, because the filter owns this object and outlives it.
    explicit Transport(DvDeckFilter& filter) : filter_(filter) {}

    // Asking the filter keeps the COM identity rule: a client gets the same IUnknown from the
    // transport as from the filter.
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
        return filter_.QueryInterface(iid, out);
    }
    // References on the transport count on the filter, so a client holding only this interface
    // keeps both alive.
    STDMETHOD_(ULONG, AddRef)() override { return filter_.AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return filter_.Release(); }

    STDMETHOD(GetCapability)(LONG, LONG*, double*) override { return E_NOTIMPL; }
    STDMETHOD(put_MediaState)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_MediaState)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(put_LocalControl)(LONG) override { return E_NOTIMPL; }
    STDMETHOD(get_LocalControl)(LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetStatus)(LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHOD(GetTransportBasicParameters)(LONG param, LONG* value, LPOLESTR* data) override {
        if (param != ED_RAW_EXT_DEV_CMD) return E_NOTIMPL;
        if (!value || !data) return E_POINTER;
        // The command travels as a byte buffer in the string parameter, as the DV driver has it.
        return filter_.deck().RawCommand(reinterpret_cast<BYTE*>(data), value);
    }
    STDMETHOD(SetTransportBasicParameters)(LONG, LONG, LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHOD(put_Mode)(LONG mode) override { return filter_.deck().SetMode(mode); }
    STDMETHOD(get_Mode)(LONG* mode) override { return filter_.deck().GetMode(mode); }
    STDMETHOD(put_Rate)(double) override { return E_NOTIMPL; }
    STDMETHOD(get_Rate)(double* rate) override { return filter_.deck().GetRate(rate); }

private:
    DvDeckFilter& filter_;
};

// ---------------------------------------------------------------------------
// DvDeckFilter

DvDeckFilter::DvDeckFilter()
    : With(CLSID_KtVirtualDeck, /*live=*/true, "virtual DV deck"),
      deck_(AcquireVirtualDeck()),
      transport_(std::make_unique<Transport>(*this)) {
    // The pins take type and frame size from the deck, so the stream matches the tape system the
    // deck was set up with.
    const formats::DvSystem& system = deck_->system();
    capture_ = AddPin<CountingPin<OutputPin>>(
        u"DV Out", std::vector<MediaType>{MakeDvInterleavedType(system, deck_->StreamInfo())},
        PIN_CATEGORY_CAPTURE);
    input_ = AddPin<CountingPin<InputPin>>(
        u"DV In", std::vector<MediaType>{MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd)});
    capture_->frameBytes = input_->frameBytes = LONG(system.frameBytes);
}

// The loop calls back into this object, so it has to end before deck_ and the other members are
// destroyed.
DvDeckFilter::~DvDeckFilter() { Loop().Stop(); }

void* DvDeckFilter::GetInterface(REFIID iid) {
    // The transport is a separate object, not a base of the filter, so the general lookup would
    // not find it.
    if (iid == IID_IAMExtTransport) return static_cast<IAMExtTransport*>(transport_.get());
    return With::GetInterface(iid);
}

HRESULT DvDeckFilter::GetClassID(CLSID* clsid) { return Filter::GetClassID(clsid); }

HRESULT DvDeckFilter::InitNew() { return S_OK; }

HRESULT DvDeckFilter::Load(IPropertyBag* bag, IErrorLog*) {
    if (!bag) return E_POINTER;
    kt::com::Variant path;
    // A bag without a readable text path is accepted. Only a path that names some other device
    // fails the load.
    if (FAILED(bag->Read(u"DevicePath", &path, nullptr)) || path.vt != VT_BSTR) return S_OK;
    return std::u16string_view(path.bstrVal ? path.bstrVal : u"") == kDeckDevicePath ? S_OK
                                                                                     : E_FAIL;
}

HRESULT DvDeckFilter::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

// --- IAMExtDevice

HRESULT DvDeckFilter::GetCapability(LONG capability, LONG* value, double*) {
    if (!value) return E_POINTER;
    switch (capability) {
        case ED_DEVCAP_DEVICE_TYPE:
            return deck_->DeviceType(value);
        // A camera is reported as unable to record; other kinds of deck can.
        case ED_DEVCAP_CAN_RECORD:
            *value = deck_->settings().kind == DeckKind::Camera ? OAFALSE : OATRUE;
            return S_OK;
        case ED_DEVCAP_HAS_AUDIO:
        case ED_DEVCAP_HAS_VIDEO:
            *value = OATRUE;
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

HRESULT DvDeckFilter::get_ExternalDeviceID(LPOLESTR* id) { return CopyOut(kDeckDevicePath, id); }
HRESULT DvDeckFilter::get_ExternalDeviceVersion(LPOLESTR* version) {
    return CopyOut(u"1.0", version);
}
HRESULT DvDeckFilter::put_DevicePower(LONG) { return E_NOTIMPL; }
HRESULT DvDeckFilter::get_DevicePower(LONG*) { return E_NOTIMPL; }
HRESULT DvDeckFilter::Calibrate(LONG_PTR, LONG, LONG*) { return E_NOTIMPL; }
HRESULT DvDeckFilter::put_DevicePort(LONG) { return E_NOTIMPL; }
HRESULT DvDeckFilter::get_DevicePort(LONG*) { return E_NOTIMPL; }

// --- IAMTimecodeReader

HRESULT DvDeckFilter::GetTCRMode(LONG, LONG*) { return E_NOTIMPL; }
HRESULT DvDeckFilter::SetTCRMode(LONG, LONG) { return E_NOTIMPL; }
HRESULT DvDeckFilter::put_VITCLine(LONG) { return E_NOTIMPL; }
HRESULT DvDeckFilter::get_VITCLine(LONG*) { return E_NOTIMPL; }

HRESULT DvDeckFilter::GetTimecode(TIMECODE_SAMPLE* sample) {
    if (!sample) return E_POINTER;
    DWORD bcd = 0;
    HRESULT hr = deck_->ReadTimecode(&bcd);
    // On failure the caller's sample stays as it was. On success only dwFrames is written.
    if (FAILED(hr)) return hr;
    sample->timecode.dwFrames = bcd;
    return S_OK;
}

// --- Negotiation and state

void DvDeckFilter::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    // Only the capture pin has its own needs; other pins keep the base class's choice.
    if (&pin != capture_) return With::DecideBufferSize(pin, props);
    props.cBuffers = kCaptureBuffers;
    // A sample holds one whole DV frame. SendFrame has the deck fill the buffer and then declares
    // exactly this length.
    props.cbBuffer = LONG(deck_->system().frameBytes);
    props.cbAlign = 1;
    props.cbPrefix = 0;
}

HRESULT DvDeckFilter::OnPause() {
    // Pause is also reached from running. streaming_ tells the two apart: it is cleared only in
    // OnStop, so pausing and running again keeps the counts and the frame numbering.
    if (!streaming_) {
        // From stopped: the counts start again, as the graph does.
        streaming_ = true;
        capture_->counts.Reset();
        input_->counts.Reset();
        resync_ = true;
        halted_ = false;
        lostReported_ = false;
        gap_ = false;
        inputRefused_ = false;
        lastTick_ = -1;
        // -1 means that no tick has been seen; the first one Produce handles becomes frame 0.
        firstTick_ = -1;
    }
    return SourceFilter::OnPause();
}

HRESULT DvDeckFilter::OnRun(REFERENCE_TIME start) {
    resync_ = true;  // the ticks that passed while paused were not due
    return SourceFilter::OnRun(start);
}

void DvDeckFilter::OnStop() {
    SourceFilter::OnStop();
    streaming_ = false;
}

// Time from the start of the run to the next tick, on the stream's scale. With a start at 5000000
// and a tick at 5200000 it is 200000, or 20 ms; a tick before the start would give a negative time
// and is raised to 0.
REFERENCE_TIME DvDeckFilter::FirstDue() {
    const VirtualDeck::Tick tick = deck_->TickAt(ClockNow());
    return std::max<REFERENCE_TIME>(0, tick.next - RunStart());
}

// --- Streaming

std::optional<REFERENCE_TIME> DvDeckFilter::Produce(REFERENCE_TIME streamNow) {
    // The deck counts ticks in clock time while the caller works in stream time, so the start is
    // added going in and subtracted from what is returned.
    const REFERENCE_TIME start = RunStart();
    const VirtualDeck::Tick tick = deck_->TickAt(start + streamNow);
    const REFERENCE_TIME next = tick.next - start;
    // A tick already handled, or one that began before this run: wait for the next.
    if (tick.index == lastTick_ || tick.time < start) return next;
    if (firstTick_ < 0) firstTick_ = tick.index;
    // Going from tick 10 to tick 13 gives 2 missed, 11 and 12. After a start or a resumed run the
    // old lastTick_ says nothing about lateness: with -1 and a first tick of 5000, 5000 frames
    // would be counted as lost.
    const std::int64_t missed = resync_ ? 0 : tick.index - lastTick_ - 1;
    resync_ = false;
    // Recorded before the output is looked at, so ticks without a picture are not taken for missed
    // ones later.
    lastTick_ = tick.index;

    const VirtualDeck::Output output = deck_->OutputAt(tick.index);
    if (output.kind == VirtualDeck::Output::Kind::Lost) {
        // The loss is announced once, not at every tick. The flag is cleared as soon as the deck
        // has another kind of output, so a second loss is announced again.
        if (!lostReported_) {
            lostReported_ = true;
            NotifyEvent(EC_DEVICE_LOST, LONG_PTR(static_cast<IBaseFilter*>(this)), 0);
        }
        return next;
    }
    lostReported_ = false;
    // No output means no frame was due, so neither this tick nor the missed ones count as dropped.
    if (output.kind == VirtualDeck::Output::Kind::Nothing) return next;
    // Ticks this step came too late for: their frames are lost.
    for (std::int64_t i = missed; i > 0; --i) Lose(tick.index - i);
    SendFrame(tick, output);
    return next;
}

// Turns a tick into the frame number of this stream, the same numbering SendFrame uses for media
// times: tick 5003 with a first tick of 5000 is frame 3. gap_ stays set until a delivery succeeds.
void DvDeckFilter::Lose(std::int64_t tick) {
    capture_->counts.Dropped(LONG(tick - firstTick_));
    gap_ = true;
}

void DvDeckFilter::SendFrame(const VirtualDeck::Tick& tick, const VirtualDeck::Output& output) {
    if (halted_ || !capture_->IsConnected()) return;
    // Asked only when the frame would otherwise go out, so an injected drop is not used up while
    // the pin is unconnected or halted.
    if (deck_->TakeInjectedDrop()) return Lose(tick.index);
    ComPtr<IMediaSample> sample;
    // Waiting for a buffer would hold up the ticks that follow, so a full pool costs this one
    // frame instead.
    HRESULT hr = capture_->GetDeliveryBuffer(sample.Put(), AM_GBF_NOWAIT);
    // A pin that is unconnected or whose pool is not committed is not streaming, so those two
    // results are not counted as losses.
    if (FAILED(hr)) {
        // No free sample: the graph has not taken the frames before this one yet.
        if (hr != VFW_E_NOT_CONNECTED && hr != VFW_E_NOT_COMMITTED) Lose(tick.index);
        return;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!data || !deck_->ReadOutput(output, {data, std::size_t(sample->GetSize())}))
        return Lose(tick.index);  // damaged tape: counted by the deck as well

    const LONGLONG frame = tick.index - firstTick_;
    SampleProps props;
    props.start = tick.time - RunStart();
    props.stop = *props.start + deck_->FrameDuration();
    // Media time counts frames, one unit each, and goes on counting over lost ones: after frame 3,
    // a lost frame 4 shows as a jump to 5.
    props.mediaStart = frame;
    props.mediaStop = frame + 1;
    // Marks the first sample after a loss, so that downstream does not take it as following
    // directly on the last one.
    props.discontinuity = gap_;
    sample->SetActualDataLength(LONG(deck_->system().frameBytes));
    SetSampleProps(sample.Get(), props);

    hr = capture_->Deliver(sample.Get());
    if (SUCCEEDED(hr)) {
        capture_->counts.Delivered();
        gap_ = false;
        if (hr == S_FALSE) halted_ = true;  // taken, but no more wanted until the next run
        return;
    }
    // The frame was produced but not taken, so it counts as dropped whatever the reason.
    Lose(tick.index);
    // A wrong state only means that the receiver is not taking data now, and later frames are
    // still tried. Other failures end the stream and tell the graph why.
    if (hr != VFW_E_WRONG_STATE) {
        // Later ticks return at the top of SendFrame, so the abort is sent once. Only a start from
        // stopped clears the flag.
        halted_ = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
}

// Refused frames are counted but still answered with S_OK, so one bad frame does not make the
// sender stop.
HRESULT DvDeckFilter::Receive(InputPin&, IMediaSample* sample) {
    std::string why;
    if (deck_->TakeInput(SampleData(sample), &why)) {
        input_->counts.Delivered();
        return S_OK;
    }
    // The frames counted so far give the zero-based number of this one: after 2 delivered and 1
    // dropped, it is frame 3.
    input_->counts.Dropped(input_->counts.NumDropped() + input_->counts.NumNotDropped());
    // Only the first refusal since the start from stopped is logged, as a bad source could
    // otherwise write a line for every frame.
    if (!inputRefused_) {
        inputRefused_ = true;
        const std::string line = "virtual DV deck: a frame at the input was lost: " + why;
        OutputDebugStringA(line.c_str());
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// Registered so that the deck can be created by its class id. Its merit keeps automatic graph
// building from choosing it.
const MediaClassRegistration kDeckClass{{
    .clsid = CLSID_KtVirtualDeck,
    .name = kDeckFriendlyName,
    .create = &CreateObject<DvDeckFilter>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
}};

}  // namespace

}  // namespace kt::media::deck
