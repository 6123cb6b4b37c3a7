/// The DV Video Decoder: DV frames into pictures, and decode size changes while connected.
#include "platform/media/filters/dv_decoder.h"

#include <cstdlib>
#include <string>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "platform/media/classes.h"
#include "platform/media/ffmpeg_log.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/renderers.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

/// The decoder's output: its connection type follows a size change made while streaming.
class DvDecoderOutputPin final : public OutputPin {
public:
    using OutputPin::OutputPin;
    // Replaces only the type and keeps the present peer. The filter calls this after the peer's
    // QueryAccept has answered S_OK for the same type.
    void ChangeConnectionType(const AM_MEDIA_TYPE& type) { SetConnection(Peer(), &type); }
};

namespace {

bool IsDisplayCode(int display) {
    // Relies on the four DVRESOLUTION codes being consecutive, full (1000) to DC (1003). Every
    // other value is refused by put_IPDisplay, so display_ can always go through SizeOf.
    return display >= DVRESOLUTION_FULL && display <= DVRESOLUTION_DC;
}

// Needs DvDecodeSize to list its sizes from zero in the order of the DVRESOLUTION codes:
// DVRESOLUTION_QUARTER gives 1002 - 1000 = 2, the third size.
DvDecodeSize SizeOf(int display) { return static_cast<DvDecodeSize>(display - DVRESOLUTION_FULL); }

/// Whether an RGB type says its pictures are 16:9: a pixel shape in the header
/// (biXPelsPerMeter:biYPelsPerMeter, as the video renderer reads it).
bool MarkedWide(const MediaType& type) {
    const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    return vih && vih->bmiHeader.biXPelsPerMeter > 0 && vih->bmiHeader.biYPelsPerMeter > 0;
}

/// Marks an RGB type with the shape of its pictures: a 16:9 picture's pixels are 40:33 wide on
/// 525/60 and 64:45 on 625/50; a 4:3 picture's type carries no shape (the renderer's default).
void MarkAspect(MediaType& type, bool wide, bool is625) {
    auto* vih = type.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    if (!vih) return;
    // The fields are pixel densities, so the ratio is inverted: 33 pixels across and 40 down the
    // same length make a pixel 40:33 wide. On 625/50, 720 x 64 / 45 = 1024, which is 16:9 against
    // 576 rows.
    vih->bmiHeader.biXPelsPerMeter = !wide ? 0 : is625 ? 45 : 33;
    vih->bmiHeader.biYPelsPerMeter = !wide ? 0 : is625 ? 64 : 40;
}

/// An RGB output type of a decode size; top-down rows (negative height) when asked for.
MediaType RgbType(int bitsPerPixel, PictureSize size, bool topDown, REFERENCE_TIME frameTime) {
    MediaType mt = MakeRgbVideoType(bitsPerPixel, size.width, size.height, frameTime);
    if (topDown) {
        auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
        vih->bmiHeader.biHeight = -vih->bmiHeader.biHeight;
    }
    return mt;
}

}  // namespace

DvVideoDecoder::DvVideoDecoder()
    : With(CLSID_DVVideoCodec), decoder_(std::make_unique<DvPictureDecoder>(0)) {
    RouteFfmpegLog();
    // The output gets no types here: they depend on the DV system, which is known only once the
    // input is connected (see OnConnect).
    input_ = AddInputPin(u"Input", {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd)});
    output_ = AddPin<DvDecoderOutputPin>(u"Output");
}

DvVideoDecoder::~DvVideoDecoder() = default;

HRESULT DvVideoDecoder::get_IPDisplay(int* displayPix) {
    if (!displayPix) return E_POINTER;
    std::lock_guard lock(sizeMutex_);
    *displayPix = display_;
    return S_OK;
}

HRESULT DvVideoDecoder::put_IPDisplay(int displayPix) {
    if (!IsDisplayCode(displayPix)) return E_INVALIDARG;
    // The filter lock is taken before sizeMutex_ and held over the whole change. sizeMutex_ is
    // held only briefly, because OutputTypesFor's callers and CheckMediaType need it free and it
    // is not recursive.
    std::lock_guard filterLock(FilterLock());
    {
        std::lock_guard lock(sizeMutex_);
        if (displayPix == display_) return S_OK;
    }
    if (output_->IsConnected()) return ChangeConnectedSize(displayPix);
    {
        std::lock_guard lock(sizeMutex_);
        display_ = displayPix;
    }
    output_->SetMediaTypes(OutputTypesFor(displayPix));
    return S_OK;
}

