/// The compressors listed in the compressor categories: a Motion JPEG video compressor and an
/// IMA ADPCM audio compressor, both through libavcodec, each with a property page.
#include "platform/media/compressors.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/com/combase.h"
#include "platform/media/classes.h"
#include "platform/media/mediaerrors.h"
#include "platform/media/property_frame.h"
#include "platform/media/uuids.h"

namespace kt::media {
namespace {

// Compresses video to Motion JPEG and PCM audio to IMA ADPCM with libavcodec, in two transform
// filters built on the same plan. CheckInputType limits the connection types that the later steps
// count on, and OutputTypes derives the offered type from the input. OnPause opens the encoder
// with a reusable frame and packet, and OnStop frees them, so the data methods test encoder_
// before they work. Video passes through Transform, one picture at a time; audio passes through
// Receive, which gathers PCM in pending_ because input samples and ADPCM blocks need not match in
// size.
constexpr DWORD FourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

/// Hands out one page id as a CoTaskMemAlloc'd CAUUID.
HRESULT OnePage(CAUUID* pages, const CLSID& page) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        // The count goes to 0 with the null array, so a caller that walks or frees the result
        // finds it consistent.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    // From here the array belongs to the caller, who releases it with CoTaskMemFree.
    pages->cElems = 1;
    pages->pElems[0] = page;
    return S_OK;
}

}  // namespace

// The library frees through a pointer to the pointer and nulls it. Here that is only the local
// parameter; the unique_ptr that calls this forgets its own copy. Keeping these bodies here lets
// the header manage with forward declarations of the libav types.
void CodecDeleter::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void CodecDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void CodecDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void CodecDeleter::operator()(SwsContext* s) const { sws_freeContext(s); }

// ---------------------------------------------------------------------------
// MjpegCompressor

MjpegCompressor::MjpegCompressor() : With(CLSID_KtMjpegCompressor, /*inPlace=*/false) {}
MjpegCompressor::~MjpegCompressor() = default;

HRESULT MjpegCompressor::GetPages(CAUUID* pages) {
    return OnePage(pages, CLSID_KtMjpegPropertyPage);
}

