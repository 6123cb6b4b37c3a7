/// A DV file opened for reading: raw DV (frames back to back) or a DV AVI file, by its content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/avi_reader.h"
#include "formats/dv_frame.h"
#include "formats/riff_io.h"

namespace kt::cli {

class DvFile {
public:
    enum class Kind { RawDv, Avi };

    /// Opens `path`: an AVI file when it starts with a RIFF header, raw DV when it starts with
    /// a DIF header block, otherwise an error saying it is not DV.
    static formats::Result<std::unique_ptr<DvFile>> open(const std::string& path);

    Kind kind() const { return avi_ ? Kind::Avi : Kind::RawDv; }
    const std::string& path() const { return path_; }
    const formats::DvSystem& system() const { return *system_; }
    std::int64_t frameCount() const { return frames_; }
    std::uint64_t fileBytes() const;
    /// Raw DV: the bytes after the last whole frame (a frame cut short); 0 for AVI.
    std::uint64_t trailingBytes() const { return trailing_; }
    /// The AVI reader, null for raw DV.
    const formats::DvAviReader* avi() const { return avi_.get(); }

    /// Reads `out.size()` bytes of frame `n` from `offsetInFrame`.
    formats::Status readFramePart(std::int64_t n, std::size_t offsetInFrame,
                                  formats::MutableBytes out) const;
    /// The first frame, or as much of it as a raw file holds when it is shorter than a frame;
    /// empty for a file without frames.
    formats::Status readFirstFrame(std::vector<std::uint8_t>& out) const;

private:
    DvFile() = default;
    std::string path_;
    std::unique_ptr<formats::ByteSource> raw_;
    std::unique_ptr<formats::DvAviReader> avi_;
    const formats::DvSystem* system_ = &formats::kDv525;
    std::int64_t frames_ = 0;
    std::uint64_t trailing_ = 0;
};

}  // namespace kt::cli
