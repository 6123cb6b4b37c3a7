/// The Smart Tee and the Infinite Pin Tee.
#include "platform/media/tees.h"

#include <algorithm>
#include <cstring>

#include "platform/media/classes.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/uuids.h"

namespace kt::media {
namespace {

/// Output pools of pins that pass upstream's samples on and never fill their own.
void SmallPool(ALLOCATOR_PROPERTIES& props) {
    // Replaces whatever count and size came in; alignment and prefix stay as they were.
    props.cBuffers = 1;
    props.cbBuffer = 1;
}

/// The sample size upstream delivers on the filter's input.
LONG UpstreamSampleBytes(Filter& filter) {
    // Without an input pin, an allocator or readable properties the answer is 0, which the
    // caller's std::max turns into "no extra demand".
    ALLOCATOR_PROPERTIES props{};
    if (InputPin* in = filter.Input(0))
        if (IMemAllocator* a = in->Allocator(); a && SUCCEEDED(a->GetProperties(&props)))
            return props.cbBuffer;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// SmartTee

SmartTee::SmartTee()
    : Filter(CLSID_SmartTee), worker_([this] { DeliverPreview(); }, "smart tee preview") {
    AddInputPin(u"Input");
    capture_ = AddOutputPin(u"Capture", {}, PIN_CATEGORY_CAPTURE);
    preview_ = AddOutputPin(u"Preview", {}, PIN_CATEGORY_PREVIEW);
}

// Stopped here, while the queue and the pins that DeliverPreview uses through this still exist.
SmartTee::~SmartTee() { worker_.Stop(); }

HRESULT SmartTee::OnConnect(Pin& pin) {
    if (pin.direction() == PINDIR_INPUT) {
        // Both outputs offer exactly the input's type, because neither branch converts the data.
        capture_->SetMediaTypes({pin.ConnectionType()});
        preview_->SetMediaTypes({pin.ConnectionType()});
    }
    return S_OK;
}

void SmartTee::OnDisconnect(Pin& pin) {
    if (pin.direction() == PINDIR_INPUT) {
        capture_->SetMediaTypes({});
        preview_->SetMediaTypes({});
    }
}

void SmartTee::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    // Capture hands on upstream's own samples; the preview is the one output that fills buffers
    // from its pool.
    if (&pin != preview_) return SmallPool(props);
    Filter::DecideBufferSize(pin, props);
    props.cBuffers = kPreviewBuffers;
    // The size is raised, never lowered: a base size of 1 with upstream at 460800 gives 460800, so
    // a full sample fits.
    props.cbBuffer = std::max(props.cbBuffer, UpstreamSampleBytes(*this));
}

void SmartTee::OnStop() {
    // The worker is stopped before the queue is emptied. Clearing endPending_ as well keeps an
    // unsent end of stream from reaching the preview in the next run.
    worker_.Stop();
    std::lock_guard lock(queueMutex_);
    queue_.clear();
    endPending_ = false;
}

HRESULT SmartTee::Receive(InputPin&, IMediaSample* sample) {
    // The capture goes first and its result alone is returned; an unconnected capture counts as
    // success, and trouble on the preview branch is not reported upstream.
    HRESULT hr = capture_->IsConnected() ? capture_->Deliver(sample) : S_OK;
    if (preview_->IsConnected()) {
        ComPtr<IMediaSample> copy;
        // Without AM_GBF_NOWAIT this call would block the streaming thread while the pool is
        // empty. With two copies still held by the queue or downstream, a third sample is dropped
        // here.
        if (FAILED(preview_->GetDeliveryBuffer(copy.Put(), AM_GBF_NOWAIT))) {
            ++dropped_;  // the preview is behind: it misses this one, the capture does not
        } else {
            std::span<BYTE> from = SampleData(sample);
            BYTE* to = nullptr;
            copy->GetPointer(&to);
            // A sample larger than the buffer is cut to fit rather than written past its end.
            const std::size_t bytes = std::min<std::size_t>(from.size(), copy->GetSize());
            std::memcpy(to, from.data(), bytes);
            CopySampleProperties(sample, copy.Get());
            // Set after the properties are copied, so the length that stands is the number of
            // bytes really copied.
            copy->SetActualDataLength(LONG(bytes));
            {
                std::lock_guard lock(queueMutex_);
                queue_.push_back(std::move(copy));
            }
            worker_.Wake();
        }
    }
    return hr;
}

HRESULT SmartTee::EndOfStream(InputPin&) {
    if (capture_->IsConnected()) capture_->DeliverEndOfStream();
    if (preview_->IsConnected()) {
        {
            // The preview's end of stream is only noted here; sent directly, it would overtake
            // copies still in the queue.
            std::lock_guard lock(queueMutex_);
            endPending_ = true;
        }
        worker_.Wake();
    }
    return S_OK;
}

HRESULT SmartTee::BeginFlush(InputPin& pin) {
    {
        // Copies from before the flush, and an end waiting behind them, are discarded before the
        // base class handles the flush.
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        endPending_ = false;
    }
    return Filter::BeginFlush(pin);
}

void SmartTee::DeliverPreview() {
    // One wake drains everything. With two copies queued and an end pending, the first two passes
    // deliver, and the third sends the end and returns.
    for (;;) {
        ComPtr<IMediaSample> next;
        bool end = false;
        {
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty()) {
                // Taken out under the lock but delivered outside it, so Receive can queue another
                // copy while the preview branch is busy.
                next = std::move(queue_.front());
                queue_.pop_front();
            } else {
                // Read just when the queue is empty, which puts the end after the last copy; the
                // exchange resets the flag so it is sent once.
                end = std::exchange(endPending_, false);
            }
        }
        if (next) {
            if (SUCCEEDED(preview_->Deliver(next.Get()))) ++delivered_;
            continue;
        }
        if (end) preview_->DeliverEndOfStream();
        return;
    }
}

// ---------------------------------------------------------------------------
// InfiniteTee

InfiniteTee::InfiniteTee() : Filter(CLSID_InfTee) {
    AddInputPin(u"Input");
    AddOutputPin(u"Output1");
    outputs_ = 1;
}

HRESULT InfiniteTee::OnConnect(Pin& pin) {
    if (pin.direction() == PINDIR_INPUT) {
        for (Pin* p : Pins())
            if (p->direction() == PINDIR_OUTPUT) p->SetMediaTypes({pin.ConnectionType()});
        return S_OK;
    }
    // Another free output means no new one is needed. Reconnecting Output1 while Output2 is free
    // therefore adds nothing.
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p != &pin && !p->IsConnected()) return S_OK;
    // The count goes up before use, so the first pin added here is "Output2"; it never goes down,
    // so names are not reused. The digits are ASCII and widen one by one to UTF-16.
    const std::string number = std::to_string(++outputs_);
    AddOutputPin(u"Output" + std::u16string(number.begin(), number.end()),
                 Input(0)->IsConnected() ? std::vector{Input(0)->ConnectionType()}
                                         : std::vector<MediaType>{});
    return S_OK;
}

