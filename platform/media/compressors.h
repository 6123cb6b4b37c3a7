/// The compressors of the compressor categories: Motion JPEG video and IMA ADPCM audio, through
/// libavcodec, each with a property page (ISpecifyPropertyPages).
#pragma once

#include <memory>

#include "platform/media/filter.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kt::media {

struct PLATFORM_API CodecDeleter {
    void operator()(AVCodecContext* c) const;
    void operator()(AVFrame* f) const;
    void operator()(AVPacket* p) const;
    void operator()(SwsContext* s) const;
};

/// CLSID_KtMjpegCompressor ("MJPEG Compressor"): RGB24 pictures (even sizes up to 4096) to
/// one JPEG picture per sample.
class PLATFORM_API MjpegCompressor final : public With<TransformFilter, ISpecifyPropertyPages> {
public:
    MjpegCompressor();
    ~MjpegCompressor() override;
    STDMETHOD(GetPages)(CAUUID* pages) override;

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
    std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
    HRESULT OnPause() override;
    void OnStop() override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

private:
    int quantiser_ = 4;  // JPEG quantiser scale, 2 (best) to 31
    int width_ = 0;
    int height_ = 0;
    bool bottomUp_ = true;
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder_;
    std::unique_ptr<AVFrame, CodecDeleter> frame_;
    std::unique_ptr<AVPacket, CodecDeleter> packet_;
    std::unique_ptr<SwsContext, CodecDeleter> scaler_;
};

/// CLSID_KtAdpcmCompressor ("IMA ADPCM"): 16-bit PCM, mono or stereo, to IMA ADPCM blocks of
/// 1024 bytes per channel, one block per sample.
class PLATFORM_API AdpcmCompressor final : public With<TransformFilter, ISpecifyPropertyPages> {
public:
    AdpcmCompressor();
    ~AdpcmCompressor() override;
    STDMETHOD(GetPages)(CAUUID* pages) override;

    static constexpr int kBlockBytesPerChannel = 1024;

protected:
    HRESULT CheckInputType(const AM_MEDIA_TYPE& type) override;
    std::vector<MediaType> OutputTypes(const AM_MEDIA_TYPE& input) override;
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;
    HRESULT OnPause() override;
    void OnStop() override;
    HRESULT Receive(InputPin& pin, IMediaSample* sample) override;

private:
    int channels_ = 0;
    std::vector<BYTE> pending_;  // PCM short of one block
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder_;
    std::unique_ptr<AVFrame, CodecDeleter> frame_;
    std::unique_ptr<AVPacket, CodecDeleter> packet_;
};

}  // namespace kt::media
