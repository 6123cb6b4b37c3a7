/// The DV Video Decoder (CLSID_DVVideoCodec): DV video to RGB at the size IIPDVDec picks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "formats/av/dv_picture.h"
#include "platform/media/filter.h"

namespace kt::media {

using formats::DvDecodeSize;
using formats::DvPictureDecoder;
using formats::DvPictureSize;
using formats::kDvConversionSlack;
using formats::PictureSize;
using formats::RgbTarget;

class DvDecoderOutputPin;

/// Decodes DV video (FFmpeg's dvvideo, on several threads) into RGB24 or RGB32 pictures.
///
/// Pins: "Input" takes MEDIATYPE_Video / dvsd; "Output" offers MEDIATYPE_Video / RGB24, then
/// RGB32, bottom-up (a downstream pin may ask for top-down with a negative height), of the
/// size put_IPDisplay chose: DVRESOLUTION_FULL 720 x 480 (576), _HALF 360 x 240 (288),
/// _QUARTER 180 x 120 (144), _DC 88 x 60 (72). The default is full size.
///
/// put_IPDisplay takes effect at once. While the graph is stopped the output reconnects with
/// the new size; while it runs or is paused the size changes from the next picture on, which
/// carries the new media type (IMediaSample::GetMediaType), provided the downstream pin accepts
/// it (QueryAccept); otherwise VFW_E_TYPE_NOT_ACCEPTED and the size stays. A frame that does
/// not decode is counted and dropped. When the output goes straight to a video renderer whose
/// picture nobody shows (no surface, its window hidden, the surface says so), frames are not
/// decoded at all, and counted as unseen.
class PLATFORM_API DvVideoDecoder final : public With<Filter, IIPDVDec> {
public:
    DvVideoDecoder();
    ~DvVideoDecoder() override;

    // IIPDVDec
    STDMETHOD(get_IPDisplay)(int* displayPix) override;
    STDMETHOD(put_IPDisplay)(int displayPix) override;

    /// Frames dropped because they did not decode.
    LONGLONG DamagedFrames() const { return damaged_; }
    /// Frames decoded into pictures, and frames passed over because nobody would see them.
    LONGLONG DecodedFrames() const { return decoded_; }
    LONGLONG UnseenFrames() const { return unseen_; }
    /// Frames decoded with damaged blocks concealed.
    LONGLONG ConcealedFrames() const { return concealed_; }

protected:
    HRESULT CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) override;
    HRESULT OnConnect(Pin& pin) override;
    void OnDisconnect(Pin& pin) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    /// The output types for a resolution, best first (none while the input is unconnected).
    std::vector<MediaType> OutputTypesFor(int display) const;
    HRESULT ChangeConnectedSize(int display);
    /// False when the output goes straight to a video renderer that shows nothing (streaming
    /// thread; the connection does not change while the graph runs).
    bool PictureWanted() const;

    InputPin* input_;
    DvDecoderOutputPin* output_;
    std::unique_ptr<DvPictureDecoder> decoder_;  // streaming thread

    std::mutex sizeMutex_;  // guards display_ and pendingType_ against the streaming thread
    int display_ = DVRESOLUTION_FULL;
    std::optional<MediaType> pendingType_;  // goes out with the next picture
    std::atomic<LONGLONG> damaged_{0};
    std::atomic<LONGLONG> decoded_{0};
    std::atomic<LONGLONG> concealed_{0};
    std::atomic<LONGLONG> unseen_{0};
};

}  // namespace kt::media
