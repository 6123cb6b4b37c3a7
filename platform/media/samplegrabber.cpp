/// The Sample Grabber.
#include "platform/media/samplegrabber.h"

#include <cstring>

#include "platform/media/classes.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/uuids.h"

namespace kt::media {

// Passes each sample on unchanged while keeping a copy of its bytes for a caller, handing it to a
// callback, or both. Receive applies the one-shot rule around the base class's handling, and
// TransformInPlace does the copying and the callback. Window and streaming threads share the
// options and the buffer under mutex_, which is never held while the callback or the base Receive
// runs.
SampleGrabber::SampleGrabber() : With(CLSID_SampleGrabber, /*inPlace=*/true) {}

HRESULT SampleGrabber::SetOneShot(BOOL oneShot) {
    std::lock_guard lock(mutex_);
    oneShot_ = oneShot != FALSE;
    return S_OK;
}

HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
    std::lock_guard lock(mutex_);
    wanted_ = type ? MediaType(*type) : MediaType();
    in()->SetMediaTypes(type ? std::vector{wanted_} : std::vector<MediaType>{});
    return S_OK;
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!in()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return in()->ConnectionType().CopyTo(type);
}

HRESULT SampleGrabber::SetBufferSamples(BOOL buffer) {
    std::lock_guard lock(mutex_);
    buffering_ = buffer != FALSE;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentBuffer(LONG* size, LONG* buffer) {
    if (!size) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!buffering_) return E_INVALIDARG;
    if (!in()->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (!hasBuffer_) return VFW_E_WRONG_STATE;
    // A null buffer asks only for the size in bytes: 1,036,800 for a 720 x 480 RGB24 picture (720
    // x 480 x 3).
    if (!buffer) {
        *size = LONG(buffer_.size());
        return S_OK;
    }
    if (std::size_t(*size) < buffer_.size()) return E_OUTOFMEMORY;
    std::memcpy(buffer, buffer_.data(), buffer_.size());
    *size = LONG(buffer_.size());
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentSample(IMediaSample** sample) {
    if (sample) *sample = nullptr;
    return E_NOTIMPL;
}

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG which) {
    if (which != 0 && which != 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    callback_ = callback;
    callbackKind_ = which;
    return S_OK;
}

HRESULT SampleGrabber::CheckInputType(const AM_MEDIA_TYPE& type) {
    std::lock_guard lock(mutex_);
    return MatchesPartial(type, wanted_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SampleGrabber::TransformInPlace(IMediaSample* sample) {
    std::span<BYTE> data = SampleData(sample);
    ComPtr<ISampleGrabberCB> callback;
    LONG kind;
    {
        // The callback is copied as a counted reference under the lock and called after it is
        // released. SetCallback may therefore replace it meanwhile, and the callback may itself
        // call GetCurrentBuffer without deadlocking on this non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (buffering_) {
            buffer_.assign(data.begin(), data.end());  // capacity is reused: one picture
            hasBuffer_ = true;
        }
        callback = callback_;
        kind = callbackKind_;
    }
    if (callback) {
        // Seconds from 100-nanosecond units: a start of 15,000,000 gives 1.5, and a sample without
        // a start time gives 0.
        const double time = double(GetSampleProps(sample).start.value_or(0)) / kUnitsPerSecond;
        if (kind == 0)
            callback->SampleCB(time, sample);
        else
            callback->BufferCB(time, data.data(), LONG(data.size()));
    }
    return S_OK;
}

HRESULT SampleGrabber::Receive(InputPin& pin, IMediaSample* sample) {
    {
        std::lock_guard lock(mutex_);
        // Once the shot is taken, further samples are turned away until OnStop clears the flag.
        if (oneShot_ && shotTaken_) return S_FALSE;
    }
    HRESULT hr = TransformFilter::Receive(pin, sample);
    bool endNow = false;
    {
        std::lock_guard lock(mutex_);
        if (oneShot_ && !shotTaken_) endNow = shotTaken_ = true;
    }
    if (endNow) {
        if (out()->IsConnected()) out()->DeliverEndOfStream();
        return S_FALSE;
    }
    return hr;
}

void SampleGrabber::OnStop() {
    // Only the shot is rearmed; the copied picture stays readable after the stop.
    std::lock_guard lock(mutex_);
    shotTaken_ = false;
}

static const MediaClassRegistration kSampleGrabberClass{{
    .clsid = CLSID_SampleGrabber,
    .name = u"SampleGrabber",
    .create = &CreateObject<SampleGrabber>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{GUID_NULL, GUID_NULL}},
    .outputs = {{GUID_NULL, GUID_NULL}},
}};

}  // namespace kt::media
