/// The Sample Grabber: passes samples through unchanged and keeps a copy of the latest one for
/// the caller (ISampleGrabber), for still pictures taken from a running graph.
#pragma once

#include "platform/media/filter.h"

namespace kt::media {

/// CLSID_SampleGrabber, an in-place filter. Its input takes the type set with SetMediaType
/// (GUID_NULL fields: any). With buffering on, the data of each sample is copied into one
/// buffer (the latest picture: for RGB24 from the DV decoder, bottom-up rows).
class PLATFORM_API SampleGrabber final : public With<TransformFilter, ISampleGrabber> {
public:
    SampleGrabber();

    STDMETHOD(SetOneShot)(BOOL oneShot) override;
    STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* type) override;
    STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* type) override;
    STDMETHOD(SetBufferSamples)(BOOL buffer) override;
    STDMETHOD(GetCurrentBuffer)(LONG* size, LONG* buffer) override;
    STDMETHOD(GetCurrentSample)(IMediaSample** sample) override;
    STDMETHOD(SetCallback)(ISampleGrabberCB* callback, LONG which) override;

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
    HRESULT TransformInPlace(IMediaSample* sample) override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;
    void OnStop() override;

private:
    std::mutex mutex_;  // everything below (window and streaming threads)
    MediaType wanted_;
    bool buffering_ = false;
    bool oneShot_ = false;
    bool shotTaken_ = false;
    bool hasBuffer_ = false;
    std::vector<BYTE> buffer_;
    ComPtr<ISampleGrabberCB> callback_;
    LONG callbackKind_ = 0;
};

}  // namespace kt::media