// OnPause and OutputTypes use the VIDEOINFOHEADER without a null test, so a type without one has
// to be refused here. The size limit also keeps their arithmetic in range: 4096 x 4096 x 3 is
// 50331648, well within a LONG. 720 x 480 passes, 721 x 480 does not.
HRESULT MjpegCompressor::CheckInputType(const AM_MEDIA_TYPE& type) {
    MediaType mt(type);
    const auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    if (type.majortype != MEDIATYPE_Video || type.subtype != MEDIASUBTYPE_RGB24 || !vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
    // JPEG's 4:2:0 sampling wants even sizes; 4096 bounds the memory a picture needs.
    return w > 0 && h > 0 && w % 2 == 0 && h % 2 == 0 && w <= 4096 && h <= 4096
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

std::vector<MediaType> MjpegCompressor::OutputTypes(const AM_MEDIA_TYPE& input) {
    MediaType in(input);
    // Starting from the input's header carries the rectangles and frame time over; only the bitmap
    // fields that differ for JPEG are replaced below.
    VIDEOINFOHEADER vih = *in.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    const LONG w = vih.bmiHeader.biWidth, h = std::abs(vih.bmiHeader.biHeight);
    // A negative height marks a top-down DIB. Row order means nothing in a JPEG picture, so the
    // output states the plain height.
    vih.bmiHeader.biHeight = h;
    // The first letter lands in the lowest byte, giving 0x47504A4D, which reads M, J, P, G in
    // memory.
    vih.bmiHeader.biCompression = FourCC('M', 'J', 'P', 'G');
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biSizeImage = DWORD(w * h * 3);  // a bound on a compressed picture
    MediaType out(MEDIATYPE_Video, MEDIASUBTYPE_MJPG);
    out.SetFormat(FORMAT_VideoInfo, vih);
    out.bFixedSizeSamples = FALSE;
    out.bTemporalCompression = FALSE;
    // Transform compares each packet with the output buffer's size, so this bound decides how
    // large a picture can get through. For 640 x 480 it is 921600 bytes.
    out.lSampleSize = vih.bmiHeader.biSizeImage;
    return {out};
}

HRESULT MjpegCompressor::OnPause() {
    // Pausing a running graph comes here too and keeps the open encoder. An unconnected input is
    // no error: encoder_ stays null and Transform skips whatever arrives.
    if (encoder_ || !in()->IsConnected()) return S_OK;
    MediaType mt = in()->ConnectionType();
    const auto* vih = mt.Format<VIDEOINFOHEADER>(FORMAT_VideoInfo);
    width_ = vih->bmiHeader.biWidth;
    height_ = std::abs(vih->bmiHeader.biHeight);
    // The sign of the height is lost in height_, so the row order is kept separately for
    // Transform.
    bottomUp_ = vih->bmiHeader.biHeight > 0;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return VFW_E_RUNTIME_ERROR;
    encoder_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    encoder_->width = width_;
    encoder_->height = height_;
    // The J format is 4:2:0 with full-range values, as JPEG uses. The frame and the scaler's
    // output below must name the same format.
    encoder_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // The encoder needs a time base to open. Transform takes only the data and size from a packet,
    // so this rate does not reach the output samples.
    encoder_->time_base = {1, 30};
    // Asks for a fixed quantiser instead of a target bit rate, so picture sizes vary with content.
    // global_quality is in lambda units: a quantiser of 4 becomes 4 x 118 = 472.
    encoder_->flags |= AV_CODEC_FLAG_QSCALE;
    encoder_->global_quality = FF_QP2LAMBDA * quantiser_;
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) {
        encoder_.reset();
        return VFW_E_RUNTIME_ERROR;
    }
    frame_->format = AV_PIX_FMT_YUVJ420P;
    frame_->width = width_;
    frame_->height = height_;
    // Format and size must be set before this call, which works out the plane sizes from them.
    if (av_frame_get_buffer(frame_.get(), 64) < 0) return E_OUTOFMEMORY;
    // Source and target sizes are equal, so this converts colour and chroma sampling without
    // resizing. The source is BGR24 because an RGB24 DIB stores blue first.
    scaler_.reset(sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_,
                                 AV_PIX_FMT_YUVJ420P, SWS_POINT, nullptr, nullptr, nullptr));
    return scaler_ ? S_OK : E_OUTOFMEMORY;
}

// Dropping everything makes the next OnPause read the connection type afresh, which matters if the
// input was reconnected at another size.
void MjpegCompressor::OnStop() {
    scaler_.reset();
    packet_.reset();
    frame_.reset();
    encoder_.reset();
}

HRESULT MjpegCompressor::Transform(IMediaSample* in, IMediaSample* out) {
    const int stride = int(DibStride(width_, 24));
    std::span<BYTE> src = SampleData(in);
    // A sample shorter than a whole picture would make the scaler read past its end. With a stride
    // of 1920 and 480 rows, at least 921600 bytes are needed.
    if (!encoder_ || src.size() < std::size_t(stride) * height_) return S_FALSE;  // skipped
    // Bottom-up rows: start at the last stored row and walk backwards.
    const uint8_t* rows[1] = {bottomUp_ ? src.data() + std::ptrdiff_t(stride) * (height_ - 1)
                                        : src.data()};
    // A negative stride lets sws_scale turn the picture over while converting. For 480 rows of
    // 1920 bytes, it starts at offset 919680 and steps back 1920 per row.
    const int strides[1] = {bottomUp_ ? -stride : stride};
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
    sws_scale(scaler_.get(), rows, strides, 0, height_, frame_->data, frame_->linesize);
    frame_->pts = GetSampleProps(in).mediaStart.value_or(0);
    if (avcodec_send_frame(encoder_.get(), frame_.get()) < 0) return S_FALSE;
    if (avcodec_receive_packet(encoder_.get(), packet_.get()) < 0) return S_FALSE;
    HRESULT hr = S_FALSE;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // A packet larger than the output buffer is skipped whole, since a cut JPEG picture would be
    // of no use.
    if (packet_->size <= out->GetSize()) {
        std::memcpy(dst, packet_->data, std::size_t(packet_->size));
        out->SetActualDataLength(packet_->size);
        // Each JPEG picture decodes without the others, so every one is a sync point.
        out->SetSyncPoint(TRUE);
        hr = S_OK;
    }
    // Reached on both outcomes, so packet_ is empty for the next picture.
    av_packet_unref(packet_.get());
    return hr;
}

