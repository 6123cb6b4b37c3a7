/// DV frames decoded into RGB pictures with FFmpeg's dvvideo (lowres) and libswscale.
#include "formats/av/dv_picture.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "formats/av/ffmpeg_log.h"

namespace formats {

namespace {

constexpr int kDcWidth = 88;
constexpr std::size_t kFrameBytes525 = 120000;
constexpr std::size_t kFrameBytes625 = 144000;

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

}  // namespace

PictureSize DvPictureSize(DvDecodeSize size, bool is625) {
    const int level = static_cast<int>(size);
    const int lines = is625 ? 576 : 480;
    return {size == DvDecodeSize::Dc ? kDcWidth : 720 >> level, lines >> level};
}

struct DvPictureDecoder::Impl {
    int threads = 1;
    AVCodecContext* codec = nullptr;
    int lowres = -1;  // of the open codec
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    std::vector<std::uint8_t> input;  // the frame with the zeroed padding the decoder reads into

    // Full-size 4:1:1 pictures widened to 4:2:2 chroma: swscale converts 4:2:2 and 4:2:0 to RGB
    // with its SIMD paths, but takes a generic path a third as fast for 4:1:1. Smaller pictures
    // cost little either way and keep swscale's smoother chroma. Each 16-bit element is one
    // sample twice, so the widening is a loop the compiler vectorises.
    std::vector<std::uint16_t> wideChroma;

    SwsContext* sws = nullptr;
    std::uint8_t* scratch[4] = {};  // RGB picture from swscale, 64-byte aligned rows
    int scratchStride[4] = {};
    int scratchWidth = 0, scratchHeight = 0, scratchBpp = 0;

    std::string error;
    FfmpegErrorTally tally;  // the open codec's messages
    std::int64_t concealed = 0;
    bool lastConcealed = false;

    ~Impl() {
        avcodec_free_context(&codec);
        av_packet_free(&packet);
        av_frame_free(&picture);
        sws_freeContext(sws);
        av_freep(&scratch[0]);
    }

    bool OpenCodec(int level) {
        if (codec && lowres == level) return true;
        avcodec_free_context(&codec);
        lowres = -1;
        const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        if (!dv) {
            error = "the DV video decoder is not available";
            return false;
        }
        codec = avcodec_alloc_context3(dv);
        if (!codec) {
            error = "out of memory";
            return false;
        }
        codec->lowres = level;
        codec->opaque = &tally;
        // Slice threads keep one frame in, one picture out (frame threads would add delay).
        codec->thread_type = FF_THREAD_SLICE;
        codec->thread_count = threads;
        if (const int rc = avcodec_open2(codec, dv, nullptr); rc < 0) {
            error = AvError("cannot open the DV video decoder", rc);
            avcodec_free_context(&codec);
            return false;
        }
        lowres = level;
        return true;
    }

    bool EnsureScratch(int width, int height, int bpp) {
        if (scratch[0] && width == scratchWidth && height == scratchHeight && bpp == scratchBpp)
            return true;
        av_freep(&scratch[0]);
        const AVPixelFormat format = bpp == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        // Aligned and padded: swscale's SIMD may write past a tightly sized row.
        if (av_image_alloc(scratch, scratchStride, width, height, format, 64) < 0) {
            scratch[0] = nullptr;
            error = "out of memory";
            return false;
        }
        scratchWidth = width;
        scratchHeight = height;
        scratchBpp = bpp;
        return true;
    }

    /// The decoded picture's planes, with full-size 4:1:1 chroma widened to 4:2:2 (each sample
    /// twice, as swscale's 4:2:2 path itself repeats each sample over two pixels).
    AVPixelFormat SourcePlanes(const std::uint8_t* planes[4], int strides[4]) {
        const auto format = static_cast<AVPixelFormat>(picture->format);
        for (int i = 0; i < 4; ++i) {
            planes[i] = picture->data[i];
            strides[i] = picture->linesize[i];
        }
        if (format != AV_PIX_FMT_YUV411P || lowres != 0) return format;
        const int height = picture->height;
        // A 4:2:2 row of `wide` samples: each of the row's `pairs` 4:1:1 samples twice (the
        // last pair's second byte unused when `wide` is odd).
        const int wide = (picture->width + 1) / 2, pairs = (wide + 1) / 2;
        const std::size_t planeElements = std::size_t(pairs) * std::size_t(height);
        wideChroma.resize(2 * planeElements);
        for (int plane = 1; plane <= 2; ++plane) {
            std::uint16_t* out = wideChroma.data() + std::size_t(plane - 1) * planeElements;
            for (int y = 0; y < height; ++y)
                WidenRow(picture->data[plane] + std::ptrdiff_t(y) * picture->linesize[plane],
                         out + std::ptrdiff_t(y) * pairs, pairs);
            planes[plane] = reinterpret_cast<const std::uint8_t*>(out);
            strides[plane] = 2 * pairs;
        }
        return AV_PIX_FMT_YUV422P;
    }