// Changes the size of a live connection under the caller's filter lock. Stopped, it breaks the
// connection and makes it again with the new type; running or paused, it leaves a pending type for
// Receive to send with the next picture.
HRESULT DvVideoDecoder::ChangeConnectedSize(int display) {
    const ComPtr<IPin> peer = output_->Peer();
    const MediaType current = output_->ConnectionType();
    const auto* vih = FormatOf<VIDEOINFOHEADER>(current, FORMAT_VideoInfo);
    const formats::DvSystem* system = DvSystemOfType(input_->ConnectionType());
    // Leaves before anything is changed, so an odd connection keeps its size and type.
    if (!peer || !vih || !system) return E_UNEXPECTED;
    // Depth, row order and frame time are carried over, so only the size differs. The pixel shape
    // is not copied: Receive compares it with each frame's own flag and marks the type again for a
    // 16:9 picture.
    const MediaType next =
        RgbType(vih->bmiHeader.biBitCount, DvPictureSize(SizeOf(display), system->is625),
                vih->bmiHeader.biHeight < 0, vih->AvgTimePerFrame);
    int old = 0;
    {
        std::lock_guard lock(sizeMutex_);
        old = display_;
    }
    auto useSize = [&](int value) {
        {
            std::lock_guard lock(sizeMutex_);
            display_ = value;
        }
        output_->SetMediaTypes(OutputTypesFor(value));
    };

    if (state() == State_Stopped) {
        output_->Disconnect();
        peer->Disconnect();
        // The new size has to be in place before Connect, since CheckMediaType refuses an RGB type
        // whose dimensions differ from those of display_.
        useSize(display);
        const HRESULT hr = output_->Connect(peer.Get(), &next);
        if (SUCCEEDED(hr)) return S_OK;
        // The peer refused the new size: the old one goes back first, for the same reason, and
        // then the former type is connected again. The caller still gets the error of the first
        // attempt.
        useSize(old);
        (void)output_->Connect(peer.Get(), &current);
        return hr;
    }
    // Streaming: a format change from the next picture on, when downstream takes it.
    if (peer->QueryAccept(&next) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    useSize(display);
    {
        std::lock_guard lock(sizeMutex_);
        pendingType_ = next;
    }
    // The pending type goes out once only; later pictures read their format from the connection,
    // which therefore has to name the new size too.
    output_->ChangeConnectionType(next);
    return S_OK;
}

// Builds the list from the input's connection and the given size, without reading display_, so
// callers copy display_ under sizeMutex_ and call this with the mutex released.
std::vector<MediaType> DvVideoDecoder::OutputTypesFor(int display) const {
    if (!input_->IsConnected()) return {};
    const MediaType in = input_->ConnectionType();
    const formats::DvSystem* system = DvSystemOfType(in);
    if (!system) system = &formats::kDv525;
    const auto* vih = FormatOf<VIDEOINFOHEADER>(in, FORMAT_VideoInfo);
    // A missing format block or a frame time of zero or less falls back to the nominal frame
    // duration of the DV system.
    const REFERENCE_TIME frameTime =
        vih && vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : DvFrameDuration(*system);
    const PictureSize size = DvPictureSize(SizeOf(display), system->is625);
    return {RgbType(24, size, false, frameTime), RgbType(32, size, false, frameTime)};
}

HRESULT DvVideoDecoder::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (&pin == input_) return Filter::CheckMediaType(pin, type);
    // The picture height depends on the DV system of the input (480 or 576 rows at full size), so
    // no output type can be judged before the input is connected.
    if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
    const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    if (type.majortype != MEDIATYPE_Video || !vih || vih->bmiHeader.biCompression != BI_RGB)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int bits = vih->bmiHeader.biBitCount;
    // Depth and subtype have to agree, because Receive goes by biBitCount alone when it lays out
    // the picture.
    if (!(bits == 24 && type.subtype == MEDIASUBTYPE_RGB24) &&
        !(bits == 32 && type.subtype == MEDIASUBTYPE_RGB32))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const formats::DvSystem* system = DvSystemOfType(input_->ConnectionType());
    if (!system) system = &formats::kDv525;
    int display = 0;
    {
        std::lock_guard lock(sizeMutex_);
        display = display_;
    }
    const PictureSize size = DvPictureSize(SizeOf(display), system->is625);
    // The sign of the height only tells the row order: at half size on 525/60, 360 x 240 and 360 x
    // -240 both pass.
    if (vih->bmiHeader.biWidth != size.width || std::abs(vih->bmiHeader.biHeight) != size.height)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT DvVideoDecoder::OnConnect(Pin& pin) {
    if (&pin == input_) {
        int display = 0;
        {
            std::lock_guard lock(sizeMutex_);
            display = display_;
        }
        // A new input may be of the other DV system, so the offered sizes are worked out again for
        // each input connection.
        output_->SetMediaTypes(OutputTypesFor(display));
    }
    return S_OK;
}

void DvVideoDecoder::OnDisconnect(Pin& pin) {
    if (&pin == input_) output_->SetMediaTypes({});
}

void DvVideoDecoder::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    // Room for the largest picture at the connection's depth, so that a size change while
    // streaming needs no new pool,
    const MediaType type = pin.ConnectionType();
    const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    // Without a video format the deeper case is assumed. At 32 bits a full 625/50 picture takes
    // 2880 x 576 = 1,658,880 bytes, at 24 bits 2160 x 576 = 1,244,160, each plus the slack.
    const int bits = vih ? vih->bmiHeader.biBitCount : 32;
    props.cBuffers = 3;
    // and room after it for converting the picture straight into the buffer.
    props.cbBuffer = DibStride(720, bits) * formats::kDv625.height + LONG(kDvConversionSlack);
}

