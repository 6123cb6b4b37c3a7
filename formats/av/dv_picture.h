/// DV frames decoded into RGB pictures at full, half, quarter and DC size.
//
// FFmpeg's dvvideo decoder with lowres, colour conversion by libswscale. It uses no platform
// service, so a benchmark can build it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace formats {

/// Decoder resolutions, as the decoder's lowres level (each halves both dimensions).
enum class DvDecodeSize { Full = 0, Half = 1, Quarter = 2, Dc = 3 };

struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

/// The picture size of a decode size: 720 x 480 (576) halved per level, except DC, which is
/// 88 wide (lowres 3 gives 90 columns; one is cropped on each side).
PictureSize DvPictureSize(DvDecodeSize size, bool is625);

/// Bytes past its last stored row that a target must let the decoder write (as RgbTarget's
/// slack) for a picture to be converted straight into it: the colour conversion's vector code
/// may store a little past the end of a row.
inline constexpr std::size_t kDvConversionSlack = 64;

/// Where a decoded picture goes: packed blue-green-red rows (a fourth byte of 255 at 32 bits).
struct RgbTarget {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;      ///< 24 or 32
    std::ptrdiff_t stride = 0;  ///< bytes from one stored row to the next (at least width x bpp)
    bool bottomUp = true;       ///< the first stored row is the bottom line of the picture
    /// Bytes after the last stored row that may be written (their contents are then undefined).
    /// With kDvConversionSlack or more, a picture of the target's size (all but DC) is converted
    /// straight into the target; with less, through a picture of the decoder's and a copy.
    std::size_t slack = 0;
};

/// Decodes DV frames one at a time. Not thread-safe: one decoder per stream.
class DvPictureDecoder {
public:
    /// threads: the decoder's slice threads (1: the calling thread only; 0: one per core, at
    /// most 8).
    explicit DvPictureDecoder(int threads = 0);
    ~DvPictureDecoder();
    DvPictureDecoder(const DvPictureDecoder&) = delete;
    DvPictureDecoder& operator=(const DvPictureDecoder&) = delete;

    /// Decodes `frame` (one whole DV frame) at `size` into `target`. The picture is
    /// DvPictureSize(size) of the frame's system; a target of another size (the system changed
    /// under a fixed output) gets the picture scaled to fit. False with error() on a frame the
    /// decoder refuses; the target is then unchanged.
    bool Decode(std::span<const std::uint8_t> frame, DvDecodeSize size, const RgbTarget& target);
    /// Why the last Decode failed.
    const std::string& error() const;
    /// Frames decoded with damaged blocks the decoder concealed (FFmpeg's messages about them
    /// are counted here, not written anywhere), and whether the last Decode was one.
    std::int64_t concealedFrames() const;
    bool lastFrameConcealed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace formats
