/// The frame grabber: each GrabToFile and SeekMedia pair writes a JPEG of one frame of the open
/// DV file, decoded at the smallest sufficient size and scaled to the size asked for.
#include "components/framegrabber_class.h"

#include <algorithm>

#include "platform/media/ffmpeg_log.h"
#include "platform/window/debug.h"

namespace kt::components {

using namespace component_status;

namespace {

void Debug(const std::string& text) {
    OutputDebugStringA(("FrameGrabber: " + text + "\n").c_str());
}

}  // namespace

HRESULT FrameGrabber::OpenMedia(LONG mode, BSTR path, LONG* status) {
    if (!status) return E_POINTER;
    // The old file and any noted request go before the mode is checked, so after a failed open
    // SeekMedia answers kNoFile instead of grabbing from the previous file.
    source_.reset();
    pending_.reset();
    if (mode != 1) {
        *status = kInvalidArgument;
        return S_OK;
    }
    OpenedDvSource opened = OpenDvSource(kt::com::BstrToUtf8(path));
    if (!opened.source) Debug(opened.reason);
    source_ = std::move(opened.source);
    *status = opened.status;
    return S_OK;
}

HRESULT FrameGrabber::GrabToFile(BSTR jpegPath, BSTR, BSTR, LONG width, LONG height,
                                 LONG brightness, LONG deinterlace, LONG quality, LONG* status) {
    if (!status) return E_POINTER;
    GrabRequest request;
    request.path = kt::com::BstrToUtf8(jpegPath);
    request.width = width;
    request.height = height;
    // Brightness and quality are pulled into range, while a bad size or path makes the request
    // invalid.
    request.brightness = static_cast<int>(std::clamp<LONG>(brightness, -255, 255));
    request.deinterlace = deinterlace != 0;
    request.quality = static_cast<int>(std::clamp<LONG>(quality, 1, 100));
    // A NUL inside the name would cut it short and name another file.
    request.valid = !request.path.empty() && request.path.find('\0') == std::string::npos &&
                    width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
    // An invalid request is stored too, replacing any earlier one, so the next SeekMedia reports
    // kInvalidArgument instead of succeeding without a picture.
    pending_ = std::move(request);
    *status = pending_->valid ? kOk : kInvalidArgument;
    return S_OK;
}

HRESULT FrameGrabber::SeekMedia(LONG mediaTime, LONG, LONG, LONG, LONG* status) {
    // Returning here leaves the request pending for the next call.
    if (!status) return E_POINTER;
    // The request is used up by this positioning, whatever comes of it.
    const std::optional<GrabRequest> request = std::exchange(pending_, std::nullopt);
    if (!source_) {
        *status = kNoFile;
        return S_OK;
    }
    if (mediaTime < 0) {
        *status = kInvalidArgument;
        return S_OK;
    }
    // The lead is taken off and held at zero: 1001 ms looks up 968 ms, 20 ms looks up 0.
    const std::optional<std::int64_t> frame =
        source_->frameAtMs(std::max<LONG>(0, mediaTime - kGrabLeadMs));
    if (!frame) {
        *status = kEndOfMedia;
        return S_OK;
    }
    // Without a request this only checks that the position has a frame; nothing is decoded.
    if (!request) {
        *status = kOk;
        return S_OK;
    }
    if (!request->valid) {
        *status = kInvalidArgument;
        return S_OK;
    }
    Picture picture = Picture::Make(request->width, request->height);
    if (LONG made = MakePicture(*frame, *request, picture); made != kOk) {
        *status = made;
        return S_OK;
    }
    // Brightness clamps before the lines are averaged, so the order shows: with offset 100,
    // neighbours 200 and 100 become 255 and 200 and average to 227; averaging first would give
    // 250.
    AdjustBrightness(picture, request->brightness);
    if (request->deinterlace) Deinterlace(picture);
    std::string error;
    if (!WriteJpegFile(request->path, picture, request->quality, &error)) {
        Debug(error);
        *status = kCannotWrite;
        return S_OK;
    }
    *status = kOk;
    return S_OK;
}

// Needs an open source_; on kDamaged the caller returns before writing, so no JPEG appears.
LONG FrameGrabber::MakePicture(std::int64_t n, const GrabRequest& request, Picture& picture) {
    if (!decoder_) {
        kt::media::RouteFfmpegLog();
        decoder_ = std::make_unique<formats::DvPictureDecoder>();
    }
    // The buffer is kept between grabs, so it is sized again for the file now open.
    frame_.resize(source_->frameBytes());
    // For 160 x 120 from a 480-line frame this picks level 1: 360 x 240 is just twice the target.
    const formats::DvDecodeSize size =
        DecodeSizeFor(request.width, request.height, source_->system());
    const formats::RgbTarget target{picture.bytes.data(), picture.width, picture.height, 24,
                                    picture.stride,       true};
    // At most 16 frames are tried, fewer near the end: from frame 95 of 100, only 95 to 99.
    const std::int64_t last = std::min(source_->frameCount() - 1, n + kDamagedFramesTried);
    for (std::int64_t k = n; k <= last; ++k) {
        if (formats::Status read = source_->readFrame(k, frame_); !read) {
            Debug(read.message());
            continue;
        }
        if (decoder_->Decode(frame_, size, target)) {
            // A concealed frame still counts as success and is only logged.
            if (decoder_->lastFrameConcealed())
                Debug("frame " + std::to_string(k) + ": damaged blocks concealed");
            return kOk;
        }
        Debug("frame " + std::to_string(k) + ": " + decoder_->error());
    }
    return kDamaged;
}

}  // namespace kt::components