    /// Each of n samples twice (n pairs of bytes, in memory order).
    static void WidenRow(const std::uint8_t* __restrict in, std::uint16_t* __restrict out, int n) {
        for (int x = 0; x < n; ++x) out[x] = static_cast<std::uint16_t>(in[x] * 0x0101u);
    }
};

DvPictureDecoder::DvPictureDecoder(int threads) : impl_(std::make_unique<Impl>()) {
    setUpFfmpegLog();
    if (threads <= 0)
        threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    impl_->threads = threads;
    impl_->packet = av_packet_alloc();
    impl_->picture = av_frame_alloc();
}

DvPictureDecoder::~DvPictureDecoder() = default;

const std::string& DvPictureDecoder::error() const { return impl_->error; }

std::int64_t DvPictureDecoder::concealedFrames() const { return impl_->concealed; }

bool DvPictureDecoder::lastFrameConcealed() const { return impl_->lastConcealed; }

bool DvPictureDecoder::Decode(std::span<const std::uint8_t> frame, DvDecodeSize size,
                              const RgbTarget& target) {
    Impl& d = *impl_;
    d.error.clear();
    if (frame.size() != kFrameBytes525 && frame.size() != kFrameBytes625) {
        d.error = "not a DV frame (" + std::to_string(frame.size()) + " bytes)";
        return false;
    }
    if (!target.data || target.width <= 0 || target.height <= 0 ||
        (target.bitsPerPixel != 24 && target.bitsPerPixel != 32) ||
        target.stride < static_cast<std::ptrdiff_t>(target.width) * (target.bitsPerPixel / 8)) {
        d.error = "bad target picture";
        return false;
    }
    if (!d.packet || !d.picture) {
        d.error = "out of memory";
        return false;
    }
    if (!d.OpenCodec(static_cast<int>(size))) return false;

    d.input.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(d.input.data(), frame.data(), frame.size());
    std::memset(d.input.data() + frame.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d.packet->data = d.input.data();
    d.packet->size = static_cast<int>(frame.size());
    d.tally.messages = 0;
    int rc = avcodec_send_packet(d.codec, d.packet);
    if (rc >= 0) rc = avcodec_receive_frame(d.codec, d.picture);
    // The decoder reports each block it conceals, from its slice threads too, all done by now.
    d.lastConcealed = rc >= 0 && d.tally.messages > 0;
    d.concealed += d.lastConcealed;
    if (rc < 0) {
        d.error = AvError("the frame does not decode", rc);
        // A refused packet can leave the decoder mid-state; start afresh with the next frame.
        avcodec_free_context(&d.codec);
        return false;
    }

    const int decodedWidth = d.picture->width, decodedHeight = d.picture->height;
    // DC size: the lowres 3 picture less a column on each side.
    const int cropX =
        size == DvDecodeSize::Dc && decodedWidth > kDcWidth ? (decodedWidth - kDcWidth) / 2 : 0;
    const int shownWidth = decodedWidth - 2 * cropX;
    const bool exact = shownWidth == target.width && decodedHeight == target.height;
    // A picture of another size than the target's is scaled whole into it.
    const int convertWidth = exact ? decodedWidth : target.width;
    const int convertHeight = exact ? decodedHeight : target.height;
    const int copyX = exact ? cropX : 0;

    const std::uint8_t* planes[4];
    int strides[4];
    const AVPixelFormat format = d.SourcePlanes(planes, strides);
    const AVPixelFormat rgb = target.bitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    d.sws = sws_getCachedContext(d.sws, decodedWidth, decodedHeight, format, convertWidth,
                                 convertHeight, rgb, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!d.sws) {
        d.error = "no colour conversion for this picture";
        av_frame_unref(d.picture);
        return false;
    }

    if (exact && cropX == 0 && target.slack >= kDvConversionSlack) {
        // Straight into the target, its rows in stored order, so that a store past the end of
        // one row lands where the next row is written afterwards, and past the last row in the
        // slack. A bottom-up target takes the source planes read upwards instead.
        if (target.bottomUp) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
            for (int i = 0; i < 4 && planes[i]; ++i) {
                const int rows = i == 1 || i == 2
                                     ? AV_CEIL_RSHIFT(decodedHeight, desc->log2_chroma_h)
                                     : decodedHeight;
                planes[i] += std::ptrdiff_t(rows - 1) * strides[i];
                strides[i] = -strides[i];
            }
        }
        std::uint8_t* const dst[4] = {target.data, nullptr, nullptr, nullptr};
        const int dstStride[4] = {static_cast<int>(target.stride), 0, 0, 0};
        sws_scale(d.sws, planes, strides, 0, decodedHeight, dst, dstStride);
        av_frame_unref(d.picture);
        return true;
    }

    if (!d.EnsureScratch(convertWidth, convertHeight, target.bitsPerPixel)) {
        av_frame_unref(d.picture);
        return false;
    }
    sws_scale(d.sws, planes, strides, 0, decodedHeight, d.scratch, d.scratchStride);
    av_frame_unref(d.picture);

    const std::size_t bytesPerPixel = static_cast<std::size_t>(target.bitsPerPixel / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(target.width) * bytesPerPixel;
    for (int y = 0; y < target.height; ++y) {
        const std::uint8_t* from =
            d.scratch[0] + static_cast<std::ptrdiff_t>(y) * d.scratchStride[0] +
            static_cast<std::ptrdiff_t>(copyX) * static_cast<std::ptrdiff_t>(bytesPerPixel);
        const int storedRow = target.bottomUp ? target.height - 1 - y : y;
        std::memcpy(target.data + static_cast<std::ptrdiff_t>(storedRow) * target.stride, from,
                    rowBytes);
    }
    return true;
}

}  // namespace formats
