/// The generic DV device filter: its pins and interfaces over a DvDevice, the paced stream of
/// the frames the device hands, and the listing of the registered back ends' devices.
#include "platform/media/dv_device_filter.h"

#include <algorithm>

#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/control.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

/// A CoTaskMemAlloc'd copy of a text, as the device's ID and version are handed out.
HRESULT CopyOut(std::u16string_view text, LPOLESTR* out) {
    // The caller owns the copy and frees it with CoTaskMemFree.
    if (!out) return E_POINTER;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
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

void FrameCounts::Dropped(LONG frame) {
    ++dropped_;
    std::lock_guard lock(mutex_);
    // The list stops growing at kKeptDrops while dropped_ counts on, so the total can be larger
    // than the number of frames DroppedInfo can name.
    if (first_.size() < kKeptDrops) first_.push_back(frame);
}

LONG FrameCounts::DroppedInfo(LONG size, LONG* frames) const {
    std::lock_guard lock(mutex_);
    // Copies what fits and returns that number: room for 10 with 3 kept gives 3.
    const LONG n = std::min<LONG>(size, LONG(first_.size()));
    std::copy_n(first_.begin(), n, frames);
    return n;
}

// ---------------------------------------------------------------------------
// The transport, a part of the filter with the filter's identity

class DvDeviceFilter::Transport final : public IAMExtTransport {
public:
    explicit Transport(DvDeviceFilter& filter) : filter_(filter) {}

    // Identity and reference count are the filter's, so a client holding just the transport keeps
    // the whole filter alive, and a query from here reaches the filter's other interfaces.
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
        return filter_.QueryInterface(iid, out);
    }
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
        // Here value is the length of the command on entry and of the response on return, and data
        // is the buffer for both.
        if (!value || !data) return E_POINTER;
        // The command travels as a byte buffer in the string parameter, as the DV driver has it.
        return filter_.device().RawCommand(reinterpret_cast<BYTE*>(data), value);
    }
    STDMETHOD(SetTransportBasicParameters)(LONG, LONG, LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHOD(put_Mode)(LONG mode) override { return filter_.device().SetMode(mode); }
    STDMETHOD(get_Mode)(LONG* mode) override { return filter_.device().GetMode(mode); }
    STDMETHOD(put_Rate)(double) override { return E_NOTIMPL; }
    STDMETHOD(get_Rate)(double* rate) override { return filter_.device().GetRate(rate); }

private:
    // A plain reference, not a counted one: the filter owns this object, and a counted reference
    // back would keep both alive for good.
    DvDeviceFilter& filter_;
};

// ---------------------------------------------------------------------------
// DvDeviceFilter

DvDeviceFilter::DvDeviceFilter(const CLSID& clsid, std::shared_ptr<DvDevice> device,
                               DvDeviceOpener opener)
    : With(clsid, /*live=*/true, device->DebugName()),
      device_(std::move(device)),
      opener_(std::move(opener)),
      transport_(std::make_unique<Transport>(*this)) {
    // The capture pin starts without media types because they depend on the device; DescribeStream
    // fills them in once both pins exist.
    capture_ =
        AddPin<CountingPin<OutputPin>>(u"DV Out", std::vector<MediaType>{}, PIN_CATEGORY_CAPTURE);
    input_ = AddPin<CountingPin<InputPin>>(
        u"DV In", std::vector<MediaType>{MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd)});
    DescribeStream();
}

// The loop has to stop before the members go: Produce uses device_ and the pins, and its override
// is no longer there once the base destructor runs.
DvDeviceFilter::~DvDeviceFilter() { Loop().Stop(); }

// Runs again when Load changes the device, since the new one may have the other DV system: a frame
// is 120000 bytes in 525/60 and 144000 in 625/50.
void DvDeviceFilter::DescribeStream() {
    const formats::DvSystem& system = device_->System();
    capture_->SetMediaTypes({MakeDvInterleavedType(system, device_->StreamInfo())});
    capture_->frameBytes = input_->frameBytes = LONG(system.frameBytes);
}

