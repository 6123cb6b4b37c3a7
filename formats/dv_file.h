/// A DV file opened for reading: raw DV (frames back to back) or a DV AVI file (Type 1 or 2),
/// told apart by its first bytes, with one set of rules for what is refused and what a damaged
/// frame is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/avi_reader.h"
#include "formats/dv_frame.h"
#include "formats/riff_io.h"

namespace formats {

/// What a file's first bytes say it holds.
enum class DvContainer { Unknown, RawDv, Avi };
/// Bytes the probe looks at: a RIFF header with its form type, or a DIF header block's ID.
inline constexpr std::size_t kDvProbeBytes = 12;
/// The one sniffer: "RIFF" .... "AVI " is an AVI file, a DIF header block of sequence 0 raw DV.
DvContainer probeDvContainer(ConstBytes head);

/// Why a file was not opened.
enum class DvRefusal {
    None,
    CannotOpen,    ///< missing, unreadable, or a read failed
    NotAFile,      ///< a folder, a FIFO, a device: never read, so nothing can block
    Empty,         ///< no bytes at all
    NotDv,         ///< neither raw DV nor a DV AVI file (or an AVI file without a DV stream)
    NoWholeFrame,  ///< DV, but not one whole frame (a frame cut short, an AVI without frames)
};

/// Frames are read on demand, one read each; const methods may be called from several threads.
class DvFile {
public:
    enum class Kind { RawDv = 0, AviType1 = 1, AviType2 = 2 };

    /// Opens `path`, a regular file (opened without blocking, so a FIFO is refused, not
    /// waited on). A refusal is one line that names the file; `refusal` (when given) gets its
    /// kind, None on success.
    static Result<std::unique_ptr<DvFile>> open(const std::string& path,
                                                DvRefusal* refusal = nullptr);
    /// Opens what `source` holds; `name` names it in messages.
    static Result<std::unique_ptr<DvFile>> open(std::unique_ptr<ByteSource> source,
                                                const std::string& name,
                                                DvRefusal* refusal = nullptr);

    Kind kind() const { return kind_; }
    bool isAvi() const { return avi_ != nullptr; }
    const std::string& name() const { return name_; }
    const DvSystem& system() const { return *system_; }
    std::size_t frameBytes() const { return system_->frameBytes; }
    std::int64_t frameCount() const { return frames_; }
    std::uint64_t fileBytes() const { return source().size(); }
    /// Raw DV: the bytes after the last whole frame (a frame cut short); 0 for AVI.
    std::uint64_t trailingBytes() const { return trailing_; }
    /// The AVI reader, null for raw DV.
    const DvAviReader* avi() const { return avi_.get(); }
    const ByteSource& source() const { return avi_ ? avi_->source() : *raw_; }

    /// Reads frame n (0 <= n < frameCount()) into the first frameBytes() of `out`. A damaged
    /// frame is an error: an AVI chunk of another size than a frame, a frame whose DIF blocks
    /// are not in their places, or a frame whose header names the other system. `out` then holds
    /// what was read.
    Status readFrame(std::int64_t n, MutableBytes out) const;
    /// Reads `out.size()` bytes of frame n from `offset` in the frame, without the frame check:
    /// for fetching only the blocks that carry packs.
    Status readFramePart(std::int64_t n, std::size_t offset, MutableBytes out) const;

    /// The first whole millisecond of frame n, so that frameAtMs(frameStartMs(n)) == n.
    std::int64_t frameStartMs(std::int64_t n) const;
    /// The frame whose display interval holds `ms`; none before 0 and from the end on.
    std::optional<std::int64_t> frameAtMs(std::int64_t ms) const;
    /// The length of the file in whole milliseconds (rounded down).
    std::int64_t lengthMs() const;

private:
    DvFile() = default;

    std::string name_;
    Kind kind_ = Kind::RawDv;
    const DvSystem* system_ = &kDv525;
    std::int64_t frames_ = 0;
    std::uint64_t trailing_ = 0;
    std::unique_ptr<ByteSource> raw_;
    std::unique_ptr<DvAviReader> avi_;
};

}  // namespace formats