// ---------------------------------------------------------------------------
// AdpcmCompressor

AdpcmCompressor::AdpcmCompressor() : With(CLSID_KtAdpcmCompressor, /*inPlace=*/false) {}
AdpcmCompressor::~AdpcmCompressor() = default;

HRESULT AdpcmCompressor::GetPages(CAUUID* pages) {
    return OnePage(pages, CLSID_KtAdpcmPropertyPage);
}

// OnPause and OutputTypes rely on the WAVEFORMATEX being present. The top rate also keeps the
// byte-rate product in OutputTypes within 32 bits: 96000 x 2048 is 196608000.
HRESULT AdpcmCompressor::CheckInputType(const AM_MEDIA_TYPE& type) {
    MediaType mt(type);
    const auto* wfx = mt.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx);
    return type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM && wfx &&
                   wfx->wBitsPerSample == 16 && (wfx->nChannels == 1 || wfx->nChannels == 2) &&
                   wfx->nSamplesPerSec >= 8000 && wfx->nSamplesPerSec <= 96000
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

std::vector<MediaType> AdpcmCompressor::OutputTypes(const AM_MEDIA_TYPE& input) {
    MediaType in(input);
    const WAVEFORMATEX pcm = *in.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx);
    // One block of 1024 bytes per channel holds a 4-byte header and 2 samples per byte after it.
    const WORD blockAlign = WORD(kBlockBytesPerChannel * pcm.nChannels);
    // The header itself carries one sample, hence the + 1: 1020 x 2 + 1 = 2041 per channel, the
    // same for mono and stereo.
    const WORD samplesPerBlock = WORD((kBlockBytesPerChannel - 4) * 2 + 1);
    struct {
        WAVEFORMATEX wfx;
        WORD samplesPerBlock;
    } fmt{};
    fmt.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    fmt.wfx.nChannels = pcm.nChannels;
    fmt.wfx.nSamplesPerSec = pcm.nSamplesPerSec;
    fmt.wfx.nBlockAlign = blockAlign;
    fmt.wfx.wBitsPerSample = 4;
    // Counts the bytes that follow WAVEFORMATEX, here the one WORD samplesPerBlock, and must agree
    // with the + 2 in SetFormat.
    fmt.wfx.cbSize = 2;
    // Multiplying first keeps the precision. Stereo at 44100 Hz gives 44100 x 2048 / 2041 = 44251
    // bytes per second, rounded down.
    fmt.wfx.nAvgBytesPerSec = pcm.nSamplesPerSec * blockAlign / samplesPerBlock;
    fmt.samplesPerBlock = samplesPerBlock;
    MediaType out(MEDIATYPE_Audio, MEDIASUBTYPE_IMA_ADPCM, FORMAT_WaveFormatEx);
    out.SetFormat(&fmt, sizeof(WAVEFORMATEX) + 2);
    out.lSampleSize = blockAlign;
    return {out};
}

// The base class settles the sizes. The count is raised because one call of Receive can deliver
// several blocks in a row.
void AdpcmCompressor::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    Filter::DecideBufferSize(pin, props);
    props.cBuffers = 4;
}

HRESULT AdpcmCompressor::OnPause() {
    if (encoder_ || !in()->IsConnected()) return S_OK;
    MediaType mt = in()->ConnectionType();
    const auto* wfx = mt.Format<WAVEFORMATEX>(FORMAT_WaveFormatEx);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    if (!codec) return VFW_E_RUNTIME_ERROR;
    encoder_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    channels_ = wfx->nChannels;
    // The encoder takes one plane per channel, while PCM arrives interleaved; Receive separates
    // the channels.
    encoder_->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder_->sample_rate = int(wfx->nSamplesPerSec);
    av_channel_layout_default(&encoder_->ch_layout, channels_);
    encoder_->block_align = kBlockBytesPerChannel * channels_;
    if (avcodec_open2(encoder_.get(), codec, nullptr) < 0) {
        encoder_.reset();
        return VFW_E_RUNTIME_ERROR;
    }
    frame_->format = AV_SAMPLE_FMT_S16P;
    // frame_size is set by avcodec_open2, so the frame can only be sized after the encoder is
    // open.
    frame_->nb_samples = encoder_->frame_size;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
    pending_.clear();
    return S_OK;
}