void InfiniteTee::OnDisconnect(Pin& pin) {
    // The pins themselves remain; they just have no type to offer until the input is connected
    // again.
    if (pin.direction() == PINDIR_INPUT)
        for (Pin* p : Pins())
            if (p->direction() == PINDIR_OUTPUT) p->SetMediaTypes({});
}

void InfiniteTee::DecideBufferSize(OutputPin&, ALLOCATOR_PROPERTIES& props) { SmallPool(props); }

HRESULT InfiniteTee::Receive(InputPin&, IMediaSample* sample) {
    // Every branch gets the same sample, one after another on the calling thread, so a slow branch
    // delays those after it. A branch's result does not affect the others or the return value.
    for (Pin* p : Pins())
        if (p->direction() == PINDIR_OUTPUT && p->IsConnected())
            static_cast<OutputPin*>(p)->Deliver(sample);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Registration

static const MediaClassRegistration kSmartTeeClass{{
    .clsid = CLSID_SmartTee,
    .name = u"Smart Tee",
    .create = &CreateObject<SmartTee>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{GUID_NULL, GUID_NULL}},
    .outputs = {{GUID_NULL, GUID_NULL}},
}};

// Like the registration above, this accepts any media type through GUID_NULL, while
// MERIT_DO_NOT_USE keeps automatic graph building from choosing the tee; it has to be created by
// class id.
static const MediaClassRegistration kInfTeeClass{{
    .clsid = CLSID_InfTee,
    .name = u"Infinite Pin Tee Filter",
    .create = &CreateObject<InfiniteTee>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{GUID_NULL, GUID_NULL}},
    .outputs = {{GUID_NULL, GUID_NULL}},
}};

}  // namespace kt::media
