/// A DV file as the components read it: a DV AVI file (Type 1 or 2) or raw DV frames back to
/// back, with the frame times in milliseconds the components report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/avi_reader.h"
#include "formats/dv_frame.h"
#include "formats/riff_io.h"
#include "platform/types.h"

namespace kt::components {

/// Frames are read on demand, one read each; reads may come from several threads at once.
class DvSource {
public:
    enum class Kind { RawDv = 0, AviType1 = 1, AviType2 = 2 };

    /// The file, or null with a status of components/status.h (kCannotOpen, kNotDv) and a
    /// one-line reason.
    struct Opened {
        std::unique_ptr<DvSource> source;
        LONG status = 0;
        std::string reason;
    };
    static Opened Open(const std::string& path);

    Kind kind() const { return kind_; }
    const formats::DvSystem& system() const { return *system_; }
    std::size_t frameBytes() const { return system_->frameBytes; }
    std::int64_t frameCount() const { return frames_; }
    /// The DV AVI reader, null for raw DV.
    const formats::DvAviReader* avi() const { return avi_.get(); }

    /// The first whole millisecond of frame n, so that FrameAtMs(FrameStartMs(n)) == n.
    std::int64_t FrameStartMs(std::int64_t n) const;
    /// The frame whose display interval holds `ms`; none before 0 and from the end on.
    std::optional<std::int64_t> FrameAtMs(std::int64_t ms) const;
    /// The length of the file in whole milliseconds (rounded down).
    std::int64_t LengthMs() const;

    /// Reads frame n (0 <= n < frameCount()) into `out`, exactly frameBytes() long.
    formats::Status ReadFrame(std::int64_t n, formats::MutableBytes out) const;
    /// Reads `out.size()` bytes of frame n from `offset` in the frame.
    formats::Status ReadFramePart(std::int64_t n, std::size_t offset,
                                  formats::MutableBytes out) const;

private:
    DvSource() = default;

    Kind kind_ = Kind::RawDv;
    const formats::DvSystem* system_ = &formats::kDv525;
    std::int64_t frames_ = 0;
    std::unique_ptr<formats::ByteSource> raw_;
    std::unique_ptr<formats::DvAviReader> avi_;
};

/// A count of milliseconds as a 32-bit status value, held at the largest value that fits.
LONG ClampToLong(std::int64_t value);

}  // namespace kt::components