void* DvDeviceFilter::GetInterface(REFIID iid) {
    // The transport is an object of its own because IAMExtDevice and IAMExtTransport both declare
    // a GetCapability with the same parameters, and the two answer differently.
    if (iid == IID_IAMExtTransport) return static_cast<IAMExtTransport*>(transport_.get());
    return With::GetInterface(iid);
}

HRESULT DvDeviceFilter::GetClassID(CLSID* clsid) { return Filter::GetClassID(clsid); }

HRESULT DvDeviceFilter::InitNew() { return S_OK; }

// A bag without a DevicePath string, or with the path of the present device, is accepted and
// changes nothing. Another path is looked up through opener_.
HRESULT DvDeviceFilter::Load(IPropertyBag* bag, IErrorLog*) {
    if (!bag) return E_POINTER;
    kt::com::Variant path;
    if (FAILED(bag->Read(u"DevicePath", &path, nullptr)) || path.vt != VT_BSTR) return S_OK;
    // A null BSTR counts as an empty string, and a view must not be built from a null pointer.
    const std::u16string_view wanted(path.bstrVal ? path.bstrVal : u"");
    if (wanted == device_->DevicePath()) return S_OK;
    // Another device of the back end: only before the filter is connected or streams.
    if (streaming_ || capture_->IsConnected() || input_->IsConnected() || !opener_) return E_FAIL;
    // The present device is replaced only after the opener has found the other, so a failed Load
    // leaves the filter usable as it was.
    std::shared_ptr<DvDevice> other = opener_(wanted);
    if (!other) return E_FAIL;
    device_ = std::move(other);
    DescribeStream();
    return S_OK;
}

HRESULT DvDeviceFilter::Save(IPropertyBag*, BOOL, BOOL) { return E_NOTIMPL; }

// --- IAMExtDevice

