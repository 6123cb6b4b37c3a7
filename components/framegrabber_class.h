/// The frame grabber class: IFrameGrabber over a DV file, the DV decoder and the JPEG writer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/dv_source.h"
#include "components/framegrabber.h"
#include "components/picture.h"
#include "formats/av/dv_picture.h"
#include "platform/com/object.h"

namespace kt::components {

/// One file open at a time; a GrabToFile only notes the request, and the SeekMedia after it
/// decodes the frame and writes the JPEG. Used from one thread.
class FrameGrabber final : public kt::com::ComObject<FrameGrabber, IFrameGrabber> {
public:
    /// Pictures the largest side may have.
    static constexpr LONG kMaxSide = 4096;
    /// The catalogue positions each grab this far past the time of the picture it wants.
    static constexpr LONG kGrabLeadMs = 33;
    /// Frames tried after one that cannot be read or decoded (half a second of video).
    static constexpr int kDamagedFramesTried = 15;

    STDMETHOD(OpenMedia)(LONG mode, BSTR path, LONG* status) override;
    STDMETHOD(GrabToFile)
    (BSTR jpegPath, BSTR reserved1, BSTR reserved2, LONG width, LONG height, LONG brightness,
     LONG deinterlace, LONG quality, LONG* status) override;
    STDMETHOD(SeekMedia)
    (LONG mediaTime, LONG reserved1, LONG reserved2, LONG reserved3, LONG* status) override;

private:
    struct GrabRequest {
        std::string path;
        int width = 0;
        int height = 0;
        int brightness = 0;
        bool deinterlace = false;
        int quality = 0;
        bool valid = false;
    };

    /// Decodes frame n, or the first of the next few that decodes, into `picture`.
    LONG MakePicture(std::int64_t n, const GrabRequest& request, Picture& picture);

    std::unique_ptr<DvSource> source_;
    std::optional<GrabRequest> pending_;
    std::unique_ptr<formats::DvPictureDecoder> decoder_;
    std::vector<std::uint8_t> frame_;
};

}  // namespace kt::components