// pending_ goes with the encoder, so that a new run does not begin with PCM left from the last
// one.
void AdpcmCompressor::OnStop() {
    packet_.reset();
    frame_.reset();
    encoder_.reset();
    pending_.clear();
}

HRESULT AdpcmCompressor::Receive(InputPin&, IMediaSample* sample) {
    if (!encoder_ || !out()->IsConnected()) return S_OK;
    std::span<BYTE> pcm = SampleData(sample);
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    // PCM bytes in one encoder frame, at two bytes per sample and channel. With a frame_size of
    // 2041 in mono this is 4082: 10000 pending bytes make two blocks and leave 1836 for the next
    // call.
    const std::size_t blockBytes = std::size_t(encoder_->frame_size) * channels_ * 2;
    std::size_t used = 0;
    HRESULT hr = S_OK;
    while (pending_.size() - used >= blockBytes && SUCCEEDED(hr)) {
        if (av_frame_make_writable(frame_.get()) < 0) return E_OUTOFMEMORY;
        const BYTE* p = pending_.data() + used;
        // Splits interleaved PCM into planes: L0 R0 L1 R1 becomes L0 L1 and R0 R1. Samples are put
        // together from bytes, low byte first, so 34 12 becomes 0x1234 and p needs no alignment.
        for (int i = 0; i < encoder_->frame_size; ++i)
            for (int c = 0; c < channels_; ++c, p += 2)
                reinterpret_cast<int16_t*>(frame_->data[c])[i] = int16_t(p[0] | p[1] << 8);
        // Counted before the encoder sees the block, so a block it refuses is dropped and not
        // tried again.
        used += blockBytes;
        if (avcodec_send_frame(encoder_.get(), frame_.get()) < 0) break;
        while (avcodec_receive_packet(encoder_.get(), packet_.get()) == 0) {
            SampleProps props;
            // Each IMA block opens with the predictor state it needs, so decoding can start at any
            // of them. No times are set on these samples.
            props.syncPoint = true;
            hr = out()->DeliverBytes({packet_->data, std::size_t(packet_->size)}, props);
            // The delivery reads the packet's memory, so it is released only afterwards.
            av_packet_unref(packet_.get());
        }
    }
    // What is left is less than one block: the buffer stays bounded.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
    return hr;
}

// ---------------------------------------------------------------------------
// Registration

static const MediaClassRegistration kMjpegClass{{
    .clsid = CLSID_KtMjpegCompressor,
    .name = u"MJPEG Compressor",
    .create = &CreateObject<MjpegCompressor>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}},
    .outputs = {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}},
    .categories = {CLSID_VideoCompressorCategory},
}};

// The type lists should stay in step with CheckInputType and OutputTypes. MERIT_DO_NOT_USE keeps
// automatic graph building from picking the compressor; it has to be asked for.
static const MediaClassRegistration kAdpcmClass{{
    .clsid = CLSID_KtAdpcmCompressor,
    .name = u"IMA ADPCM",
    .create = &CreateObject<AdpcmCompressor>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
    .outputs = {{MEDIATYPE_Audio, MEDIASUBTYPE_IMA_ADPCM}},
    .categories = {CLSID_AudioCompressorCategory},
}};

namespace {
// The value is of no interest: initialising it runs the registrations when the module loads. The
// ids are those that the GetPages methods hand out.
const bool kPagesRegistered = [] {
    RegisterPropertyPage({CLSID_KtMjpegPropertyPage, u"MJPEG Compressor"});
    RegisterPropertyPage({CLSID_KtAdpcmPropertyPage, u"IMA ADPCM"});
    return true;
}();
}  // namespace

}  // namespace kt::media