HRESULT DvDeviceFilter::GetCapability(LONG capability, LONG* value, double*) {
    if (!value) return E_POINTER;
    switch (capability) {
        case ED_DEVCAP_DEVICE_TYPE:
            // The device's own result is passed on, so this query fails while the device is
            // unplugged; the other capabilities are answered regardless.
            return device_->DeviceType(value);
        case ED_DEVCAP_CAN_RECORD:
            *value = device_->CanRecord() ? OATRUE : OAFALSE;
            return S_OK;
        case ED_DEVCAP_HAS_AUDIO:
        case ED_DEVCAP_HAS_VIDEO:
            *value = OATRUE;
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

HRESULT DvDeviceFilter::get_ExternalDeviceID(LPOLESTR* id) {
    return CopyOut(device_->DevicePath(), id);
}
HRESULT DvDeviceFilter::get_ExternalDeviceVersion(LPOLESTR* version) {
    return CopyOut(device_->DeviceVersion(), version);
}
HRESULT DvDeviceFilter::put_DevicePower(LONG) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::get_DevicePower(LONG*) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::Calibrate(LONG_PTR, LONG, LONG*) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::put_DevicePort(LONG) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::get_DevicePort(LONG*) { return E_NOTIMPL; }

// --- IAMTimecodeReader

HRESULT DvDeviceFilter::GetTCRMode(LONG, LONG*) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::SetTCRMode(LONG, LONG) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::put_VITCLine(LONG) { return E_NOTIMPL; }
HRESULT DvDeviceFilter::get_VITCLine(LONG*) { return E_NOTIMPL; }

// Writes dwFrames and leaves the other fields of the sample as the caller set them. On failure
// nothing is written.
HRESULT DvDeviceFilter::GetTimecode(TIMECODE_SAMPLE* sample) {
    if (!sample) return E_POINTER;
    DWORD bcd = 0;
    HRESULT hr = device_->ReadTimecode(&bcd);
    if (FAILED(hr)) return hr;
    sample->timecode.dwFrames = bcd;
    return S_OK;
}

// --- Negotiation and state

void DvDeviceFilter::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    if (&pin != capture_) return With::DecideBufferSize(pin, props);
    // Eight frames of 625/50 make 8 * 144000 = 1152000 bytes. Once they are all waiting
    // downstream, SendFrame finds no free sample and counts its frame as dropped.
    props.cBuffers = kCaptureBuffers;
    props.cbBuffer = LONG(device_->System().frameBytes);
    props.cbAlign = 1;
    props.cbPrefix = 0;
}

HRESULT DvDeviceFilter::OnPause() {
    // A pause from running also comes through here; streaming_ is still set then, so counts,
    // numbering and the device's stream carry on.
    if (!streaming_) {
        // From stopped: the counts start again, as the graph does.
        streaming_ = true;
        capture_->counts.Reset();
        input_->counts.Reset();
        resync_ = true;
        halted_ = false;
        lostReported_ = false;
        endReported_ = false;
        gap_ = false;
        inputRefused_ = false;
        last_.reset();
        started_ = false;
        // Comes after the resets, so the device starts receiving with clean stream state, and
        // before the base class goes on with the pause.
        device_->StartStream();
    }
    return SourceFilter::OnPause();
}

HRESULT DvDeviceFilter::OnRun(REFERENCE_TIME start) {
    resync_ = true;  // the ticks that passed while paused were not due
    return SourceFilter::OnRun(start);
}

void DvDeviceFilter::OnStop() {
    SourceFilter::OnStop();
    // streaming_ pairs this with the StartStream in OnPause, so a stop without a pause before it
    // does not reach the device.
    if (streaming_) device_->StopStream();
    streaming_ = false;
}

REFERENCE_TIME DvDeviceFilter::FirstDue() {
    // Turns the device's loop-clock time into stream time. With a run start of 5000000, a first
    // poll at 5200000 is due at 200000, or 20 ms in. A time before the run start becomes 0.
    return std::max<REFERENCE_TIME>(0, device_->FirstPoll(ClockNow()) - RunStart());
}

// --- Streaming

std::optional<REFERENCE_TIME> DvDeviceFilter::Produce(REFERENCE_TIME streamNow) {
    // The device works in loop-clock time and the caller in stream time: the run start is added
    // for the poll and taken off the time returned.
    const REFERENCE_TIME start = RunStart();
    const DvStreamPoll poll = device_->Poll(start + streamNow);
    const REFERENCE_TIME next = poll.next - start;
    if (poll.kind == DvStreamPoll::Kind::Unplugged) {
        // One event for each loss: the flag holds until a poll with a new number shows the device
        // back.
        if (!lostReported_) {
            lostReported_ = true;
            NotifyEvent(EC_DEVICE_LOST, LONG_PTR(static_cast<IBaseFilter*>(this)), 0);
        }
        // The frames of the unplugged stretch are not dropped ones: count afresh after it.
        resync_ = true;
        last_.reset();
        return next;
    }
    // A frame already handled, or one that began before this run: wait for the next.
    if (poll.sequence == last_ || poll.time < start) return next;
    // Must be worked out before last_ moves on. After frame 10, a frame 14 gives 14 - 10 - 1 = 3
    // missed: 11, 12 and 13. After a resync, or before the stream's first frame, a jump is no
    // loss.
    const std::int64_t missed = resync_ || !last_ || !started_ ? 0 : poll.sequence - *last_ - 1;
    // Polls without a frame move the number too. If a back end counts 11 to 20 through a stretch
    // without picture, frame 21 follows 20 and nothing is missed.
    last_ = poll.sequence;
    lostReported_ = false;
    if (poll.kind == DvStreamPoll::Kind::EndOfTape) {
        // Cleared by the next frame or Nothing answer that gets this far, so a tape that moves
        // again and ends again is reported again.
        if (!endReported_) {
            endReported_ = true;
            NotifyEvent(EC_END_OF_TAPE, LONG_PTR(static_cast<IBaseFilter*>(this)), 0);
        }
        return next;
    }
    endReported_ = false;
    if (poll.kind == DvStreamPoll::Kind::Nothing) return next;
    resync_ = false;  // the count starts afresh from a frame, not from a poll without one
    if (!started_) {
        // The stream's first frame: media time 0.
        started_ = true;
        // Media times and the numbers of dropped frames are counted from here, and it stays put
        // until the graph has stopped and starts again.
        first_ = poll.sequence;
    }
    // Frames the device lost, or polls that came too late for theirs.
    for (std::int64_t i = missed; i > 0; --i) Lose(poll.sequence - i);
    // Comes after the losses are recorded, so that gap_ is already set and this frame goes out
    // marked as a discontinuity.
    SendFrame(poll);
    return next;
}

void DvDeviceFilter::Lose(std::int64_t sequence) {
    // Numbers are relative to the first frame: with first_ at 100, sequence 103 is reported as
    // frame 3.
    capture_->counts.Dropped(LONG(sequence - first_));
    gap_ = true;
}

void DvDeviceFilter::SendFrame(const DvStreamPoll& frame) {
    // With no connection, or after downstream refused more, frames pass by without counting as
    // delivered or dropped.
    if (halted_ || !capture_->IsConnected()) return;
    ComPtr<IMediaSample> sample;
    // AM_GBF_NOWAIT makes a full pool fail at once; waiting here would hold up the polling while
    // the device's own queue fills.
    HRESULT hr = capture_->GetDeliveryBuffer(sample.Put(), AM_GBF_NOWAIT);
    // The two codes excluded below mean that the pin is not connected or its allocator is not
    // committed, which is no lost frame.
    if (FAILED(hr)) {
        // No free sample: the graph has not taken the frames before this one yet.
        if (hr != VFW_E_NOT_CONNECTED && hr != VFW_E_NOT_COMMITTED) Lose(frame.sequence);
        return;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const formats::DvSystem& system = device_->System();
    // The size is checked before ReadFrame gets the buffer, because it writes a whole frame. A
    // frame that cannot be read is counted as lost and the sample goes back unused.
    if (!data || std::size_t(sample->GetSize()) < system.frameBytes ||
        !device_->ReadFrame(frame, {data, system.frameBytes}))
        return Lose(frame.sequence);

    const LONGLONG number = frame.sequence - first_;
    SampleProps props;
    // Taken from the time the frame began, not from the time of the poll, so late polling does not
    // shift it. Begun at 7000000 in a run started at 5000000, it starts at 2000000 and in 625/50
    // stops 400000 later.
    props.start = frame.time - RunStart();
    props.stop = *props.start + DvFrameDuration(system);
    props.mediaStart = number;
    props.mediaStop = number + 1;
    props.discontinuity = gap_;
    sample->SetActualDataLength(LONG(system.frameBytes));
    SetSampleProps(sample.Get(), props);

    hr = capture_->Deliver(sample.Get());
    if (SUCCEEDED(hr)) {
        capture_->counts.Delivered();
        // Cleared only once a frame has been taken: if the one carrying the mark is lost as well,
        // the next one carries it.
        gap_ = false;
        if (hr == S_FALSE) halted_ = true;  // taken, but no more wanted until the next run
        return;
    }
    Lose(frame.sequence);
    // VFW_E_WRONG_STATE comes from a graph that is stopping, so it costs just the frame. Another
    // failure halts sending, which also keeps EC_ERRORABORT from being raised again for each later
    // frame.
    if (hr != VFW_E_WRONG_STATE) {
        halted_ = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
}

// Answers S_OK even for a frame the device refused, because a failure code would make the sender
// upstream stop the stream. The loss shows in the pin's counts instead.
HRESULT DvDeviceFilter::Receive(InputPin&, IMediaSample* sample) {
    std::string why;
    if (device_->TakeInput(SampleData(sample), &why)) {
        input_->counts.Delivered();
        return S_OK;
    }
    // The frames counted so far give this one's zero-based number: after 96 taken and 4 dropped it
    // is frame 100.
    input_->counts.Dropped(input_->counts.NumDropped() + input_->counts.NumNotDropped());
    // One debug line for each stream, with the first reason; OnPause rearms it when the graph
    // starts from stopped.
    if (!inputRefused_) {
        inputRefused_ = true;
        const std::string line = device_->DebugName() + ": a frame at the input was lost: " + why;
        OutputDebugStringA(line.c_str());
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Making the filter

DvDevice::~DvDevice() = default;

HRESULT CreateDvDeviceFilter(const CLSID& clsid, std::shared_ptr<DvDevice> device,
                             DvDeviceOpener opener, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Has to come before the filter is made, since the constructor calls DebugName on the device.
    if (!device) return E_INVALIDARG;
    auto filter = MakeObject<DvDeviceFilter>(clsid, std::move(device), std::move(opener));
    return filter->QueryInterface(iid, out);
}

}  // namespace kt::media