bool DvVideoDecoder::PictureWanted() const {
    // A peer that is not one of this framework's pins, or whose filter is not a VideoRenderer,
    // gives null here and counts as wanting its pictures, so frames are skipped only on a
    // renderer's own word.
    const auto* peer = dynamic_cast<const Pin*>(output_->Peer());
    const auto* renderer = peer ? dynamic_cast<const VideoRenderer*>(&peer->filter()) : nullptr;
    return !renderer || renderer->Demand().shown;
}

// Turns one DV frame into one RGB picture: takes a buffer, picks up the size and any pending type,
// decodes straight into the buffer, then settles the aspect and delivers. A frame that does not
// decode is dropped with S_OK, so the stream goes on.
HRESULT DvVideoDecoder::Receive(InputPin&, IMediaSample* sample) {
    if (!output_->IsConnected()) return S_OK;
    // Tested before a buffer or the pending type is taken, so a size change made while nobody
    // watches still goes out with the next picture decoded.
    if (!PictureWanted()) {
        ++unseen_;
        return S_OK;
    }
    ComPtr<IMediaSample> out;
    HRESULT hr = output_->GetDeliveryBuffer(out.Put());
    // An uncommitted allocator means that streaming is stopping; upstream is told so as a wrong
    // state.
    if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;

    int display = 0;
    std::optional<MediaType> changed;
    {
        // Size and pending type are read under one lock. The reset is needed because moving from
        // an optional leaves it holding a moved-from value.
        std::lock_guard lock(sizeMutex_);
        display = display_;
        changed = std::move(pendingType_);
        pendingType_.reset();
    }
    // A local copy, since vih points into its format block for the rest of the method.
    const MediaType type = changed ? *changed : output_->ConnectionType();
    const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo);
    if (!vih) return E_UNEXPECTED;
    RgbTarget target;
    target.width = vih->bmiHeader.biWidth;
    target.height = std::abs(vih->bmiHeader.biHeight);
    target.bitsPerPixel = vih->bmiHeader.biBitCount;
    target.stride = DibStride(target.width, target.bitsPerPixel);
    target.bottomUp = vih->bmiHeader.biHeight > 0;
    const LONG bytes = LONG(target.stride) * target.height;
    // Checked before the pointer goes to the decoder, which writes the whole picture.
    if (bytes > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    out->GetPointer(&target.data);
    // What the buffer has beyond the picture is lent to the conversion. The pool is sized for the
    // largest picture, so a smaller decode size leaves more of it.
    target.slack = std::size_t(out->GetSize() - bytes);

    if (!decoder_->Decode(SampleData(sample), SizeOf(display), target)) {
        if (++damaged_ == 1)
            OutputDebugStringA(("DV Video Decoder: dropped a frame: " + decoder_->error()).c_str());
        if (changed) {
            // The next picture announces the new format instead.
            std::lock_guard lock(sizeMutex_);
            // If put_IPDisplay has set a newer type during the decode, that one stays and this one
            // is dropped.
            if (!pendingType_) pendingType_ = std::move(changed);
        }
        return S_OK;
    }
    ++decoded_;
    // The picture's aspect travels with the type: a change goes out with this picture, when
    // downstream takes it.
    if (const auto info = formats::readFrameInfo(SampleData(sample));
        info && info->system && info->wide != MarkedWide(changed ? *changed : type)) {
        // Starts from the pending type if there is one, so that a new size and a new aspect go out
        // together in one type.
        MediaType next = changed ? *changed : type;
        MarkAspect(next, info->wide, info->system->is625);
        if (const ComPtr<IPin> peer = output_->Peer(); peer && peer->QueryAccept(&next) == S_OK) {
            output_->ChangeConnectionType(next);
            changed = std::move(next);
        }
    }
    // A damaged frame decodes with its bad blocks concealed: counted, told once.
    if (decoder_->lastFrameConcealed() && ++concealed_ == 1)
        OutputDebugStringA("DV Video Decoder: concealed damaged blocks (further frames counted)");
    CopySampleProperties(sample, out.Get());
    out->SetActualDataLength(bytes);
    out->SetSyncPoint(TRUE);
    // Attached only on a change; a sample without a type has the format of the ones before it.
    if (changed) out->SetMediaType(&*changed);
    return output_->Deliver(out.Get());
}

static const MediaClassRegistration kDvVideoDecoderClass{{
    .clsid = CLSID_DVVideoCodec,
    .name = u"DV Video Decoder",
    .create = &CreateObject<DvVideoDecoder>,
    .merit = MERIT_PREFERRED,
    .inputs = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
}};

}  // namespace kt::media
